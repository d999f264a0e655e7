#include "tests/installer/EngineFixture.h"

#include "installer/core/CopyEngine.h"
#include "installer/core/FileLists.h"
#include "installer/core/Launchers.h"
#include "installer/core/Registry.h"
#include "installer/core/SetupIni.h"
#include "installer/core/RollbackJournal.h"
#include "installer/core/UninstallDataSet.h"
#include "platform/Cp932.h"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <condition_variable>
#include <cstdlib>
#include <unistd.h>
#include <future>
#include <thread>
#include <tuple>

using namespace Installer;
using namespace InstallerTest;
using TestSupport::Sjis;

namespace {

class WorkersTest : public EngineFixture {
protected:
    static std::string OptCall(const std::string& lines) { return "[Vensar-Opt-Call]\r\n" + lines; }
    std::string Module() const { return ReadFile(INSTALLER_TEST_MODULE); }
    std::vector<std::string> CallsOf(int event) const
    {
        std::vector<std::string> out;
        for (const auto& l : ModuleCalls())
            if (l.rfind(std::to_string(event) + " ", 0) == 0)
                out.push_back(l);
        return out;
    }
};

TEST_F(WorkersTest, ExtensionStagesAndArchiveChecks)
{
    const std::string dummy = "not a module";
    struct Case {
        const char* name;
        std::string ini;
        std::map<std::uint32_t, std::string> resources;
        bool with501 = true;
        bool cancelDuringExpansion = false;
        int endCode;
        int event = 0;             // the event whose calls are counted
        std::size_t calls = 0;
        int boxText = 0;           // the text of the one box shown, or 0 for none
        int subStatus = 0;
    };
    const std::string m = Module();
    const std::vector<Case> cases = {
        {"101 three times, then 0", OptCall("InstallExtDllName02=two.so\r\nInstallExtDllFunc02=again_entry\r\n"),
         {{602, m}}, true, false, EndCode::Done, 1004, 4},
        {"entry not exported", OptCall("InstallExtDllName02=two.so\r\nInstallExtDllFunc02=no_such_entry\r\n"),
         {{602, m}}, true, false, EndCode::Aborted, 1004, 0, 2304},
        {"module 02 cancels", OptCall("InstallExtDllName02=two.so\r\nInstallExtDllFunc02=cancel_entry\r\n"),
         {{602, m}}, true, false, EndCode::Aborted, 1004, 1, 2121},
        {"module 02 not loadable", OptCall("InstallExtDllName02=two.so\r\nInstallExtDllFunc02=ok_entry\r\n"),
         {{602, dummy}}, true, false, EndCode::Aborted, 1004, 0, 2304},
        {"empty 603: no per-file calls", OptCall("InstallExtDllName03=three.so\r\nInstallExtDllFunc03=ok_entry\r\n"),
         {{603, ""}}, true, false, EndCode::Done, 1007, 0},
        {"111 in 603", OptCall("InstallExtDllName01=one.so\r\nInstallExtDllName03=three.so\r\nInstallExtDllFunc03=ok_entry\r\n"),
         {{603, "111"}}, true, false, EndCode::Done, 1007, 6},
        {"333 in 604", OptCall("InstallExtDllName03=three.so\r\nInstallExtDllFunc03=ok_entry\r\n"
                               "InstallExtDllName04=four.so\r\nInstallExtDllFunc04=ok_entry\r\n"),
         {{603, m}, {604, "333"}}, true, false, EndCode::Done, 1010, 1},
        {"module name with a folder", OptCall("InstallExtDllName03=../three.so\r\nInstallExtDllFunc03=ok_entry\r\n"),
         {{603, m}}, true, false, 2506, 1007, 0, 0, 1},
        {"missing 501", "", {}, false, false, 2502},
        {"cancel during expansion", "", {}, true, true, EndCode::Aborted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(install);
        fs::remove_all(DataFolder());
        fs::remove(moduleLog);
        ResetState();
        // Module 01 is written at start-up.
        State().ExtensionPaths[0] = TempFolder() + "one.so";
        WriteFile(State().ExtensionPaths[0], m);
        const std::size_t boxesBefore = boxes.Boxes().size();
        BuildPackage(BaseIni() + c.ini, DefaultFiles(), c.resources, c.with501);
        if (c.cancelDuringExpansion) {
            Sys::SetInjector([&](Sys::Op op, const std::string& p) {
                if (op == Sys::Op::Mkdir && p.ends_with(guid))
                    State().InstallAborted = true;
                return 0;
            });
        }
        EXPECT_EQ(RunInstall(), c.endCode);
        Sys::SetInjector({});
        if (c.event) {
            const auto calls = CallsOf(c.event);
            EXPECT_EQ(calls.size(), c.calls);
            if (c.event == 1004 && !calls.empty()) {
                // Every repeat gets the same arguments: the install folder alone.
                EXPECT_EQ(std::count(calls.begin(), calls.end(), "1004 " + install + "|-|-|- 0"),
                          static_cast<long>(calls.size()));
            }
        }
        const auto shown = boxes.Boxes();
        ASSERT_EQ(shown.size() - boxesBefore, c.boxText ? 1u : 0u);
        if (c.boxText == 2304) {
            EXPECT_NE(shown.back().text.find(c.ini.find("no_such") != std::string::npos ? "( 992 :" : "( 991 :"),
                      std::string::npos)
                << Platform::Cp932::ToDisplay(shown.back().text);
        } else if (c.boxText) {
            EXPECT_EQ(shown.back().text, LoadText(c.boxText));
        }
        EXPECT_EQ(State().InstallSubStatus.load(), c.subStatus);
        const bool installed = c.endCode == EndCode::Done;
        EXPECT_EQ(fs::exists(install + "/data/a.txt"), installed);
        EXPECT_EQ(fs::exists(DataFolder() + "/instcopy.list"), installed);
        EXPECT_EQ(fs::exists(DataFolder()), installed);  // nothing staged is left behind
    }
    // Identical arguments on each repeated call, and the per-file texts in their places.
    fs::remove(moduleLog);
    State().InstallAborted = false;
    BuildPackage(BaseIni() + OptCall("InstallExtDllName03=three.so\r\nInstallExtDllFunc03=ok_entry\r\n"),
                 DefaultFiles(), {{603, m}});
    ASSERT_EQ(RunInstall(), EndCode::Done);
    const auto perFile = CallsOf(1007);
    ASSERT_EQ(perFile.size(), 6u);
    const std::string root = TempFolder() + guid + "/";
    EXPECT_NE(std::find(perFile.begin(), perFile.end(),
                        "1007 " + root + "|" + install + "|" + root + "data/a.txt|" + install + "/data/a.txt 0"),
              perFile.end());
}

TEST_F(WorkersTest, APerFileSkipLeavesTheFileOutAndMarksIt)
{
    auto files = DefaultFiles();
    files.push_back({"data/skipme.txt", "not wanted"});
    BuildPackage(BaseIni() + OptCall("InstallExtDllName03=three.so\r\nInstallExtDllFunc03=skip_entry\r\n"), files,
                 {{603, Module()}});
    ASSERT_EQ(RunInstall(), EndCode::Done);
    EXPECT_FALSE(fs::exists(install + "/data/skipme.txt"));
    EXPECT_TRUE(fs::exists(install + "/data/a.txt"));
    RecordTable list;
    int err = 0;
    ASSERT_EQ(ReadRecordFile(DataFolder() + "/instcopy.list", sizeof(ListRecord), list, err), 0);
    bool found = false;
    for (std::size_t i = 0; i < list.Count(); ++i)
        if (list[i].Path().ends_with("skipme.txt")) {
            found = true;
            EXPECT_EQ(list[i].kind, '3');
        }
    EXPECT_TRUE(found);
}

TEST_F(WorkersTest, HostileArchivesAreRefusedAndWriteNothingOutside)
{
    using K = ArchiveItem::Kind;
    const std::vector<std::vector<ArchiveItem>> archives = {
        {{"ok.txt", "x"}, {"../escaped.txt", "x"}},
        {{"/abs-escaped.txt", "x"}},
        {{"d", work + "outside", K::Symlink}, {"d/through-link.txt", "x"}},
        {{"h", "/etc/passwd", K::Hardlink}},
        {{"dev", "", K::CharDevice}},
    };
    fs::create_directories(work + "outside");
    for (const auto& items : archives) {
        SCOPED_TRACE(items.front().name);
        State().InstallAborted = false;
        const auto sandboxBefore = TreeHash(work + "outside");
        BuildPackage(BaseIni(), items);
        EXPECT_EQ(RunInstall(), 2504);
        EXPECT_TRUE(TreeHash(work + "outside").empty());
        EXPECT_FALSE(fs::exists(TempFolder() + "escaped.txt"));
        EXPECT_FALSE(fs::exists("/abs-escaped.txt"));
        EXPECT_FALSE(fs::exists(install));
        EXPECT_TRUE(TreeHash(TempFolder() + guid).empty());
    }
}

// Launchers of the product, made as the wizard's shortcut step would make them.
class FakeLaunchers : public ShortcutMaker {
public:
    explicit FakeLaunchers(std::string home) : home_(std::move(home)) {}
    bool CreateDesktopShortcuts() override
    {
        for (int i = 1; i <= 120; ++i)
            Make(home_ + "/Desktop/" + SetupIni::Nn("D%02d", i) + ".desktop");
        return true;
    }
    bool CreateGroupShortcuts() override
    {
        const std::string group = home_ + "/.local/share/applications/Karvel Games";
        Make(group + "/Karvel.desktop");
        Make(group + "/Extra/Tools.desktop");
        return true;
    }
    bool CreateStartUpShortcuts() override { return true; }

private:
    static void Make(const std::string& path)
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "[Desktop Entry]\n";
    }
    std::string home_;
};

TEST_F(WorkersTest, UninstallRemovesExactlyWhatWasInstalled)
{
    struct Case {
        const char* name;
        bool delAll = false;
        bool delAllAtHome = false;
        bool module01Cancels = false;
    } cases[] = {{"plain"}, {"delete all", true}, {"delete all at home", true, true}, {"module 01 cancels", false, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home);
        fs::create_directories(home);
        ResetState();
        State().GroupName = "Karvel Games";
        State().MakeDesktop = State().MakeStartMenu = true;
        WriteRegistryString(RegRoot::CurrentUser, "Software\\LW\\Karvel", "Kept", "until uninstall");
        WriteRegistryString(RegRoot::CurrentUser, "Software\\LW\\Other", "Kept", "always");

        // Before: a file of the user that keep mode leaves alone, a shared folder.
        fs::create_directories(install);
        WriteFile(install + "/readme.txt", "readme-old");
        fs::create_directories(home + "/Shared");
        std::string desktopItems;
        for (int i = 1; i <= 120; ++i)
            desktopItems += SetupIni::Nn("InstDeskTopItemName%02d", i) + "=" + SetupIni::Nn("D%02d", i) + "\r\n";
        std::string unInstall = std::string(c.delAll ? "UnInstallDelAll=1\r\n" : "")
                                + "UnInstallUserRegCount=2\r\nUnInstallUserRegBase01=2\r\n"
                                  "UnInstallUserRegSubkey01=Software\\LW\\Karvel\r\nUnInstallUserRegBase02=2\r\n"
                                  "UnInstallUserRegSubkey02=\r\n";
        if (c.module01Cancels)
            unInstall += "UnInstallExtDllName01=mods\\un1.so\r\nUnInstallExtDllFunc01=cancel_entry\r\n";
        const std::string ini =
            BaseIni("InstFileSkip=1\r\nInstFileWriteNg=3\r\n", unInstall)
            + "[Vensar-Copy-Opt]\r\nInstFolderOptCount=1\r\nInstFolderBase01=0\r\nInstFolderNext01=" + home
            + "/Shared\r\nInstFolderName01=data\\b.txt\r\n"
              "[Vensar-StartMenu]\r\nInstStartItemCount=2\r\nInstStartItem01_Name=Karvel\r\n"
              "InstStartItem02_Name=Tools\r\nInstStartItem02_dest=Extra\r\nInstDeskTopItemCount=120\r\n"
            + desktopItems;
        auto files = DefaultFiles();
        if (c.module01Cancels)
            files.push_back({"mods/un1.so", Module()});
        BuildPackage(ini, files);
        FakeLaunchers launchers(home);
        ASSERT_EQ(RunInstall(&launchers), EndCode::Done);
        ASSERT_TRUE(fs::exists(home + "/Desktop/D120.desktop"));

        // After the install: the user adds a file and another product a launcher in our group.
        WriteFile(install + "/data/sub/user-made.txt", "mine");
        const std::string group = home + "/.local/share/applications/Karvel Games";
        WriteFile(group + "/Other.desktop", "[Desktop Entry]\n");
        if (c.delAllAtHome)
            WriteRegistryString(RegRoot::LocalMachine, UninstallKeyFor(guid), "InstallLocation", home);
        const auto homeBefore = TreeHash(home);

        State().InstallAborted = false;
        State().UninstallDataFolder = DataFolder();
        const int end = RunUninstall();
        if (c.module01Cancels) {
            EXPECT_EQ(end, EndCode::Aborted);
            ASSERT_FALSE(boxes.Boxes().empty());
            EXPECT_EQ(boxes.Boxes().back().text, LoadText(2216));
            EXPECT_EQ(TreeHash(home), homeBefore);
            continue;
        }
        EXPECT_EQ(end, EndCode::Done);
        EXPECT_TRUE(sink->Saw("detail 2404"));
        EXPECT_TRUE(sink->Saw("detail 2406"));

        // Launchers: ours gone (all 120 of the desktop), the other product's kept.
        EXPECT_FALSE(fs::exists(home + "/Desktop/D01.desktop"));
        EXPECT_FALSE(fs::exists(home + "/Desktop/D120.desktop"));
        EXPECT_FALSE(fs::exists(group + "/Karvel.desktop"));
        EXPECT_FALSE(fs::exists(group + "/Extra"));
        EXPECT_TRUE(fs::exists(group + "/Other.desktop"));
        // The set-aside file and the registry.
        EXPECT_EQ(ReadFile(home + "/Shared/b.txt"), "b-new");
        EXPECT_FALSE(ReadRegistryValue(RegRoot::CurrentUser, "Software\\LW\\Karvel", "Kept"));
        EXPECT_TRUE(ReadRegistryValue(RegRoot::CurrentUser, "Software\\LW\\Other", "Kept"));
        EXPECT_FALSE(ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(guid), "DisplayName"));

        if (c.delAllAtHome) {
            // $HOME is never emptied: only what was installed went.
            EXPECT_TRUE(fs::exists(home + "/Shared/b.txt"));
            EXPECT_TRUE(fs::exists(install + "/data/sub/user-made.txt"));
        } else if (c.delAll) {
            EXPECT_TRUE(fs::exists(install));
            EXPECT_TRUE(fs::is_empty(install));
        } else {
            EXPECT_FALSE(fs::exists(install + "/bin"));
            EXPECT_FALSE(fs::exists(install + "/data/a.txt"));
            EXPECT_EQ(ReadFile(install + "/readme.txt"), "readme-old");  // kept at install (kind '3')
            EXPECT_EQ(ReadFile(install + "/data/sub/user-made.txt"), "mine");
        }
    }
}

// The folders the launchers and the uninstall entry's store made on a fresh home go with the
// uninstall once empty again, whichever launchers the package has; folders that were there
// before stay.
TEST_F(WorkersTest, TheUninstallTakesBackTheMenuFolderAndTheSettingsFolderTheInstallMade)
{
    struct Case {
        const char* name;
        bool group, menuItem, foldersBefore;
    } cases[] = {{"group only", true, false, false},
                 {"group and menu item", true, true, false},
                 {"menu item only", false, true, false},
                 {"group and menu item, the folders there before", true, true, true}};
    const std::string apps = home + "/.local/share/applications";
    const std::string config = home + "/.config";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home);
        fs::create_directories(home + "/.local/share");
        if (c.foldersBefore) {
            fs::create_directories(apps);
            fs::create_directories(config);
        }
        State().InstallAborted = false;
        State().InstallFolder = install;
        State().GroupName = c.group ? "Karvel Games" : "";
        State().MakeStartMenu = true;
        std::string items = "[Vensar-StartMenu]\r\n";
        if (c.group)
            items += "InstStartItemCount=1\r\nInstStartItem01_Name=Karvel\r\nInstStartItem01_Obj=bin\\karvel\r\n";
        if (c.menuItem)
            items += "InstStartMenuItemCount=1\r\nInstStartMenuItemName01=Karvel Tools\r\n"
                     "InstStartMenuItemObj01=bin\\karvel\r\n";
        BuildPackage(BaseIni() + items);
        DesktopLaunchers launchers;
        ASSERT_EQ(RunInstall(&launchers), EndCode::Done);
        EXPECT_EQ(fs::exists(apps + "/Karvel Games/Karvel.desktop"), c.group);
        EXPECT_EQ(fs::exists(apps + "/Karvel Tools.desktop"), c.menuItem);
        ASSERT_TRUE(fs::exists(config + "/LW-Vensar/registry")) << "the uninstall entry's store";

        State().UninstallDataFolder = DataFolder();
        ASSERT_EQ(RunUninstall(), EndCode::Done);
        EXPECT_EQ(fs::exists(apps), c.foldersBefore);
        EXPECT_EQ(fs::exists(config), c.foldersBefore);
        if (c.foldersBefore) {
            EXPECT_TRUE(fs::is_empty(apps));
            EXPECT_TRUE(fs::is_empty(config));
        }
    }
}

TEST_F(WorkersTest, AReadOnlyInstalledFileIsMarkedAndStillRemoved)
{
    // A tar with a read-only file, as a package builder may write it.
    const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    const locale_t previous = ::uselocale(utf8);
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
    ASSERT_EQ(archive_write_open_filename(a, (work + "ro.tgz").c_str()), ARCHIVE_OK);
    const std::string program = ReadFile(INSTALLER_PROGRAM);
    for (const auto& [name, mode, body] : std::vector<std::tuple<std::string, unsigned, std::string>>{
             {"ro.txt", 0444u, "read only"}, {"rw.txt", 0644u, "writable"}, {"instAbYzk", 0755u, program}}) {
        archive_entry* e = archive_entry_new();
        archive_entry_update_pathname_utf8(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, mode);
        archive_entry_set_size(e, static_cast<la_int64_t>(body.size()));
        archive_write_header(a, e);
        archive_write_data(a, body.data(), body.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    ::uselocale(previous);
    ::freelocale(utf8);

    BuildPackageWith(BaseIni("InstFileCopyGo=1\r\nInstFileWriteNg=3\r\nInstFileAttributes=1\r\n"), ReadFile(work + "ro.tgz"));
    ASSERT_EQ(RunInstall(), EndCode::Done);
    EXPECT_EQ(ModeOf(install + "/ro.txt"), 0444u);
    EXPECT_EQ(ModeOf(install + "/rw.txt"), 0644u);
    RecordTable list;
    int err = 0;
    ASSERT_EQ(ReadRecordFile(DataFolder() + "/instcopy.list", sizeof(ListRecord), list, err), 0);
    for (std::size_t i = 1; i < list.Count(); ++i)
        EXPECT_EQ(list[i].copyResult, list[i].Path().ends_with("ro.txt") ? 'R' : 'N') << list[i].Path();

    State().UninstallDataFolder = DataFolder();
    EXPECT_EQ(RunUninstall(), EndCode::Done);
    EXPECT_FALSE(fs::exists(install + "/ro.txt"));
    EXPECT_FALSE(fs::exists(install + "/rw.txt"));
}

// An installed file that cannot be deleted (its folder read-only) ends the uninstall unfinished:
// the entry stays, and so do the modules, the last of which is not called yet. Run again once the
// folder can be written, the uninstall finishes, calls the last module once and removes it.
TEST_F(WorkersTest, AnUnfinishedUninstallKeepsWhatALaterRunNeeds)
{
    BuildPackage(BaseIni("InstFileCopyGo=1\r\nInstFileWriteNg=3\r\n",
                         "UnInstallExtDllName03=mods\\un3.so\r\nUnInstallExtDllFunc03=ok_entry\r\n"),
                 [&] {
                     auto files = DefaultFiles();
                     files.push_back({"mods/un3.so", Module()});
                     return files;
                 }());
    ASSERT_EQ(RunInstall(), EndCode::Done);
    ASSERT_TRUE(fs::exists(DataFolder() + "/un3.so"));
    State().UninstallDataFolder = DataFolder();
    auto locked = std::make_unique<TestSupport::Unwritable>(install + "/data/sub");
    if (!locked->Ok())
        GTEST_SKIP() << locked->Reason();

    EXPECT_EQ(RunUninstall(), EndCode::UninstallFailed);
    EXPECT_EQ(State().InstallFailedFolder, install + "/data/sub");
    EXPECT_TRUE(fs::exists(install + "/data/sub/c.txt"));
    EXPECT_FALSE(fs::exists(install + "/data/a.txt"));
    EXPECT_TRUE(ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(guid), "UninstallString"));
    EXPECT_TRUE(CallsOf(2003).empty());
    EXPECT_TRUE(fs::exists(DataFolder() + "/un3.so"));

    locked.reset();
    EXPECT_EQ(RunUninstall(), EndCode::Done);
    EXPECT_FALSE(fs::exists(install + "/data"));
    EXPECT_FALSE(ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(guid), "UninstallString"));
    EXPECT_EQ(CallsOf(2003).size(), 1u);
    EXPECT_FALSE(fs::exists(DataFolder() + "/un3.so"));
}

TEST_F(WorkersTest, AnEmptyGuidIsRefusedByBothWorkers)
{
    BuildPackage(BaseIni());
    State().InstallGuid.clear();
    EXPECT_EQ(RunInstall(), 2507);
    EXPECT_FALSE(fs::exists(install));
    WriteRegistryString(RegRoot::LocalMachine, UninstallKeyFor("{OTHER}"), "DisplayName", "another product");
    EXPECT_EQ(RunUninstall(), EndCode::Aborted);
    EXPECT_TRUE(ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor("{OTHER}"), "DisplayName"));
}

} // namespace

// An update installs over the first installation, so it finds every folder of the package
// existing; the uninstall still removes every empty one of them, keeps a folder that holds a
// file of the user, and never touches a protected folder.
TEST_F(WorkersTest, UninstallAfterAnUpdateRemovesTheEmptyFoldersItRecorded)
{
    State().InstallFolder = install;
    BuildPackage(BaseIni(), {{"bin/karvel", "program"}, {"data/a.txt", "a"}, {"data/sub/deep/c.txt", "c"},
                             {"data/kept/d.txt", "d"}});
    ASSERT_EQ(RunInstall(), EndCode::Done);
    // The same package again: every folder existed before.
    State().InstallAborted = false;
    ASSERT_EQ(RunInstall(), EndCode::Done);
    WriteFile(install + "/data/kept/user-made.txt", "mine");

    State().UninstallDataFolder = DataFolder();
    ASSERT_EQ(RunUninstall(), EndCode::Done);
    std::set<std::string> left;
    for (const auto& [path, kind] : TreeHash(install))
        left.insert(path);
    EXPECT_EQ(left, (std::set<std::string>{"/data", "/data/kept", "/data/kept/user-made.txt"}));
}

namespace {

// A clock on which a plain sleep never ends by itself and a cuttable wait ends only at its stop,
// after the first `passing` waits of either kind, which end at once.
class StopOnlyClock final : public Platform::Clock {
public:
    explicit StopOnlyClock(int passing) : passing_(passing) {}
    long long NowMs() const override { return 1'000'000; }
    std::time_t WallNow() const override { return 1'700'000'000; }
    void SleepMs(long long) override
    {
        std::unique_lock lock(mutex_);
        if (Pass(lock))
            return;
        changed_.wait(lock, [&] { return released_; });
    }
    bool WaitMs(long long, std::stop_token stop) override
    {
        std::unique_lock lock(mutex_);
        if (Pass(lock))
            return true;
        changed_.wait(lock, stop, [&] { return released_; });
        return false;
    }
    // True once a wait holds; false after a generous ceiling.
    bool WaitUntilHeld()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return held_; });
    }
    // Ends every wait (so a worker that sleeps where no stop reaches can end).
    void Release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    bool Pass(std::unique_lock<std::mutex>&)
    {
        if (passing_ > 0) {
            --passing_;
            return true;
        }
        held_ = true;
        changed_.notify_all();
        return false;
    }
    std::mutex mutex_;
    std::condition_variable_any changed_;
    int passing_;
    bool held_ = false;
    bool released_ = false;
};

// The workers' pauses (before the expansion, after the copy, before the uninstall) end at a
// Cancel: a stop never waits for a pause to run out.
TEST_F(WorkersTest, ACancelCutsEveryPauseOfTheWorkers)
{
    struct Case {
        const char* name;
        bool uninstall;
        int passing;  // pauses that run out before the one cut
    } cases[] = {{"before the expansion", false, 0}, {"after the copy", false, 1}, {"before the uninstall", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(install);
        ResetState();
        BuildPackage(BaseIni());
        StopOnlyClock stopOnly(c.passing);
        Platform::Clock::Install(&stopOnly);
        RecordingSink recording;
        std::promise<void> ended;
        std::future<void> end = ended.get_future();
        std::thread worker([&] {
            if (c.uninstall)
                UninstallWorker(recording);
            else
                InstallWorker(recording, nullptr);
            ended.set_value();
        });
        const bool held = stopOnly.WaitUntilHeld();
        EXPECT_TRUE(held) << "the worker made no pause";
        State().Abort();
        // A worker cut at once ends long before the ceiling; one that sleeps on does not end.
        EXPECT_EQ(end.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the pause was not cut";
        stopOnly.Release();
        worker.join();
        Platform::Clock::Install(&clock);
        EXPECT_FALSE(fs::exists(install + "/bin/karvel"));  // nothing stays of an aborted install
    }
}

} // namespace

namespace {

// A folder the installer needs, replaced by a link to a folder that is not there (as a settings
// folder left by another tool can be): nothing can be written below it.
void BreakFolder(const std::string& folder)
{
    fs::remove_all(folder);
    fs::create_directories(fs::path(folder).parent_path());
    fs::create_directory_symlink(folder + ".missing", folder);
}

} // namespace

// A step after the copy whose result the uninstall needs (its data, the store's entry, the
// launchers it removes) that cannot write its folder fails the installation: the end says so
// and names the folder, and everything the run made goes again, the store's values put back.
TEST_F(WorkersTest, AStepTheUninstallNeedsFailsTheInstallationAndRollsItBack)
{
    const std::string store = home + "/.config/LW-Vensar/registry";
    const std::string apps = home + "/.local/share/applications";
    const struct {
        const char* name;
        std::string broken;   // the folder replaced by a dangling link, or none
        int subStatus;        // 0: the installation completes
        std::string named;    // the folder the failure names
        bool earlierEntry;    // an entry of this product in the store before the run
    } cases[] = {
        {"nothing broken", "", 0, "", false},
        {"uninstall data", home + "/.local/share/LW-Vensar", CopyResult::UninstallDataFailed, DataFolder(), false},
        {"store", home + "/.config", CopyResult::RegistryFailed, store, false},
        {"launchers", apps, CopyResult::LaunchersFailed, apps + "/Karvel Games", false},
        {"launchers over an earlier entry", apps, CopyResult::LaunchersFailed, apps + "/Karvel Games", true},
    };
    const std::string ini =
        BaseIni("InstFileCopyGo=1\r\nInstFileWriteNg=3\r\nInstInfoRegWrite=1\r\nInstInfoRegCount=1\r\n"
                "InstInfoRegTopKey01=2\r\nInstInfoRegSubKey01=Software\\LW\\Karvel\r\nInstInfoRegValueName01=Path\r\n")
        + "[Vensar-StartMenu]\r\nInstStartItemCount=1\r\nInstStartItem01_Name=Karvel\r\nInstStartItem01_Obj=bin\\karvel\r\n"
          "InstDeskTopItemCount=1\r\nInstDeskTopItemName01=Karvel\r\nInstDeskTopItemObj01=bin\\karvel\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home);
        fs::create_directories(home + "/Desktop");
        ResetState();
        State().GroupName = "Karvel Games";
        State().MakeDesktop = State().MakeStartMenu = true;
        if (c.earlierEntry) {
            ASSERT_TRUE(WriteRegistryString(RegRoot::LocalMachine, UninstallKeyFor(guid), "DisplayName", "Karvel 1"));
        }
        if (!c.broken.empty())
            BreakFolder(c.broken);
        BuildPackage(ini);
        DesktopLaunchers launchers;
        const int end = RunInstall(&launchers);

        const auto entry = ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(guid), "DisplayName");
        if (c.subStatus == 0) {
            EXPECT_EQ(end, EndCode::Done);
            EXPECT_TRUE(fs::exists(install + "/bin/karvel"));
            EXPECT_TRUE(fs::exists(DataFolder() + "/instcopy.list"));
            ASSERT_TRUE(entry);
            EXPECT_EQ(entry->data, "Karvel");
            EXPECT_TRUE(ReadRegistryValue(RegRoot::CurrentUser, "Software\\LW\\Karvel", "Path"));
            EXPECT_TRUE(fs::exists(home + "/Desktop/Karvel.desktop"));
            EXPECT_TRUE(fs::exists(apps + "/Karvel Games/Karvel.desktop"));
            continue;
        }
        EXPECT_EQ(end, 2511);
        EXPECT_EQ(State().InstallSubStatus.load(), c.subStatus);
        EXPECT_EQ(State().InstallFailedFolder, c.named);
        EXPECT_NE(State().InstallLastError.load(), 0);
        // Rolled back: the files, the uninstall data, the store's values, the launchers.
        EXPECT_FALSE(fs::exists(install));
        for (const char* f : {"setup.ini", "vnuninst", "instcopy.list"})
            EXPECT_FALSE(fs::exists(DataFolder() + "/" + f)) << f;
        EXPECT_FALSE(ReadRegistryValue(RegRoot::CurrentUser, "Software\\LW\\Karvel", "Path"));
        EXPECT_FALSE(ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(guid), "InstallLocation"));
        if (c.earlierEntry) {
            ASSERT_TRUE(entry);
            EXPECT_EQ(entry->data, "Karvel 1");
        } else {
            EXPECT_FALSE(entry);
            EXPECT_FALSE(fs::exists(store + "/HKLM.ini"));
        }
        EXPECT_FALSE(fs::exists(home + "/Desktop/Karvel.desktop"));
    }
}

namespace {

// A tree as TreeHash gives it, without the store (whose files are rewritten when a value is put
// back: compared by their content instead), and long contents (the uninstaller program) as their
// size and CRC, so that a difference shows in a few lines.
std::map<std::string, std::string> TreeWithoutStore(const std::map<std::string, std::string>& tree)
{
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : tree)
        if (k.rfind("/.config/LW-Vensar", 0) != 0)
            out.emplace(k, v.size() <= 200 ? v
                                           : v.substr(0, 60) + "... " + std::to_string(v.size()) + " bytes, CRC "
                                                 + std::to_string(Crc32(v)));
    return out;
}

} // namespace

// Version 1 is installed (with a file version 2 lacks) and the user edited its desktop launcher;
// version 2's install then fails at each later step in turn: its uninstall data, the store, its
// launchers. Each time everything comes back as it was, byte for byte: the installed files, the
// uninstall data (setup.ini, instcopy.list, the stamped vnuninst), the store's entry and values,
// the edited launcher. The uninstall afterwards works from version 1's data and removes all of
// version 1, its extra file too. A roll-back that cannot put something back says so.
TEST_F(WorkersTest, AFailedReinstallPutsBackEverythingItReplaced)
{
    const std::string store = home + "/.config/LW-Vensar/registry";
    const std::string apps = home + "/.local/share/applications";
    const std::string launchers =
        "[Vensar-StartMenu]\r\nInstStartItemCount=1\r\nInstStartItem01_Name=Karvel\r\nInstStartItem01_Obj=bin\\karvel\r\n"
        "InstDeskTopItemCount=1\r\nInstDeskTopItemName01=Karvel\r\nInstDeskTopItemObj01=bin\\karvel\r\n";
    auto ini = [&](const char* major) {
        std::string text = BaseIni("InstFileCopyGo=1\r\nInstFileWriteNg=3\r\nInstInfoRegWrite=1\r\nInstInfoRegCount=1\r\n"
                                   "InstInfoRegTopKey01=2\r\nInstInfoRegSubKey01=Software\\LW\\Karvel\r\n"
                                   "InstInfoRegValueName01=Path\r\n")
                           + launchers;
        text.replace(text.find("InstVerMajor=2"), 14, std::string("InstVerMajor=") + major);
        return text;
    };
    auto version2 = DefaultFiles();
    for (auto& f : version2)
        f.body += "-v2";
    auto version1 = DefaultFiles();
    version1.push_back({"data/only-v1.txt", "only in version 1"});

    struct Case {
        const char* name;
        int subStatus;
        std::string named;       // the folder the failure names
        bool rollBackFails;      // the uninstall data cannot be put back either
    };
    const Case cases[] = {
        {"uninstall data", CopyResult::UninstallDataFailed, DataFolder(), false},
        {"store", CopyResult::RegistryFailed, store, false},
        {"launchers", CopyResult::LaunchersFailed, apps + "/Karvel Games", false},
        {"launchers, and setup.ini cannot be put back", CopyResult::LaunchersFailed, apps + "/Karvel Games", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home);
        fs::create_directories(home + "/Desktop");
        auto prepare = [&] {
            ResetState();
            State().GroupName = "Karvel Games";
            State().MakeDesktop = State().MakeStartMenu = true;
        };
        prepare();
        BuildPackage(ini("1"), version1);
        {
            DesktopLaunchers made;
            ASSERT_EQ(RunInstall(&made), EndCode::Done);
        }
        const std::string desktop = home + "/Desktop/Karvel.desktop";
        WriteFile(desktop, ReadFile(desktop) + "Comment=my own words\n");
        const auto before = TreeHash(home);
        const std::string hklm = ReadFile(store + "/HKLM.ini"), hkcu = ReadFile(store + "/HKCU.ini");
        const std::string setupBefore = ReadFile(DataFolder() + "/setup.ini");

        prepare();
        BuildPackage(ini("3"), version2);
        std::unique_ptr<TestSupport::Unwritable> locked;
        int renames = 0;
        if (c.subStatus == CopyResult::UninstallDataFailed) {
            // The disk fills as version 2's uninstaller is put in place.
            Sys::SetInjector([&](Sys::Op op, const std::string& p) {
                return op == Sys::Op::Rename && p == DataFolder() + "/vnuninst" && ++renames == 1 ? ENOSPC : 0;
            });
        } else if (c.subStatus == CopyResult::RegistryFailed) {
            locked = std::make_unique<TestSupport::Unwritable>(store);
        } else {
            locked = std::make_unique<TestSupport::Unwritable>(apps + "/Karvel Games");
            if (c.rollBackFails)
                Sys::SetInjector([&](Sys::Op op, const std::string& p) {
                    return op == Sys::Op::Rename && p == DataFolder() + "/setup.ini" && ++renames == 2 ? EIO : 0;
                });
        }
        if (locked && !locked->Ok())
            GTEST_SKIP() << locked->Reason();
        DesktopLaunchers second;
        const int end = RunInstall(&second);
        Sys::SetInjector({});
        locked.reset();

        EXPECT_EQ(end, 2511);
        EXPECT_EQ(State().InstallSubStatus.load(), c.subStatus);
        EXPECT_EQ(State().InstallFailedFolder, c.named);
        if (c.rollBackFails) {
            EXPECT_EQ(State().RollbackFailedFolder, DataFolder());
            EXPECT_EQ(State().RollbackLastError.load(), EIO);
            EXPECT_NE(InstallFailureText(end).find(FormatText(2515, {DataFolder(), Platform::Cp932::SystemErrorText(EIO)})),
                      std::string::npos);
            // The copies it worked from stay with its journal, and the message says where.
            const std::string kept = State().RollbackKeptFolder;
            EXPECT_EQ(kept, DataFolder() + "/.rollback");
            EXPECT_NE(InstallFailureText(end).find(FormatText(2516, {kept})), std::string::npos);
            EXPECT_EQ(ReadFile(kept + "/data/setup.ini"), setupBefore);
            EXPECT_EQ(ReadFile(kept + "/back/data/a.txt"), "a-new");
            // The next run carries the roll-back out before anything else.
            FinishUninstallDataSwap(DataFolder());
            FinishRollback(DataFolder());
            EXPECT_EQ(ReadFile(DataFolder() + "/setup.ini"), setupBefore);
            EXPECT_FALSE(fs::exists(kept));
            EXPECT_FALSE(fs::exists(DataFolder() + "/.commit"));
            continue;
        }
        EXPECT_TRUE(State().RollbackFailedFolder.empty()) << State().RollbackFailedFolder;
        EXPECT_EQ(TreeWithoutStore(TreeHash(home)), TreeWithoutStore(before));
        EXPECT_EQ(ReadFile(store + "/HKLM.ini"), hklm);
        EXPECT_EQ(ReadFile(store + "/HKCU.ini"), hkcu);

        // The uninstall works from version 1's data and takes all of version 1.
        State().UninstallDataFolder = DataFolder();
        EXPECT_EQ(RunUninstall(), EndCode::Done);
        for (const auto& f : version1)
            EXPECT_FALSE(fs::exists(install + "/" + f.name)) << f.name;
        EXPECT_FALSE(fs::exists(desktop));
        EXPECT_FALSE(ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(guid), "DisplayName"));
    }
}

// The disk that receives the installation fills during the copy (a small file system of its
// own): the installation is rolled back, and the end message names the folder and gives the
// system's words for a full disk, not only status numbers.
TEST_F(WorkersTest, AFullDiskIsNamedWithTheSystemsWords)
{
    if (const char* disk = std::getenv("VN_SMALL_DISK")) {
        // Inside: the install folder lies on the small file system.
        install = std::string(disk) + "/Karvel";
        State().InstallFolder = install;
        auto files = DefaultFiles();
        std::string big(1 << 20, '\0');
        for (std::size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>((i * 2654435761u) >> 13);
        files.push_back({"data/big.bin", big});
        BuildPackage(BaseIni("InstFileCopyGo=1\r\nInstFileWriteNg=3\r\n"), files);
        const int end = RunInstall();
        EXPECT_EQ(end, 2511);
        EXPECT_EQ(State().InstallLastError.load(), ENOSPC);
        EXPECT_EQ(State().InstallFailedFolder, install + "/data");
        const std::string text = InstallFailureText(end);
        EXPECT_NE(text.find(FormatText(2513, {install + "/data", Platform::Cp932::SystemErrorText(ENOSPC)})),
                  std::string::npos)
            << Platform::Cp932::ToDisplay(text);
        EXPECT_TRUE(State().RollbackFailedFolder.empty());
        EXPECT_FALSE(fs::exists(install));
        return;
    }
    // Outside: the same test again, in a mount namespace of its own with a small file system.
    const std::string disk = work + "disk";
    fs::create_directories(disk);
    const std::string unshare = ::geteuid() == 0 ? "-m" : "-Urm";
    const std::string mount = "mount -t tmpfs -o size=256k tmpfs \"$0\"";
    if (std::system(("unshare " + unshare + " sh -c '" + mount + "' '" + disk + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no file system of our own can be mounted here (unshare " << unshare << ", mount -t tmpfs)";
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string command = "VN_SMALL_DISK='" + disk + "' unshare " + unshare + " sh -c '" + mount + " && exec \"$@\"' '"
                                + disk + "' '" + self + "' --gtest_filter=WorkersTest.AFullDiskIsNamedWithTheSystemsWords > '"
                                + work + "inside.log' 2>&1";
    const int status = std::system(command.c_str());
    const std::string log = ReadFile(work + "inside.log");
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
    EXPECT_EQ(log.find("SKIPPED"), std::string::npos) << log;
}
