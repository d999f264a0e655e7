// The program Karvel ending on a termination signal (a logout, Ctrl+C, a terminal closed): the
// staged program runs as a child process on Qt's offscreen platform in a program folder of its
// own, with a registered character open in a tab; the signal must end it through the usual
// shut-down (exit code 0, the settings written back), not kill it.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The child's wait status once it has ended; nullopt (and the child killed) when it did not
// end within the time.
std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds timeout)
{
    int status = 0;
    if (WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout))
        return status;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
}

pid_t Spawn(const fs::path& program, const std::string& root)
{
    setenv("KARVEL_ROOT", root.c_str(), 1);
    const char* previousPlatform = std::getenv("QT_QPA_PLATFORM");
    const std::string keptPlatform = previousPlatform ? previousPlatform : "";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    pid_t pid = -1;
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    const int error = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
    unsetenv("KARVEL_ROOT");
    if (previousPlatform)
        setenv("QT_QPA_PLATFORM", keptPlatform.c_str(), 1);
    else
        unsetenv("QT_QPA_PLATFORM");
    return error == 0 ? pid : -1;
}

} // namespace

TEST(ClientShutDownTest, ATerminationSignalEndsTheProgramThroughItsShutDown)
{
    const std::string karvel = TestSupport::StagedProgram("Karvel");
    if (karvel.empty())
        GTEST_SKIP() << "the program Karvel is not staged (build the target Karvel)";

    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        TestSupport::TempDir root;
        // The companions stay behind: an updater started by the client would outlive the test.
        // So do the settings and characters a run of the stage left there (make run): a
        // positions file copied in would pass for the one this start writes.
        for (const auto& entry : fs::directory_iterator(fs::path(karvel).parent_path()))
            if (entry.path().filename() != "Karvel" && entry.path().filename() != "bin" &&
                entry.path().filename() != "Config" && entry.path().extension() != ".chara")
                fs::copy(entry.path(), fs::path(root.Path()) / entry.path().filename(), fs::copy_options::recursive);
        // A registered character (its world is never reached) that reopens in a tab.
        root.Write("Traveller.chara/.qorrc", "ID0001\r\n127.0.0.1 1\r\n");
        root.Write("Config/TabSession.ini", "Traveller\r\n");
        const fs::path settings = fs::path(root.Path()) / "Config" / "Karvel.ini";
        const fs::path positions = fs::path(root.Path()) / "Config" / "PosMemory.ini";

        const pid_t pid = Spawn(karvel, root.Path());
        ASSERT_GT(pid, 0);
        // The settings are written at once at start-up, the positions right after them; what
        // is found afterwards was written by the end.
        if (!WaitFor([&] { return fs::exists(positions); }, 20s)) {
            WaitForExit(pid, 0ms);
            FAIL() << "the program did not start";
        }
        fs::remove(settings);
        ASSERT_EQ(::kill(pid, signal), 0);

        const std::optional<int> status = WaitForExit(pid, 20s);
        ASSERT_TRUE(status) << "the program did not end";
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        EXPECT_TRUE(fs::exists(settings)) << "the settings were not written back";
        EXPECT_EQ(root.Read("Config/TabSession.ini"), "Traveller\r\n") << "the open tab is kept for the next start";
    }
}
