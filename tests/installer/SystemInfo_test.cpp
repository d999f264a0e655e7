/*
 * Tests the installer's system queries against the Sandbox's private HOME, XDG folders and TMPDIR.
 * They cover folder codes, protected and valid folder names, Setup.ini path splitting, time
 * stamps, system paths, free space and the private temporary folder. Most results come back as
 * paths, or as negative codes that the tables pin. The last test forks a run that is killed inside
 * a file copy, so the parent can check the sweep of what such a run leaves.
 */
#include "installer/core/FileOps.h"
#include "installer/core/FolderCodes.h"
#include "installer/core/Paths.h"
#include "installer/core/SystemInfo.h"
#include "platform/AtomicFile.h"

#include "tests/installer/Sandbox.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using namespace Installer;
using TestSupport::Sjis;

namespace {

class SystemInfoTest : public InstallerTest::Sandbox {};

TEST_F(SystemInfoTest, FolderCodesFollowTheXdgFolders)
{
    // With no user-dirs.dirs and the Sandbox's XDG values, every code falls back to a folder at or
    // below HOME, and several codes share one folder.
    const std::string data = home + "/.local/share", config = home + "/.config";
    struct Case {
        char code;
        std::string folder;
    } cases[] = {
        {'1', home}, {'2', home}, {'3', home}, {'Z', home}, {'0', home},
        {'4', data}, {'F', data}, {'5', home + "/Documents"}, {'6', home + "/Desktop"},
        {'A', home + "/Desktop"}, {'B', home + "/Desktop"}, {'7', data + "/applications"},
        {'8', data + "/applications"}, {'C', data + "/applications"}, {'D', data + "/applications"},
        {'9', config + "/autostart"}, {'E', config + "/autostart"}, {'@', config},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveFolderCode(c.code), c.folder) << c.code;

    // user-dirs.dirs names the desktop and documents; XDG_DATA_HOME moves '4'.
    std::filesystem::create_directories(config);
    // $HOME in a value is expanded and an absolute value is taken as it stands; a line for a
    // folder that no code uses does not disturb the rest.
    WriteFile(config + "/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                          "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                          "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n"
                                          "XDG_MUSIC_DIR=\"$HOME/\xe9\x9f\xb3\xe6\xa5\xbd\"\n");
    // Set keeps the old value, so TearDown puts it back.
    Set("XDG_DATA_HOME", work + "data");
    EXPECT_EQ(ResolveFolderCode('6'), home + "/Schreibtisch");
    EXPECT_EQ(ResolveFolderCode('5'), "/srv/docs");
    EXPECT_EQ(ResolveFolderCode('4'), work + "data");
    std::string desktop, documents, programs;
    int err = 0;
    // GetStandardFolders reports the same resolutions: the desktop, the documents and, for
    // programs, the XDG data folder.
    ASSERT_EQ(GetStandardFolders(&desktop, &documents, &programs, err), 0);
    EXPECT_EQ(desktop, home + "/Schreibtisch");
    EXPECT_EQ(documents, "/srv/docs");
    EXPECT_EQ(programs, work + "data");

    // A relative XDG value is ignored.
    Set("XDG_CONFIG_HOME", "relative/config");
    // The relative XDG_CONFIG_HOME is ignored, so '@' falls back to .config below HOME.
    EXPECT_EQ(ResolveFolderCode('@'), config);
}

TEST_F(SystemInfoTest, ProtectedFoldersAreComparedWholeAfterResolving)
{
    std::filesystem::create_directories(home + "/Karvel/sub");
    std::filesystem::create_directories(home + "/.local/bin");
    // The symlink reaches HOME by another name, which must still count as protected after
    // resolving.
    ASSERT_EQ(symlink(home.c_str(), (work + "link-to-home").c_str()), 0);
    // user and above let one case spell HOME with ".." and another name the folder above it.
    const std::string user = std::filesystem::path(home).filename();
    const std::string above = std::filesystem::path(home).parent_path();

    struct Case {
        std::string path;
        int expected;
    } cases[] = {
        {"/", 1}, {"/usr/", 1}, {"/USR", 1}, {"/etc", 1}, {"/var/", 1}, {"/tmp", 1}, {"/home", 1},
        {home + "/", 1}, {home + "/../" + user, 1}, {above, 1}, {work + "link-to-home", 1},
        {home + "/.local", 1}, {home + "/.local/bin", 1}, {home + "/.local/share", 1}, {home + "/.config", 1},
        {home + "/.cache", 1}, {home + "/.local/state", 1}, {home + "/Desktop", 1}, {home + "/Documents", 1},
        {home + "/.local/share/applications", 1}, {home + "/.config/autostart", 1},
        {std::string(std::getenv("TMPDIR")), 1}, {"/usr/share", 1}, {"/etc/xdg", 1},
        {"", 1}, {"relative/folder", 1},
        {home + "/Karvel", 0}, {home + "/Karvel/sub/", 0}, {home + "/not-yet-made", 0}, {"/usr/share/karvel", 0},
        {home + "/.local/share/Karvel", 0},
    };
    // 1 means protected: the root, system folders in any letter case, HOME and the folders above
    // it, the XDG and standard folders below it, TMPDIR, and an empty or relative path. Folders
    // below these, made or not, are not protected, so only a whole match protects.
    for (const auto& c : cases)
        EXPECT_EQ(IsProtectedFolder(c.path), c.expected) << c.path;
}

TEST_F(SystemInfoTest, FolderNamesMayNotLeaveTheirParent)
{
    struct Case {
        std::string path;
        int expected;
    } cases[] = {
        {"Karvel", 1}, {"Games/Karvel", 1}, {"/home/me/Karvel", 1}, {Sjis("ソフト/表"), 1}, {"trailing/", 1},
        {"..", 0}, {"a/../b", 0}, {"./a", 0}, {"a/.", 0}, {"a//b", 0}, {"C:/x", 0}, {"a:b", 0},
        {"a\"b", 0}, {"a*", 0}, {"a<b", 0}, {"a>b", 0}, {"a?", 0}, {"a|b", 0}, {"a\tb", 0},
        {"..hidden-but-fine", 1},
    };
    // A part that is exactly ".." or ".", an empty part, a ':' and any of the characters "*<>?| or
    // a tab are refused; "..hidden-but-fine" is a name rather than "..", and a trailing '/' is
    // allowed.
    for (const auto& c : cases)
        EXPECT_EQ(IsValidFolderPath(c.path), c.expected) << c.path;

    // Setup.ini paths: a single-byte backslash is a separator, a 0x5C trail byte is not.
    EXPECT_EQ(SetupPath("Vendor\\" + Sjis("ソフト") + "\\bin"), "Vendor/" + Sjis("ソフト") + "/bin");
    // FileNamePart gives the name after the last separator, or nullopt when there is no separator
    // or no name after it.
    EXPECT_EQ(FileNamePart("sub\\" + Sjis("表")), Sjis("表"));
    EXPECT_EQ(FileNamePart(Sjis("表")), std::nullopt);
    EXPECT_EQ(FileNamePart("dir/"), std::nullopt);
    // A trailing separator is passed over, so the last one found in "a/b/" is at index 1.
    EXPECT_EQ(FindLastSeparator("a/b/"), 1u);
}

TEST_F(SystemInfoTest, TimeStampsAreValidatedByTheCalendar)
{
    struct Case {
        const char* text;
        int expected;
    } cases[] = {{"20000229120000", 0}, {"21000229120000", -16}, {"20240229000000", 0}, {"20230229000000", -16},
                 {"19691231235959", -14}, {"21010101000000", -14}, {"20241301000000", -15}, {"20240431000000", -16},
                 {"20240101240000", -17}, {"20240101006000", -18}, {"20240101000060", -19}, {"2024", -9}};
    // Each failure has its own code: -9 for a wrong length, -14 for a year such as 1969 or 2101,
    // -15 for the month, -16 for a day the month lacks (2000 is a leap year, 2100 is not), and
    // -17, -18 and -19 for hour, minute and second.
    for (const auto& c : cases)
        EXPECT_EQ(ValidateTimeStamp(nullptr, c.text), c.expected) << c.text;

    StampRecord r;
    std::memcpy(r.text, "20240315123456", 15);
    // Mode 1 fills the year and weekday from the text and leaves the text as it was; mode 3 is
    // refused with -8.
    ASSERT_EQ(ConvertTimeStamp(1, r), 0);
    EXPECT_EQ(r.year, 2024);
    EXPECT_EQ(r.weekday, 5);  // a Friday
    EXPECT_STREQ(r.text, "20240315123456");
    EXPECT_EQ(ConvertTimeStamp(3, r), -8);

    // Last-write stamps read and set on a file.
    Write("f", "x");
    StampRecord set;
    std::memcpy(set.text, "20200102030405", 15);
    int err = 0;
    // Mode 1 sets the file's last-write stamp from the record and mode 0 reads it back, to the
    // second.
    ASSERT_EQ(FileTimeStamps(work + "f", 1, &set, nullptr, err), 0);
    StampRecord got;
    ASSERT_EQ(FileTimeStamps(work + "f", 0, &got, nullptr, err), 0);
    EXPECT_STREQ(got.text, "20200102030405");
    std::memcpy(set.text, "21000229000000", 15);
    // A stamp that the calendar refuses makes the set fail with BadLastWriteStamp.
    EXPECT_EQ(FileTimeStamps(work + "f", 1, &set, nullptr, err), Code::BadLastWriteStamp);
    EXPECT_EQ(FileTimeStamps(work + "f", 0, nullptr, nullptr, err), Code::BadPath);
    EXPECT_EQ(FileTimeStamps(work + "none", 0, &got, nullptr, err), Code::TimesNotRead);
    // CompareUpperBounded compares at most the given count of characters, case-blind, and gives 1
    // when the first is greater, as 'd' is over 'c'.
    EXPECT_EQ(CompareUpperBounded("abcX", "ABCy", 3), 0);
    EXPECT_EQ(CompareUpperBounded("abd", "ABC", 3), 1);
}

TEST_F(SystemInfoTest, SystemPathsDrivesAndFreeSpace)
{
    std::string out;
    int err = 0;
    // Kind 6 gives "/ " when there is room and -6 with a capacity of 2; kinds 1 and 9 give -126
    // and -8.
    EXPECT_EQ(GetSystemPath(6, out, 256, err), 0);
    EXPECT_EQ(out, "/ ");
    EXPECT_EQ(GetSystemPath(6, out, 2, err), -6);
    EXPECT_EQ(GetSystemPath(1, out, 256, err), -126);
    EXPECT_EQ(GetSystemPath(9, out, 256, err), -8);
    // Kind 3 gives a folder that ends in '/'.
    ASSERT_EQ(GetSystemPath(3, out, 256, err), 0);
    EXPECT_EQ(out.back(), '/');
    // Kind 5 checks the path passed in out: -2 when it is missing, -124 when its parent is missing
    // too, and 0 for an existing folder.
    out = work + "none";
    EXPECT_EQ(GetSystemPath(5, out, 256, err), -2);
    out = work + "no/none";
    EXPECT_EQ(GetSystemPath(5, out, 256, err), -124);
    out = work;
    EXPECT_EQ(GetSystemPath(5, out, 256, err), 0);
    // DetectOsVersion succeeds and leaves an empty version text.
    EXPECT_EQ(DetectOsVersion(&out), 0);
    EXPECT_EQ(out, "");

    // Free space is measured at the nearest existing folder of a path still to be made.
    std::uint64_t freeKb = 0, totalKb = 0;
    ASSERT_EQ(GetDriveFreeSpace(work + "not/made/yet", 0, freeKb, totalKb, err), 0);
    EXPECT_GT(totalKb, 0u);
    EXPECT_LE(freeKb, totalKb);
    // Asking for one kilobyte more than the drive's total gives -3.
    EXPECT_EQ(GetDriveFreeSpace(work, totalKb + 1, freeKb, totalKb, err), -3);
}

TEST_F(SystemInfoTest, ThePrivateTemporaryFolderIsOursAlone)
{
    // The first call makes the private folder under TMPDIR, with the "vensar-" prefix and mode
    // 0700.
    const std::string temp = TempFolder();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.rfind(std::string(std::getenv("TMPDIR")) + "/vensar-", 0), 0u);
    EXPECT_EQ(temp.back(), '/');
    EXPECT_EQ(ModeOf(WithoutTrailingSeparator(temp)), 0700u);
    EXPECT_EQ(TempFolder(), temp);  // one per run
    WriteFile(temp + "Setup.ini", "x");
    std::filesystem::create_directories(temp + "guid/sub");
    // RemoveTempFolder takes the folder with its files and subfolders; the next TempFolder call
    // makes a new folder with another name.
    RemoveTempFolder();
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_NE(TempFolder(), temp);
}

// A run killed while it replaces an installed file (here at the rename of the program's copy)
// leaves the temporary beside its target. The next run's sweep takes it with the killed run's
// private folder once both have been left for a while; before that, and a file of the user's
// that merely has such a name, at any time, stay.
TEST_F(SystemInfoTest, WhatAKilledRunLeftBesideItsTargetGoesWithTheNextRunsSweep)
{
    namespace fs = std::filesystem;
    const std::string folder = work + "Karvel/";
    fs::create_directories(folder);
    // The 200,000-byte source is what the killed run copies onto folder/Karvel.
    WriteFile(work + "Karvel.new", std::string(200'000, 'k'));
    // A name shaped like a temporary but made by the user must survive every sweep.
    const std::string usersOwn = "Karvel.tmpAbC123";
    WriteFile(folder + usersOwn, "the user's");
    auto entries = [](const std::string& where) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(where))
            names.insert(e.path().filename().string());
        return names;
    };
    // TemporaryBase holds the private folders; its listing before the run is what must remain
    // after the sweep.
    const std::string tmp = TemporaryBase();
    const auto tmpBefore = entries(tmp);

    // The run is a child process, so SIGKILL ends only it and leaves its files as a killed run
    // leaves them.
    const pid_t run = ::fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
        // The run: its private folder, then the copy, killed where it would rename.
        if (TempFolder().empty())
            ::_exit(2);
        // The injector sees each system operation and kills the child at the first rename, once
        // the temporary exists but before it replaces the target.
        Sys::SetInjector([](Sys::Op op, const std::string&) {
            if (op == Sys::Op::Rename)
                ::raise(SIGKILL);
            return 0;
        });
        int err = 0;
        // Exit codes 2 and 3 are reached only if the folder could not be made or the copy never
        // renamed, and either one fails the parent's signal check.
        CopyFileKeepTimes(work + "Karvel.new", folder + "Karvel", false, err);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(run, &status, 0), run);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    auto left = entries(folder);
    left.erase(usersOwn);
    ASSERT_EQ(left.size(), 1u);
    // The one new entry is the copy's temporary, named after its target.
    const std::string temporary = *left.begin();
    EXPECT_EQ(temporary.rfind("Karvel.tmp", 0), 0u) << temporary;

    // Just left: it could still be a run on a file system whose locks we do not see.
    RemoveAbandonedTemporaries();
    EXPECT_EQ(entries(folder), (std::set<std::string>{temporary, usersOwn}));

    // After MakeOld on both folders with a time past AbandonedAfterSeconds, the sweep deletes the
    // temporary and the killed run's private folder and leaves the user's file as it was.
    constexpr std::time_t longAgo = Platform::AbandonedAfterSeconds + 60;
    TestSupport::MakeOld(tmp, longAgo);
    TestSupport::MakeOld(folder, longAgo);
    RemoveAbandonedTemporaries();
    EXPECT_EQ(entries(folder), std::set<std::string>{usersOwn});
    EXPECT_EQ(ReadFile(folder + usersOwn), "the user's");
    EXPECT_EQ(entries(tmp), tmpBefore);
}

} // namespace
