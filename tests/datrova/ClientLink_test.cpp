#include "datrova/ClientLink.h"

#include "platform/Clock.h"
#include "platform/Fs.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace Datrova;
using TestSupport::Sjis;
using TestSupport::TempDir;

namespace {

// A private XDG_RUNTIME_DIR for the test.
class RuntimeDir {
public:
    RuntimeDir()
    {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            old_ = old;
        ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
    }
    ~RuntimeDir()
    {
        if (old_)
            ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::string Folder() const { return dir.Path() + "karvel"; }
    TempDir dir;

private:
    std::optional<std::string> old_;
};

// Serves one macro on the client's socket and keeps the bytes.
class Listener {
public:
    explicit Listener(const std::string& folder, unsigned mode = 0700)
    {
        ::mkdir(folder.c_str(), mode);
        ::chmod(folder.c_str(), mode);
        const std::string path = folder + "/Karvel.KarvelDdeServer";
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
        thread_ = std::thread([this] {
            const int peer = ::accept(fd_, nullptr, nullptr);
            if (peer < 0)
                return;
            char buffer[4096];
            for (ssize_t n; (n = ::read(peer, buffer, sizeof buffer)) > 0;)
                received.append(buffer, static_cast<std::size_t>(n));
            (void)!::write(peer, "1", 1);
            ::close(peer);
        });
    }
    ~Listener()
    {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
    }
    void Join() { thread_.join(); }
    std::string received;

private:
    int fd_ = -1;
    std::thread thread_;
};

std::string OwnFolder()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

}  // namespace

TEST(ClientLink, GetMacroRefusesMultiLineNames)
{
    EXPECT_EQ(GetMacro(Sjis("火花")), (std::vector<std::string>{"Command=Get", Sjis("火花")}));
    EXPECT_FALSE(GetMacro("a\r\nb"));
    EXPECT_FALSE(GetMacro("a\tb"));
}

TEST(ClientLink, AListeningClientGetsExactlyTheBytes)
{
    RuntimeDir runtime;
    Listener listener(runtime.Folder());
    auto link = MakeSocketLink();
    const std::string name = Sjis("ソラの火花");
    EXPECT_TRUE(SendMacro(*link, *GetMacro(name), "/nonexistent/Karvel"));
    listener.Join();
    EXPECT_EQ(listener.received, "Command=Get\r\n" + name + "\r\n");
}

TEST(ClientLink, AFolderOthersMayEnterIsNotTrusted)
{
    RuntimeDir runtime;
    Listener listener(runtime.Folder(), 0755);
    auto link = MakeSocketLink();
    EXPECT_FALSE(link->TrySend({"Command=Get", "x"}));
}

TEST(ClientLink, AClientStartedLateTakesTheMacro)
{
    RuntimeDir runtime;
    TempDir program;
    std::filesystem::copy_file(OwnFolder() + "datrova_stand_in_client", program.Path() + "Karvel");
    std::filesystem::permissions(program.Path() + "Karvel", std::filesystem::perms::owner_all);
    auto link = MakeSocketLink();
    int waits = 0;
    EXPECT_TRUE(SendMacro(*link, {"Command=Get", "x"}, Platform::Fs::FromNative(program.Path()) + "Karvel",
                          [&] { ++waits; }));
    EXPECT_GT(waits, 0);   // the window repaints while the client comes up
    for (int i = 0; i < 100 && !std::filesystem::exists(runtime.Folder() + "/received"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(runtime.Folder() + "/received", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "Command=Get\r\nx\r\n");
}

TEST(ClientLink, NeitherAClientNorAProgramGivesUpAfterSixtySeconds)
{
    class Silent : public TClientLink {
    public:
        bool TrySend(const std::vector<std::string>&) override { return ++tries, false; }
        bool StartClient(const std::string&) override { return ++starts, true; }
        int tries = 0, starts = 0;
    } silent;
    Platform::ManualClock clock;
    Platform::Clock::Install(&clock);
    const long long start = clock.NowMs();
    EXPECT_FALSE(SendMacro(silent, {"Command=Get", "x"}, "Karvel"));
    Platform::Clock::Install(nullptr);
    EXPECT_EQ(silent.starts, 1);
    EXPECT_EQ(silent.tries, 1 + 600);   // every 100 ms for 60 s
    EXPECT_EQ(clock.NowMs() - start, 60'000);

    RuntimeDir runtime;   // no server, no program
    auto link = MakeSocketLink();
    EXPECT_FALSE(SendMacro(*link, {"Command=Get", "x"}, "/nonexistent/Karvel"));
}
