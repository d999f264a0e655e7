/*
 * Checks how a SetupIni reads an INI-style description, given as text or loaded from a file, and
 * how ProfileFile edits such a file in place. The first tests read raw values through Text with a
 * byte capacity, then through the typed accessors, which cut values to a fixed count of digits or
 * fall back to defaults; ParseDecimal is also checked on its own. Writes and deletes go through
 * ProfileFile's static calls on a path. The file is then loaded again through SetupIni::Load to
 * see what reached the disk. Each test runs in a Sandbox, so work is a fresh folder.
 */
#include "installer/core/SetupIni.h"

#include "installer/core/SystemInfo.h"
#include "tests/installer/Sandbox.h"

#include <gtest/gtest.h>

using namespace Installer;
using TestSupport::Sjis;

namespace {

// Adds nothing to Sandbox: the tests need only its private folders and its restored environment.
class SetupIniTest : public InstallerTest::Sandbox {};

// One description covers every read rule at once: blanks around a value, quotes, an empty value, a
// ';' line, one key in two spellings, one section named twice in different case, and a switch from
// CR LF to LF line ends at the start-menu section.
const std::string Sample = std::string("; a comment line\r\n"
                                       "[Vensar-Init]\r\n"
                                       "InstPgmName = Karvel Test \r\n"
                                       "installguid={1234-ABCD}\r\n"
                                       "InstVerMajor=\"2\"\r\n"
                                       "InstVerMinor='10'\r\n"
                                       "InstVerBuild=\r\n"
                                       ";InstGuiTitle=commented out\r\n"
                                       "InstGuiTopMsg=\"unbalanced\r\n"
                                       "InstGuiCoName=first\r\n"
                                       "INSTGUICONAME=second\r\n"
                                       "[vensar-copy-base]\r\n"
                                       "InstFolderNext=Vendor\\")
                         + Sjis("ソフト") + "\r\n"
                         + "InstFileWriteNg=2\r\n"
                           "InstFileWriteWt=12a4\r\n"
                           "InstInfoRegCount=123456\r\n"
                           "[Vensar-Copy-Base]\r\n"
                           "InstFileSkip=ignored: only the first section counts\r\n"
                           "[Vensar-StartMenu]\n"
                           "InstStartItemCount=3\n"
                           "InstStartItem02_Type=dir\n"
                           "InstStartItem01_Name=Karvel\n"
                           "InstStartItem01_Ico=karvel.png\n"
                           "InstStartItem01_INo=0123\n"
                           "InstDeskTopItemName01=On the desk\n"
                           "InstStartUpItemAllUser01=1\n";

TEST_F(SetupIniTest, ReadsKeysByTheProfileRules)
{
    const SetupIni ini{ProfileFile(Sample)};
    // Each case names the section, the key and the capacity in bytes handed to Text, with the text
    // expected back; a missing key and an empty value both give "".
    struct Case {
        const char* section;
        const char* key;
        std::size_t capacity;
        std::string expected;
    } cases[] = {
        {Sections::Init, "InstPgmName", 256, "Karvel Test"},        // blanks dropped
        {Sections::Init, "INSTALLGUID", 280, "{1234-ABCD}"},        // names case-blind
        {Sections::Init, "InstVerMajor", 32, "2"},                  // one pair of quotes dropped
        {Sections::Init, "InstVerMinor", 32, "10"},
        {Sections::Init, "InstVerBuild", 32, ""},                   // empty reads as missing
        {Sections::Init, "NoSuchKey", 32, ""},
        {Sections::Init, "InstGuiTitle", 32, ""},                   // ';' lines ignored
        {Sections::Init, "InstGuiTopMsg", 32, "\"unbalanced"},      // quotes only in pairs
        {Sections::Init, "InstGuiCoName", 32, "first"},             // first match wins
        {Sections::Init, "InstPgmName", 5, "Karv"},                 // cut to capacity - 1
        {Sections::CopyBase, "InstFileSkip", 32, ""},               // first section only
        {Sections::StartMenu, "InstStartItemCount", 8, "3"},        // LF line ends
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini.Text(c.section, c.key, c.capacity), c.expected) << c.key << " / " << c.capacity;

    // A cut never splits a double-byte character: "Vendor\ソ" is 9 bytes, the capacity 10
    // would leave room for only the lead byte of the next character.
    const std::string next = ini.Text(Sections::CopyBase, "InstFolderNext", 10);
    EXPECT_EQ(next, "Vendor\\" + Sjis("ソ"));
    // The accessor reads the whole value, so it is not cut like the 10-byte read above.
    EXPECT_EQ(ini.InstFolderNext(), "Vendor\\" + Sjis("ソフト"));
}

TEST_F(SetupIniTest, TypedAccessorsApplyTheirDigitsAndDefaults)
{
    const SetupIni ini{ProfileFile(Sample)};
    // InstFileWriteNg gives the value's first character, not a number.
    EXPECT_EQ(ini.InstFileWriteNg(), '2');
    EXPECT_EQ(ini.InstFileWriteRc(), 0);        // empty: a single attempt
    EXPECT_EQ(ini.InstFileWriteWt(), 12);       // 12a4 over 4 digits
    EXPECT_EQ(ini.InstInfoRegCount(), 12);      // 123456 over 2 digits
    EXPECT_EQ(ini.InstFolderBase(), '1');       // empty folder code counts as '1'
    // InstFileSkip is set only in the second copy of the copy-base section, which is never read,
    // so it stays false.
    EXPECT_FALSE(ini.InstFileSkip());
    // The group family's count key reads the InstStartItemCount value of 3.
    EXPECT_EQ(ini.ItemCount(SetupIni::CountKey(SetupIni::Family::Group), 10), 3);

    // Shortcut builds the item from the InstStartItemNN_ keys for the family and number given;
    // item 1 has a name, an icon and an icon number.
    const auto item1 = ini.Shortcut(SetupIni::Family::Group, 1);
    EXPECT_EQ(item1.name, "Karvel");
    EXPECT_EQ(item1.iconIndex, 12);  // three digits of 0123
    // Item 2 has only a type, "dir", of which the first character is kept.
    EXPECT_EQ(ini.Shortcut(SetupIni::Family::Group, 2).type, 'd');
    // The desktop and start-up families read their own key names, InstDeskTopItemName01 and
    // InstStartUpItemAllUser01, where "1" sets allUser.
    EXPECT_EQ(ini.Shortcut(SetupIni::Family::Desktop, 1).name, "On the desk");
    EXPECT_TRUE(ini.Shortcut(SetupIni::Family::StartUp, 1).allUser);
    // Nn fills a printf-style pattern with the item number, here zero-padded to two digits.
    EXPECT_EQ(SetupIni::Nn("UnInstallUserRegSubkey%02d", 7), "UnInstallUserRegSubkey07");
}

TEST_F(SetupIniTest, ParseDecimalStopsAtTheCountOrTheFirstOtherCharacter)
{
    struct Case {
        const char* text;
        int count;
        std::uint64_t value;
    } cases[] = {{"12a4", 4, 12}, {"123456", 3, 123}, {"", 4, 0}, {"x12", 4, 0}, {"0099", 4, 99},
                 {"4294967296", 10, 4294967296ull}};
    // Each row gives the text, the most digits to read and the value expected; the last row needs
    // more than 32 bits, so the result is 64-bit.
    for (const auto& c : cases)
        EXPECT_EQ(ParseDecimal(c.text, c.count), c.value) << c.text;
}

TEST_F(SetupIniTest, WritesReplaceOrAppendAndDeleteRemovesOneKey)
{
    const std::string native = work + "Setup.ini";
    WriteFile(native, "[Vensar-StartMenu]\r\nInstStartMenu=\r\nInstStartItemCount=120\r\n"
                      "[Vensar-UnInstall]\r\nUnInstallExtDllName01=sub\\mod.so\r\n");
    const std::string path = native;  // ASCII, so the same bytes in code page 932

    // Section and key are matched case-blind, and the existing line is replaced; the file keeps
    // its own spelling of the key, as the Keys check below shows.
    ASSERT_TRUE(ProfileFile::WriteKey(path, "vensar-startmenu", "INSTSTARTITEMCOUNT", "12"));
    // A key that is not in its section is added at the end of that section, before the next
    // section's header.
    ASSERT_TRUE(ProfileFile::WriteKey(path, Sections::StartMenu, "InstStartGroupName", Sjis("カーベル")));
    // A section that is not in the file is added at the end of the file, under the name as given.
    ASSERT_TRUE(ProfileFile::WriteKey(path, Sections::CopyBase, "InstFolderBase", "4"));
    ASSERT_TRUE(ProfileFile::DeleteKey(path, Sections::StartMenu, "InstStartMenu"));
    // Deleting a key that is not there still reports success.
    ASSERT_TRUE(ProfileFile::DeleteKey(path, Sections::StartMenu, "NotThere"));

    // Loading again reads the file as written, so each check below sees the edits on disk.
    const SetupIni ini = SetupIni::Load(path);
    EXPECT_EQ(ini.ItemCount("InstStartItemCount", 3), 12);
    EXPECT_EQ(ini.InstStartGroupName(), Sjis("カーベル"));
    EXPECT_EQ(ini.InstFolderBase(), '4');
    // The uninstall section, which no write touched, still reads its backslash path as stored.
    EXPECT_EQ(ini.UnInstallExtDllName(1), "sub\\mod.so");
    // InstStartMenu is gone, and the replaced count keeps its place ahead of the added group name.
    EXPECT_EQ(ini.Profile().Keys(Sections::StartMenu),
              (std::vector<std::string>{"InstStartItemCount", "InstStartGroupName"}));

    // The key's line is replaced in place; the new key sits in its own section.
    const std::string text = ReadFile(native);
    EXPECT_EQ(text.find("InstStartMenu="), std::string::npos);
    EXPECT_LT(text.find("InstStartGroupName="), text.find("[Vensar-UnInstall]"));
    EXPECT_GT(text.find("[Vensar-Copy-Base]\r\nInstFolderBase=4"), text.find("[Vensar-UnInstall]"));
}

// A description saved with CR LF, LF or CR alone reads alike, and a rewrite keeps every key
// and ends each line with CR LF.
TEST_F(SetupIniTest, AnyLineEndReadsAlikeAndARewriteEndsLinesWithCrLf)
{
    const std::string next = "Vendor\\" + Sjis("ソフト");
    const std::vector<std::string> lines = {"[Vensar-Init]", "InstPgmName=Karvel", "InstallGUID={1234-ABCD}",
                                            "[Vensar-Copy-Base]", "InstFolderNext=" + next};
    // Each case gives one line end, used for every line of the same description.
    const struct {
        const char* name;
        std::string end;
    } cases[] = {{"CR LF", "\r\n"}, {"LF", "\n"}, {"CR", "\r"}};
    for (const auto& c : cases) {
        std::string text;
        for (const std::string& line : lines)
            text += line + c.end;
        // The same file is overwritten on each pass, so each case reads only its own text.
        Write("Setup.ini", text);
        const std::string path = work + "Setup.ini";
        const SetupIni before = SetupIni::Load(path);
        EXPECT_EQ(before.InstPgmName(), "Karvel") << c.name;
        EXPECT_EQ(before.InstallGuid(), "{1234-ABCD}") << c.name;
        EXPECT_EQ(before.InstFolderNext(), next) << c.name;

        // The rewrite keeps every line and its order but ends each one with CR LF, whatever the
        // file used before.
        ASSERT_TRUE(ProfileFile::WriteKey(path, Sections::Init, "InstPgmName", "New")) << c.name;
        // The expected text is the same for every case; only the value of InstPgmName has changed.
        EXPECT_EQ(ReadFile(path), "[Vensar-Init]\r\nInstPgmName=New\r\nInstallGUID={1234-ABCD}\r\n"
                                  "[Vensar-Copy-Base]\r\nInstFolderNext=" + next + "\r\n")
            << c.name;
    }
}

TEST_F(SetupIniTest, AWriteToAFileThatCannotBeReplacedFailsAndLeavesItAlone)
{
    Write("Setup.ini", "[Vensar-Init]\r\nInstPgmName=old\r\n");
    const std::string missingFolder = work + "no/such/Setup.ini";
    // The target's folder does not exist, so nothing can be written there and the call reports
    // failure.
    EXPECT_FALSE(ProfileFile::WriteKey(missingFolder, Sections::Init, "InstPgmName", "new"));
    // Loading a missing file gives a profile that reports it is not loaded.
    EXPECT_FALSE(ProfileFile::Load(missingFolder).Loaded());
    // The existing Setup.ini in work, beside the failed target, still holds its old value.
    EXPECT_EQ(SetupIni::Load(work + "Setup.ini").InstPgmName(), "old");
}

} // namespace
