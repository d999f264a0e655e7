/*
 * Tests classPosMemory and classPosMemoryEx, which keep window and bar positions in
 * Config/PosMemory.ini. Construction reads the file and writes it back; Save and WriteIni write,
 * and SetDefaults and ReadIni change only memory. The main window's default width is taken from a
 * screen-width provider whenever defaults are made, and the file's value wins once the key is
 * present.
 */
#include "client/config/PosMemory.h"
#include "tests/client/config/ConfigTestSupport.h"

using namespace ConfigTest;
using Qor::classPosMemory;
using Qor::classPosMemoryEx;

namespace {

class PosMemoryTest : public ProgramFolderTest {
protected:
    int screenWidth_ = 1024;
    classPosMemory::ScreenWidthProvider Screen()
    {
        // The lambda reads screenWidth_ on each call, so changing the field between calls changes
        // later defaults. It holds this, so it must not outlive the fixture.
        return [this] { return screenWidth_; };
    }
};

TEST_F(PosMemoryTest, FirstStartAndAnEmptyFileGiveEveryKeyWithItsDefault)
{
    for (bool emptyFile : {false, true}) {
        SCOPED_TRACE(emptyFile);
        if (emptyFile)
            Write("Config/PosMemory.ini", "");
        classPosMemoryEx positions(Screen());
        EXPECT_EQ(Read("Config/PosMemory.ini"), Golden("PosMemory-1024.ini"));
        // The map window fills the 417 pixels left of the main window.
        EXPECT_EQ(positions.FormMain->Left, 417);
        // The main window takes the rest of the 1024 pixels: 417 + 607 = 1024.
        EXPECT_EQ(positions.FormMain->Width, 607);
        EXPECT_EQ(positions.FormMap->Width, 417);
        EXPECT_EQ(positions.BarAction->Parent, 3);
        EXPECT_EQ(positions.BarCommand->Top, 100);
        EXPECT_FALSE(positions.ToolBarEtc->ToolBarFixed);
    }
}

TEST_F(PosMemoryTest, TheMainWindowsDefaultWidthFollowsTheScreenWhenTaken)
{
    screenWidth_ = 1280;
    classPosMemory positions(Screen());
    // The width is the screen width minus 417: 1280 gives 863, and 1920 gives 1503 after
    // SetDefaults asks again.
    EXPECT_EQ(positions.FormMain->Width, 863);
    screenWidth_ = 1920;
    positions.SetDefaults();
    EXPECT_EQ(positions.FormMain->Width, 1503);
    // Read from a file that has the key: the file's value.
    positions.WriteIni();
    screenWidth_ = 800;
    positions.ReadIni();
    // The file now holds 1503, so the 800-pixel screen has no effect on a key that is present.
    EXPECT_EQ(positions.FormMain->Width, 1503);

    // Without a provider (or without an answer) a screen of 1024 pixels is assumed.
    TestSupport::TempDir other;
    Platform::Fs::SetProgramFolder(Platform::Fs::FromNative(other.Path()));
    // A provider answering 0 counts as no answer: 1024 is assumed, giving 607.
    screenWidth_ = 0;
    EXPECT_EQ(classPosMemory(Screen()).FormMain->Width, 607);
    EXPECT_EQ(classPosMemory().FormMain->Width, 607);
}

TEST_F(PosMemoryTest, ValuesAreReadAsTheFileRulesSay)
{
    const struct {
        const char* name;
        std::string file;
        std::string section, key;  // the key whose rewritten line is checked
        std::string value;
    } cases[] = {
        {"partial section", "[FormImage]\r\nLeft=10\r\n", "FormImage", "Left", "10"},
        {"partial section: the others", "[FormImage]\r\nLeft=10\r\n", "FormImage", "Height", "100"},
        {"true", "[BarMagic]\r\nWrapable=true\r\n", "BarMagic", "Wrapable", "on"},
        {"yes", "[BarMagic]\r\nDisp=yes\r\n", "BarMagic", "Disp", "off"},
        {"upper case", "[BarMagic]\r\nDisp=ON\r\n", "BarMagic", "Disp", "off"},
        {"empty", "[BarMagic]\r\nDisp=\r\n", "BarMagic", "Disp", "on"},
        {"not a number", "[FormEtc]\r\nFormMapSplitter=wide\r\n", "FormEtc", "FormMapSplitter", "70"},
        {"negative", "[BarMenu]\r\nParent=-1    ; c\r\n", "BarMenu", "Parent", "-1"},
        {"names without case", "[formetc]\r\nformmainsplitter=120\r\n", "FormEtc", "FormMainSplitter", "120"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write("Config/PosMemory.ini", c.file);
        { classPosMemory positions(Screen()); }
        // The section's lines in the rewritten file: the key with the expected value.
        const std::string text = Read("Config/PosMemory.ini");
        // Keys such as Left repeat in many sections, so the search starts at the section header.
        const std::size_t section = text.find("[" + c.section + "]\r\n");
        ASSERT_NE(section, std::string::npos);
        const std::string line = LineOf(text.substr(section), c.key);
        // Only the text up to the first blank is compared; the next line checks the comment
        // column.
        EXPECT_EQ(line.substr(0, line.find(' ')), c.key + "=" + c.value);
        EXPECT_EQ(line.find(';'), 40u);
    }
}

TEST_F(PosMemoryTest, RewriteDropsWhatIsNotOurs)
{
    // An unknown section, an unknown key in a known section and a comment line are all dropped.
    Write("Config/PosMemory.ini", "[Foo]\r\nBar=1\r\n[FormMain]\r\nExtra=2\r\n; note\r\n");
    { classPosMemory positions(Screen()); }
    EXPECT_EQ(Read("Config/PosMemory.ini"), Golden("PosMemory-1024.ini"));
}

TEST_F(PosMemoryTest, ResetOfPositionsSurvivesTheWindowsClosingForTheRestart)
{
    {
        classPosMemoryEx positions(Screen());
        positions.FormMap->Left = 33;
        positions.Save();
        // Save writes at once, so the moved map window already differs from the golden file.
        EXPECT_NE(Read("Config/PosMemory.ini"), Golden("PosMemory-1024.ini"));

        positions.SetDefaults();
        positions.Save();
        // With the flag cleared, the rectangles stored below during closing never reach the file,
        // which keeps the reset defaults.
        positions.SaveOnDestroy = false;
        // The windows store their rectangles while the program closes.
        positions.FormMain->Left = 5;
        positions.BarMenu->Disp = false;
    }
    EXPECT_EQ(Read("Config/PosMemory.ini"), Golden("PosMemory-1024.ini"));

    // With the flag left set, the exit writes what the windows stored.
    {
        classPosMemoryEx positions(Screen());
        positions.FormMain->Left = 5;
    }
    // The test expects the first Left= line in the file to be the one changed here, written by the
    // destructor.
    EXPECT_EQ(LineOf(Read("Config/PosMemory.ini"), "Left").substr(0, 7), "Left=5 ");
}

} // namespace
