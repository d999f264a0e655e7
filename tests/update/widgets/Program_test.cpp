// The staged program bin/KarvelUpdate, run as the client runs it.
#include "foundation/MacroSocket.h"
#include "tests/support/ArchiveWriter.h"
#include "tests/support/IpcListener.h"
#include "tests/support/TestSupport.h"
#include "tests/update/widgets/StagedUpdater.h"
#include "platform/AtomicFile.h"
#include "platform/Cp932.h"
#include "platform/qt/XcbWindows.h"
#include "update/UpdateRun.h"
#include "tools/webfixture/WebFixture.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using WebFixture::TReply;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using UpdaterTest::StagedUpdater;
using UpdaterTest::WaitForExit;

// True once the run has downloaded its first bytes into its work folder under `tmp`; false
// after `limit`.
bool WaitForDownloadedBytes(const std::string& tmp, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(tmp, ec), last; !ec && it != last; it.increment(ec)) {
            std::error_code size;
            if (it->path().filename().string().rfind("download-", 0) == 0 && fs::file_size(it->path(), size) > 0 && !size)
                return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::string Noise(std::size_t size)
{
    std::string s(size, '\0');
    std::uint32_t x = 777;
    for (char& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

class ProgramTest : public ::testing::Test {
protected:
    ProgramTest()
    {
        fs::create_directories(Root() + "bin");
        fs::create_directories(Root() + "Config");
        fs::create_directories(dir_.Path() + "tmp");
        // The program folder holds the pattern library, as the staged one does.
        const fs::path library = StagedUpdater().parent_path().parent_path() / "libbregexp.so";
        if (fs::exists(library))
            fs::copy_file(library, Root() + "libbregexp.so");
        TestSupport::WriteArchive(dir_.Path() + "chip.zip", TestSupport::ArchiveFormat::ZipCp932,
                                  {{"chip/表.bmp", Noise(300'000)}});
        dir_.Write("root/unew.ini", "[Schedule1]\r\nURL=" + web_.Url("/chip.zip") + "\r\nTitle=chips\r\nexOption=chip\\\r\n");
    }
    std::string Root() const { return dir_.Path() + "root/"; }

    // The words that run a program with `folder` mounted read-only in a mount namespace of its
    // own; empty when that cannot be done here.
    static std::vector<std::string> ReadOnlyMount(const std::string& folder)
    {
        const std::string mount = "mount --bind -o ro \"$0\" \"$0\"";
        const std::string probe = "unshare -m sh -c '" + mount + " && ! touch \"$0/probe\"' '" + folder + "' 2>/dev/null";
        if (std::system(probe.c_str()) != 0)
            return {};
        return {"unshare", "-m", "sh", "-c", mount + " && exec \"$@\"", folder};
    }

    // The words that run a program with an empty file system of `kib` KiB mounted over `folder`
    // in a mount namespace of its own (with a user namespace of its own where we are not root),
    // gone with the program; empty when that cannot be done here.
    static std::vector<std::string> SmallFileSystem(const std::string& folder, int kib)
    {
        const std::string mount = "mount -t tmpfs -o size=" + std::to_string(kib) + "k tmpfs \"$0\"";
        const std::string unshare = ::geteuid() == 0 ? "-m" : "-Urm";
        const std::string probe = "unshare " + unshare + " sh -c '" + mount + " && touch \"$0/probe\"' '" + folder + "' 2>/dev/null";
        if (std::system(probe.c_str()) != 0)
            return {};
        return {"unshare", unshare, "sh", "-c", mount + " && exec \"$@\"", folder};
    }

    pid_t Start(const std::vector<std::string>& switches, const std::string& display = {})
    {
        const std::string program = StagedUpdater().string();
        std::vector<std::string> args = wrapper_;
        args.push_back(program);
        args.insert(args.end(), switches.begin(), switches.end());
        std::vector<std::string> env{"KARVEL_ROOT=" + Root(), "XDG_RUNTIME_DIR=" + dir_.Path(),
                                     "TMPDIR=" + (tmpdir_.empty() ? dir_.Path() + "tmp" : tmpdir_),
                                     display.empty() ? "QT_QPA_PLATFORM=offscreen" : "QT_QPA_PLATFORM=xcb"};
        if (!display.empty())
            env.push_back("DISPLAY=" + display);
        env.insert(env.end(), extraEnv_.begin(), extraEnv_.end());
        const pid_t pid = UpdaterTest::Spawn(args, env, dir_.Path() + "stderr");
        EXPECT_GT(pid, 0);
        return pid;
    }
    // Runs the program with `switches` to its end and answers the one macro it sent to the client
    // (empty when it did not end or sent none).
    std::string RunForItsReport(const std::vector<std::string>& switches)
    {
        TestSupport::IpcListener listener(dir_.Path() + "karvel/" + MacroSocket::SocketName(Root()));
        const pid_t pid = Start(switches);
        if (!WaitForExit(pid, 30s)) {
            ADD_FAILURE() << "the program did not end";
            return {};
        }
        if (!listener.WaitForMacros(1) || listener.Macros().size() != 1)
            return {};
        return listener.Macros()[0];
    }
    // What the last program started wrote to its standard error.
    std::string Stderr() const { return dir_.Read("stderr"); }

    TestSupport::TempDir dir_;
    WebFixture::TWebServer web_;
    std::vector<std::string> wrapper_;  // words before the program
    std::string tmpdir_;                // empty: the test folder's tmp/
    std::vector<std::string> extraEnv_;  // NAME=value, in place of the test's own
};

TEST_F(ProgramTest, AHiddenAutomaticRunInstallsReportsOnceAndLeavesNoWorkFolder)
{
    ASSERT_TRUE(fs::exists(StagedUpdater())) << StagedUpdater();
    TestSupport::IpcListener listener(dir_.Path() + "karvel/" + MacroSocket::SocketName(Root()));
    web_.Script("/chip.zip", TReply::Ok(dir_.Read("chip.zip"), 1'760'000'000));

    const pid_t pid = Start({"-c", "-w", "-a", "-u"});
    const std::optional<int> status = WaitForExit(pid, 30s);
    ASSERT_TRUE(status) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    EXPECT_EQ(web_.RequestCount(), 2u);
    EXPECT_EQ(fs::file_size(Root() + "chip/表.bmp"), 300'000u);
    ASSERT_TRUE(listener.WaitForMacros(1));
    EXPECT_EQ(listener.Macros(), std::vector<std::string>{"Command=UpdateComplete\r\n"});
    EXPECT_TRUE(fs::is_empty(dir_.Path() + "tmp"));
    EXPECT_TRUE(fs::exists(Root() + "Config/KarvelUpdate.ini"));
}

// A fresh installation (what the build stages and the package ships): the client's start-up
// check and its update action find nothing to do, say so to the client and end without a box.
TEST_F(ProgramTest, AFreshInstallationsStartUpCheckEndsQuietly)
{
    const fs::path shipped = StagedUpdater().parent_path().parent_path() / "unew.ini";
    ASSERT_TRUE(fs::exists(shipped)) << "the stage ships no unew.ini";
    fs::copy_file(shipped, Root() + "unew.ini", fs::copy_options::overwrite_existing);
    TestSupport::IpcListener listener(dir_.Path() + "karvel/" + MacroSocket::SocketName(Root()));

    const pid_t pid = Start({"-c", "-w", "-a", "-u"});
    const std::optional<int> status = WaitForExit(pid, 30s);
    ASSERT_TRUE(status) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    ASSERT_TRUE(listener.WaitForMacros(1));
    EXPECT_EQ(listener.Macros(), std::vector<std::string>{"Command=UpdateNotExists\r\n"});
    EXPECT_EQ(web_.RequestCount(), 0u);
    EXPECT_NE(dir_.Read("root/unew.ini").find("UpdateExists=0"), std::string::npos);
}

TEST_F(ProgramTest, ATerminationSignalMidRunEndsTheProgramWithoutAReport)
{
    TestSupport::IpcListener listener(dir_.Path() + "karvel/" + MacroSocket::SocketName(Root()));
    // The handler owns what it uses: the server thread may still call it after this body.
    auto served = std::make_shared<std::atomic<int>>(0);
    web_.SetHandler([served, zip = dir_.Read("chip.zip")](const WebFixture::TRequest&) -> std::optional<TReply> {
        TReply r = TReply::Ok(zip, 1'760'000'000);
        if (++*served > 1) {
            r.chunkBytes = 1000;
            r.chunkPauseMs = 100;
        }
        return r;
    });

    const pid_t pid = Start({"-a", "-u"});
    ASSERT_TRUE(WaitForDownloadedBytes(dir_.Path() + "tmp", 20s));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const std::optional<int> status = WaitForExit(pid, 30s);
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status));

    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(listener.Macros().empty());  // -a suppresses the cancel report
    EXPECT_FALSE(fs::exists(Root() + "chip"));
    EXPECT_TRUE(fs::is_empty(dir_.Path() + "tmp"));
}

// A download dripping 2 bytes a second: a signal cancels it and ends the program at once, with
// nothing left in the work folder. (Every termination signal takes the same road: SIGTERM is
// the test above's.)
TEST_F(ProgramTest, ASignalEndsTheProgramPromptlyDuringADrippingDownload)
{
    const int signal = SIGINT;
    auto served = std::make_shared<std::atomic<int>>(0);
    web_.SetHandler([served, zip = dir_.Read("chip.zip")](const WebFixture::TRequest&) -> std::optional<TReply> {
        TReply r = TReply::Ok(zip, 1'760'000'000);
        if (++*served > 1) {
            r.chunkBytes = 2;
            r.chunkPauseMs = 1000;
        }
        return r;
    });
    const pid_t pid = Start({"-a", "-u"});
    // Into the drip, between two of its bytes.
    ASSERT_TRUE(WaitForDownloadedBytes(dir_.Path() + "tmp", 20s));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(pid, signal), 0);
    // The program ends in well under a second (the time is printed; how long it takes depends on
    // how busy the machine is). The drip would keep it for a minute, until the download's
    // low-speed limit, and a run ended that way names the failed download on standard error.
    const std::optional<int> status = WaitForExit(pid, 30s);
    ASSERT_TRUE(status) << "the program did not end after the signal";
    EXPECT_EQ(Stderr().find(web_.Url("/chip.zip")), std::string::npos) << Stderr();
    std::cout << "signal " << signal << " during the drip: ended in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count()
              << " ms\n";
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_TRUE(fs::is_empty(dir_.Path() + "tmp"));
}

// The client's start-up run ("-c -w -a -u") into a program folder that cannot be written, or
// with an unew.ini that cannot be replaced: the run ends, nothing counts as done, the client
// hears that the update did not complete, and the reason goes to standard error (the run is
// hidden; the window's road shows it in a box).
TEST_F(ProgramTest, AnUpdateThatCannotBeWrittenOrRecordedIsNoCompletedUpdate)
{
    ASSERT_TRUE(fs::exists(StagedUpdater())) << StagedUpdater();
    web_.Script("/chip.zip", TReply::Ok(dir_.Read("chip.zip"), 1'760'000'000));
    const std::string unew = dir_.Read("root/unew.ini");
    struct Case {
        const char* label;
        bool readOnlyMount;  // the program folder, as a read-only mount
        bool unewImmutable;
        bool placed;
        std::string told;
    };
    const Case cases[] = {
        // The title with what the system said.
        {"read-only program folder", true, false, false,
         "更新できなかったデータがあります。\nchips（" + std::string(std::strerror(EROFS)) + "）\n"},
        {"unew.ini cannot be replaced", false, true, true, "更新の結果を unew.ini に記録できませんでした。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(Root() + "chip");
        fs::remove(Root() + "Config/KarvelUpdate.ini");  // a fresh installation has none
        dir_.Write("root/unew.ini", unew);
        wrapper_.clear();
        std::optional<TestSupport::Unwritable> locked;
        if (c.readOnlyMount) {
            wrapper_ = ReadOnlyMount(Root());
            if (wrapper_.empty())
                GTEST_SKIP() << "no read-only bind mount in a mount namespace of our own here (unshare -m, mount --bind -o ro)";
        }
        if (c.unewImmutable) {
            locked.emplace(Root() + "unew.ini");
            if (!locked->Ok())
                GTEST_SKIP() << locked->Reason();
        }
        TestSupport::IpcListener listener(dir_.Path() + "karvel/" + MacroSocket::SocketName(Root()));
        const std::size_t before = web_.RequestCount();

        const pid_t pid = Start({"-c", "-w", "-a", "-u"});
        const std::optional<int> status = WaitForExit(pid, 30s);
        ASSERT_TRUE(status) << "the program did not end";
        locked.reset();
        ASSERT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 1);  // a failed update is no success to the caller either

        EXPECT_EQ(web_.RequestCount(), before + 2);
        EXPECT_EQ(fs::exists(Root() + "chip/表.bmp"), c.placed);
        EXPECT_EQ(dir_.Read("root/unew.ini"), unew);
        ASSERT_TRUE(listener.WaitForMacros(1));
        EXPECT_EQ(listener.Macros(), std::vector<std::string>{"Command=UpdateCancel\r\n"});
        EXPECT_NE(Stderr().find(c.told), std::string::npos) << Stderr();
        EXPECT_TRUE(fs::is_empty(dir_.Path() + "tmp"));
    }
}

// A disk that fills during the update, where the download goes or where the files are placed:
// the run fails, the client hears so, and the player reads the system's words for a full disk
// beside the title, not only that the title failed.
TEST_F(ProgramTest, AFullDiskIsNamedAsTheReason)
{
    ASSERT_TRUE(fs::exists(StagedUpdater())) << StagedUpdater();
    web_.Script("/chip.zip", TReply::Ok(dir_.Read("chip.zip"), 1'760'000'000));
    const std::string unew = dir_.Read("root/unew.ini");
    for (const std::string full : {"tmp", "root/chip"}) {
        SCOPED_TRACE(full);
        fs::remove_all(Root() + "chip");
        fs::create_directories(dir_.Path() + full);
        wrapper_ = SmallFileSystem(dir_.Path() + full, 128);  // the archive holds some 300 KB
        if (wrapper_.empty())
            GTEST_SKIP() << "no file system of our own can be mounted here (unshare -m or -Urm, mount -t tmpfs)";
        EXPECT_EQ(RunForItsReport({"-c", "-w", "-a", "-u"}), "Command=UpdateCancel\r\n");
        // The title's line ends with what the system said, wherever the disk filled (the work
        // folder, the download, the files beside their targets).
        const std::string told = Stderr();
        const std::size_t line = told.find("更新できなかったデータがあります。\nchips（");
        ASSERT_NE(line, std::string::npos) << told;
        const std::string title = told.substr(line, told.find('\n', told.find("chips（", line)) - line);
        EXPECT_NE(title.find(std::string(std::strerror(ENOSPC)) + "）"), std::string::npos) << title;
        EXPECT_EQ(dir_.Read("root/unew.ini").find("\r\nDate="), std::string::npos);  // not recorded as installed
        EXPECT_TRUE(fs::is_empty(dir_.Path() + "tmp"));
        EXPECT_TRUE(!fs::exists(Root() + "chip") || fs::is_empty(Root() + "chip"));
        dir_.Write("root/unew.ini", unew);
    }
}

// A folder on /dev/shm, removed with everything in it when the object goes; Path() is empty
// when /dev/shm is no file system of its own beside `other`.
class ShmFolder {
public:
    explicit ShmFolder(const std::string& other)
    {
        struct stat shm {}, here {};
        if (::stat("/dev/shm", &shm) != 0 || ::stat(other.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
            return;
        std::string pattern = "/dev/shm/karvel-update-test-XXXXXX";
        if (::mkdtemp(pattern.data()))
            path_ = pattern + "/";
    }
    ~ShmFolder()
    {
        if (!path_.empty())
            fs::remove_all(path_);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A run killed as it puts a file copied in from another file system into place (a preloaded
// rename kills it there) leaves its temporary beside the target and its work folder: a run once
// they have been left for a while removes both, and nothing that a running updater holds or that
// is not ours.
TEST_F(ProgramTest, WhatAKilledInstallLeftIsRemovedByTheNextRunAndNothingElse)
{
    ASSERT_TRUE(fs::exists(StagedUpdater())) << StagedUpdater();
    ShmFolder shm(dir_.Path());
    if (shm.Path().empty())
        GTEST_SKIP() << "no second file system at /dev/shm for the work folder";
    tmpdir_ = shm.Path();
    web_.Script("/chip.zip", TReply::Ok(dir_.Read("chip.zip"), 1'760'000'000));
    fs::create_directories(Root() + "chip");
    const std::string notOurs = "表.bmp.tmpAbC123";
    dir_.Write("root/chip/" + notOurs, "someone else's");

    // The first run is killed as it renames its copy into place.
    const char* asan = std::getenv("ASAN_OPTIONS");
    extraEnv_ = {"LD_PRELOAD=" KILL_AT_RENAME_LIBRARY,
                 "KARVEL_KILL_AT_RENAME_FROM=" + std::string(KarvelUpdate::InstallTemporaryTag),
                 std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
    const std::optional<int> killed = WaitForExit(Start({"-c", "-w", "-a", "-u"}), 30s);
    extraEnv_.clear();
    ASSERT_TRUE(killed) << "the program did not end";
    ASSERT_TRUE(WIFSIGNALED(*killed) && WTERMSIG(*killed) == SIGKILL) << "not killed at the rename: " << *killed;
    std::vector<std::string> left = Entries(Root() + "chip");
    std::erase(left, notOurs);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind("表.bmp" + std::string(KarvelUpdate::InstallTemporaryTag), 0), 0u) << left[0];
    ASSERT_EQ(Entries(shm.Path()).size(), 1u);
    EXPECT_EQ(Entries(shm.Path())[0].rfind(KarvelUpdate::WorkFolderPrefix, 0), 0u);
    const std::string killedWork = Entries(shm.Path())[0];

    // What a running updater holds meanwhile: its work folder and a temporary beside a target.
    Platform::THeldFolder running;
    ASSERT_TRUE(running.Create(shm.Path(), KarvelUpdate::WorkFolderPrefix));
    Platform::TAtomicFile writing(Root() + "chip/other.bmp", KarvelUpdate::InstallTemporaryTag);
    ASSERT_TRUE(writing.Create(&running));
    const std::string writingName = fs::path(writing.Temporary()).filename().string();
    // All of it was left long ago: only the lock keeps what runs.
    constexpr std::time_t kLongAgo = Platform::AbandonedAfterSeconds + 60;
    TestSupport::MakeOld(shm.Path(), kLongAgo);
    TestSupport::MakeOld(Root() + "chip", kLongAgo);

    TestSupport::IpcListener listener(dir_.Path() + "karvel/" + MacroSocket::SocketName(Root()));
    const pid_t second = Start({"-c", "-w", "-a", "-u"});
    const std::optional<int> ended = WaitForExit(second, 60s);
    ASSERT_TRUE(ended) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*ended));
    ASSERT_TRUE(listener.WaitForMacros(1));
    EXPECT_EQ(listener.Macros(), std::vector<std::string>{"Command=UpdateComplete\r\n"});
    EXPECT_EQ(fs::file_size(Root() + "chip/表.bmp"), 300'000u);
    EXPECT_EQ(Entries(Root() + "chip"), (std::vector<std::string>{writingName, "表.bmp", notOurs}));
    EXPECT_EQ(Entries(shm.Path()), std::vector<std::string>{fs::path(running.Path()).parent_path().filename().string()});
    EXPECT_NE(killedWork, Entries(shm.Path())[0]);
}

// A run killed as it renames the new unew.ini into place (a preloaded rename kills it there) leaves the
// temporary beside it and the unew.ini it read. The next run, once that has been left for a
// while, takes the temporary and does its update; a file of the user's that merely has such a
// name stays.
TEST_F(ProgramTest, AKillAsUnewIniIsReplacedLeavesNothingTheNextRunKeeps)
{
    ASSERT_TRUE(fs::exists(StagedUpdater())) << StagedUpdater();
    web_.Script("/chip.zip", TReply::Ok(dir_.Read("chip.zip"), 1'760'000'000));
    const std::string unew = dir_.Read("root/unew.ini");
    const std::string usersOwn = "unew.ini.tmpAbC123";
    dir_.Write("root/" + usersOwn, "the user's");
    auto temporaries = [&] {
        std::vector<std::string> names = Entries(Root());
        std::erase_if(names, [](const std::string& n) { return n.rfind("unew.ini", 0) != 0; });
        return names;
    };
    const char* asan = std::getenv("ASAN_OPTIONS");
    extraEnv_ = {"LD_PRELOAD=" KILL_AT_RENAME_LIBRARY, "KARVEL_KILL_AT_RENAME=/unew.ini",
                 std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
    const pid_t first = Start({"-c", "-w", "-a", "-u"});
    const std::optional<int> killed = WaitForExit(first, 30s);
    ASSERT_TRUE(killed) << "the program did not end";
    ASSERT_TRUE(WIFSIGNALED(*killed) && WTERMSIG(*killed) == SIGKILL) << "not killed at the rename: " << *killed;
    EXPECT_EQ(dir_.Read("root/unew.ini"), unew);
    std::vector<std::string> left = temporaries();
    std::erase(left, "unew.ini");
    std::erase(left, usersOwn);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind("unew.ini.tmp", 0), 0u) << left[0];

    extraEnv_.clear();
    constexpr std::time_t kLongAgo = Platform::AbandonedAfterSeconds + 60;
    TestSupport::MakeOld(dir_.Path() + "tmp", kLongAgo);
    TestSupport::MakeOld(Root(), kLongAgo);
    EXPECT_EQ(RunForItsReport({"-c", "-w", "-a", "-u"}), "Command=UpdateComplete\r\n");
    EXPECT_EQ(temporaries(), (std::vector<std::string>{"unew.ini", usersOwn}));
    EXPECT_EQ(dir_.Read("root/" + usersOwn), "the user's");
    EXPECT_NE(dir_.Read("root/unew.ini").find("\r\nDate="), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir_.Path() + "tmp"));
}

// What only looks like a killed run's leftovers stays, through a whole update run: a user's
// folder and file under our names, a folder an older updater (which held no lock and left no
// mark) left, a folder another program is writing, and, as root, another user's folder and
// temporary under our names, marked as ours.
TEST_F(ProgramTest, AnUpdateTakesNothingThatOnlyLooksLikeWhatAKilledRunLeft)
{
    ASSERT_TRUE(fs::exists(StagedUpdater())) << StagedUpdater();
    web_.Script("/chip.zip", TReply::Ok(dir_.Read("chip.zip"), 1'760'000'000));
    const std::string tmp = dir_.Path() + "tmp/";
    const std::string prefix(KarvelUpdate::WorkFolderPrefix);
    const std::string tag(KarvelUpdate::InstallTemporaryTag);
    dir_.Write("tmp/" + prefix + "backup/notes.txt", "the user's notes");
    dir_.Write("tmp/" + prefix + "old123/download-0", "an older updater's download");
    dir_.Write("root/chip/mynotes" + tag + "backup", "the user's notes");
    // Another program writes into a folder of such a name while the updater runs.
    dir_.Write("tmp/" + prefix + "writer/part", "");
    const int writer = ::open((tmp + prefix + "writer/part").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    std::vector<std::string> stay = {prefix + "backup", prefix + "old123", prefix + "writer"};
    std::vector<std::string> chip = {"mynotes" + tag + "backup", "表.bmp"};
    // Another user's, as only root can make them: a folder with our mark and a temporary it noted.
    {
        Platform::THeldFolder theirs;
        ASSERT_TRUE(theirs.Create(tmp, prefix));
        const std::string temporary = Root() + "chip/x.bmp" + tag + "Other1";
        ASSERT_TRUE(theirs.NoteOutside(temporary));
        dir_.Write("root/chip/x.bmp" + tag + "Other1", "another user's");
        const std::string name = fs::path(theirs.Path()).parent_path().filename().string();
        const std::string path = theirs.Path();
        theirs.Release();
        if (TestSupport::GiveToOtherUser(path) && TestSupport::GiveToOtherUser(temporary)) {
            stay.push_back(name);
            chip.push_back("x.bmp" + tag + "Other1");
        } else {
            fs::remove_all(path);
            fs::remove(temporary);
        }
    }
    TestSupport::MakeOld(tmp, Platform::AbandonedAfterSeconds + 60);
    TestSupport::MakeOld(Root() + "chip", Platform::AbandonedAfterSeconds + 60);
    std::sort(stay.begin(), stay.end());
    std::sort(chip.begin(), chip.end());

    EXPECT_EQ(RunForItsReport({"-c", "-w", "-a", "-u"}), "Command=UpdateComplete\r\n");
    EXPECT_EQ(Entries(tmp), stay);
    EXPECT_EQ(Entries(Root() + "chip"), chip);
    EXPECT_EQ(dir_.Read("tmp/" + prefix + "backup/notes.txt"), "the user's notes");
    EXPECT_EQ(dir_.Read("root/chip/mynotes" + tag + "backup"), "the user's notes");
    // The writer goes on writing where it was.
    EXPECT_EQ(::write(writer, "more", 4), 4);
    ::close(writer);
    EXPECT_EQ(dir_.Read("tmp/" + prefix + "writer/part"), "more");
}

// A private X server for the program's windows, and a look at them from outside.
class XServer {
public:
    XServer() { display_ = TestSupport::StartXvfb(pid_); }
    ~XServer()
    {
        if (connection_)
            xcb_disconnect(connection_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& Display() const { return display_; }

    // True once a visible top-level window has this title (UTF-8); false after `limit`.
    bool WaitForWindow(const std::string& title, std::chrono::milliseconds limit)
    {
        if (!connection_)
            connection_ = xcb_connect(display_.c_str(), nullptr);
        if (xcb_connection_has_error(connection_))
            return false;
        Platform::XcbWindows windows(connection_, 0);
        const std::string wanted = Platform::Cp932::FromUtf8OrThrow(title);
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            for (const Platform::RawWindow& w : windows.TopLevelWindows())
                if (w.visible && w.title == wanted)
                    return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
    xcb_connection_t* connection_ = nullptr;
};

// Every box the program can leave open waiting for the player: a signal closes it and ends the
// program (a desktop's log-out sends SIGTERM and waits only briefly).
TEST_F(ProgramTest, ASignalEndsTheProgramWhileABoxWaitsForThePlayer)
{
    XServer x;
    if (x.Display().empty())
        GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(fs::exists(StagedUpdater())) << StagedUpdater();
    web_.SetHandler([](const WebFixture::TRequest&) -> std::optional<TReply> {
        return TReply::Ok("this is no archive", 1'760'000'000);
    });

    struct Box {
        const char* label;
        std::vector<std::string> switches;
        const char* unewIni;  // nullptr: none anywhere
    };
    const std::string schedule = "[Schedule1]\r\nURL=" + web_.Url("/chip.zip") + "\r\nTitle=chips\r\nexOption=chip\\\r\n";
    const Box boxes[] = {
        {"unew.ini is missing", {"-u"}, nullptr},
        {"an update failed", {"-a", "-u"}, schedule.c_str()},
        {"no client takes the report", {"-c"}, "[Config]\r\n"},
    };
    // Every termination signal takes the same road: the boxes take turns with SIGTERM and SIGINT.
    int turn = 0;
    for (const Box& box : boxes) {
        const int signal = turn++ % 2 == 0 ? SIGTERM : SIGINT;
        SCOPED_TRACE(std::string(box.label) + ", signal " + std::to_string(signal));
        fs::remove(Root() + "unew.ini");
        if (box.unewIni)
            dir_.Write("root/unew.ini", box.unewIni);
        const pid_t pid = Start(box.switches, x.Display());
        ASSERT_TRUE(x.WaitForWindow("Karvel Update", 20s)) << "no box";
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(pid, signal), 0);
        // The program ends in well under a second (the time is printed); the box would wait for
        // the player for ever.
        const std::optional<int> status = WaitForExit(pid, 30s);
        if (!status) {
            ADD_FAILURE() << "the program did not end";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(*status));
        std::cout << box.label << ", signal " << signal << ": ended in "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count()
                  << " ms\n";
        EXPECT_TRUE(fs::is_empty(dir_.Path() + "tmp"));
    }
}

} // namespace
