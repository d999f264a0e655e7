// The macro server's socket rules and the macros' verbs, without Qt: the server runs on a
// thread of the test (as the UI loop would drive it), senders are the companions' sender
// or raw sockets.
#include "client/characters/ListCharacters.h"
#include "client/characters/SafeName.h"
#include "client/config/ConfigEx.h"
#include "client/mainwindow/MacroServer.h"
#include "client/mainwindow/Macros.h"
#include "platform/Clock.h"
#include "platform/LocalAddress.h"
#include "platform/MacroSender.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThreadState.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

using namespace Qor;
using Platform::Macro::SendResult;
using TestSupport::Sjis;

namespace {

using TStart = classMacroServer::TStart;

// Drives a server as the UI loop does: waits for readable sockets, lets the server read
// them and expire the slow ones, and collects the macros taken.
class ServerLoop {
public:
    explicit ServerLoop(const std::string& path, classMacroServer::PeerCheck check = {}, long long timeoutMs = 5000)
    {
        if (check)
            server_.SetPeerCheck(std::move(check));
        server_.SetTimeoutMs(timeoutMs);
        started_ = server_.Start(path);
        thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
    }
    ~ServerLoop()
    {
        thread_.request_stop();
        thread_.join();
        server_.Stop();
    }

    TStart Started() const { return started_; }
    std::vector<std::vector<std::string>> Macros()
    {
        std::lock_guard lock(mutex_);
        return macros_;
    }
    // The macros taken once there are at least `count` of them (or after 5 s): the answer
    // '1' reaches the sender a moment before the macro is collected.
    std::vector<std::vector<std::string>> MacrosOnce(std::size_t count)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Macros().size() < count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return Macros();
    }
    // Stop taking macros off the queue (they pile up as in a long-running macro).
    void HoldQueue() { hold_ = true; }

private:
    void Run(const std::stop_token& stop)
    {
        while (!stop.stop_requested()) {
            std::vector<pollfd> fds;
            if (server_.ListenFd() >= 0)
                fds.push_back({server_.ListenFd(), POLLIN, 0});
            for (int fd : server_.ConnectionFds())
                fds.push_back({fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 10);
            for (const pollfd& p : fds) {
                if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                if (p.fd == server_.ListenFd())
                    server_.OnListenReadable();
                else
                    server_.OnConnectionReadable(p.fd);
            }
            server_.Expire();
            while (!hold_ && server_.HasMacro()) {
                std::lock_guard lock(mutex_);
                macros_.push_back(server_.TakeMacro());
            }
        }
    }

    classMacroServer server_;
    TStart started_;
    std::atomic<bool> hold_{false};
    std::mutex mutex_;
    std::vector<std::vector<std::string>> macros_;
    std::jthread thread_;
};

// A raw peer: connects, writes `bytes`, shuts down its writing side when told, and reads
// the answer ("" when the server closed without one; "timeout" when it said nothing).
std::string RawSend(const std::string& path, const std::string& bytes, bool finish = true, int waitMs = 3000)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const Platform::LocalAddress address(path);
    if (!address.Valid() || ::connect(fd, address.Get(), address.Size()) != 0) {
        ::close(fd);
        return "no server";
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            break;  // the server closed on us
        done += static_cast<std::size_t>(n);
    }
    if (finish)
        ::shutdown(fd, SHUT_WR);
    pollfd p{fd, POLLIN, 0};
    std::string answer = "timeout";
    if (::poll(&p, 1, waitMs) > 0) {
        char c;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        answer = n == 1 ? std::string(1, c) : std::string();
    }
    ::close(fd);
    return answer;
}

// Leaves a socket file at `path` that nobody listens on (its process is gone).
bool BindDeadSocket(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const Platform::LocalAddress address(path);
    const bool bound = address.Valid() && ::bind(fd, address.Get(), address.Size()) == 0;
    ::close(fd);
    return bound;
}

class MacroServerTest : public testing::Test {
protected:
    std::string Folder() const { return dir_.Path() + "karvel"; }
    std::string Path() const { return Folder() + "/Karvel.KarvelDdeServer"; }
    SendResult Send(const std::vector<std::string>& lines) const
    {
        Platform::Macro::SendOptions options;
        options.answerTimeoutMs = 3000;
        return Platform::Macro::Send(Path(), lines, options);
    }

    TestSupport::TempDir dir_;
};

TEST(MacroLines, SplitAtCrLfAndTheLastLineCountsWithoutIt)
{
    const struct {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"Command=Get\r\nsword\r\n", {"Command=Get", "sword"}},
        {"Command=Get\r\nsword", {"Command=Get", "sword"}},
        {"Command=Get\r\n\r\nshield\r\n", {"Command=Get", "", "shield"}},
        {"a\nb\r\n", {"a\nb"}},  // a bare LF is no line end
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classMacroServer::SplitMacro(c.bytes), c.lines) << c.bytes;
}

TEST_F(MacroServerTest, AMacroIsTakenAndAnsweredInOrder)
{
    ServerLoop loop(Path());
    ASSERT_EQ(loop.Started(), TStart::Serving);
    struct stat st {};
    ASSERT_EQ(::stat(Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "the folder is made private";

    EXPECT_EQ(Send({"Command=Get", Sjis("ソード")}), SendResult::Delivered);
    EXPECT_EQ(RawSend(Path(), "Command=UpdateExists"), "1") << "a last line without CR LF";
    const std::string full(classMacroServer::MaxMacroBytes - 2, 'x');
    EXPECT_EQ(RawSend(Path(), full + "\r\n"), "1") << "exactly 64 KiB";
    const auto macros = loop.MacrosOnce(3);
    ASSERT_EQ(macros.size(), 3u);
    EXPECT_EQ(macros[0], (std::vector<std::string>{"Command=Get", Sjis("ソード")}));
    EXPECT_EQ(macros[1], (std::vector<std::string>{"Command=UpdateExists"}));
    EXPECT_EQ(macros[2], (std::vector<std::string>{full}));
}

TEST_F(MacroServerTest, RefusedPeersAndMacrosGetNoAnswer)
{
    // The server's time-out runs on a clock moved by hand: the silent peer below stays open
    // until the test moves it.
    Platform::ManualClock clock;
    Platform::Clock::Install(&clock);
    struct Restore {
        ~Restore() { Platform::Clock::Install(nullptr); }
    } restore;
    std::atomic<bool> trusted{true};
    ServerLoop loop(Path(), [&](uid_t uid) { return trusted.load() && uid == ::geteuid(); }, 400);
    ASSERT_EQ(loop.Started(), TStart::Serving);

    // Another user id: closed at once, before anything is read.
    trusted = false;
    EXPECT_EQ(Send({"Command=UpdateExists"}), SendResult::NotTaken);
    trusted = true;
    // Over 64 KiB: closed without "1".
    EXPECT_EQ(RawSend(Path(), std::string(classMacroServer::MaxMacroBytes + 1, 'x')), "");
    // A silent peer is dropped after the time-out; a macro meanwhile goes through.
    std::string silent;
    std::atomic<pid_t> slowTid{0};
    std::atomic<bool> slowDone{false};
    std::thread slow([&] {
        slowTid = TestSupport::CurrentTid();
        slowTid.notify_one();
        silent = RawSend(Path(), "Command=Get\r\nstone\r\n", false, 30000);
        slowDone = true;
    });
    // Once it waits for its answer it has connected and written.
    slowTid.wait(0);
    ASSERT_TRUE(TestSupport::WaitUntilInSyscall(slowTid.load(), TestSupport::PollCalls()));
    // The clock has not moved, so the silent one is still open: the macro is not held up by it.
    EXPECT_EQ(Send({"Command=Get", "sword"}), SendResult::Delivered);
    EXPECT_FALSE(slowDone.load()) << "the silent one was closed before its time-out";
    clock.Advance(400);
    slow.join();
    EXPECT_EQ(silent, "") << "closed without an answer";

    const auto macros = loop.MacrosOnce(1);
    ASSERT_EQ(macros.size(), 1u);
    EXPECT_EQ(macros[0], (std::vector<std::string>{"Command=Get", "sword"}));
}

TEST_F(MacroServerTest, AFullQueueTakesNoMore)
{
    ServerLoop loop(Path());
    loop.HoldQueue();
    for (std::size_t i = 0; i < classMacroServer::MaxQueued; ++i)
        ASSERT_EQ(Send({"Command=Get", std::to_string(i)}), SendResult::Delivered) << i;
    EXPECT_EQ(Send({"Command=Get", "one too many"}), SendResult::NotTaken);
}

// A flood of idle connections under a low descriptor limit: the listening socket is drained
// (no busy loop on a socket that stays readable), and a macro that came in among them is taken.
TEST_F(MacroServerTest, AConnectionFloodUnderALowDescriptorLimitNeitherSpinsNorTurnsAwayAMacro)
{
    classMacroServer server;
    ASSERT_EQ(server.Start(Path()), TStart::Serving);
    const Platform::LocalAddress address(Path());
    ASSERT_TRUE(address.Valid());
    auto connectOne = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        EXPECT_EQ(::connect(fd, address.Get(), address.Size()), 0);
        return fd;
    };
    std::vector<int> flood;
    for (int i = 0; i < 6; ++i)
        flood.push_back(connectOne());
    const int sender = connectOne();
    const std::string macro = "Command=UpdateExists\r\n";
    ASSERT_EQ(::send(sender, macro.data(), macro.size(), MSG_NOSIGNAL), static_cast<ssize_t>(macro.size()));
    ::shutdown(sender, SHUT_WR);
    for (int i = 0; i < 6; ++i)
        flood.push_back(connectOne());

    // Two descriptors left for the server.
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(probe);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    low.rlim_cur = static_cast<rlim_t>(probe + 2);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int wake = 0; wake < 3; ++wake)
        for (int fd : server.OnListenReadable())
            server.OnConnectionReadable(fd);
    pollfd listening{server.ListenFd(), POLLIN, 0};
    const int readable = ::poll(&listening, 1, 0);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);

    EXPECT_EQ(readable, 0) << "the listening socket is left readable: the window would spin";
    ASSERT_TRUE(server.HasMacro());
    EXPECT_EQ(server.TakeMacro(), std::vector<std::string>{"Command=UpdateExists"});
    char answer = 0;
    pollfd p{sender, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    EXPECT_EQ(::recv(sender, &answer, 1, 0), 1);
    EXPECT_EQ(answer, '1');
    EXPECT_LE(server.ConnectionFds().size(), classMacroServer::MaxPeers);
    ::close(sender);
    for (int fd : flood)
        ::close(fd);
    server.Stop();
}

TEST_F(MacroServerTest, AFolderThatIsNotOursAloneIsNotServed)
{
    const std::string other = dir_.Path() + "elsewhere";
    std::filesystem::create_directory(other);
    ::chmod(other.c_str(), 0700);
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"mode 0755", [&] { std::filesystem::create_directory(Folder()); ::chmod(Folder().c_str(), 0755); }},
        {"mode 0710", [&] { std::filesystem::create_directory(Folder()); ::chmod(Folder().c_str(), 0710); }},
        {"a link", [&] { std::filesystem::create_directory_symlink(other, Folder()); }},
        {"a file", [&] { dir_.Write("karvel", "x"); }},
        {"another owner",
         [&] {
             std::filesystem::create_directory(Folder());
             ::chmod(Folder().c_str(), 0700);
             if (::geteuid() == 0 && ::chown(Folder().c_str(), 4321, 4321) != 0)
                 ADD_FAILURE() << "chown";
         }},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(Folder());
        c.make();
        if (std::string(c.what) == "another owner" && ::geteuid() != 0)
            continue;  // only root can give a folder away
        classMacroServer server;
        EXPECT_EQ(server.Start(Path()), TStart::UnsafeFolder) << c.what;
        EXPECT_FALSE(server.Serving()) << c.what;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(other + "/Karvel.KarvelDdeServer")))
            << c.what;
    }
}

// The socket's folder moved away and a link put in its place while the client runs: the stop
// writes nothing through the link, and takes its own socket out of the folder it checked.
TEST_F(MacroServerTest, AFolderSwappedForALinkWhileServingIsNeverWrittenThrough)
{
    const std::string other = dir_.Path() + "elsewhere";
    std::filesystem::create_directory(other);
    ::chmod(other.c_str(), 0700);
    const std::string moved = dir_.Path() + "moved";
    auto server = std::make_unique<ServerLoop>(Path());
    ASSERT_EQ(server->Started(), TStart::Serving);
    std::filesystem::rename(Folder(), moved);
    std::filesystem::create_directory_symlink(other, Folder());

    server.reset();  // the client quits
    EXPECT_TRUE(std::filesystem::is_empty(other)) << "written through the link: "
                                                  << std::filesystem::directory_iterator(other)->path();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(moved + "/Karvel.KarvelDdeServer")))
        << "its own socket stays behind";
}

// A socket path longer than a local address holds (a long TMPDIR or runtime folder): the server
// binds and the sender connects at the socket's own file all the same, under the same rules.
TEST_F(MacroServerTest, ASocketPathLongerThanALocalAddressHoldsIsServedAllTheSame)
{
    const std::string folder = dir_.Path() + std::string(90, 'f') + "/" + std::string(90, 'g') + "/karvel";
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
    const std::string path = folder + "/Karvel.KarvelDdeServer.0123456789abcdef";
    ASSERT_GT(path.size(), sizeof(sockaddr_un::sun_path));
    Platform::Macro::SendOptions options;
    options.answerTimeoutMs = 3000;
    {
        ServerLoop loop(path);
        ASSERT_EQ(loop.Started(), TStart::Serving);
        EXPECT_TRUE(std::filesystem::is_socket(path)) << "bound at its own file";
        EXPECT_EQ(Platform::Macro::Send(path, {"Command=Get", "sword"}, options), SendResult::Delivered);
        EXPECT_EQ(loop.MacrosOnce(1), (std::vector<std::vector<std::string>>{{"Command=Get", "sword"}}));
        classMacroServer second;
        EXPECT_EQ(second.Start(path), TStart::OtherServes) << "the live server is found";
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path))) << "its own file is removed on stop";
    {
        ServerLoop refusing(path, [](uid_t) { return false; });
        ASSERT_EQ(refusing.Started(), TStart::Serving);
        EXPECT_EQ(Platform::Macro::Send(path, {"Command=Get"}, options), SendResult::NotTaken);
        EXPECT_TRUE(refusing.Macros().empty());
        ::chmod(folder.c_str(), 0755);
        EXPECT_EQ(Platform::Macro::Send(path, {"Command=Get"}, options), SendResult::UnsafeFolder);
    }
}

TEST_F(MacroServerTest, ALiveServerKeepsItsSocketAndADeadOneIsReplaced)
{
    {
        ServerLoop first(Path());
        ASSERT_EQ(first.Started(), TStart::Serving);
        classMacroServer second;
        EXPECT_EQ(second.Start(Path()), TStart::OtherServes);
        second.Stop();
        EXPECT_EQ(Send({"Command=UpdateExists"}), SendResult::Delivered) << "the first still serves";
        EXPECT_EQ(first.MacrosOnce(1).size(), 1u);
    }
    EXPECT_FALSE(std::filesystem::exists(Path())) << "its own file is removed on stop";

    // A dead socket file (its process is gone without removing it).
    ASSERT_TRUE(BindDeadSocket(Path()));
    ASSERT_TRUE(std::filesystem::exists(Path()));
    auto revived = std::make_unique<ServerLoop>(Path());
    EXPECT_EQ(revived->Started(), TStart::Serving);
    EXPECT_EQ(Send({"Command=UpdateExists"}), SendResult::Delivered);

    // A file that another server has put in place since is not removed by our stop.
    std::filesystem::rename(Path(), Path() + ".old");
    ASSERT_TRUE(BindDeadSocket(Path()));
    revived.reset();
    EXPECT_TRUE(std::filesystem::exists(Path()));
}

TEST_F(MacroServerTest, OfTwoServersStartedAtOnceOneServes)
{
    for (int round = 0; round < 5; ++round) {
        classMacroServer a, b;
        TStart ra{}, rb{};
        std::thread ta([&] { ra = a.Start(Path()); });
        std::thread tb([&] { rb = b.Start(Path()); });
        ta.join();
        tb.join();
        EXPECT_EQ((ra == TStart::Serving) + (rb == TStart::Serving), 1) << round;
        EXPECT_EQ((ra == TStart::OtherServes) + (rb == TStart::OtherServes), 1) << round;
    }
}

// ---- the verbs ---------------------------------------------------------------------------

class RecordingWindow : public classMacroWindow {
public:
    void RestoreApplication() override { calls.push_back("restore"); }
    void AddNewCharacter(const std::vector<std::string>& values) override
    {
        calls.push_back("add " + Macros::Value(values, "DisplayName"));
    }
    void SetUpdateAvailable(bool available) override { calls.push_back(available ? "update on" : "update off"); }
    void InitializeGraCache() override { calls.push_back("caches"); }
    void ClearMainStatusText() override { calls.push_back("status"); }
    int SendToActive(const std::string& text) override
    {
        calls.push_back("send " + text);
        return 0;
    }
    void ReloadConfig() override { calls.push_back("reload"); }
    std::vector<std::string> calls;
};

TEST(MacroVerbs, EachVerbDoesItsStepsAndNothingElse)
{
    using V = std::vector<std::string>;
    const struct {
        V macro;
        V calls;
    } cases[] = {
        {{"Command=Get", "sword", "shield"}, {"send get sword\n", "send get shield\n"}},
        {{"command=Get", "sword"}, {"send get sword\n"}},  // the name ignores case
        {{"COMMAND=Get"}, {}},                             // no item: nothing to send
        {{"Command=Get", "a\nexit", "b\tc", "sword"}, {"send get sword\n"}},  // no second command
        {{"Command=Get", "bad\x81", "\xFF\xFE", "\x82\xA0ok"}, {"send get \x82\xA0ok\n"}},  // no broken text
        {{"Command=get", "sword"}, {}},                    // the verb does not
        {{"Command=UpdateExists"}, {"update on", "status"}},
        {{"Command=UpdateNotExists"}, {"update off", "status"}},
        {{"Command=UpdateComplete"}, {"caches", "update off", "status"}},
        {{"Command=UpdateCancel"}, {"caches", "update on", "status"}},
        {{"Command=ConfigChanged"}, {"reload"}},
        {{"Name=x", "Command=NewCharacter", "DisplayName=Newbie"}, {"restore", "add Newbie"}},
        {{"Command=NewCharacter", "DisplayName= \t Newbie  "}, {"restore", "add Newbie"}},  // trimmed
        {{"Command=NewCharacter", "DisplayName= "}, {"restore", "add "}},  // refused when registered
        {{"Command=Unknown"}, {}},
        {{"Get", "sword"}, {}},  // no Command line
        {{}, {}},
    };
    for (const auto& c : cases) {
        RecordingWindow window;
        Macros::Execute(c.macro, window);
        EXPECT_EQ(window.calls, c.calls) << (c.macro.empty() ? "(empty)" : c.macro[0]);
    }
}

TEST(MacroVerbs, DisplayNamesThatCannotBeAFolderAreRefused)
{
    const struct {
        std::string name;
        bool usable;
    } cases[] = {
        {"Newbie", true},
        {Sjis("ソ表能"), true},  // "\" as the second byte of a character
        {"a.b", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../x", false},
        {"a/b", false},
        {"a\\b", false},
        {"tab\there", false},
        {"bell\x07", false},
        {"del\x7f", false},
        {"\x81", false},  // a lead byte without its second byte
        {" ", false},
        {" Newbie", false},
        {"Newbie ", false},
        {Sjis("　Newbie"), false},
        {Sjis("Newbie　"), false},
        {"Newbie.", false},
        {Sjis("ソ"), true},  // a trail byte that is no blank
        {std::string(249, 'a'), true},   // "<name>.chara" of 255 bytes
        {std::string(250, 'a'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsUsableDisplayName(c.name), c.usable) << c.name;
}

TEST(MacroVerbs, RegistrationReusesAKnownNameAndRespectsTheCapacity)
{
    TestSupport::TempDir root;  // a program folder without characters
    setenv("KARVEL_ROOT", root.Path().c_str(), 1);
    classListCharacters list(2, "");
    unsetenv("KARVEL_ROOT");
    ASSERT_EQ(list.count, 0);
    using R = Macros::TRegistration::TResult;
    EXPECT_EQ(Macros::Register(list, "../x").result, R::BadName);
    EXPECT_EQ(list.count, 0);
    const auto first = Macros::Register(list, "one");
    EXPECT_EQ(first.result, R::Added);
    EXPECT_EQ(first.index, 0);
    const auto again = Macros::Register(list, "one");
    EXPECT_EQ(again.result, R::Known);
    EXPECT_EQ(again.index, 0);
    EXPECT_EQ(list.count, 1) << "not added twice";
    EXPECT_EQ(Macros::Register(list, "two").index, 1);
    EXPECT_EQ(Macros::Register(list, "three").result, R::Full);
    EXPECT_EQ(Macros::Register(list, "two").result, R::Known) << "a full list still knows its names";
    EXPECT_EQ(list.count, 2);
}

TEST(MacroVerbs, ServerSwitchesFollowTheSettings)
{
    classConfigEx config;
    config.Map->MapUpdateTime = 3;
    config.Status->StatusUpdateTime = 7;
    config.Map->ExMapSize57 = true;
    config.Map->ExMapStyleTurn = false;
    config.Map->DispMagicClientSide = true;
    EXPECT_EQ(Macros::ServerSwitchTexts(config),
              (std::vector<std::string>{"#map-iv 3\n", "#status-iv 7\n", "#ex-map size=57\n\n",
                                        "#ex-map style=solid\n\n", "#ex-switch ex-disp-magic=true\n\n"}));
    config.Map->ExMapSize57 = false;
    config.Map->ExMapStyleTurn = true;
    config.Map->DispMagicClientSide = false;
    EXPECT_EQ(Macros::ServerSwitchTexts(config),
              (std::vector<std::string>{"#map-iv 3\n", "#status-iv 7\n", "#ex-map style=turn\n\n",
                                        "#ex-switch ex-disp-magic=false\n\n"}));
}

} // namespace
