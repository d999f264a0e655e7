/*
 * Parses and edits profile files in code page 932, and gives the install description its typed
 * readers. ProfileFile keeps the lines as read, and Read and Keys scan them anew on each call,
 * looking only in the first section whose name matches. WriteKey and DeleteKey work on the file on
 * disk, not on a loaded ProfileFile. Rewrite reads the bytes, lets an edit change the line list,
 * and writes the file back atomically only when the edit reports a change. Most SetupIni readers
 * go through Text, and Nn builds the numbered key names.
 */
#include "installer/core/SetupIni.h"

#include "installer/core/SystemInfo.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"
#include "platform/TextLines.h"

#include <cstdio>
#include <stdexcept>

namespace Installer {

namespace Cp = Platform::Cp932;

namespace {

std::string_view Trim(std::string_view s)
{
    // Only spaces and tabs count as blanks here; any other whitespace stays part of a name or
    // value.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// "[name]" → name; nullopt for other lines.
std::optional<std::string_view> SectionOf(std::string_view line)
{
    line = Trim(line);
    // A lone "[" or a line without ']' is no section. Text after the first ']' is ignored, so "  [
    // Vensar-Init ] ;x" gives "Vensar-Init".
    if (line.size() < 2 || line.front() != '[')
        return std::nullopt;
    const auto close = line.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return Trim(line.substr(1, close - 1));
}

// A key line: name and value; nullopt for comments and lines without '='.
std::optional<std::pair<std::string_view, std::string_view>> KeyOf(std::string_view line)
{
    const std::string_view t = Trim(line);
    // A line whose first non-blank is '[' is never a key, even when SectionOf rejected it (for
    // example "[abc=1").
    if (t.empty() || t.front() == ';' || t.front() == '[')
        return std::nullopt;
    // The name is what precedes the '=' that Cp::FindChar finds. The rest, later '=' signs
    // included, is the value.
    const auto eq = Cp::FindChar(t, '=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    return std::make_pair(Trim(t.substr(0, eq)), Trim(t.substr(eq + 1)));
}

std::string_view Unquote(std::string_view v)
{
    // Only a matching pair is dropped, and only one: "'a\"" stays as it is, and "\"\"x\"\"" gives
    // "\"x\"".
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

bool Same(std::string_view a, std::string_view b)
{
    return Cp::EqualsIgnoringAsciiCase(a, b);
}

// Rewrites the file with `edit` applied to its lines.
template <class Edit>
bool Rewrite(std::string_view path, Edit&& edit)
try {
    // A missing file starts empty and is created. A file that exists but cannot be read fails
    // without being touched.
    std::string bytes;
    if (auto existing = Platform::Fs::ReadFile(path))
        bytes = std::move(*existing);
    else if (Platform::Fs::Exists(path))
        return false;
    std::vector<std::string> lines = Platform::SplitLines(bytes);
    // An edit that changes nothing returns false: the file is not written, and the call still
    // succeeds.
    if (!edit(lines))
        return true;
    return Platform::Fs::WriteFileAtomic(path, Platform::JoinLines(lines), 0644);
} catch (const std::runtime_error&) {
    return false;
}

// The line range of the first section named `section`: [first key line, end).
std::optional<std::pair<std::size_t, std::size_t>> FindSection(const std::vector<std::string>& lines,
                                                                std::string_view section)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto s = SectionOf(lines[i]);
        if (!s || !Same(*s, section))
            continue;
        // The range starts after the header line and ends at the next header or at the end of the
        // file, so it holds key, comment and blank lines alike.
        std::size_t end = i + 1;
        while (end < lines.size() && !SectionOf(lines[end]))
            ++end;
        return std::make_pair(i + 1, end);
    }
    return std::nullopt;
}

} // namespace

ProfileFile::ProfileFile(std::string_view bytes) : loaded_(true)
{
    for (auto& l : Platform::SplitLines(bytes))
        lines_.push_back({std::move(l)});
}

ProfileFile ProfileFile::Load(std::string_view path)
{
    std::optional<std::string> bytes;
    try {
        bytes = Platform::Fs::ReadFile(path);
    } catch (const std::runtime_error&) {
    }
    if (!bytes)
        return ProfileFile();
    return ProfileFile(*bytes);
}

std::string ProfileFile::Read(std::string_view section, std::string_view key, std::size_t capacity) const
{
    // A capacity of 0 returns early, because capacity − 1 below would wrap around.
    if (capacity == 0)
        return {};
    bool inSection = false;
    bool seenSection = false;
    for (const auto& line : lines_) {
        if (const auto s = SectionOf(line.text)) {
            // The scan stops once the first matching section ends, so a later section of the same
            // name is never read.
            if (inSection)
                break;  // the first matching section only
            inSection = Same(*s, section);
            seenSection = seenSection || inSection;
            continue;
        }
        if (!inSection)
            continue;
        const auto kv = KeyOf(line.text);
        if (!kv || !Same(kv->first, key))
            continue;
        const std::string_view v = Unquote(kv->second);
        // With the value "abcdef" and capacity 4, at most 3 bytes are kept ("abc"). SafeCut may
        // keep fewer so that no character is split.
        return std::string(v.substr(0, Cp::SafeCut(v, capacity - 1)));
    }
    return {};
}

std::vector<std::string> ProfileFile::Keys(std::string_view section) const
{
    std::vector<std::string> out;
    bool inSection = false;
    for (const auto& line : lines_) {
        if (const auto s = SectionOf(line.text)) {
            if (inSection)
                break;
            inSection = Same(*s, section);
            continue;
        }
        if (!inSection)
            continue;
        if (const auto kv = KeyOf(line.text)) {
            // Names are compared without regard to ASCII case, and the first spelling found is
            // kept.
            bool seen = false;
            for (const auto& k : out)
                seen = seen || Same(k, kv->first);
            if (!seen)
                out.emplace_back(kv->first);
        }
    }
    return out;
}

bool ProfileFile::WriteKey(std::string_view path, std::string_view section, std::string_view key,
                           std::string_view value)
{
    const std::string line = std::string(key) + "=" + std::string(value);
    return Rewrite(path, [&](std::vector<std::string>& lines) {
        // Trailing blank lines are dropped first, so an appended section follows exactly one blank
        // line.
        while (!lines.empty() && lines.back().empty())
            lines.pop_back();
        const auto range = FindSection(lines, section);
        if (!range) {
            if (!lines.empty())
                lines.emplace_back();
            lines.push_back("[" + std::string(section) + "]");
            lines.push_back(line);
            return true;
        }
        // lastKey starts at the header, so a section without keys gets the new line right after
        // its header. Otherwise the line goes after the last key line: with the header at 3, keys
        // at 4 and 5 and a comment at 6, the line is inserted at 6, before the comment.
        std::size_t lastKey = range->first - 1;
        for (std::size_t i = range->first; i < range->second; ++i) {
            const auto kv = KeyOf(lines[i]);
            if (!kv)
                continue;
            lastKey = i;
            if (Same(kv->first, key)) {
                // The value is replaced; the name keeps its spelling in the file.
                lines[i] = std::string(kv->first) + "=" + std::string(value);
                return true;
            }
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastKey + 1), line);
        return true;
    });
}

bool ProfileFile::DeleteKey(std::string_view path, std::string_view section, std::string_view key)
{
    return Rewrite(path, [&](std::vector<std::string>& lines) {
        while (!lines.empty() && lines.back().empty())
            lines.pop_back();
        const auto range = FindSection(lines, section);
        // A missing section or key changes nothing, so Rewrite reports success without writing.
        if (!range)
            return false;
        for (std::size_t i = range->first; i < range->second; ++i) {
            const auto kv = KeyOf(lines[i]);
            if (kv && Same(kv->first, key)) {
                // Only the first matching line goes; later lines with the same name stay.
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
                return true;
            }
        }
        return false;
    });
}

std::string SetupIni::Text(const char* section, std::string_view key, std::size_t capacity) const
{
    return profile_.Read(section, key, capacity);
}

bool SetupIni::Switch(const char* section, std::string_view key) const
{
    // Any non-empty value sets the switch, "0" or "OFF" included.
    return !Text(section, key).empty();
}

std::uint64_t SetupIni::Number(const char* section, std::string_view key, int digits) const
{
    return ParseDecimal(Text(section, key), digits);
}

char SetupIni::FirstChar(const char* section, std::string_view key) const
{
    const std::string v = Text(section, key);
    return v.empty() ? '\0' : v[0];
}

char SetupIni::FolderCode(const char* section, std::string_view key) const
{
    const char c = FirstChar(section, key);
    return c == '\0' ? '1' : c;
}

std::string SetupIni::Nn(const char* pattern, int n)
{
    char buf[128];
    // A name longer than 127 bytes is cut off by snprintf.
    std::snprintf(buf, sizeof buf, pattern, n);
    return buf;
}

SetupIni::InfoReg SetupIni::InstInfoReg(int nn) const
{
    InfoReg r;
    r.topKey = FirstChar(Sections::CopyBase, Nn("InstInfoRegTopKey%02d", nn));
    r.subKey = Text(Sections::CopyBase, Nn("InstInfoRegSubKey%02d", nn), 272);
    r.valueName = Text(Sections::CopyBase, Nn("InstInfoRegValueName%02d", nn), 272);
    r.valueData = Text(Sections::CopyBase, Nn("InstInfoRegValueData%02d", nn), 272);
    return r;
}

int SetupIni::InstFolderOptCount() const
{
    const std::string v = Text(Sections::CopyOpt, "InstFolderOptCount");
    // A first character at or below '0' gives 0, so "0", "05" and "-3" all count as no folders.
    // Otherwise at most three digits are read, so "1234" gives 123.
    if (v.empty() || static_cast<unsigned char>(v[0]) <= '0')
        return 0;
    return static_cast<int>(ParseDecimal(v, 3));
}

SetupIni::OptFolder SetupIni::InstFolderOpt(int nn) const
{
    OptFolder f;
    f.base = FolderCode(Sections::CopyOpt, Nn("InstFolderBase%02d", nn));
    f.next = Text(Sections::CopyOpt, Nn("InstFolderNext%02d", nn), 280);
    f.name = Text(Sections::CopyOpt, Nn("InstFolderName%02d", nn));
    return f;
}

int SetupIni::InstActiveXCount() const
{
    const std::string v = Text(Sections::CopyOpt, "InstActiveXCount");
    if (v.empty() || static_cast<unsigned char>(v[0]) <= '0')
        return 0;
    return static_cast<int>(ParseDecimal(v, 3));
}

const char* SetupIni::CountKey(Family family)
{
    switch (family) {
    case Family::Group:
        return "InstStartItemCount";
    case Family::StartMenu:
        return "InstStartMenuItemCount";
    case Family::Desktop:
        return "InstDeskTopItemCount";
    case Family::StartUp:
        // StartUp leaves the switch and shares the final return, so every path returns a name.
        break;
    }
    return "InstStartUpItemCount";
}

SetupIni::ShortcutItem SetupIni::Shortcut(Family family, int nn) const
{
    ShortcutItem item;
    auto key = [&](const char* part) {
        char buf[96];
        switch (family) {
        case Family::Group:
            // Only program-group keys put the number before the part, joined by '_'
            // ("InstStartItem03_Name"). The other families put it after
            // ("InstStartMenuItemName03").
            std::snprintf(buf, sizeof buf, "InstStartItem%02d_%s", nn, part);
            break;
        case Family::StartMenu:
            std::snprintf(buf, sizeof buf, "InstStartMenuItem%s%02d", part, nn);
            break;
        case Family::Desktop:
            std::snprintf(buf, sizeof buf, "InstDeskTopItem%s%02d", part, nn);
            break;
        case Family::StartUp:
            std::snprintf(buf, sizeof buf, "InstStartUpItem%s%02d", part, nn);
            break;
        }
        return Text(Sections::StartMenu, buf, 256);
    };
    item.name = key("Name");
    item.obj = key("Obj");
    item.cmd = key("Cmd");
    item.work = key("Work");
    item.msg = key("Msg");
    item.ico = key("Ico");
    // The icon index is read only when an icon is named; otherwise it stays 0.
    if (!item.ico.empty())
        item.iconIndex = static_cast<int>(ParseDecimal(key("INo"), 3));
    if (family == Family::Group) {
        item.dest = key("dest");
        const std::string type = key("Type");
        // The type is the first character of the value, or 0 when the value is empty.
        item.type = type.empty() ? '\0' : type[0];
    }
    if (family == Family::StartUp)
        item.allUser = !key("AllUser").empty();
    return item;
}

} // namespace Installer
