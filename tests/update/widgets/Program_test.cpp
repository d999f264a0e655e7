// The staged program bin/KarvelUpdate, run as the client runs it.
#include "foundation/MacroSocket.h"
#include "tests/support/ArchiveWriter.h"
#include "tests/support/IpcListener.h"
#include "tests/support/TestSupport.h"
#include "platform/Cp932.h"
#include "platform/qt/XcbWindows.h"
#include "tools/webfixture/WebFixture.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using WebFixture::TReply;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path StagedUpdater()
{
    return fs::canonical("/proc/self/exe").parent_path().parent_path() / "stage" / "bin" / "KarvelUpdate";
}

std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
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

    pid_t Start(const std::vector<std::string>& switches, const std::string& display = {})
    {
        const std::string program = StagedUpdater().string();
        std::vector<std::string> args{program};
        args.insert(args.end(), switches.begin(), switches.end());
        std::vector<std::string> env{"KARVEL_ROOT=" + Root(), "XDG_RUNTIME_DIR=" + dir_.Path(),
                                     "TMPDIR=" + dir_.Path() + "tmp",
                                     display.empty() ? "QT_QPA_PLATFORM=offscreen" : "QT_QPA_PLATFORM=xcb"};
        if (!display.empty())
            env.push_back("DISPLAY=" + display);
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("KARVEL_ROOT=", 0) && v.rfind("XDG_RUNTIME_DIR=", 0) && v.rfind("TMPDIR=", 0) &&
                v.rfind("QT_QPA_PLATFORM=", 0) && v.rfind("DISPLAY=", 0))
                env.push_back(v);
        }
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
        return pid;
    }

    TestSupport::TempDir dir_;
    WebFixture::TWebServer web_;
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
    ASSERT_TRUE(web_.WaitForRequests(2, 20000));
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const std::optional<int> status = WaitForExit(pid, 10s);
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status));

    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(listener.Macros().empty());  // -a suppresses the cancel report
    EXPECT_FALSE(fs::exists(Root() + "chip"));
    EXPECT_TRUE(fs::is_empty(dir_.Path() + "tmp"));
}

// A download dripping 2 bytes a second: SIGTERM or SIGINT cancels it and ends the program at
// once, with nothing left in the work folder.
TEST_F(ProgramTest, ASignalEndsTheProgramPromptlyDuringADrippingDownload)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        auto served = std::make_shared<std::atomic<int>>(0);
        web_.SetHandler([served, zip = dir_.Read("chip.zip")](const WebFixture::TRequest&) -> std::optional<TReply> {
            TReply r = TReply::Ok(zip, 1'760'000'000);
            if (++*served > 1) {
                r.chunkBytes = 2;
                r.chunkPauseMs = 1000;
            }
            return r;
        });
        const std::size_t before = web_.RequestCount();
        const pid_t pid = Start({"-a", "-u"});
        ASSERT_TRUE(web_.WaitForRequests(before + 2, 20000));
        std::this_thread::sleep_for(1500ms);  // into the drip, between two of its bytes
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(pid, signal), 0);
        // The program ends in well under a second (the time is printed); the drip would keep it
        // for ever, and the limit leaves room for a busy machine or the race detector.
        const std::optional<int> status = WaitForExit(pid, 5s);
        ASSERT_TRUE(status) << "the program did not end after the signal";
        std::cout << "signal " << signal << " during the drip: ended in "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count()
                  << " ms\n";
        EXPECT_TRUE(WIFEXITED(*status));
        EXPECT_TRUE(fs::is_empty(dir_.Path() + "tmp"));
    }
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
    for (const Box& box : boxes) {
        for (const int signal : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(box.label) + ", signal " + std::to_string(signal));
            fs::remove(Root() + "unew.ini");
            if (box.unewIni)
                dir_.Write("root/unew.ini", box.unewIni);
            const pid_t pid = Start(box.switches, x.Display());
            ASSERT_TRUE(x.WaitForWindow("Karvel Update", 20s)) << "no box";
            const auto sent = std::chrono::steady_clock::now();
            ASSERT_EQ(::kill(pid, signal), 0);
            // The program ends in well under a second; the limit leaves room for a busy machine.
            const std::optional<int> status = WaitForExit(pid, 5s);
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
}

} // namespace
