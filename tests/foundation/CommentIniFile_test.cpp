/*
 * Checks classCommentIniFile, which reads and writes INI files whose key lines can carry a
 * trailing "; comment", along with the StrToIntDef integer parser. Each test writes through one
 * instance into a TempDir, and UpdateFile puts the result on disk. The test then inspects the raw
 * bytes or reads them back through a fresh instance. The cases cover the comment column counted in
 * code page 932 bytes, the quoting that lets any text round-trip, the parsing rules for comments,
 * quotes, case, duplicates, hex integers and boolean words, the layout of a rewritten file, and
 * the forms StrToIntDef accepts.
 */
#include "foundation/CommentIniFile.h"
#include "platform/Fs.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

using TestSupport::Sjis;
using TestSupport::TempDir;

namespace {

// The INI class takes the folder as FromNative gives it, ending with a separator, so the file name
// can be appended directly.
std::string IniPath(const TempDir& dir, const std::string& name = "test.ini")
{
    return Platform::Fs::FromNative(dir.Path()) + name;
}

// The key line that the writers produced, from the file written to disk.
std::string WrittenLine(const TempDir& dir, const std::string& name)
{
    // Takes the second CRLF-ended line, because every case writes to section "S" first and the
    // header "[S]" is the first line.
    const std::string text = dir.Read(name);
    const std::size_t start = text.find("\r\n") + 2; // after "[S]"
    return text.substr(start, text.find("\r\n", start) - start);
}

} // namespace

// The comment starts at byte column 40 when it fits; otherwise a single blank follows the value,
// and widths count bytes, not characters.
TEST(CommentIniFile, KeyLinesPutTheCommentAtColumn40CountedInBytes)
{
    // A value of 16 double-byte characters (32 bytes, one with the trail byte 0x5C) is 34
    // bytes with its quotes.
    const std::string wide = Sjis("ソ表あいうえおかきくけこさしすせ");
    // The 38- and 39-byte cases rely on exactly two bytes per character, so the test stops here if
    // Sjis produced anything else.
    ASSERT_EQ(wide.size(), 32u);
    struct Case {
        const char* what;
        std::string key;
        // Each case chooses the writer to call with the object and its key.
        std::function<void(classCommentIniFile&, const std::string&)> write;
        std::string expected;
    };
    const std::string comment = Sjis("説明");
    // Worked widths: "Key" (3) plus "\"abc\"" (5) is 8 bytes, so the line is 9 bytes and 31 blanks
    // pad it to 40. Thirty K's plus "-1234567" is 38 bytes, a 39-byte line plus one blank, which
    // still puts ';' at 40. With 31 K's the line reaches 40 bytes and ';' lands at 41.
    const std::vector<Case> cases = {
        {"three-letter text", "Key", [&](auto& ini, auto& k) { ini.WriteString("S", k, "abc", comment); },
         "Key=\"abc\"" + std::string(31, ' ') + "; " + comment},
        {"key and value 38 bytes", std::string(30, 'K'),
         [&](auto& ini, auto& k) { ini.WriteInteger("S", k, -1234567, comment); },
         std::string(30, 'K') + "=-1234567 ; " + comment},
        {"key and value 39 bytes", std::string(31, 'K'),
         [&](auto& ini, auto& k) { ini.WriteInteger("S", k, -1234567, comment); },
         std::string(31, 'K') + "=-1234567 ; " + comment},
        {"double-byte value, 38 bytes", "Name", [&](auto& ini, auto& k) { ini.WriteString("S", k, wide, comment); },
         "Name=\"" + wide + "\" ; " + comment},
        {"double-byte value, 39 bytes", "Names", [&](auto& ini, auto& k) { ini.WriteString("S", k, wide, comment); },
         "Names=\"" + wide + "\" ; " + comment},
        {"boolean words", "Flag", [&](auto& ini, auto& k) { ini.WriteBool("S", k, true, "c"); },
         "Flag=on" + std::string(33, ' ') + "; c"},
        {"empty comment", "Key", [&](auto& ini, auto& k) { ini.WriteString("S", k, "abc", ""); }, "Key=\"abc\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        {
            // The instance lives in an inner block so that the file is read only after it is gone;
            // UpdateFile is what writes the text.
            classCommentIniFile ini(IniPath(dir));
            // The boolean words are the text WriteBool emits, so the "Flag" case writes "on" and
            // not the default word.
            ini.TrueWord = "on";
            ini.FalseWord = "off";
            c.write(ini, c.key);
            ini.UpdateFile();
        }
        const std::string line = WrittenLine(dir, "test.ini");
        EXPECT_EQ(line, c.expected);
        // The empty-comment case writes no semicolon at all, so there is nothing to measure there.
        if (!std::string_view(c.what).starts_with("empty")) {
            // At column 40 while key and value take at most 38 bytes, else one blank after the value.
            const std::size_t semicolon = line.find(';');
            // The index of the last non-blank byte is one less than the line length. Because the
            // '=' takes one byte, that index equals the key-plus-value byte count, for example 39
            // for 31 K's and "-1234567".
            const std::size_t keyAndValue = line.find_last_not_of(' ', semicolon - 1); // minus the "="
            EXPECT_EQ(semicolon, keyAndValue <= 38 ? 40u : keyAndValue + 2);
        }
    }
}

TEST(CommentIniFile, WrittenValuesReadBackUnchanged)
{
    TempDir dir;
    // The texts include semicolons, quotes, the empty string, outer blanks and double-byte text,
    // which would be cut or trimmed on reading unless the writer quotes them.
    const std::vector<std::string> texts = {
        "abc", "a;b", "say \"hi\"", "\"", ";", "", "  padded  ", Sjis("ＭＳ Ｐゴシック"), Sjis("表;ソ\"能"),
    };
    {
        classCommentIniFile ini(IniPath(dir));
        for (std::size_t i = 0; i < texts.size(); ++i)
            ini.WriteString("Text", "K" + std::to_string(i), texts[i], "comment");
        // The integer extremes check that both signs survive the text form.
        ini.WriteInteger("Num", "Min", INT_MIN, "c");
        ini.WriteInteger("Num", "Max", INT_MAX, "c");
        ini.WriteBool("Bool", "Yes", true, "c");
        ini.WriteBool("Bool", "No", false, "c");
        ini.UpdateFile();
    }
    // A second instance reads from the file, so the values pass through disk and not through the
    // writer's memory.
    classCommentIniFile ini(IniPath(dir));
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(ini.ReadString("Text", "K" + std::to_string(i), "default"), texts[i]) << i;
    EXPECT_EQ(ini.ReadInteger("Num", "Min", 0), INT_MIN);
    EXPECT_EQ(ini.ReadInteger("Num", "Max", 0), INT_MAX);
    EXPECT_TRUE(ini.ReadBool("Bool", "Yes", false));
    EXPECT_FALSE(ini.ReadBool("Bool", "No", true));
}

TEST(CommentIniFile, ReadRules)
{
    TempDir dir;
    // The file mixes CRLF, a bare LF and a bare CR as line ends. It also has a key before any
    // section, a repeated key differing only in case, and a repeated section "[s]", whose values
    // must not replace the first ones.
    dir.Write("read.ini",
              std::string("Before=ignored\r\n"
              "[S]\r\n"
              "; a comment line\r\n"
              "\r\n"
              "Num=12                           ; c\r\n"
              "Plain=12\n"
              "Hex=$1F ; c\r"
              "Bad=12a ; c\r\n"
              "Huge=2147483648 ; c\r\n"
              "Empty=; c\r\n"
              "Open=\"abc   ; c\r\n"
              "Bare=\"abc\"\r\n"
              "Trail=value \t ; c\r\n"
              "SemiInComment=x ; a;b\r\n"
              "Equals=a=b ; c\r\n"
              " Spaced =5\r\n")
              + Sjis("ア") + "=kana\r\n"
              "On=on ; c\r\nTrue=true ; c\r\nUpper=ON ; c\r\nOff=off ; c\r\nOne=1 ; c\r\n"
              "num=99 ; a second key of the same name\r\n"
              "[s]\r\n"
              "Num=77 ; a second section of the same name\r\n");
    classCommentIniFile ini(IniPath(dir, "read.ini"));
    // These words govern ReadBool below as well: "on" reads true.
    ini.TrueWord = "on";
    ini.FalseWord = "off";

    // Expected texts: a value with no comment is kept verbatim, so Bare keeps its quotes. An
    // unclosed quote keeps the text up to the comment, blanks included. Blanks and tabs before the
    // ';' are trimmed, the value is cut at the last ';', the key ends at the first '=', and blanks
    // inside a key name count.
    const struct {
        const char* key;
        std::string text;
    } strings[] = {
        {"Num", "12"}, {"Plain", "12"}, {"Empty", ""}, {"Open", "abc   "}, {"Bare", "\"abc\""},
        {"Trail", "value"}, {"SemiInComment", "x ; a"}, {"Equals", "a=b"}, {" Spaced ", "5"},
        {"Spaced", "missing"}, {"\x83\x41", "kana"},
        // ASCII case is ignored, but never in the trail byte of a double-byte character.
        {"\x83\x61", "missing"}, {"Before", "missing"}, {"Missing", "missing"},
    };
    // Section "s" finds "[S]", so section names ignore case.
    for (const auto& c : strings)
        EXPECT_EQ(ini.ReadString("s", c.key, "missing"), c.text) << c.key;
    // A default goes through the same steps.
    EXPECT_EQ(ini.ReadString("S", "Missing", "d;x"), "d");
    EXPECT_EQ(ini.ReadString("Nowhere", "Num", "\"q\" ; x"), "q");

    // "$1F" is hex, giving 31. "12a", a value beyond INT_MAX, and an empty value all fall back to
    // the default. "NUM" finds the first "Num", not the later "num=99".
    const struct {
        const char* key;
        int value;
    } integers[] = {
        {"NUM", 12}, {"Plain", 12}, {"Hex", 31}, {"Bad", -5}, {"Huge", -5}, {"Empty", -5}, {"Missing", -5},
    };
    for (const auto& c : integers)
        EXPECT_EQ(ini.ReadInteger("S", c.key, -5), c.value) << c.key;

    // Only the exact TrueWord "on" or the word "true" reads as true, and case matters, so "ON" is
    // false. Any other non-empty word reads false, and only an empty or missing value yields the
    // default.
    const struct {
        const char* key;
        bool ifDefaultFalse;
        bool ifDefaultTrue;
    } bools[] = {
        {"On", true, true}, {"True", true, true}, {"Upper", false, false}, {"Off", false, false},
        {"One", false, false}, {"Empty", false, true}, {"Missing", false, true},
    };
    for (const auto& c : bools) {
        EXPECT_EQ(ini.ReadBool("S", c.key, false), c.ifDefaultFalse) << c.key;
        EXPECT_EQ(ini.ReadBool("S", c.key, true), c.ifDefaultTrue) << c.key;
    }

    // The second "[s]" adds no section name.
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"S"}));
    // There are 18 distinct keys under "S"; the repeated "num" and the key before the first
    // section are not counted.
    EXPECT_EQ(ini.ReadSection("S").size(), 18u);
}

TEST(CommentIniFile, FileLayoutAndRewriting)
{
    TempDir dir;
    dir.Write("old.ini", "[Keep]\r\nA=1\r\n[Gone]\r\nB=2\r\n");
    classCommentIniFile ini(IniPath(dir, "old.ini"));
    // The section "keep" matches "[Keep]" and the key "a" matches "A"; the line is rewritten with
    // the new spelling "a=5" while the section header keeps its own.
    ini.WriteInteger("keep", "a", 5, ""); // found regardless of case, replaced in place
    ini.WriteInteger("Keep", "C", 6, "");
    ini.WriteInteger("New", "D", 7, "");
    ini.UpdateFile();
    // A new key goes to the end of its section, a new section goes to the end of the file, and
    // every section is followed by one blank line.
    EXPECT_EQ(dir.Read("old.ini"), "[Keep]\r\na=5\r\nC=6\r\n\r\n[Gone]\r\nB=2\r\n\r\n[New]\r\nD=7\r\n\r\n");

    // Clear drops every section, so the rewrite holds only what was written after it.
    ini.Clear();
    ini.WriteBool("Only", "E", false, "");
    ini.UpdateFile();
    EXPECT_EQ(dir.Read("old.ini"), "[Only]\r\nE=false\r\n\r\n");

    // A file that cannot be written raises an error and leaves nothing behind.
    classCommentIniFile nowhere(IniPath(dir, "missing\\x.ini"));
    // A file in a missing folder reads as empty rather than failing.
    EXPECT_FALSE(nowhere.SectionExists("Only"));
    nowhere.WriteInteger("S", "K", 1, "");
    // Only UpdateFile touches the disk, so the error surfaces there.
    EXPECT_THROW(nowhere.UpdateFile(), Exception);
}

// Leading blanks and a sign before '$' are accepted, and hex may fill 32 bits, so "$FFFFFFFF"
// reads as -1. A trailing blank, a decimal point, "0x", a lone sign or '$', and anything beyond 32
// bits give the default.
TEST(CommentIniFile, StrToIntDef)
{
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"0", 0}, {"-17", -17}, {"+8", 8}, {"  42", 42}, {"$ff", 255}, {"-$10", -16}, {"$FFFFFFFF", -1},
        {"2147483647", INT_MAX}, {"-2147483648", INT_MIN}, {"2147483648", 99}, {"$100000000", 99},
        {"", 99}, {"-", 99}, {"$", 99}, {"12 ", 99}, {"1.5", 99}, {"0x10", 99},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrToIntDef(c.text, 99), c.value) << c.text;
}
