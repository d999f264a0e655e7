/*
 * Builds a Scenario from UTF-8 directive text. Parse starts from Default() and reads the text line
 * by line, converting each value to code page 932 and letting each directive overwrite or add to
 * that default. Load reads a whole file and hands its bytes to Parse. Find then picks the
 * character for a login ID from the result. A failed conversion or a malformed or unknown
 * directive becomes an Exception that names the line number.
 */
#include "tools/demoworld/Scenario.h"

#include "platform/Cp932.h"
#include "platform/Exception.h"
#include "platform/TextLines.h"

#include <fstream>
#include <sstream>

namespace DemoWorld {

namespace {

// Callers in Parse catch any std::exception from this conversion so they can add the line number
// to the message.
std::string Sjis(std::string_view utf8)
{
    return Platform::Cp932::FromUtf8OrThrow(utf8);
}

// Cuts at every '|' and keeps empty fields: "a||b" gives {"a", "", "b"}, "" gives {""}, and a
// trailing bar adds a last empty field. The loop ends only after it has pushed the field with no
// bar after it.
std::vector<std::string> SplitBars(const std::string& text)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = text.find('|', start);
        fields.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            return fields;
        start = bar + 1;
    }
}

} // namespace

const Character* Scenario::Find(const std::string& id) const
{
    // While no character is listed, every ID, even an empty one, logs in as the guest. Once one is
    // listed, the guest is never returned and an unlisted ID gets nullptr.
    if (characters.empty())
        return &guest;
    for (const Character& c : characters)
        if (c.id == id)
            return &c;
    return nullptr;
}

Scenario Scenario::Default()
{
    Scenario s;
    s.guest = {"", Sjis("旅人"), Sjis("デモの国"), Sjis("はじまりの広場")};
    s.welcome = {
        Sjis("DM > /*c=red*/デモの国/*.*/へようこそ。"),
        Sjis("DM > ここは試しの世界です。/*br*//*b*/話した言葉/*.*/はそのまま返ります。"),
    };
    return s;
}

Scenario Scenario::Parse(std::string_view utf8)
{
    // Directives apply on top of the defaults, so a text with no directives yields Default()
    // unchanged.
    Scenario s = Default();
    // The first welcome directive drops the default greeting, and later ones append to it.
    bool welcomeGiven = false;
    Platform::TLineReader lines(utf8);
    // Skipped lines are counted too, so the numbers in messages match the file's own lines.
    int number = 0;
    for (std::string_view next; lines.Next(next);) {
        ++number;
        const std::string raw(next);
        const std::size_t first = raw.find_first_not_of(" \t");
        // Only leading blanks and tabs are stripped before these checks.
        if (first == std::string::npos || raw[first] == ';' || raw[first] == '#')
            continue;
        const std::string where = "scenario line " + std::to_string(number) + ": ";
        // Split while the text is UTF-8: in code page 932 a '|' may be a trail byte.
        const std::string line = raw.substr(first);
        // The key is everything before the first space. The value is the rest, inner spaces kept,
        // or empty when no space follows.
        const std::size_t blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        const std::string utf8Value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        // Rethrows any conversion failure with this line's prefix.
        const auto convert = [&where](const std::string& text) {
            try {
                return Sjis(text);
            }
            catch (const std::exception&) {
                throw Exception(where + "text that code page 932 cannot hold");
            }
        };
        // The value is converted before the key is looked at, so an unknown key whose value cannot
        // be converted reports the conversion instead.
        const std::string value = convert(utf8Value);

        if (key == "line-end") {
            if (value == "lf")
                s.lineEnd = "\n";
            else if (value == "crlf")
                s.lineEnd = "\r\n";
            else if (value == "cr")
                s.lineEnd = "\r";
            else
                throw Exception(where + "line-end is lf, crlf or cr");
        }
        else if (key == "guest" || key == "character") {
            std::vector<std::string> f = SplitBars(utf8Value);
            for (std::string& field : f)
                field = convert(field);
            // A guest has no ID, so an empty ID field is put first to give both directives the
            // same layout: "guest A|B|C" becomes {"", A, B, C}.
            if (key == "guest")
                f.insert(f.begin(), std::string());
            // Exactly four fields and a non-empty name are required, and LAND and AREA may be
            // empty. A character also needs an ID.
            if (f.size() != 4 || f[1].empty() || (key == "character" && f[0].empty()))
                throw Exception(where + (key == "guest" ? "guest NAME|LAND|AREA"
                                                        : "character ID|NAME|LAND|AREA"));
            const Character c{f[0], f[1], f[2], f[3]};
            if (key == "guest")
                s.guest = c;
            else
                s.characters.push_back(c);
        }
        else if (key == "welcome") {
            if (!welcomeGiven)
                s.welcome.clear();
            welcomeGiven = true;
            s.welcome.push_back(value);
        }
        else if (key == "refuse-switch") {
            // A repeated refuse-switch line collapses into one entry of the set.
            if (value.empty())
                throw Exception(where + "refuse-switch LINE");
            s.refusedSwitches.insert(value);
        }
        else if (key == "reply") {
            // The text is split at the first bar only, so TEXT may itself hold bars: "go|a|b"
            // answers "go" with "a|b". An empty command is rejected.
            const std::size_t bar = utf8Value.find('|');
            if (bar == std::string::npos || bar == 0)
                throw Exception(where + "reply COMMAND|TEXT");
            // Each reply for the same command appends another line, in file order.
            s.replies[convert(utf8Value.substr(0, bar))].push_back(convert(utf8Value.substr(bar + 1)));
        }
        else if (key == "speech") {
            if (value != "on" && value != "off")
                throw Exception(where + "speech on or off");
            s.speech = value == "on";
        }
        else {
            // The key is shown converted when it can be, otherwise as "?".
            throw Exception(where + "unknown directive " + Platform::Cp932::FromUtf8(key).value_or("?"));
        }
    }
    return s;
}

Scenario Scenario::Load(const std::string& path)
{
    // Binary mode hands the bytes to Parse as they are, so line ends are left to the line reader.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Exception("cannot read the scenario " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return Parse(text.str());
}

} // namespace DemoWorld
