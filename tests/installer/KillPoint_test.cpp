// Kills at every step of the file layer. For an install, a re-install over a live installation,
// a re-install over one whose files are gone (an uninstall that could not drop the entry) and an
// uninstall, a child process takes the step and ends itself, with no clean-up of any kind, just
// before the k-th call that changes the disk; then the player's next step runs: setup again, or
// the uninstall entry's command (over an installation, setup has its uninstaller remove it
// first, and the player then runs setup again). Every run must end installed with the
// package's files, or removed, the player's own files as they were.
#include "tests/installer/EngineFixture.h"

#include "installer/core/Crc32.h"
#include "installer/core/FileOps.h"
#include "installer/core/Registry.h"
#include "installer/core/RollbackJournal.h"
#include "installer/core/StampSlot.h"
#include "installer/core/UninstallDataSet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/wait.h>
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
        ini = BaseIni();
        for (auto& f : v2)
            f.body += "-v2";
        v1.push_back({"data/only-v1.txt", "only in version 1"});
        // A small stamped program stands in for the uninstaller: the package stays small.
        for (auto [files, package] : {std::pair{v1, "package1"}, std::pair{v2, "package2"}}) {
            files.push_back({"instAbYzk", ReadFile(STAMPED_PROGRAM)});
            TestSupport::WriteArchive(work + "payload.tgz", TestSupport::ArchiveFormat::TarGz, files);
            State().ProgramPath = work + package;
            BuildPackageWith(ini, ReadFile(work + "payload.tgz"));
        }
    }

    // The home before a road's step, taken once and put back before each kill.
    void SaveHome() { ASSERT_EQ(std::system(("rm -rf '" + work + "home' && cp -a '" + home + "' '" + work + "home'").c_str()), 0); }
    void RestoreHome() { ASSERT_EQ(std::system(("rm -rf '" + home + "' && cp -a '" + work + "home' '" + home + "'").c_str()), 0); }

    // A run of its own: a fresh private temporary folder (a killed run's folder is swept), the
    // package's description written there, the fixture's choices.
    void NewRun(const std::string& package)
    {
        RemoveTempFolder();
        ResetState();
        State().ProgramPath = package;
        WriteFile(State().SetupIniPath, ini);
    }
    int Install(const std::string& package)
    {
        NewRun(package);
        RecordingSink s;
        InstallWorker(s, nullptr);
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
    // `fault` picks); answers whether it was ended so, the count of changing calls the child
    // made and the one the fault struck first.
    bool RunKilled(const Kill& kill, const std::function<void()>& step, int* steps = nullptr,
                   const Fault& fault = nullptr, int* faultStep = nullptr)
    {
        const std::string countFile = work + "steps";
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            int n = 0, struck = 0;
            Sys::SetInjector([&](Sys::Op op, const std::string& path) {
                if (!ChangesTheDisk(op))
                    return 0;
                ++n;
                if (kill(op, path))
                    ::_exit(KilledStatus);
                const int e = fault ? fault(op, path) : 0;
                if (e != 0 && struck == 0)
                    struck = n;
                return e;
            });
            step();
            Sys::SetInjector({});
            std::ofstream(countFile) << n << " " << struck;
            ::_exit(0);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        std::istringstream counts(ReadFile(countFile));
        int total = 0, struck = 0;
        counts >> total >> struck;
        if (steps)
            *steps = total;
        if (faultStep)
            *faultStep = struck;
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
    ::testing::AssertionResult Installed(const std::vector<ArchiveItem>& files) const
    {
        for (const auto& f : files)
            if (ReadFile(install + "/" + f.name) != f.body)
                return ::testing::AssertionFailure() << f.name << " differs from the package";
        const auto loc = ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(guid), "InstallLocation");
        if (!loc || loc->data != install)
            return ::testing::AssertionFailure() << "no uninstall entry for " << install;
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
        return ::testing::AssertionSuccess();
    }

    void FreshHome()
    {
        fs::remove_all(home);
        fs::create_directories(home);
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

    std::string ini;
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
    };
    const Road roads[] = {
        {"install", [] {}, [&] { Install(p2); }, false},
        {"re-install over a live installation", [&] { ASSERT_EQ(Install(p1), EndCode::Done); }, [&] { Install(p2); }, false},
        {"re-install over a gone installation", [&] { GoneInstallation(); }, [&] { Install(p2); }, false},
        {"uninstall", [&] { ASSERT_EQ(Install(p1), EndCode::Done); }, [&] { Uninstall(); }, true},
        {"re-install that fails and rolls back", [&] { ASSERT_EQ(Install(p1), EndCode::Done); }, [&] { Install(p2); },
         false, diskFull},
    };
    int runs = 0, installed = 0, removed = 0, rolledBack = 0;
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        FreshHome();
        road.before();
        SaveHome();
        int steps = 0, faultStep = 0;
        ASSERT_FALSE(RunKilled([](Sys::Op, const std::string&) { return false; }, road.step, &steps, road.fault, &faultStep));
        ASSERT_GT(steps, 0);
        ASSERT_EQ(faultStep > 0, road.fault != nullptr);
        for (int k = 1; k <= steps; ++k) {
            SCOPED_TRACE("killed before changing call " + std::to_string(k) + " of " + std::to_string(steps));
            RestoreHome();
            EXPECT_TRUE(RunKilled(AtStep(k), road.step, nullptr, road.fault));
            ++runs;
            // Whatever the kill left, the next run first reads the uninstall data as a whole set
            // and finishes a roll-back that was under way (its journal written): the earlier
            // installation is back.
            const bool rollingBack = fs::exists(DataFolder() + "/.rollback/journal");
            EXPECT_TRUE(!rollingBack || k > faultStep);
            FinishUninstallDataSwap(DataFolder());
            FinishRollback(DataFolder());
            EXPECT_TRUE(DataConsistent());
            if (rollingBack) {
                EXPECT_TRUE(Installed(v1));
                rolledBack += Installed(v1) ? 1 : 0;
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
                EXPECT_TRUE(Installed(v2));
                installed += Installed(v2) ? 1 : 0;
            }
            EXPECT_TRUE(PlayerFilesKept());
            if (HasFailure())
                return;
        }
        if (road.fault) {
            EXPECT_GT(rolledBack, 0) << "no kill fell inside the roll-back";
        }
        std::printf("[ figures  ] %s: %d changing calls\n", road.name, steps);
    }
    std::printf("[ figures  ] %d kill runs: %d ended installed, %d removed (an install's uninstall first), %d "
                "killed roll-backs finished by the next run\n",
                runs, installed, removed, rolledBack);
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
        EXPECT_TRUE(Installed(v2));
        EXPECT_TRUE(PlayerFilesKept());
        EXPECT_EQ(Uninstall(), EndCode::Done);
        EXPECT_TRUE(Removed());
    }
}

} // namespace
