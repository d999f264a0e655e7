/*
 * Tests the install engine end to end. Each test builds a package with the fixture, runs the
 * install worker, and checks the install folder, the uninstall data folder, the instcopy.list
 * records, the uninstall registry entry and the sink's events. Failure cases inject errors through
 * Sys::SetInjector or set State().InstallAborted mid-run. They then compare TreeHash snapshots
 * taken before and after to show the install folder was restored, including mtimes and modes.
 * Existing files must be made before RunInstall, because the engine's overwrite decisions read
 * their contents and stamps.
 */
#include "tests/installer/EngineFixture.h"

#include "installer/core/FileLists.h"
#include "installer/core/Registry.h"
#include "installer/core/SetupIni.h"
#include "installer/core/UninstallEntry.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

using namespace Installer;
using namespace InstallerTest;

namespace {

// Adds an existing-install builder and lookups into the instcopy.list the engine writes to the
// data folder.
class EngineTest : public EngineFixture {
protected:
    // An install folder that holds older copies of some package files and a file of the user.
    void MakeExistingInstall()
    {
        // Every file gets mtime 1600000000, older than the archive's 1700000000, and readme.txt is
        // read-only. mine.txt is not in the package, so a correct run never touches it.
        fs::create_directories(install + "/data");
        WriteFile(install + "/data/a.txt", "a-old");
        WriteFile(install + "/readme.txt", "readme-old");
        WriteFile(install + "/mine.txt", "the user's");
        chmod((install + "/readme.txt").c_str(), 0444);
        for (const char* f : {"/data/a.txt", "/readme.txt", "/mine.txt"}) {
            // Both the access and the modification time are set, and TreeHash records the
            // modification time.
            const struct timespec t[2] = {{1600000000, 0}, {1600000000, 0}};
            utimensat(AT_FDCWD, (install + f).c_str(), t, 0);
        }
    }
    // EXPECT rather than ASSERT, so a failed read leaves the table as read so far and the test
    // goes on.
    RecordTable InstalledList()
    {
        RecordTable t;
        int err = 0;
        EXPECT_EQ(ReadRecordFile(DataFolder() + "/instcopy.list", sizeof(ListRecord), t, err), 0);
        return t;
    }
    // Returns the first record whose path ends with the suffix, or nullptr. The leading slash in
    // callers' suffixes keeps "/data/a.txt" from matching a longer name.
    static const ListRecord* Find(const RecordTable& t, const std::string& suffix)
    {
        for (std::size_t i = 0; i < t.Count(); ++i)
            if (t[i].Path().ends_with(suffix))
                return &t[i];
        return nullptr;
    }
};

TEST_F(EngineTest, AnInstallLeavesFilesListSetupUninstallerAndEntry)
{
    std::string ini = BaseIni("InstFileCopyGo=1\r\nInstFileWriteNg=3\r\n", "UnInstallCoURL=http://example.invalid/\r\n");
    // 17 is the length of "InstVerMinor=10\r\n"; the replacement inserts InstGuiCoName right after
    // it.
    ini.replace(ini.find("InstVerMinor=10\r\n"), 17, "InstVerMinor=10\r\nInstGuiCoName=Lumawerk\r\n");
    BuildPackage(ini);
    ASSERT_EQ(RunInstall(), EndCode::Done);

    EXPECT_EQ(ReadFile(install + "/bin/karvel"), "program");
    EXPECT_EQ(ReadFile(install + "/data/sub/c.txt"), "c-new");
    EXPECT_EQ(ModeOf(install + "/data"), 0755u);
    EXPECT_FALSE(fs::exists(install + "/instAbYzk"));  // the uninstaller went to the uninstall data

    // instcopy.list: every record installed, states 'N', the root's installed path set.
    const RecordTable list = InstalledList();
    // The archive also holds instAbYzk, but it is not among the 10 records.
    ASSERT_EQ(list.Count(), 10u);  // root, bin/, karvel, data/, a, b, sub/, c, readme, last
    EXPECT_EQ(list[0].InstalledPath(), install + "/");
    EXPECT_EQ(Find(list, "/data/sub/c.txt")->InstalledPath(), install + "/data/sub/c.txt");
    EXPECT_EQ(Find(list, "/data/sub/c.txt")->state, 'N');
    EXPECT_EQ(Find(list, "/data/sub/")->state, 'N');

    // vnuninst carries slot 9 with the CRCs of what it will check.
    const std::string uninstaller = DataFolder() + "/vnuninst";
    EXPECT_EQ(ModeOf(uninstaller), 0755u);
    const auto slot = ReadStampSlot(uninstaller, 9);
    ASSERT_TRUE(slot);
    std::uint32_t setupCrc = 0, listCrc = 0;
    int err = 0;
    ASSERT_EQ(FileCrc32(DataFolder() + "/setup.ini", setupCrc, err), 0);
    ASSERT_EQ(FileCrc32(DataFolder() + "/instcopy.list", listCrc, err), 0);
    // Slot words in order: the marker, then the CRCs of setup.ini and instcopy.list, then the CRC
    // of the install path string itself.
    EXPECT_EQ((*slot)[0], StampMarker);
    EXPECT_EQ((*slot)[1], setupCrc);
    EXPECT_EQ((*slot)[2], listCrc);
    EXPECT_EQ((*slot)[3], Crc32(install));
    EXPECT_FALSE(fs::exists(DataFolder() + "/MoveFile/instAbYzk"));

    // The uninstall entry.
    const std::string key = UninstallKeyFor(guid);
    auto value = [&](const char* name) {
        const auto v = ReadRegistryValue(RegRoot::LocalMachine, key, name);
        return v ? v->data : std::string("<none>");
    };
    EXPECT_EQ(value("DisplayName"), "Karvel");
    EXPECT_EQ(value("DisplayVersion"), "2-10");
    EXPECT_EQ(value("Publisher"), "<none>");  // exactly "Lumawerk" is left out
    EXPECT_EQ(value("InstallLocation"), install);
    EXPECT_EQ(value("UnInstallLocation"), DataFolder());
    EXPECT_EQ(value("HelpLink"), "http://example.invalid/");
    EXPECT_EQ(value("URLInfoAbout"), "<none>");
    EXPECT_EQ(value("InstallUserInfo"), "tester");
    // The data folder's vnuninst, quoted, followed by -UnInstall/ and the guid.
    EXPECT_EQ(value("UninstallString"), "\"" + DataFolder() + "/vnuninst\" -UnInstall/" + guid);

    EXPECT_TRUE(sink->Saw("status 2343"));
    EXPECT_TRUE(sink->Saw("status 2344"));
    EXPECT_TRUE(sink->Saw("text " + install + "/data/sub/c.txt"));
    // The run's temporary lists and backup are gone.
    EXPECT_FALSE(fs::exists(TempFolder() + guid + ".list1"));
    EXPECT_FALSE(fs::exists(TempFolder() + guid + ".back"));
}

TEST_F(EngineTest, DisplayVersionAndPublisher)
{
    struct Case {
        const char *major, *minor, *build, *expected;
    } cases[] = {{"2", "10", "", "2-10"}, {"2", "", "5", "2"}, {"2", "10", "5", "2-10-5"}, {"", "10", "5", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(DisplayVersion(c.major, c.minor, c.build), c.expected);

    // BaseIni has no InstGuiCoName, so this Publisher comes from the engine's default.
    WriteFile(State().SetupIniPath, BaseIni());
    WriteUninstallEntry(install);
    EXPECT_EQ(ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(guid), "Publisher")->data, "Lumawerk Co.ltd.,");
}

TEST_F(EngineTest, OverwritePoliciesDecideWhatReplacesAnExistingFile)
{
    struct Case {
        const char* name;
        std::string copyBase;
        std::vector<int> answers;  // to the questions, in order
        const char* a;             // data/a.txt afterwards
        const char* readme;
        std::size_t questions;
        // The kind of data/a.txt in the list: the cases pair '2' with a replaced file and '3' with
        // a kept one.
        char aKind;
    } cases[] = {
        {"keep", "InstFileSkip=1\r\n", {}, "a-old", "readme-old", 0, '3'},
        {"overwrite", "InstFileCopyGo=1\r\n", {}, "a-new", "readme-new", 0, '2'},
        {"ask yes", "", {BoxAnswer::Yes, BoxAnswer::Yes}, "a-new", "readme-new", 2, '2'},
        {"ask no", "", {BoxAnswer::No, BoxAnswer::No}, "a-old", "readme-old", 2, '3'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(install);
        fs::remove_all(DataFolder());
        MakeExistingInstall();
        boxes.Script(c.answers);
        // The boxes record accumulates across cases, so only this case's growth is counted.
        const std::size_t before = boxes.Boxes().size();
        BuildPackage(BaseIni(c.copyBase + "InstFileWriteNg=3\r\n"));
        ASSERT_EQ(RunInstall(), EndCode::Done);
        EXPECT_EQ(ReadFile(install + "/data/a.txt"), c.a);
        EXPECT_EQ(ReadFile(install + "/readme.txt"), c.readme);
        EXPECT_EQ(ReadFile(install + "/mine.txt"), "the user's");
        EXPECT_EQ(ReadFile(install + "/data/b.txt"), "b-new");  // new files always come
        EXPECT_EQ(boxes.Boxes().size() - before, c.questions);
        const RecordTable list = InstalledList();
        EXPECT_EQ(Find(list, "/data/a.txt")->kind, c.aKind);
        if (c.aKind == '2') {
            // Only a replaced file carries state 'U'; new files elsewhere are 'N'.
            EXPECT_EQ(Find(list, "/data/a.txt")->state, 'U');
        }
    }
}

// In new-file mode, a.txt has the archive's own stamp and is overwritten without a question.
// readme.txt is newer, so the single question is answered No and it is kept.
TEST_F(EngineTest, NewFileModeAsksOnlyWhenTheExistingFileIsNewer)
{
    // The archive's files carry mtime 1,700,000,000.
    MakeExistingInstall();
    const struct timespec same[2] = {{1700000000, 0}, {1700000000, 0}};
    utimensat(AT_FDCWD, (install + "/data/a.txt").c_str(), same, 0);
    const struct timespec newer[2] = {{1800000000, 0}, {1800000000, 0}};
    utimensat(AT_FDCWD, (install + "/readme.txt").c_str(), newer, 0);
    boxes.Script({BoxAnswer::No});
    BuildPackage(BaseIni("InstNewFile=1\r\nInstFileWriteNg=3\r\n"));
    ASSERT_EQ(RunInstall(), EndCode::Done);
    EXPECT_EQ(ReadFile(install + "/data/a.txt"), "a-new");  // same stamp: no question
    EXPECT_EQ(ReadFile(install + "/readme.txt"), "readme-old");
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, TestSupport::Sjis("確認メッセージ"));
    EXPECT_NE(shown[0].text.find(TestSupport::Sjis("尚、既存ファイルの方が新しいファイルと思われます。")), std::string::npos);
    EXPECT_NE(shown[0].text.find(install + "/readme.txt"), std::string::npos);
}

TEST_F(EngineTest, SetAsideAndOptionalFilesLeaveTheInstallFolder)
{
    fs::create_directories(home + "/Shared");
    // The uninstall module is moved into the data folder. Optional folder entry 01 sends
    // data\b.txt to home/Shared instead of the install folder, and both records end with state
    // 'Z'.
    const std::string more = "UnInstallExtDllName02=mods\\un.so\r\n"
                             "[Vensar-Copy-Opt]\r\nInstFolderOptCount=1\r\nInstFolderBase01=0\r\nInstFolderNext01="
                             + home + "/Shared\r\nInstFolderName01=data\\b.txt\r\n";
    auto files = DefaultFiles();
    files.push_back({"mods/un.so", "uninstall module"});
    BuildPackage(BaseIni("InstFileCopyGo=1\r\nInstFileWriteNg=3\r\n", more), files);
    ASSERT_EQ(RunInstall(), EndCode::Done);

    EXPECT_EQ(ReadFile(DataFolder() + "/un.so"), "uninstall module");
    EXPECT_FALSE(fs::exists(install + "/mods/un.so"));
    EXPECT_EQ(ReadFile(home + "/Shared/b.txt"), "b-new");
    EXPECT_FALSE(fs::exists(install + "/data/b.txt"));
    const RecordTable list = InstalledList();
    EXPECT_EQ(Find(list, "/mods/un.so")->state, 'Z');
    EXPECT_EQ(Find(list, "/data/b.txt")->state, 'Z');
    // The rewrite left the module's bare name for the uninstaller.
    EXPECT_EQ(SetupIni::Load(DataFolder() + "/setup.ini").UnInstallExtDllName(2), "un.so");
}

// Failures and Cancel roll the install folder back to what it was, byte for byte.
TEST_F(EngineTest, FailuresAndCancelRollBack)
{
    struct Case {
        const char* name;
        std::string copyBase;
        std::string perFileEntry;  // InstallExtDllFunc03, or empty for no module
        // With retry, InstFileWriteRc=3 and InstFileWriteWt=2 give three rename attempts exactly
        // 2000 ms apart on the manual clock.
        bool failThirdCopy;        // every copy of the third file fails
        bool cancelAtThird;
        int endCode;
        int subStatus;
    } cases[] = {
        {"stop", "InstFileCopyGo=1\r\nInstFileWriteNg=3\r\n", "", true, false, 2511, 7},
        {"defer", "InstFileCopyGo=1\r\n", "", true, false, 2511, 5},
        {"retry", "InstFileCopyGo=1\r\nInstFileWriteNg=2\r\nInstFileWriteRc=3\r\nInstFileWriteWt=2\r\n", "", true,
         false, 2511, 6},
        {"module 999", "InstFileCopyGo=1\r\nInstFileWriteNg=3\r\n", "fifth_cancel", false, false, 2512, 0},
        {"module 1234", "InstFileCopyGo=1\r\nInstFileWriteNg=3\r\n", "fifth_fail", false, false, 2306, 0},
        {"module crash", "InstFileCopyGo=1\r\nInstFileWriteNg=3\r\n", "fifth_crash", false, false, 2511, 994},
        {"cancel", "InstFileCopyGo=1\r\nInstFileWriteNg=3\r\n", "", false, true, EndCode::Aborted, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(install);
        fs::remove_all(DataFolder());
        ResetState();
        MakeExistingInstall();
        // A private file and a program: a rollback gives back their modes too.
        chmod((install + "/data/a.txt").c_str(), 0600);
        fs::create_directories(install + "/bin");
        WriteFile(install + "/bin/karvel", "old program");
        chmod((install + "/bin/karvel").c_str(), 0750);
        const auto before = TreeHash(install);

        std::map<std::uint32_t, std::string> extra;
        std::string ini = BaseIni(c.copyBase);
        if (!c.perFileEntry.empty()) {
            // Resource 603 carries the test module, which the ini names perfile.so in entry 03.
            // The module writes one line per call to the VN_MODULE_LOG file.
            extra[603] = ReadFile(INSTALLER_TEST_MODULE);
            ini += "[Vensar-Opt-Call]\r\nInstallExtDllName03=perfile.so\r\nInstallExtDllFunc03=" + c.perFileEntry + "\r\n";
        }
        BuildPackage(ini, DefaultFiles(), extra);

        int file = 0;
        std::vector<long long> attempts;
        // Counts detail texts that name an install path; the third one sets the abort flag when
        // the case asks for a cancel.
        onText = [&](const std::string& t) {
            if (t.rfind(install, 0) == 0 && ++file == 3 && c.cancelAtThird)
                State().InstallAborted = true;
        };
        if (c.failThirdCopy) {
            // Every rename onto data/b.txt fails with EBUSY, and each attempt's manual-clock time
            // is recorded.
            Sys::SetInjector([&](Sys::Op op, const std::string& p) {
                if (op == Sys::Op::Rename && p.ends_with("/data/b.txt")) {
                    attempts.push_back(clock.NowMs());
                    return EBUSY;
                }
                return 0;
            });
        }
        EXPECT_EQ(RunInstall(), c.endCode);
        // The injector and onText are fixture-wide, so they are cleared before the next case.
        Sys::SetInjector({});
        onText = nullptr;
        EXPECT_EQ(State().InstallSubStatus.load(), c.subStatus);
        EXPECT_EQ(TreeHash(install), before);
        // The rollback also removes the data folder and the uninstall entry.
        EXPECT_FALSE(fs::exists(DataFolder()));
        EXPECT_FALSE(ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(guid), "DisplayName"));
        if (std::string(c.name) == "retry") {
            ASSERT_EQ(attempts.size(), 3u);
            EXPECT_EQ(attempts[1] - attempts[0], 2000);
            EXPECT_EQ(attempts[2] - attempts[1], 2000);
        }
        if (std::string(c.name) == "module crash") {
            // Five module calls are logged before the crash ends the run.
            EXPECT_EQ(ModuleCalls().size(), 5u);
        }
        // Cleared so the next case counts module calls from zero.
        fs::remove(moduleLog);
    }
}

// Both the retry count and the wait are 9999. The second failed attempt sets the abort, and the
// run must end before a third rename and well inside two full waits (9999 × 1000 × 2 ms).
TEST_F(EngineTest, ACancelDuringARetryWaitEndsTheWait)
{
    MakeExistingInstall();
    const auto before = TreeHash(install);
    BuildPackage(BaseIni("InstFileCopyGo=1\r\nInstFileWriteNg=2\r\nInstFileWriteRc=9999\r\nInstFileWriteWt=9999\r\n"));
    int attempts = 0;
    Sys::SetInjector([&](Sys::Op op, const std::string& p) {
        if (op == Sys::Op::Rename && p.ends_with("/data/b.txt") && ++attempts == 2)
            State().InstallAborted = true;
        return op == Sys::Op::Rename && p.ends_with("/data/b.txt") ? EBUSY : 0;
    });
    const long long start = clock.NowMs();
    EXPECT_EQ(RunInstall(), EndCode::Aborted);
    EXPECT_EQ(attempts, 2);
    EXPECT_LT(clock.NowMs() - start, 9999LL * 1000 * 2);
    EXPECT_EQ(TreeHash(install), before);
}

TEST_F(EngineTest, TwoPathsWithOneKeyRestoreTheRightFile)
{
    // Two relative paths whose upper-cased CRCs collide, found by search.
    std::unordered_map<std::uint32_t, std::string> seen;
    std::string first, second;
    // A fixed seed makes the search repeatable; with a 32-bit CRC, a collision is expected after
    // about 2^16 names.
    std::mt19937_64 random(7);
    while (second.empty()) {
        const std::string name = "f" + std::to_string(random()) + ".txt";
        const auto [it, fresh] = seen.emplace(PathCrc(name), name);
        if (!fresh) {
            first = it->second;
            second = name;
        }
    }
    ASSERT_EQ(PathCrc(first), PathCrc(second));
    fs::create_directories(install);
    WriteFile(install + "/" + first, "first-old");
    WriteFile(install + "/" + second, "second-old");
    const auto before = TreeHash(install);
    // Both are overwritten, then the last file fails: both must come back as they were.
    BuildPackage(BaseIni(), {{first, "first-new"}, {second, "second-new"}, {"zz-fail.txt", "x"}});
    Sys::SetInjector([](Sys::Op op, const std::string& p) {
        return op == Sys::Op::Rename && p.ends_with("zz-fail.txt") ? EIO : 0;
    });
    EXPECT_EQ(RunInstall(), 2511);
    EXPECT_EQ(TreeHash(install), before);
}

TEST_F(EngineTest, AFailureWritingTheUninstallDataUndoesTheInstall)
{
    MakeExistingInstall();
    const auto before = TreeHash(install);
    BuildPackage(BaseIni());
    // Failing the vnuninst rename with ENOSPC fails the run after the files are copied, giving
    // sub-status 9.
    Sys::SetInjector([](Sys::Op op, const std::string& p) {
        return op == Sys::Op::Rename && p.ends_with("/vnuninst") ? ENOSPC : 0;
    });
    EXPECT_EQ(RunInstall(), 2511);
    EXPECT_EQ(State().InstallSubStatus.load(), 9);
    EXPECT_EQ(TreeHash(install), before);
    // Everything already written to the data folder and the registry is undone as well as the file
    // copies.
    EXPECT_FALSE(fs::exists(DataFolder() + "/setup.ini"));
    EXPECT_FALSE(ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(guid), "DisplayName"));
}

} // namespace
