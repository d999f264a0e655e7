/*
 * Tests that classConfig reads and rewrites Config/Karvel.ini and its four list files in a fresh
 * program folder. Constructing a config reads the files and writes them back, so a scoped `{
 * classConfig config; }` is enough to see how a value was read. Destruction writes again while
 * SaveOnDestroy is set. Most tests are tables of cases, each under SCOPED_TRACE. Each case
 * rewrites the file and then compares the bytes on disk with a golden file or with a line built by
 * KeyLine.
 */
#include "client/config/Config.h"
#include "platform/Exception.h"
#include "tests/client/config/ConfigTestSupport.h"

#include <algorithm>
#include <memory>

using namespace ConfigTest;
using Qor::classConfig;

namespace {

// The list files, each stored as Config/<name>.ini beside Karvel.ini and each compared with a
// golden file of the same name.
const char* const ListNames[] = {"NotFlashRegexp", "LogDeleteRegexp", "SoundRegexp", "SoundFile"};

// The line the writer makes of a key, a value and a comment: the comment character at byte
// 40 when there is room, else one blank after the value.
std::string KeyLine(const std::string& key, const std::string& value, const std::string& comment)
{
    // Example: "LogFontSize" (11 bytes) with "0" gives 40 - 12 - 1 = 27 blanks. So "LogFontSize=0"
    // (13 bytes) plus 27 blanks puts ';' at byte 40. Once key and value reach 39 bytes, the count
    // is clamped to one blank.
    const int blanks = std::max<int>(1, 40 - static_cast<int>(key.size() + value.size()) - 1);
    return key + "=" + value + std::string(blanks, ' ') + "; " + comment;
}

// The comment that the golden file has beside a key.
std::string GoldenComment(const std::string& key)
{
    // Takes the text after the last "; " on the line, so the key must be present in the golden
    // file.
    const std::string line = LineOf(Golden("Karvel.ini"), key);
    return line.substr(line.rfind("; ") + 2);
}

std::vector<std::string> ListLines(classConfig::ConfigList& list)
{
    // Copies the list while the read lock is held, so the comparison works on a snapshot rather
    // than on the shared list.
    classMultiLockReadKey<classConfig::TStringList> key(list);
    return *key;
}

class ConfigFileTest : public ProgramFolderTest {};

TEST_F(ConfigFileTest, FirstStartWritesEveryKeyAndListWithDefaultsAndComments)
{
    // No Config folder yet: constructing and destroying a config must create every file with its
    // default contents.
    ASSERT_FALSE(Exists("Config"));
    { classConfig config; }
    EXPECT_EQ(Read("Config/Karvel.ini"), Golden("Karvel.ini"));
    for (const char* name : ListNames)
        EXPECT_EQ(Read(std::string("Config/") + name + ".ini"), Golden(std::string(name) + ".ini")) << name;
}

TEST_F(ConfigFileTest, GoldenFileHoldsTheTablesLayout)
{
    // The golden file itself: 22 sections, 163 keys, every line CR LF, the comment column.
    const std::string golden = Golden("Karvel.ini");
    const auto lines = Lines(golden);
    // Counts section headers and lines holding '=', which pins the layout of the tables that the
    // golden file was written from.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return !l.empty() && l[0] == '['; }), 22);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find('=') != std::string::npos; }), 163);
    // Equal counts of LF and CR are consistent with every line ending in CR LF.
    EXPECT_EQ(std::count(golden.begin(), golden.end(), '\n'), std::count(golden.begin(), golden.end(), '\r'));
    // The first line after the first section header, padded with the 27 blanks worked out in
    // KeyLine.
    EXPECT_EQ(lines[1], "LogFontSize=0" + std::string(27, ' ') + "; " + GoldenComment("LogFontSize"));
    // Full-width characters count two bytes each.
    EXPECT_EQ(LineOf(golden, "BaseFontName"), KeyLine("BaseFontName", "\"" + Sjis("ＭＳ Ｐゴシック") + "\"", Sjis("基本フォント名")));
    EXPECT_EQ(LineOf(golden, "BaseFontName").find(';'), 40u);
    EXPECT_EQ(LineOf(golden, "AltGWord").find(';'), 40u);
    // A key of 26 bytes puts the value at byte 27. The 11-byte quoted value then leaves 40 - 37 -
    // 1 = 2 blanks before ';'.
    EXPECT_EQ(LineOf(golden, "EditBackgroundDisableColor").find("\"clBtnFace\"  ;"), 27u);
}

// How a value in the file is read, shown by what the rewrite makes of it.
struct ReadCase {
    const char* name;
    std::string file;      // Config/Karvel.ini before the start
    std::string key;
    std::string written;   // the value the rewritten file holds for the key
};

TEST_F(ConfigFileTest, ValuesAreReadAsTheFileRulesSay)
{
    // Booleans are true only for exact lowercase "on" or "true"; other words read as off, and an
    // empty value keeps the default. Section and key names match without case but are not trimmed,
    // and the first occurrence wins. Integers accept '$' hexadecimal, and non-numbers fall back to
    // 500. A string followed by a "; " comment loses its quotes; without a comment the quotes
    // become part of the value.
    const std::vector<ReadCase> cases = {
        {"bool on", "[Disp]\r\nDispTitle=off\r\nMapOverlapMain=on\r\n", "MapOverlapMain", "on"},
        {"bool true", "[Disp]\r\nMapOverlapMain=true\r\n", "MapOverlapMain", "on"},
        {"bool upper case", "[Disp]\r\nMapOverlapMain=ON\r\n", "MapOverlapMain", "off"},
        {"bool blank first", "[Disp]\r\nMapOverlapMain= on\r\n", "MapOverlapMain", "off"},
        {"bool other word", "[Disp]\r\nMapOverlapMain=yes\r\n", "MapOverlapMain", "off"},
        {"bool empty", "[Disp]\r\nMapOverlapMain=\r\n", "MapOverlapMain", "on"},
        {"bool with comment", "[Disp]\r\nMapOverlapMain=off     ; x\r\n", "MapOverlapMain", "off"},
        {"default off kept", "[Disp]\r\n", "LogAutoSave", "off"},
        {"names without case", "[disp]\r\nmapOverlapMain=off\r\n", "MapOverlapMain", "off"},
        {"blank before name", "[Disp]\r\n MapOverlapMain=off\r\n", "MapOverlapMain", "on"},
        {"blank before =", "[Disp]\r\nMapOverlapMain =off\r\n", "MapOverlapMain", "on"},
        {"first of two keys", "[Disp]\r\nMapOverlapMain=off\r\nMapOverlapMain=on\r\n", "MapOverlapMain", "off"},
        {"first of two sections", "[Disp]\r\nMapOverlapMain=off\r\n[Disp]\r\nMapOverlapMain=on\r\n", "MapOverlapMain", "off"},
        {"before any section", "MapOverlapMain=off\r\n[Disp]\r\n", "MapOverlapMain", "on"},
        {"comment line", "[Disp]\r\n;MapOverlapMain=off\r\n", "MapOverlapMain", "on"},
        {"int", "[Log]\r\nLogBufferLine=42\r\n", "LogBufferLine", "42"},
        {"int negative", "[Advanced]\r\nProcessPriorityClass=-2   ; c\r\n", "ProcessPriorityClass", "-2"},
        {"int hexadecimal", "[Log]\r\nLogBufferLine=$10\r\n", "LogBufferLine", "16"},
        {"int letters", "[Log]\r\nLogBufferLine=abc\r\n", "LogBufferLine", "500"},
        {"int empty", "[Log]\r\nLogBufferLine=\r\n", "LogBufferLine", "500"},
        {"string present empty", "[Shortcut]\r\nAltGWord=\"\"    ; c\r\n", "AltGWord", "\"\""},
        {"string missing", "[Shortcut]\r\n", "AltGWord", "\"" + Sjis("おやすみなさいませ") + "\""},
        {"string without comment keeps quotes", "[Shortcut]\r\nAltGWord=\"hi\"\r\n", "AltGWord", "\"\"hi\"\""},
        {"string bare", "[Shortcut]\r\nAltGWord=hi   ; c\r\n", "AltGWord", "\"hi\""},
        {"string with ; inside", "[Shortcut]\r\nAltGWord=\"a;b\"  ; c\r\n", "AltGWord", "\"a;b\""},
        {"string with unclosed quote", "[Shortcut]\r\nAltGWord=\"ab  ; c\r\n", "AltGWord", "\"ab  \""},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Write("Config/Karvel.ini", c.file);
        { classConfig config; }
        // The whole rewritten line is compared, so padding and the restored golden comment are
        // checked along with the value.
        EXPECT_EQ(LineOf(Read("Config/Karvel.ini"), c.key), KeyLine(c.key, c.written, GoldenComment(c.key)));
    }
}

TEST_F(ConfigFileTest, RewriteDropsWhatIsNotOursAndRestoresComments)
{
    // An unknown section, an unknown key, a comment line and the user's own comment all vanish.
    // The lowercase section and key are rewritten in the table's case, and the default value
    // leaves the file equal to the golden one.
    std::string file = "; a comment line\r\n[Foo]\r\nBar=1\r\n[font]\r\nUnknown=3\r\nlogfontsize=0 ; my own words\r\n";
    Write("Config/Karvel.ini", file);
    { classConfig config; }
    EXPECT_EQ(Read("Config/Karvel.ini"), Golden("Karvel.ini"));
}

TEST_F(ConfigFileTest, StringsWithQuotesAndSemicolonsSurviveARoundTrip)
{
    // Quotes, semicolons, leading and trailing blanks and the empty string must all survive one
    // write and one read unchanged.
    const std::vector<std::string> values = {
        "a;b", "\"quoted\"", ";", "\"", "x\"; y;", "  padded  ", Sjis("ソ表;\"能\""), "",
    };
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        {
            classConfig config;
            config.Shortcut->SetAltGWord(value);
            config.Edit->SetDispEOFMark(value);
        }
        // A second object reads what the first one's destruction wrote.
        classConfig again;
        EXPECT_EQ(again.Shortcut->GetAltGWord(), value);
        EXPECT_EQ(again.Edit->GetDispEOFMark(), value);
    }
}

struct ListCase {
    const char* name;
    std::string file;                   // Config/SoundFile.ini
    std::vector<std::string> lines;     // the list that is read
    std::string written;                // the file after the rewrite
};

TEST_F(ConfigFileTest, ListFilesAreTakenLineByLine)
{
    // CR LF, LF and CR all end a line, and the rewrite puts CR LF after each line. The first line
    // is kept as it is, and empty lines survive. An empty file gives an empty list, while a lone
    // line break gives one empty line.
    const std::vector<ListCase> cases = {
        {"CR LF", "desc\r\na.wav\r\nb.wav\r\n", {"desc", "a.wav", "b.wav"}, "desc\r\na.wav\r\nb.wav\r\n"},
        {"LF and CR", "desc\na.wav\rb.wav", {"desc", "a.wav", "b.wav"}, "desc\r\na.wav\r\nb.wav\r\n"},
        {"empty line kept", "desc\r\n\r\nb.wav\r\n", {"desc", "", "b.wav"}, "desc\r\n\r\nb.wav\r\n"},
        {"no description", "a.wav\r\nb.wav\r\n", {"a.wav", "b.wav"}, "a.wav\r\nb.wav\r\n"},
        {"empty file", "", {}, ""},
        {"only a line break", "\r\n", {""}, "\r\n"},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        Write("Config/SoundFile.ini", c.file);
        classConfig config;
        EXPECT_EQ(ListLines(config.Sound->SoundFile), c.lines);
        EXPECT_EQ(Read("Config/SoundFile.ini"), c.written);
    }
}

TEST_F(ConfigFileTest, SetDefaultsChangesMemoryOnlyUntilTheNextWrite)
{
    Write("Config/Karvel.ini", "[Font]\r\nBaseFontSize=20\r\nBaseFontName=\"X\"  ; c\r\n[Disp]\r\nDispTitle=off\r\n");
    Write("Config/LogDeleteRegexp.ini", "desc\r\n/x/\r\n");
    classConfig config;
    const std::string before = Read("Config/Karvel.ini");

    // SetDefaults changes only memory; both files must keep their bytes until WriteIni.
    config.SetDefaults();
    EXPECT_EQ(config.Font->BaseFontSize, 13);
    EXPECT_EQ(config.Font->GetBaseFontName(), Sjis("ＭＳ Ｐゴシック"));
    EXPECT_TRUE(config.Disp->DispTitle);
    EXPECT_EQ(Read("Config/Karvel.ini"), before);
    EXPECT_EQ(Read("Config/LogDeleteRegexp.ini"), "desc\r\n/x/\r\n");

    config.WriteIni();
    EXPECT_EQ(Read("Config/Karvel.ini"), Golden("Karvel.ini"));
    EXPECT_EQ(Read("Config/LogDeleteRegexp.ini"), Golden("LogDeleteRegexp.ini"));
}

TEST_F(ConfigFileTest, ExitWritesOnlyWhileSaveOnDestroyIsSet)
{
    for (bool save : {true, false}) {
        SCOPED_TRACE(save);
        // Emptying the file first means that, with the flag cleared, the line holds the default
        // 500 written at construction.
        Write("Config/Karvel.ini", "");
        {
            classConfig config;
            config.Log->LogBufferLine = 7;
            config.SaveOnDestroy = save;
        }
        EXPECT_EQ(LineOf(Read("Config/Karvel.ini"), "LogBufferLine"),
                  KeyLine("LogBufferLine", save ? "7" : "500", GoldenComment("LogBufferLine")));
    }
}

TEST_F(ConfigFileTest, ReadIniReadsAgainWithoutWriting)
{
    classConfig config;
    Write("Config/Karvel.ini", "[Log]\r\nLogBufferLine=9\r\n[Foo]\r\nBar=1\r\n");
    // ReadIni reads the values again but does not rewrite, so the foreign section stays in the
    // file.
    config.ReadIni();
    EXPECT_EQ(config.Log->LogBufferLine, 9);
    EXPECT_EQ(Read("Config/Karvel.ini"), "[Log]\r\nLogBufferLine=9\r\n[Foo]\r\nBar=1\r\n");
}

TEST_F(ConfigFileTest, AFileThatCannotBeWrittenOrReadIsAnException)
{
    // A plain file where the folder should be: nothing can be written below it.
    Write("Config", "not a folder");
    // Creating Config below a plain file fails, and construction throws.
    EXPECT_THROW(classConfig config, Exception);

    TestSupport::TempDir other;
    // Moves the program folder so that this second failure starts without the blocking file.
    Platform::Fs::SetProgramFolder(Platform::Fs::FromNative(other.Path()));
    // A folder named Karvel.ini stands where the file should be, so it can be neither read nor
    // written.
    other.Write("Config/Karvel.ini/inside", "a folder in place of the file");
    EXPECT_THROW(classConfig config, Exception);
}

} // namespace
