// Kills at every step of the file layer. For an install, a re-install over a live installation,
// a re-install over one whose files are gone (an uninstall that could not drop the entry) and an
// uninstall, a child process takes the step and ends itself, with no clean-up of any kind, just
// before the k-th call that changes the disk; then the player's next step runs: setup again, or
// the uninstall entry's command (over an installation, setup has its uninstaller remove it
// first, and the player then runs setup again). Every run must end installed with the
// package's files, its entry and its launchers, or removed, the player's own files as they were;
// a run killed after its install failed ends rolled back, the player's launchers byte for byte.
#include "tests/installer/EngineFixture.h"

#include "installer/core/Crc32.h"
#include "installer/core/FileOps.h"
#include "installer/core/Launchers.h"
#include "installer/core/Registry.h"
#include "installer/core/RollbackJournal.h"
#include "installer/core/StampSlot.h"
#include "installer/core/Startup.h"
#include "installer/core/UninstallDataSet.h"
#include "installer/core/UninstallEntry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

using namespace Installer;
using namespace InstallerTest;

namespace {

constexpr int KilledStatus = 86;

bool ChangesTheDisk(Sys::Op op)
{
    switch (op) {
    case Sys::Op::Write:
    case Sys::Op::Mkdir:
    case Sys::Op::Rmdir:
    case Sys::Op::Unlink:
    case Sys::Op::Rename:
    case Sys::Op::Chmod:
    case Sys::Op::SetTimes:
    case Sys::Op::Truncate:
        return true;
    default:
        return false;
    }
}

// The temporary a killed replace of a file leaves beside it (`<name>.tmpXXXXXX`): what the next
// run sweeps of those is not this test's concern.
bool IsReplaceTemporary(const std::string& name)
{
    return name.size() > 10 && name.compare(name.size() - 10, 4, ".tmp") == 0;
}

class KillPointTest : public EngineFixture {
protected:
    using Kill = std::function<bool(Sys::Op, const std::string&)>;
    using Fault = std::function<int(Sys::Op, const std::string&)>;

    void SetUp() override
    {
        // A kill keeps what reached the page cache: the runs need no disk, and on a memory file
        // system their many syncs cost nothing.
        if (::access("/dev/shm", W_OK | X_OK) == 0)
            Set("TMPDIR", "/dev/shm");
        EngineFixture::SetUp();
        // Both versions put a launcher on the desktop and one in the menu group; version 2 adds
        // one in a folder of the group of its own, and a third in another, whose folder a full
        // disk may refuse.
        const std::string launchers = "[Vensar-StartMenu]\r\nInstDeskTopItemCount=1\r\nInstDeskTopItemName01=Karvel\r\n"
                                      "InstDeskTopItemObj01=bin\\karvel\r\nInstStartItem01_Name=Karvel\r\n"
                                      "InstStartItem01_Obj=bin\\karvel\r\n";
        ini1 = BaseIni() + launchers + "InstStartItemCount=1\r\n";
        ini1.replace(ini1.find("InstVerMajor=2"), 14, "InstVerMajor=1");
        ini2 = BaseIni() + launchers
               + "InstStartItemCount=3\r\nInstStartItem02_Name=Manual\r\nInstStartItem02_Obj=readme.txt\r\n"
                 "InstStartItem02_dest=Docs\r\nInstStartItem03_Name=Help\r\nInstStartItem03_Obj=readme.txt\r\n"
                 "InstStartItem03_dest=Tools\r\n";
        for (auto& f : v2)
            f.body += "-v2";
        v1.push_back({"data/only-v1.txt", "only in version 1"});
        // A small stamped program stands in for the uninstaller and for the installer the
        // package is built on: each of the many runs reads a small package.
        packageHost = STAMPED_PROGRAM;
        for (auto [files, package, text] : {std::tuple{v1, "package1", ini1}, std::tuple{v2, "package2", ini2}}) {
            files.push_back({"instAbYzk", ReadFile(STAMPED_PROGRAM)});
            TestSupport::WriteArchive(work + "payload.tgz", TestSupport::ArchiveFormat::TarGz, files);
            State().ProgramPath = work + package;
            BuildPackageWith(text, ReadFile(work + "payload.tgz"));
        }
    }

    // The home before a road's step, taken once and put back before each kill (in this process:
    // a shell's copy for each of the many kills costs more than the kill's run).
    void SaveHome() { ASSERT_NO_FATAL_FAILURE(ReplaceTree(home, work + "home")); }
    void RestoreHome() { ASSERT_NO_FATAL_FAILURE(ReplaceTree(work + "home", home)); }
    // `to` made a copy of `from` as `cp -a` makes it: modes, times and symbolic links kept.
    static void ReplaceTree(const fs::path& from, const fs::path& to)
    {
        fs::remove_all(to);
        const auto copyEntry = [](const fs::path& source, const fs::path& target) {
            struct stat st {};
            ASSERT_EQ(::lstat(source.c_str(), &st), 0) << source;
            if (S_ISLNK(st.st_mode)) {
                fs::copy_symlink(source, target);
            } else if (S_ISDIR(st.st_mode)) {
                fs::create_directory(target);
            } else {
                ASSERT_TRUE(S_ISREG(st.st_mode)) << source;
                fs::copy_file(source, target);
            }
            if (!S_ISLNK(st.st_mode)) {
                ASSERT_EQ(::chmod(target.c_str(), st.st_mode & 07777), 0) << target;
            }
            const timespec times[2] = {st.st_atim, st.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << target;
        };
        ASSERT_NO_FATAL_FAILURE(copyEntry(from, to));
        std::vector<fs::path> folders{to};
        for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
            const fs::path target = to / it->path().lexically_relative(from);
            ASSERT_NO_FATAL_FAILURE(copyEntry(it->path(), target));
            if (it->is_directory() && !it->is_symlink())
                folders.push_back(target);
        }
        // A folder's time as it was, after its entries were made.
        for (auto f = folders.rbegin(); f != folders.rend(); ++f) {
            struct stat st {};
            ASSERT_EQ(::lstat((from / f->lexically_relative(to)).c_str(), &st), 0);
            const timespec times[2] = {st.st_atim, st.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, f->c_str(), times, 0), 0) << *f;
        }
    }

    // A run of its own: a fresh private temporary folder (a killed run's folder is swept), the
    // package's description written there, the fixture's choices.
    void NewRun(const std::string& package)
    {
        RemoveTempFolder();
        ResetState();
        State().ProgramPath = package;
        State().GroupName = "Karvel Games";
        State().MakeDesktop = State().MakeStartMenu = true;
        WriteFile(State().SetupIniPath, package == work + "package1" ? ini1 : ini2);
    }
    int Install(const std::string& package)
    {
        NewRun(package);
        RecordingSink s;
        DesktopLaunchers launchers;
        InstallWorker(s, &launchers);
        return s.ends.empty() ? 0 : s.ends.back();
    }
    // The uninstall entry's command, when the entry is there (else the uninstaller refuses to
    // start, and nothing is left to remove).
    int Uninstall()
    {
        NewRun(work + "package1");
        if (!ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(guid), "UnInstallLocation"))
            return EndCode::Done;
        State().UninstallDataFolder = DataFolder();
        FinishUninstallDataSwap(DataFolder());
        if (!DataConsistent())
            return -1;
        RecordingSink s;
        UninstallWorker(s);
        return s.ends.empty() ? 0 : s.ends.back();
    }

    // Runs `step` in a child that ends itself before the call `kill` picks (and fails the calls
    // `fault` picks); answers whether it was ended so. The counts: the changing calls the child
    // made, the first the fault struck and the first `mark` picks.
    struct Counts {
        int steps = 0, faultStep = 0, markStep = 0;
    };
    bool RunKilled(const Kill& kill, const std::function<void()>& step, Counts* counts = nullptr,
                   const Fault& fault = nullptr, const Kill& mark = nullptr)
    {
        const std::string countFile = work + "steps";
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            int n = 0, struck = 0, marked = 0;
            Sys::SetInjector([&](Sys::Op op, const std::string& path) {
                if (!ChangesTheDisk(op))
                    return 0;
                ++n;
                if (kill(op, path))
                    ::_exit(KilledStatus);
                if (mark && marked == 0 && mark(op, path))
                    marked = n;
                const int e = fault ? fault(op, path) : 0;
                if (e != 0 && struck == 0)
                    struck = n;
                return e;
            });
            step();
            Sys::SetInjector({});
            std::ofstream(countFile) << n << " " << struck << " " << marked;
            ::_exit(0);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        if (counts) {
            std::istringstream in(ReadFile(countFile));
            in >> counts->steps >> counts->faultStep >> counts->markStep;
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == KilledStatus;
    }
    static Kill AtStep(int k)
    {
        auto n = std::make_shared<int>(0);
        return [n, k](Sys::Op, const std::string&) { return ++*n == k; };
    }

    // The uninstall data are absent or a whole set: the uninstaller's stamp matches the other two.
    ::testing::AssertionResult DataConsistent() const
    {
        const std::string d = DataFolder();
        const std::string names[] = {d + "/setup.ini", d + "/instcopy.list", d + "/vnuninst"};
        int present = 0;
        for (const auto& n : names)
            present += fs::exists(n) ? 1 : 0;
        if (present == 0)
            return ::testing::AssertionSuccess();
        const auto slot = ReadStampSlot(names[2], 9);
        std::uint32_t iniCrc = 0, listCrc = 0;
        int err = 0;
        if (present != 3 || !slot || FileCrc32(names[0], iniCrc, err) != 0 || FileCrc32(names[1], listCrc, err) != 0)
            return ::testing::AssertionFailure() << present << " of the 3 uninstall data files";
        if ((*slot)[0] != StampMarker || (*slot)[1] != iniCrc || (*slot)[2] != listCrc || (*slot)[3] != Crc32(install))
            return ::testing::AssertionFailure() << "the uninstaller's stamp does not match setup.ini and instcopy.list";
        return ::testing::AssertionSuccess();
    }

    void PlayerFiles()
    {
        fs::create_directories(install);
        fs::create_directories(home + "/Documents");
        WriteFile(install + "/mine.txt", "the player's notes");
        WriteFile(home + "/Documents/diary.txt", "the player's diary");
    }
    ::testing::AssertionResult PlayerFilesKept() const
    {
        if (ReadFile(install + "/mine.txt") != "the player's notes" || ReadFile(home + "/Documents/diary.txt") != "the player's diary")
            return ::testing::AssertionFailure() << "a file of the player changed";
        return ::testing::AssertionSuccess();
    }
    // Installed with the package's files, and the entry of its version.
    ::testing::AssertionResult Installed(const std::vector<ArchiveItem>& files, const char* major) const
    {
        for (const auto& f : files)
            if (ReadFile(install + "/" + f.name) != f.body)
                return ::testing::AssertionFailure() << f.name << " differs from the package";
        const auto loc = ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(guid), "InstallLocation");
        if (!loc || loc->data != install)
            return ::testing::AssertionFailure() << "no uninstall entry for " << install;
        const auto version = ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(guid), "DisplayVersion");
        const std::string expected = DisplayVersion(major, "10", "");
        if (!version || version->data != expected)
            return ::testing::AssertionFailure() << "the entry's version is " << (version ? version->data : "none")
                                                 << ", not " << expected;
        if (fs::exists(DataFolder() + "/.staged") || fs::exists(DataFolder() + "/.commit"))
            return ::testing::AssertionFailure() << "a replacement of the uninstall data was left";
        return DataConsistent();
    }
    // What the README lists as staying after an uninstall, and nothing installed.
    ::testing::AssertionResult Removed() const
    {
        // Both versions bring these; a file only version 1 brought goes only with version 1's
        // record (a re-install that finished records version 2's files).
        for (const auto& f : v2)
            if (fs::exists(install + "/" + f.name))
                return ::testing::AssertionFailure() << f.name << " stayed";
        if (ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(guid), "DisplayName"))
            return ::testing::AssertionFailure() << "the uninstall entry stayed";
        static const std::set<std::string> stays{"setup.ini", "vnuninst", "instcopy.list", "vnuninst.ico",
                                                 "vnuninst1.bin", "vnuninst2.bin", "MoveFile"};
        if (fs::exists(DataFolder()))
            for (const auto& e : fs::directory_iterator(DataFolder()))
                if (!stays.count(e.path().filename().string()) && !IsReplaceTemporary(e.path().filename().string()))
                    return ::testing::AssertionFailure() << e.path() << " stayed";
        if (fs::exists(DataFolder() + "/MoveFile"))
            for (const auto& e : fs::directory_iterator(DataFolder() + "/MoveFile"))
                if (!IsReplaceTemporary(e.path().filename().string()))
                    return ::testing::AssertionFailure() << e.path() << " stayed in MoveFile/";
        if (const auto left = Launchers(); !left.empty())
            return ::testing::AssertionFailure() << "the launcher or folder " << left.begin()->first << " stayed";
        return ::testing::AssertionSuccess();
    }

    // The launchers on the desktop and in the menus, and their folders: path, then mode, last
    // change and bytes of each file (a replace's temporary is swept by the next run).
    std::map<std::string, std::string> Launchers(bool withTimes = true) const
    {
        std::map<std::string, std::string> out;
        for (const std::string& root : {home + "/Desktop", home + "/.local/share/applications"}) {
            if (!fs::exists(root))
                continue;
            for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
                if (IsReplaceTemporary(it->path().filename().string()))
                    continue;
                struct stat st {};
                ::lstat(it->path().c_str(), &st);
                out[it->path().string()] = S_ISDIR(st.st_mode) ? std::string("folder")
                                                                 : std::to_string(st.st_mode) + " "
                                                                       + (withTimes ? std::to_string(st.st_mtime) : "")
                                                                       + " " + ReadFile(it->path());
            }
        }
        return out;
    }
    // The temporary of a launcher's replace that a kill left goes with the killed run's private
    // folder, in which it is noted (a later run's sweep): here it goes at once, so that the
    // uninstall finds the menu folder as that sweep leaves it.
    void SweepLauncherTemporaries()
    {
        for (const std::string& root : {home + "/Desktop", home + "/.local/share/applications"})
            if (fs::exists(root))
                for (const auto& e : fs::recursive_directory_iterator(root))
                    if (IsReplaceTemporary(e.path().filename().string()))
                        fs::remove(e.path());
    }
    void EditLauncher()
    {
        const std::string desktop = home + "/Desktop/Karvel.desktop";
        WriteFile(desktop, ReadFile(desktop) + "Comment=my own words\n");
        ::chmod(desktop.c_str(), 0700);
    }

    // Version 2's last launcher cannot have its folder (a full disk): the run rolls back after it
    // replaced the player's edited launchers and made others.
    Fault LaunchersDiskFull() const
    {
        return [tools = Group() + "/Tools"](Sys::Op op, const std::string& path) {
            return op == Sys::Op::Mkdir && path == tools ? ENOSPC : 0;
        };
    }
    std::string Group() const { return home + "/.local/share/applications/Karvel Games"; }
    // The call that puts the uninstaller in place.
    Kill UninstallerPutInPlace() const
    {
        return [path = DataFolder() + "/vnuninst"](Sys::Op op, const std::string& p) {
            return op == Sys::Op::Rename && p == path;
        };
    }
    // A call of the launchers' step: on a launcher, or on a kept copy of one.
    Kill LauncherCall() const
    {
        return [this](Sys::Op, const std::string& path) {
            return path.starts_with(home + "/Desktop/") || path.starts_with(home + "/.local/share/applications/")
                   || path.starts_with(DataFolder() + "/.rollback/launchers");
        };
    }

    void FreshHome()
    {
        fs::remove_all(home);
        fs::create_directories(home + "/Desktop");
        PlayerFiles();
    }
    // An installation of version 1 whose files an uninstall removed before it failed to drop
    // the entry.
    void GoneInstallation()
    {
        ASSERT_EQ(Install(work + "package1"), EndCode::Done);
        RemoveInstalledFiles(DataFolder() + "/instcopy.list");
        RemoveInstalledFolders(DataFolder() + "/instcopy.list");
        PlayerFiles();
    }

    std::string ini1, ini2;
    std::vector<ArchiveItem> v1 = DefaultFiles(), v2 = DefaultFiles();
};

TEST_F(KillPointTest, EveryKillEndsInstalledOrRemovedAfterThePlayersNextStep)
{
    const std::string p1 = work + "package1", p2 = work + "package2";
    // Version 2's uninstaller cannot be put in place (a full disk): the run rolls back.
    const Fault diskFull = [this, renames = std::make_shared<int>(0)](Sys::Op op, const std::string& path) {
        return op == Sys::Op::Rename && path == DataFolder() + "/vnuninst" && ++*renames == 1 ? ENOSPC : 0;
    };
    struct Road {
        const char* name;
        std::function<void()> before;
        std::function<void()> step;
        bool uninstall;
        Fault fault = nullptr;
        // The failed step leaves nothing to tidy before the roll-back's journal is written, so
        // that any kill after it ends rolled back (a failed replacement of the uninstall data
        // first takes its own staged set back: a kill meanwhile keeps the new files, which the
        // earlier data's uninstall then removes).
        bool rollsBackAtOnce = false;
        // The first call killed at, where the road begins to differ from an earlier one's.
        Kill from = nullptr;
    };
    // The launchers of a finished install of version 2.
    FreshHome();
    ASSERT_EQ(Install(p2), EndCode::Done);
    const auto newLaunchers = Launchers(false);
    ASSERT_EQ(newLaunchers.size(), 7u);
    const Road roads[] = {
        {"install", [] {}, [&] { Install(p2); }, false},
        {"re-install over a live installation", [&] { ASSERT_EQ(Install(p1), EndCode::Done); }, [&] { Install(p2); }, false},
        {"re-install over a gone installation", [&] { GoneInstallation(); }, [&] { Install(p2); }, false},
        {"uninstall", [&] { ASSERT_EQ(Install(p1), EndCode::Done); }, [&] { Uninstall(); }, true},
        // Up to the failed call, its calls are those of the re-install over a live installation.
        {"re-install that fails and rolls back", [&] { ASSERT_EQ(Install(p1), EndCode::Done); }, [&] { Install(p2); },
         false, diskFull, false, UninstallerPutInPlace()},
        {"re-install that fails at its launchers and rolls back", [&] {
             ASSERT_EQ(Install(p1), EndCode::Done);
             EditLauncher();
         },
         // Up to the launchers, its calls are those of the re-install over a live installation.
         [&] { Install(p2); }, false, LaunchersDiskFull(), true, LauncherCall()},
    };
    int runs = 0, installed = 0, removed = 0, rolledBack = 0;
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        FreshHome();
        road.before();
        SaveHome();
        const auto earlierLaunchers = Launchers();
        Counts counts;
        ASSERT_FALSE(RunKilled([](Sys::Op, const std::string&) { return false; }, road.step, &counts, road.fault,
                               road.from));
        const int steps = counts.steps, faultStep = counts.faultStep;
        ASSERT_GT(steps, 0);
        ASSERT_EQ(faultStep > 0, road.fault != nullptr);
        ASSERT_EQ(counts.markStep > 0, road.from != nullptr);
        for (int k = std::max(counts.markStep, 1); k <= steps; ++k) {
            SCOPED_TRACE("killed before changing call " + std::to_string(k) + " of " + std::to_string(steps));
            RestoreHome();
            EXPECT_TRUE(RunKilled(AtStep(k), road.step, nullptr, road.fault));
            ++runs;
            // Whatever the kill left, the next run first reads the uninstall data as a whole set
            // and finishes a roll-back that was under way (its journal written).
            const bool rollingBack = fs::exists(DataFolder() + "/.rollback/journal");
            EXPECT_TRUE(!rollingBack || k > faultStep);
            FinishUninstallDataSwap(DataFolder());
            FinishRollback(DataFolder());
            EXPECT_TRUE(DataConsistent());
            rolledBack += rollingBack ? 1 : 0;
            SweepLauncherTemporaries();
            // A roll-back under way, or once the install failed at a step that has nothing to
            // tidy, it ends rolled back: the earlier installation with its entry, and the
            // player's launchers as they were.
            if (rollingBack || (road.rollsBackAtOnce && k > faultStep)) {
                EXPECT_TRUE(Installed(v1, "1"));
                EXPECT_EQ(Launchers(), earlierLaunchers);
            }
            if (road.uninstall) {
                EXPECT_EQ(Uninstall(), EndCode::Done);
                EXPECT_TRUE(Removed());
                removed += Removed() ? 1 : 0;
            } else {
                // Over an installation setup first has its uninstaller remove it (when the
                // entry stands), then the player runs setup again.
                if (ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(guid), "UnInstallLocation")) {
                    EXPECT_EQ(Uninstall(), EndCode::Done);
                    EXPECT_TRUE(Removed());
                    removed += Removed() ? 1 : 0;
                }
                EXPECT_EQ(Install(p2), EndCode::Done);
                EXPECT_TRUE(Installed(v2, "2"));
                EXPECT_EQ(Launchers(false), newLaunchers);
                installed += Installed(v2, "2") ? 1 : 0;
            }
            EXPECT_TRUE(PlayerFilesKept());
            if (HasFailure())
                return;
        }
        if (road.fault) {
            EXPECT_GT(rolledBack, 0) << "no kill fell inside the roll-back";
        }
        std::printf("[ figures  ] %s: %d changing calls, killed from call %d\n", road.name, steps,
                    std::max(counts.markStep, 1));
    }
    std::printf("[ figures  ] %d kill runs: %d ended installed, %d removed (an install's uninstall first), %d "
                "killed roll-backs finished by the next run\n",
                runs, installed, removed, rolledBack);
}

// A termination signal (a log-out) at each changing call of the install's last part: the uninstall
// data, the store's values and entry, the launchers. Its handler only raises the run's abort
// flag; the run must then end either installed and saying so, or with all of it taken back (a
// first install leaves nothing but the player's files; a re-install leaves the earlier
// installation with its entry and launchers), never with an entry, uninstall data or launchers
// pointing at what is gone.
TEST_F(KillPointTest, ATerminationSignalInTheLastStepsEndsInstalledOrTakesEverythingBack)
{
    const std::string p1 = work + "package1", p2 = work + "package2";
    FreshHome();
    ASSERT_EQ(Install(p2), EndCode::Done);
    const auto newLaunchers = Launchers(false);
    // The first install at every call; the re-install, whose steps run over more calls each (it
    // keeps the earlier data and launchers aside first), at every third call and the last.
    const struct {
        const char* name;
        std::function<void()> before;
        int every;
    } roads[] = {
        {"first install", [] {}, 1},
        {"re-install over a live installation", [&] { ASSERT_EQ(Install(p1), EndCode::Done); }, 3},
    };
    // The last part begins where the earlier uninstall data are kept aside or the new set is
    // staged.
    const auto lastPart = [this](const std::string& path) {
        return path.starts_with(DataFolder() + "/.rollback/data") || path.starts_with(DataFolder() + "/.staged");
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        FreshHome();
        road.before();
        const bool earlier = ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(guid), "DisplayName").has_value();
        SaveHome();
        const auto earlierLaunchers = Launchers();
        int steps = 0, first = 0;
        Sys::SetInjector([&](Sys::Op op, const std::string& path) {
            if (ChangesTheDisk(op) && ++steps && first == 0 && lastPart(path))
                first = steps;
            return 0;
        });
        ASSERT_EQ(Install(p2), EndCode::Done);
        Sys::SetInjector({});
        ASSERT_GT(first, 0);
        int installed = 0, takenBack = 0, signalled = 0;
        for (int k = first; k <= steps + 1; ++k) {
            if ((k - first) % road.every != 0 && k < steps)
                continue;
            signalled += k <= steps ? 1 : 0;
            SCOPED_TRACE("signalled before changing call " + std::to_string(k) + " of " + std::to_string(steps));
            RestoreHome();
            int n = 0;
            Sys::SetInjector([&](Sys::Op op, const std::string&) {
                if (ChangesTheDisk(op) && ++n == k)
                    State().InstallAborted = true;  // what the signal's handler does
                return 0;
            });
            const int end = Install(p2);
            Sys::SetInjector({});
            if (end == EndCode::Done) {
                ++installed;
                EXPECT_TRUE(Installed(v2, "2"));
                EXPECT_EQ(Launchers(false), newLaunchers);
            } else {
                ++takenBack;
                EXPECT_EQ(end, EndCode::Aborted);
                EXPECT_FALSE(fs::exists(DataFolder() + "/.rollback"));
                EXPECT_TRUE(DataConsistent());
                if (earlier) {
                    EXPECT_TRUE(Installed(v1, "1"));
                    EXPECT_EQ(Launchers(), earlierLaunchers);
                } else {
                    EXPECT_FALSE(ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(guid), "DisplayName"));
                    for (const char* name : {"/setup.ini", "/instcopy.list", "/vnuninst"})
                        EXPECT_FALSE(fs::exists(DataFolder() + name)) << name;
                    EXPECT_TRUE(Launchers().empty()) << Launchers().begin()->first;
                    std::vector<std::string> left;
                    for (auto it = fs::recursive_directory_iterator(install); it != fs::recursive_directory_iterator(); ++it)
                        left.push_back(it->path().lexically_relative(install).string());
                    EXPECT_EQ(left, std::vector<std::string>{"mine.txt"});
                }
            }
            EXPECT_TRUE(PlayerFilesKept());
            if (HasFailure())
                return;
        }
        // The signal after the last call finds the installation whole.
        EXPECT_GT(installed, 0);
        EXPECT_GT(takenBack, 0);
        std::printf("[ figures  ] %s: signalled before %d of the %d calls of the last part and after its last: %d "
                    "installed, %d taken back\n",
                    road.name, signalled, steps + 1 - first, installed, takenBack);
    }
}

// A first install killed in the middle of its copy (no uninstall data recorded it), then setup
// again, which does not finish: a file named Desktop stands where the desktop folder should be
// (its launcher fails and the run rolls back), or the player cancels during the copy. That run
// takes back what the killed run copied and made, as it takes back its own: nothing is left but
// the player's files, whether the install folder held some of the player's or did not exist.
TEST_F(KillPointTest, WhatAKilledFirstInstallLeftGoesWithTheNextRunThatDoesNotFinish)
{
    const std::string p2 = work + "package2";
    WriteFile(work + "icon.png", "icon");
    // The start-up's part (the uninstaller's icon in the uninstall data), the worker, and what
    // the wizard does after a run that did not finish.
    const auto setup = [&](const Fault& fault) {
        NewRun(p2);
        State().IconPath = work + "icon.png";
        PrepareUninstallData();
        if (fault)
            Sys::SetInjector([&](Sys::Op op, const std::string& path) { return fault(op, path); });
        RecordingSink s;
        DesktopLaunchers launchers;
        InstallWorker(s, &launchers);
        Sys::SetInjector({});
        const int end = s.ends.empty() ? 0 : s.ends.back();
        if (end != EndCode::Done && State().RollbackFailedFolder.empty())
            RemoveUninstallDataMade();
        return end;
    };
    const auto tree = [this] {
        auto t = TreeHash(home);
        std::erase_if(t, [](const auto& e) { return e.first.starts_with("/.config/LW-Vensar"); });
        return t;
    };
    for (const bool playersFolder : {true, false}) {
        for (const bool cancelled : {false, true}) {
            SCOPED_TRACE(std::string(playersFolder ? "the install folder holds the player's file" : "no install folder")
                         + (cancelled ? "; setup cancelled" : "; a file named Desktop in the way"));
            FreshHome();
            // As a player's home has them.
            fs::create_directories(home + "/.config");
            fs::create_directories(home + "/.local/share");
            if (!playersFolder)
                fs::remove_all(install);
            if (!cancelled) {
                fs::remove_all(home + "/Desktop");
                WriteFile(home + "/Desktop", "the player's file named Desktop");
            }
            const auto before = tree();
            // Killed as the third file of the package is put in place.
            auto renames = std::make_shared<int>(0);
            EXPECT_TRUE(RunKilled([&, renames](Sys::Op op, const std::string& path) {
                return op == Sys::Op::Rename && path.starts_with(install + "/") && ++*renames == 3;
            }, [&] { setup(nullptr); }));
            int copied = 0;
            for (const auto& f : v2)
                copied += fs::exists(install + "/" + f.name) ? 1 : 0;
            ASSERT_EQ(copied, 2);  // what the killed run put in place
            ASSERT_FALSE(ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(guid), "DisplayName"));

            const Fault cancel = [](Sys::Op, const std::string& path) {
                if (path.find("/Apps/Karvel/") != std::string::npos)
                    State().InstallAborted = true;
                return 0;
            };
            EXPECT_EQ(setup(cancelled ? cancel : Fault()), cancelled ? EndCode::Aborted : 2511);
            // The temporary the kill left beside the file it was putting in place goes with the
            // killed run's private folder, once left alone for a while (a later run's sweep), and
            // with it the folders that hold it: not this test's concern.
            auto after = tree();
            std::vector<std::string> temporaries;
            for (const auto& [path, what] : after)
                if (IsReplaceTemporary(fs::path(path).filename().string()))
                    temporaries.push_back(path);
            EXPECT_LE(temporaries.size(), 1u);
            std::erase_if(after, [&](const auto& e) {
                return std::any_of(temporaries.begin(), temporaries.end(), [&](const std::string& t) {
                    return t == e.first || (t.starts_with(e.first + "/") && !before.count(e.first));
                });
            });
            std::vector<std::string> added, changed;
            for (const auto& [path, what] : after)
                if (!before.count(path))
                    added.push_back(path);
                else if (before.at(path) != what)
                    changed.push_back(path);
            EXPECT_EQ(added, std::vector<std::string>{});
            EXPECT_EQ(changed, std::vector<std::string>{});
            EXPECT_EQ(after.size(), before.size());
            EXPECT_FALSE(ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(guid), "DisplayName"));
            EXPECT_TRUE(PlayerFilesKept() || !playersFolder);
        }
    }
}

// A kill aimed at each file of the uninstall data as it is put in place, while setup installs
// anew over an installation whose files are gone: the next setup must not find half a set.
TEST_F(KillPointTest, AKillAsTheUninstallDataArePutInPlaceIsFinishedByTheNextSetup)
{
    for (const char* name : {"setup.ini", "instcopy.list", "vnuninst"}) {
        SCOPED_TRACE(name);
        FreshHome();
        GoneInstallation();
        const std::string target = DataFolder() + "/" + name;
        EXPECT_TRUE(RunKilled([&](Sys::Op op, const std::string& path) { return op == Sys::Op::Rename && path == target; },
                              [&] { Install(work + "package2"); }));
        FinishUninstallDataSwap(DataFolder());
        EXPECT_TRUE(DataConsistent());
        EXPECT_EQ(Install(work + "package2"), EndCode::Done);
        EXPECT_TRUE(Installed(v2, "2"));
        EXPECT_TRUE(PlayerFilesKept());
        SweepLauncherTemporaries();
        EXPECT_EQ(Uninstall(), EndCode::Done);
        EXPECT_TRUE(Removed());
    }
}

// A kill aimed at each action of a roll-back that puts the player's launchers back (the desktop
// launcher the player edited, the menu group's), removes a launcher the failed run made, or its
// folder: the next run finishes the roll-back, and the launchers are as they were, byte for byte.
TEST_F(KillPointTest, AKillWhileTheRollBackPutsTheLaunchersBackIsFinishedByTheNextRun)
{
    const struct {
        const char* name;
        Sys::Op op;
        std::string path;
    } aims[] = {
        {"the edited desktop launcher put back", Sys::Op::Rename, home + "/Desktop/Karvel.desktop"},
        {"the group's launcher put back", Sys::Op::Rename, Group() + "/Karvel.desktop"},
        {"a launcher the run made removed", Sys::Op::Unlink, Group() + "/Docs/Manual.desktop"},
        {"a folder the run made removed", Sys::Op::Rmdir, Group() + "/Docs"},
    };
    for (const auto& aim : aims) {
        SCOPED_TRACE(aim.name);
        FreshHome();
        ASSERT_EQ(Install(work + "package1"), EndCode::Done);
        EditLauncher();
        const auto earlier = Launchers();
        EXPECT_TRUE(RunKilled([&](Sys::Op op, const std::string& path) { return op == aim.op && path == aim.path; },
                              [&] { Install(work + "package2"); }, nullptr, LaunchersDiskFull()));
        FinishUninstallDataSwap(DataFolder());
        FinishRollback(DataFolder());
        EXPECT_FALSE(fs::exists(DataFolder() + "/.rollback"));
        EXPECT_TRUE(Installed(v1, "1"));
        EXPECT_EQ(Launchers(), earlier);
        EXPECT_TRUE(PlayerFilesKept());
        SweepLauncherTemporaries();
        EXPECT_EQ(Uninstall(), EndCode::Done);
        EXPECT_TRUE(Removed());
    }
}

} // namespace
