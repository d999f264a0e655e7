// The start-up: command-line modes, identifiers, the system test, version comparison, the
// folder rules, the checks against real packages, and the uninstall start.
#include "installer/core/Registry.h"
#include "installer/core/Startup.h"
#include "tests/installer/EngineFixture.h"

using namespace Installer;
using namespace InstallerTest;

namespace {

// ModeOf picks the mode by a case-sensitive prefix of the command line. "TEST-LAYOUT" gives a
// preview and "-UnInstall" an uninstall, whatever follows. An empty line gives an install, and
// anything else, lowercase spellings included, runs only the checks.
TEST(StartupRules, CommandLineModes)
{
    const std::pair<const char*, StartMode> cases[] = {
        {"", StartMode::Install},
        {"TEST-LAYOUT", StartMode::Preview},
        {"TEST-LAYOUTX", StartMode::Preview},
        {"test-layout", StartMode::ChecksOnly},
        {"-UnInstall/{G}", StartMode::Uninstall},
        {"-UnInstallX{G}", StartMode::Uninstall},
        {"-uninstall/{G}", StartMode::ChecksOnly},
        {"x", StartMode::ChecksOnly},
    };
    for (const auto& [line, mode] : cases)
        EXPECT_EQ(ModeOf(line), mode) << line;
}

// The cases pin what IsValidGuid accepts: 1 to 64 characters of letters, digits, braces, '.', '_'
// and '-', not starting with '.'. An empty string, separators, line breaks, blanks, non-ASCII
// bytes and 65 characters are refused.
TEST(StartupRules, Identifiers)
{
    for (const std::string& ok : {std::string("x"), std::string("{5A1D-TEST}"), std::string("a.b_c-d"), std::string(64, 'a')})
        EXPECT_TRUE(IsValidGuid(ok)) << ok;
    for (const std::string& bad : {std::string(), std::string("../x"), std::string("a/b"), std::string("x\ny"),
                                  std::string(".hidden"), std::string(65, 'a'), std::string("a b"),
                                  std::string("\x95\x5C", 2)})
        EXPECT_FALSE(IsValidGuid(bad)) << bad;
}

// Each row holds the description's InstOsVer text, the system's code and whether OsAccepted lets
// the setup go on.
TEST(StartupRules, SystemTest)
{
    struct Case {
        const char* osVer;
        int code;
        bool accepted;
    } cases[] = {
        {"", 0, true},       {"111", 0, true},     {"0111", 0, false}, {"1011", 0, false},
        {"1101", 0, false},  {"1110", 0, true},    {"101", 2, false},  {"011", 5, true},
        {"1101111", 102, true}, {"11111101", 102, false}, {"1111111111111", 108, true}, {"11111111111110", 108, false},
        {"1", 110, false},
    };
    // For code 0 the first three characters are read: a '0' in any of them refuses, and a fourth
    // character is ignored, as "1110" shows; an empty text is accepted.
    for (const Case& c : cases)
        EXPECT_EQ(OsAccepted(c.osVer, c.code), c.accepted) << c.osVer << " on " << c.code;
}

// InstalledIsNewer takes the installed "major-minor-build" text and the package's major and minor.
TEST(StartupRules, InstalledVersion)
{
    struct Case {
        const char *installed, *major, *minor;
        bool newer;
    } cases[] = {
        {"2-0-5", "1", "9", true}, {"1-9-9", "1", "9", false}, {"1-10", "1", "9", true},
        {"1", "1", "0", false},    {"3", "2", "9", true},      {"", "0", "0", false},
        {"0001-2-", "1", "1", true},
    };
    // Parts compare as numbers, so "1-10" is newer than 1.9 and "0001" equals 1. The build is not
    // compared, so "1-9-9" against 1.9 is not newer. A missing part counts as 0, so "1" equals 1.0
    // and "" equals 0.0.
    for (const Case& c : cases)
        EXPECT_EQ(InstalledIsNewer(c.installed, c.major, c.minor), c.newer) << c.installed;
}

// NormaliseFolderField trims blanks, turns each single-byte backslash into '/', folds runs of
// separators into one and drops a trailing one unless only the root is left; blanks alone give "".
TEST(StartupRules, FolderFieldAndJoins)
{
    const std::pair<std::string, std::string> cases[] = {
        {" /home/u//Games/Karvel/ ", "/home/u/Games/Karvel"},
        {"\\a\\\\b\\", "/a/b"},
        {"/", "/"},
        {"///", "/"},
        {"rel//x", "rel/x"},
        {"/\x95\x5C/x", "/\x95\x5C/x"},  // a 0x5C trail byte is no separator
        {"\t\n", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(NormaliseFolderField(in), out) << in;
    // JoinFolder puts exactly one '/' between its parts and adds none for an empty second part.
    EXPECT_EQ(JoinFolder("/", "Karvel"), "/Karvel");
    EXPECT_EQ(JoinFolder("/a/", "/b"), "/a/b");
    EXPECT_EQ(JoinFolder("/a", ""), "/a");
}

// The tests use EngineFixture's package building, state and message boxes.
class StartupTest : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
    }
    // A package with the description stamped in slot 2.
    void Package(const std::string& ini)
    {
        BuildPackage(ini);
        // The checks compare the description with the CRC stored in stamp slot 2 of the program; a
        // wrong value reads as damage, as RefusalsOfTheChecks shows.
        ASSERT_EQ(WriteStampSlot(State().ProgramPath, 2, 2, Crc32(ini)), 0);
    }
    // Every description gets the program name Karvel and version 2.10. init adds keys to the init
    // section, copyBase replaces the copy-base body, and more is appended after it.
    static std::string Ini(const std::string& init, const std::string& copyBase = "InstFolderBase=4\r\nInstFolderNext=Karvel\r\n",
                           const std::string& more = "")
    {
        return "[Vensar-Init]\r\nInstPgmName=Karvel\r\nInstVerMajor=2\r\nInstVerMinor=10\r\n" + init
               + "[Vensar-Copy-Base]\r\n" + copyBase + more;
    }
    // Compared before and after a run, this shows whether anything below HOME was made, changed or
    // removed.
    std::map<std::string, std::string> HomeTree() const { return TreeHash(home); }
};

TEST_F(StartupTest, BadIdentifiersAreRefusedBeforeAnythingIsMade)
{
    // A line break cannot stand in a description's value, only on the command line.
    for (const std::string& guid : {std::string(""), std::string("../x"), std::string("a/b"), std::string("x\ny")}) {
        // The description gets "a\\b" in place of the line-break identifier, which is another form
        // that must be refused.
        Package(Ini("InstallGUID=" + (guid.find('\n') == std::string::npos ? guid : "a\\b") + "\r\n"));
        boxes.Script({});
        const auto before = HomeTree();
        // The identifier is refused as damage before anything below HOME changes, and the last box
        // shows text 2211.
        EXPECT_EQ(RunInstallChecks(false), CheckResult::Damaged) << guid;
        EXPECT_EQ(HomeTree(), before) << guid;
        ASSERT_FALSE(boxes.Boxes().empty());
        EXPECT_EQ(boxes.Boxes().back().text, LoadText(2211));
        StartupCleanUp();

        // The same identifiers given on the command line make PrepareUninstall fail with 1 and
        // text 2213, again leaving HOME as it was.
        EXPECT_EQ(PrepareUninstall("-UnInstall/" + guid), 1) << guid;
        EXPECT_EQ(boxes.Boxes().back().text, LoadText(2213));
        EXPECT_EQ(HomeTree(), before) << guid;
    }
}

TEST_F(StartupTest, ChecksFillTheStateAndPrepareTheUninstallData)
{
    // The default InstFolderBase=4 resolves to the XDG data folder, below which InstFolderNext
    // names the install folder.
    Package(Ini("InstallGUID={5A1D-TEST}\r\nInstOsVer=111\r\n[Vensar-StartMenu]\r\nInstStartGroupName=Games\\Karvel\r\n"));
    WriteFile(work + "icon.png", "icon");
    // IconPath is the icon that the checks copy into the uninstall data folder as vnuninst.ico.
    State().IconPath = work + "icon.png";
    EXPECT_EQ(RunInstallChecks(false), CheckResult::Go);
    const InstallerState& s = State();
    EXPECT_EQ(s.BaseFolder, home + "/.local/share");
    EXPECT_EQ(s.InstallFolder, home + "/.local/share/Karvel");
    EXPECT_EQ(s.ProgramName, "Karvel");
    // The group name keeps its backslash; it is not turned into a path here.
    EXPECT_EQ(s.GroupName, "Games\\Karvel");
    EXPECT_EQ(s.VersionMajor, "2");
    // The checks create the uninstall data folder with its MoveFile folder and put a copy of the
    // description at SetupIniPath, which StartupCleanUp removes again.
    EXPECT_TRUE(fs::is_directory(DataFolder() + "/MoveFile"));
    EXPECT_EQ(ReadFile(DataFolder() + "/vnuninst.ico"), "icon");
    EXPECT_EQ(ReadFile(s.SetupIniPath).substr(0, 13), "[Vensar-Init]");
    StartupCleanUp();
    EXPECT_FALSE(fs::exists(s.SetupIniPath));
}

TEST_F(StartupTest, FullPathInstallFolders)
{
    // With InstFolderBase=0, InstFolderNext is a full path. After normalising, its last part
    // becomes SubFolder and the rest becomes BaseFolder, which is "/" for a folder right below the
    // root.
    const std::pair<std::string, std::pair<std::string, std::string>> cases[] = {
        {"/opt/games/Karvel", {"/opt/games", "Karvel"}},
        {"/Karvel", {"/", "Karvel"}},
        {"\\srv\\\\k\\", {"/srv", "k"}},
    };
    for (const auto& [next, expected] : cases) {
        Package(Ini("InstallGUID={5A1D-TEST}\r\n", "InstFolderBase=0\r\nInstFolderNext=" + next + "\r\n"));
        // The preview skips the system test, which these cases do not need.
        EXPECT_EQ(RunInstallChecks(true), CheckResult::Go) << next;
        EXPECT_EQ(State().BaseFolder, expected.first) << next;
        EXPECT_EQ(State().SubFolder, expected.second) << next;
        EXPECT_EQ(State().InstallFolder, JoinFolder(expected.first, expected.second));
    }
}

TEST_F(StartupTest, RefusalsOfTheChecks)
{
    // A '0' in the positions of OS code 0.
    for (const char* os : {"011", "101", "110"}) {
        Package(Ini(std::string("InstallGUID={5A1D-TEST}\r\nInstOsVer=") + os + "\r\n"));
        EXPECT_EQ(RunInstallChecks(false), CheckResult::OsRefused) << os;
        // The box text is the same whichever position holds the '0'.
        EXPECT_EQ(boxes.Boxes().back().text, LoadText(2201));
        // The preview skips the system test.
        EXPECT_EQ(RunInstallChecks(true), CheckResult::Go) << os;
    }
    // A description that does not match slot 2.
    const std::string ini = Ini("InstallGUID={5A1D-TEST}\r\n");
    BuildPackage(ini);
    // Flipping one bit of the stored CRC is enough for the description to read as damaged.
    ASSERT_EQ(WriteStampSlot(State().ProgramPath, 2, 2, Crc32(ini) ^ 1), 0);
    EXPECT_EQ(RunInstallChecks(false), CheckResult::Damaged);
    EXPECT_EQ(boxes.Boxes().back().text, LoadText(2211));
    // A newer installed version; an equal one goes on.
    Package(ini);
    // The installed 3.0 is above the package's 2.10, so the checks refuse with text 2122.
    WriteRegistryString(RegRoot::LocalMachine, UninstallKeyFor(guid), "DisplayVersion", "3-0-1");
    EXPECT_EQ(RunInstallChecks(false), CheckResult::Newer);
    EXPECT_EQ(boxes.Boxes().back().text, LoadText(2122));
    // An installed version equal to 2.10, build aside, lets the checks go on.
    WriteRegistryString(RegRoot::LocalMachine, UninstallKeyFor(guid), "DisplayVersion", "2-10-0");
    EXPECT_EQ(RunInstallChecks(false), CheckResult::Go);
    // A stamped uninstaller copy does not install.
    ASSERT_EQ(WriteStampSlot(State().ProgramPath, 9, 2, StampMarker), 0);
    // The checks answer Space with text 2214, although the registry entry still lets them go on.
    EXPECT_EQ(RunInstallChecks(false), CheckResult::Space);
    EXPECT_EQ(boxes.Boxes().back().text, LoadText(2214));
}

TEST_F(StartupTest, ThePreviewLeavesNothingBehind)
{
    Package(Ini("InstallGUID={5A1D-TEST}\r\n"));
    const auto before = HomeTree();
    // After a preview and StartupCleanUp, nothing stays below HOME and the uninstall data folder
    // does not exist.
    EXPECT_EQ(RunInstallChecks(true), CheckResult::Go);
    StartupCleanUp();
    EXPECT_EQ(HomeTree(), before);
    EXPECT_FALSE(fs::exists(DataFolder()));
}

TEST_F(StartupTest, AnUnstampedProgramDoesNotUninstall)
{
    // The registry points at an uninstall data folder holding a description, as an installation
    // would leave it.
    WriteRegistryString(RegRoot::LocalMachine, UninstallKeyFor(guid), "UnInstallLocation", DataFolder());
    fs::create_directories(DataFolder());
    WriteFile(DataFolder() + "/setup.ini", Ini("InstallGUID={5A1D-TEST}\r\n"));
    BuildPackage(Ini("InstallGUID={5A1D-TEST}\r\n"));
    // Without the stamp in slot 9, the program is refused as an uninstaller with 1 and text 2213.
    EXPECT_EQ(PrepareUninstall("-UnInstall/" + guid), 1);
    EXPECT_EQ(boxes.Boxes().back().text, LoadText(2213));
    // With StampMarker in slot 9, "-UnInstallX" followed by the identifier, with no '/', is also
    // accepted. The state is then filled from the data folder's setup.ini.
    ASSERT_EQ(WriteStampSlot(State().ProgramPath, 9, 2, StampMarker), 0);
    EXPECT_EQ(PrepareUninstall("-UnInstallX" + guid), 0);
    EXPECT_EQ(State().ProgramName, "Karvel");
    EXPECT_EQ(State().SetupIniPath, DataFolder() + "/setup.ini");
    EXPECT_EQ(State().UninstallMode, 1);
}

// Each case names an entry point of the test module, the result RunStartupExtension gives for it,
// and the box expected; "" means no new box.
TEST_F(StartupTest, TheStartupExtensionsAnswers)
{
    struct Case {
        const char* entry;
        int result;
        std::string box;
    } cases[] = {
        {"ok_entry", 0, ""},
        {"cancel_entry", 1, LoadText(2121)},
        {"silent_cancel", 1, ""},
        {"fail_entry", 1, FormatText(2301, {1234, 0})},
    };
    for (const Case& c : cases) {
        const std::string ini = Ini("InstallGUID={5A1D-TEST}\r\n", "InstFolderBase=4\r\nInstFolderNext=Karvel\r\n",
                                    std::string("[Vensar-Opt-Call]\r\nInstallExtDllName01=start.so\r\nInstallExtDllFunc01=")
                                        + c.entry + "\r\n");
        // The module goes into the package as resource 601, read from the file that
        // INSTALLER_TEST_MODULE names.
        BuildPackage(ini, DefaultFiles(), {{601, ReadFile(INSTALLER_TEST_MODULE)}});
        // Package() cannot pass the module, so the stamp is written here by hand.
        ASSERT_EQ(WriteStampSlot(State().ProgramPath, 2, 2, Crc32(ini)), 0);
        boxes.Script({});
        // The box count before the run tells a silent answer from one that shows a box.
        const std::size_t shown = boxes.Boxes().size();
        ASSERT_EQ(RunInstallChecks(false), CheckResult::Go);
        EXPECT_EQ(RunStartupExtension(), c.result) << c.entry;
        const auto b = boxes.Boxes();
        if (c.box.empty())
            EXPECT_EQ(b.size(), shown) << c.entry;
        else
            EXPECT_EQ(b.empty() ? "" : b.back().text, c.box) << c.entry;
        // The module records each call; the last call must carry 1001 and the stripped private
        // temporary folder.
        EXPECT_EQ(ModuleCalls().back(), "1001 " + TempFolderStripped() + "|-|-|- 0") << c.entry;
        StartupCleanUp();
        // StartupCleanUp deletes the module that was extracted into the private temporary folder.
        EXPECT_FALSE(fs::exists(TempFolder() + "start.so"));
    }
}

TEST_F(StartupTest, AnEarlierInstallationIsRemovedByItsOwnUninstaller)
{
    // The earlier installation's uninstaller notes how it was started.
    const std::string old = work + "old";
    fs::create_directories(old);
    // The script writes started.tmp and then renames it, so the waiting loop never reads a
    // half-written file.
    WriteFile(old + "/vnuninst", "#!/bin/sh\necho \"$#:$1\" > \"" + work + "started.tmp\"\nmv \"" + work + "started.tmp\" \""
                                     + work + "started\"\n");
    // owner_all makes the script executable; without it the script could not be started.
    fs::permissions(old + "/vnuninst", fs::perms::owner_all);
    WriteRegistryString(RegRoot::LocalMachine, UninstallKeyFor(guid), "UnInstallLocation", old);
    // With InstPgmUninst=1 and InstUninstInfo=1, the uninstaller found at UnInstallLocation is
    // started, and the checks stop with Newer and text 2215.
    Package(Ini("InstallGUID={5A1D-TEST}\r\n", "InstFolderBase=4\r\nInstPgmUninst=1\r\nInstUninstInfo=1\r\n"));
    EXPECT_EQ(RunInstallChecks(false), CheckResult::Newer);
    EXPECT_EQ(boxes.Boxes().back().text, LoadText(2215));
    // The uninstaller runs apart from the checks, so the test waits for its note up to 500 times
    // 10 ms.
    for (int i = 0; i < 500 && !fs::exists(work + "started"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The uninstaller got one argument: the uninstall command line for the identifier.
    EXPECT_EQ(ReadFile(work + "started"), "1:-UnInstall/{5A1D-TEST}\n");
}

} // namespace

namespace {

// The uninstall data deleted by hand (the whole folder, or the uninstaller alone), as a player
// tidying hidden folders does: setup cannot start the uninstaller, so it asks nothing and goes on
// to install over the installation, and the new installation's uninstall then removes it.
TEST_F(StartupTest, AnEntryWhoseUninstallerWasDeletedIsInstalledOver)
{
    const std::string ini = Ini("InstallGUID={5A1D-TEST}\r\n",
                                "InstFolderBase=4\r\nInstFolderNext=Karvel\r\nInstFileCopyGo=1\r\nInstPgmUninst=1\r\n"
                                "InstUninstInfo=1\r\n",
                                "[Vensar-UnInstall]\r\nUnInstallSetup=1\r\n");
    // Both ways of deleting by hand run in one test; ResetState at the end of each pass clears the
    // state for the next one.
    for (const bool wholeFolder : {true, false}) {
        SCOPED_TRACE(wholeFolder ? "the uninstall data deleted" : "the uninstaller deleted");
        Package(ini);
        // A first full install leaves the uninstall data, vnuninst included, to be deleted.
        ASSERT_EQ(RunInstall(), EndCode::Done);
        if (wholeFolder)
            fs::remove_all(DataFolder());
        else
            fs::remove(DataFolder() + "/vnuninst");
        const std::size_t shown = boxes.Boxes().size();
        // With no uninstaller to start, the checks go on and show no box.
        EXPECT_EQ(RunInstallChecks(false), CheckResult::Go);
        EXPECT_EQ(boxes.Boxes().size(), shown) << boxes.Boxes().back().text;  // no question, no uninstaller
        State().InstallFolder = install;  // the wizard's folder
        ASSERT_EQ(RunInstall(), EndCode::Done);
        // The second install writes a new uninstaller into the data folder.
        EXPECT_TRUE(fs::exists(DataFolder() + "/vnuninst"));
        for (const auto& f : DefaultFiles())
            EXPECT_EQ(ReadFile(install + "/" + f.name), f.body) << f.name;

        // The data folder is given to the uninstall by hand; the uninstall removes the registry
        // entry and every installed file.
        State().UninstallDataFolder = DataFolder();
        EXPECT_EQ(RunUninstall(), EndCode::Done);
        EXPECT_FALSE(ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(guid), "DisplayName"));
        for (const auto& f : DefaultFiles())
            EXPECT_FALSE(fs::exists(install + "/" + f.name)) << f.name;
        ResetState();
    }
}

// An entry whose installation is gone (an uninstall that could not remove the entry left it so)
// stands in the way of no setup: neither its newer version nor its uninstaller counts. While one
// file of the installation is there, both do.
TEST_F(StartupTest, AnEntryWhoseInstallationIsGoneStandsInTheWayOfNoSetup)
{
    const std::string ini = Ini("InstallGUID={5A1D-TEST}\r\n",
                                "InstFolderBase=4\r\nInstFolderNext=Karvel\r\nInstFileCopyGo=1\r\nInstPgmUninst=1\r\n",
                                "[Vensar-UnInstall]\r\nUnInstallSetup=1\r\n");
    Package(ini);
    ASSERT_EQ(RunInstall(), EndCode::Done);
    // The installed uninstaller stands in as a script that notes that it was started.
    WriteFile(DataFolder() + "/vnuninst", "#!/bin/sh\ntouch \"" + work + "started\"\n");
    fs::permissions(DataFolder() + "/vnuninst", fs::perms::owner_all);
    // The regular files below the install folder are listed so they can be removed one at a time;
    // their count must match the package's files.
    std::vector<std::string> installed;
    for (const auto& e : fs::recursive_directory_iterator(install))
        if (e.is_regular_file())
            installed.push_back(e.path().string());
    ASSERT_EQ(installed.size(), DefaultFiles().size());

    // A newer version is installed: refused, while any of its files is there.
    WriteRegistryString(RegRoot::LocalMachine, UninstallKeyFor(guid), "DisplayVersion", "3-0-1");
    // Every file but the last one is removed.
    for (std::size_t i = 0; i + 1 < installed.size(); ++i)
        fs::remove(installed[i]);
    // One file left is enough for the entry's newer version to refuse the setup.
    EXPECT_EQ(RunInstallChecks(false), CheckResult::Newer);
    EXPECT_EQ(boxes.Boxes().back().text, LoadText(2122));
    // The same version: its uninstaller is started first.
    WriteRegistryString(RegRoot::LocalMachine, UninstallKeyFor(guid), "DisplayVersion", "2-10");
    // With an equal version the checks still stop and report Newer, after starting the entry's
    // uninstaller; the loop waits for its mark, which is then removed for the checks below.
    EXPECT_EQ(RunInstallChecks(false), CheckResult::Newer);
    for (int i = 0; i < 500 && !fs::exists(work + "started"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(work + "started"));
    fs::remove(work + "started");

    // Its last file is gone too: the setup goes on, whatever the entry says.
    fs::remove(installed.back());
    // With no file left, neither version shows a box or stops the checks, and
    // InstalledVersionFound stays false.
    for (const char* version : {"3-0-1", "2-10"}) {
        WriteRegistryString(RegRoot::LocalMachine, UninstallKeyFor(guid), "DisplayVersion", version);
        const std::size_t shown = boxes.Boxes().size();
        EXPECT_EQ(RunInstallChecks(false), CheckResult::Go) << version;
        EXPECT_EQ(boxes.Boxes().size(), shown) << version;
        EXPECT_FALSE(State().InstalledVersionFound);
    }
}

} // namespace
