// The demo's servers as programs (karvel-demoworld, karvel-delayproxy, karvel-demoweb), as
// tools/run-demo.sh and a player by hand run them: each prints the port it listens on, serves
// there, and ends cleanly on SIGTERM; a port it cannot have ends it with its name and why.
#include "tests/support/TestSupport.h"
#include "tools/demoworld/Loopback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

namespace {

// A program of the build, its standard output and error read by the test.
class TProgram {
public:
    // The pipes are close-on-exec, and the dup2 copies on the child's descriptors 1 and 2 are not,
    // so the child keeps only its standard output and error. The parent closes both write ends
    // after spawning, so reads see end of file once the child ends. Without that, Errors would
    // block for ever.
    TProgram(const std::string& name, std::vector<std::string> args)
    {
        int out[2], err[2];
        // When a pipe cannot be made or the spawn fails, pid_ stays 0 and Started reports false.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        const std::string path = TestSupport::ExecutableFolder() + name;
        args.insert(args.begin(), path);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    // Kills and reaps a child that is still running, so a failed assertion leaves no server
    // behind. Ended sets pid_ to 0, so a child that was already reaped is not signalled again.
    ~TProgram()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {out_, err_})
            if (fd >= 0)
                ::close(fd);
    }
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // The next line of its standard output; none when none comes within 10 s.
    std::optional<std::string> Line()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            // One read can bring several lines, so buffered text is used up before polling again.
            if (const auto lf = text_.find('\n'); lf != std::string::npos) {
                std::string line = text_.substr(0, lf);
                text_.erase(0, lf + 1);
                return line;
            }
            // The time left is worked out again on each pass, so all reads together stay within
            // the 10 s.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char buffer[512];
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            // A read of 0 means the child closed its standard output.
            if (n <= 0)
                return std::nullopt;
            text_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Everything it wrote to standard error (read once it has ended).
    std::string Errors()
    {
        std::string all;
        char buffer[512];
        ssize_t n;
        // This blocks until every write end is closed, which is why it is called only after Ended.
        while ((n = ::read(err_, buffer, sizeof buffer)) > 0)
            all.append(buffer, static_cast<std::size_t>(n));
        return all;
    }
    // How it ended (waitpid's status); none when it has not ended within 10 s.
    std::optional<int> Ended()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // WNOHANG with a 10 ms sleep polls without blocking past the deadline.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = 0;
    int out_ = -1, err_ = -1;
    std::string text_;
};

bool Connects(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

struct TCase {
    std::string name;
    std::vector<std::string> args;
};

// The programs, with a port of the test's own listener as the delay proxy's world.
std::vector<TCase> Programs(int worldPort, const std::string& folder)
{
    // The delay proxy is given the test listener's port as its world, and the web server is given
    // the temporary folder as its root.
    return {{"karvel-demoworld", {"--quiet"}},
            {"karvel-delayproxy", {"--world", std::to_string(worldPort)}},
            {"karvel-demoweb", {"--root", folder}}};
}

TEST(ServePrograms, ListenUntilSigtermAndEndCleanly)
{
    TestSupport::TempDir dir;
    // Port 0 lets the system choose a free port. The listener gives the delay proxy a world port
    // that accepts connections.
    DemoWorld::TLoopbackListener world = DemoWorld::ListenOnLoopback(0, 4);
    for (TCase& c : Programs(world.port, dir.Path())) {
        SCOPED_TRACE(c.name);
        c.args.insert(c.args.end(), {"--port", "0"});
        TProgram program(c.name, c.args);
        ASSERT_TRUE(program.Started());
        const std::optional<std::string> line = program.Line();
        ASSERT_TRUE(line);
        const std::string prefix = c.name + ": listening on 127.0.0.1:";
        ASSERT_EQ(line->rfind(prefix, 0), 0u) << *line;
        const int port = std::stoi(line->substr(prefix.size()));
        EXPECT_TRUE(Connects(port));
        ASSERT_EQ(::kill(program.Pid(), SIGTERM), 0);
        const std::optional<int> status = program.Ended();
        ASSERT_TRUE(status) << "still running after SIGTERM";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
        // The program has ended, so this read reaches end of file and returns everything written
        // to standard error.
        EXPECT_EQ(program.Errors(), "");
        EXPECT_FALSE(Connects(port)) << "no longer listening";
    }
    DemoWorld::CloseListener(world);
}

TEST(ServePrograms, APortInUseEndsItWithItsNameAndWhy)
{
    TestSupport::TempDir dir;
    // The listener keeps this port busy, so each program told to listen there must fail. For the
    // delay proxy, the same port is also its world.
    DemoWorld::TLoopbackListener taken = DemoWorld::ListenOnLoopback(0, 4);
    for (TCase& c : Programs(taken.port, dir.Path())) {
        SCOPED_TRACE(c.name);
        c.args.insert(c.args.end(), {"--port", std::to_string(taken.port)});
        TProgram program(c.name, c.args);
        ASSERT_TRUE(program.Started());
        const std::optional<int> status = program.Ended();
        ASSERT_TRUE(status);
        // Exit status 1, and standard error starting with the program's name and containing the
        // busy port's number, are what identify the failure.
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "status " << *status;
        const std::string errors = program.Errors();
        EXPECT_EQ(errors.rfind(c.name + ": ", 0), 0u) << errors;
        EXPECT_NE(errors.find(std::to_string(taken.port)), std::string::npos) << errors;
    }
    DemoWorld::CloseListener(taken);
}

} // namespace
