/*
 * Tests of Platform::ClientSocket against plain POSIX loopback sockets: connecting by address and
 * by name, exchanging bytes, the end of the stream, time-outs, connect failures sorted by
 * ESocketError::Reason, and Close called from another thread. Fd owns each raw descriptor,
 * Listener supplies a port and accepts the peer, and ReceiveSome and ReadAll read one chunk from
 * either side. FillQueue builds a connect that stays pending, so the close test can block inside
 * Connect.
 */
#include "platform/Socket.h"
#include "tests/support/ThreadState.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Platform;
using Reason = ESocketError::Reason;
using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Whole milliseconds on the steady clock since start.
long long MsSince(SteadyClock::time_point start)
{
    return std::chrono::duration_cast<Ms>(SteadyClock::now() - start).count();
}

// A descriptor closed with its owner.
struct Fd {
    // -1 means no descriptor. A move leaves the source at -1, and move assignment swaps, so the
    // descriptor being replaced is closed when the temporary dies; peer = Fd() closes the server
    // side this way.
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Fd& operator=(Fd&& other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// A plain listening socket on 127.0.0.1 with a port of the system's choice.
class Listener {
public:
    // sin_port stays 0 from the zeroing, so bind takes a free port and getsockname reads it back.
    // The close test passes backlog 0 so that its queue fills after a few connects.
    explicit Listener(int backlog = 8)
    {
        sock_ = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(sock_.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(sock_.fd, backlog) != 0)
            throw std::runtime_error("cannot listen");
        socklen_t len = sizeof a;
        ::getsockname(sock_.fd, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    int Port() const { return port_; }
    // Waits up to 2 s so that a missing connect throws instead of hanging the test.
    Fd Accept()
    {
        pollfd p{sock_.fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) != 1)
            throw std::runtime_error("nobody connected");
        return Fd(::accept(sock_.fd, nullptr, nullptr));
    }

private:
    Fd sock_;
    int port_ = 0;
};

// Returns "<nothing>" if nothing arrives within 2 s, and an empty string on end of stream or a
// recv error; a single recv of at most 256 bytes, so longer data comes back cut.
std::string ReceiveSome(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1)
        return "<nothing>";
    char buffer[256];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// One Read of at most 256 bytes; an empty result means end of stream, or a time-out as in
// ReadAndWriteKeepTheirTimeOuts.
std::string ReadAll(ClientSocket& socket)
{
    char buffer[256];
    const std::size_t n = socket.Read(buffer, sizeof buffer);
    return std::string(buffer, n);
}

// Some address whose connect stays pending: a listener whose queue is full drops the SYNs of
// further clients. Answers false where the system still completes the connect.
bool FillQueue(const Listener& listener, std::vector<Fd>& fillers)
{
    // Up to 16 nonblocking connects; each one that becomes writable within 100 ms counts as
    // completed. Every descriptor stays open in fillers, so the queue stays full while the test
    // runs.
    for (int i = 0; i < 16; ++i) {
        Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(listener.Port()));
        ::connect(fd.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        pollfd p{fd.fd, POLLOUT, 0};
        const bool connected = ::poll(&p, 1, 100) == 1;
        fillers.push_back(std::move(fd));
        if (!connected)
            return true;
    }
    // All 16 connects completed, so no pending connect can be made here.
    return false;
}

} // namespace

TEST(ClientSocket, ExchangesBytesAndSeesTheEndOfTheStream)
{
    Listener listener;
    ClientSocket socket;
    socket.Connect("127.0.0.1", listener.Port(), 2000);
    ASSERT_TRUE(socket.Active());
    Fd peer = listener.Accept();

    EXPECT_EQ(socket.Write("#open abc\n", 10), 10u);
    // A zero-length write returns 0.
    EXPECT_EQ(socket.Write("", 0), 0u);
    EXPECT_EQ(ReceiveSome(peer.fd), "#open abc\n");

    // Nothing has been sent yet, so a zero wait answers false at once.
    EXPECT_FALSE(socket.WaitForData(0));
    // CR LF and non-ASCII bytes must arrive unchanged.
    const std::string sent = "one\r\ntwo\n\x82\xA0";
    ASSERT_EQ(::send(peer.fd, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
    ASSERT_TRUE(socket.WaitForData(2000));
    EXPECT_EQ(ReadAll(socket), sent);
    EXPECT_FALSE(socket.PeerClosed());

    peer = Fd();  // the server ends the connection
    // End of stream counts as readable: the wait succeeds, Read returns no bytes, and PeerClosed
    // becomes true.
    ASSERT_TRUE(socket.WaitForData(2000));
    EXPECT_EQ(ReadAll(socket), "");
    EXPECT_TRUE(socket.PeerClosed());
    EXPECT_TRUE(socket.Active()) << "only Close makes the socket inactive";

    EXPECT_TRUE(socket.Close());
    EXPECT_FALSE(socket.Active());
    // A second Close answers false.
    EXPECT_FALSE(socket.Close());
    EXPECT_FALSE(socket.WaitForData(10));
    char byte;
    // After Close, both Read and Write throw NotConnected.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { socket.Read(&byte, 1); }, [&] { socket.Write("x", 1); }}) {
        try {
            call();
            ADD_FAILURE() << "a call on a closed socket succeeded";
        }
        catch (const ESocketError& e) {
            EXPECT_EQ(e.Why(), Reason::NotConnected);
        }
    }

    // The same object connects again, this time through a host name.
    Listener second;
    // A new Connect makes the same object active again and clears PeerClosed.
    socket.Connect("localhost", second.Port(), 2000);
    EXPECT_TRUE(socket.Active());
    EXPECT_FALSE(socket.PeerClosed());
    Fd peer2 = second.Accept();
    EXPECT_EQ(socket.Write("x\n", 2), 2u);
    EXPECT_EQ(ReceiveSome(peer2.fd), "x\n");
}

TEST(ClientSocket, FailedConnectsFailCleanlyAndLeaveTheSocketReusable)
{
    // The port of a listener that is already destroyed, so nothing is listening there.
    int closedPort;
    {
        Listener gone;
        closedPort = gone.Port();
    }
    struct Case {
        const char* name;
        std::string host;
        int port;
        std::set<Reason> reasons;
    };
    // Each case lists every reason it accepts, because the outcome for an unroutable address or an
    // unknown name depends on the network.
    const std::vector<Case> cases = {
        {"refused", "127.0.0.1", closedPort, {Reason::Refused}},
        // TEST-NET-1: no route, no answer within the time-out, or a refusal by a firewall.
        {"unreachable address", "192.0.2.1", 9,
         {Reason::Unreachable, Reason::TimedOut, Reason::Refused}},
        {"unknown name", "no-such-host.invalid", 9, {Reason::BadAddress, Reason::TimedOut}},
        {"empty host", "", 20017, {Reason::BadAddress}},
        {"port 0", "127.0.0.1", 0, {Reason::BadAddress}},
        {"port above 65535", "127.0.0.1", 65536, {Reason::BadAddress}},
    };
    Listener live;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientSocket socket;
        const auto start = SteadyClock::now();
        try {
            socket.Connect(c.host, c.port, 300);
            ADD_FAILURE() << "connected";
        }
        catch (const ESocketError& e) {
            EXPECT_TRUE(c.reasons.count(e.Why())) << e.what();
            EXPECT_NE(e.Message(), "");
        }
        // The connect time-out is 300 ms; 2000 ms leaves room for a slow machine but catches a
        // wait for the system's own time-out.
        EXPECT_LT(MsSince(start), 2000) << "the 300 ms time-out was not kept";
        EXPECT_FALSE(socket.Active());
        // After any failure the same object must connect again; the accepted peer is closed at the
        // end of each pass.
        socket.Connect("127.0.0.1", live.Port(), 2000);
        EXPECT_TRUE(socket.Active());
        Fd accepted = live.Accept();
    }
}

TEST(ClientSocket, ReadAndWriteKeepTheirTimeOuts)
{
    Listener listener;
    ClientSocket socket;
    socket.Connect("127.0.0.1", listener.Port(), 2000);
    Fd peer = listener.Accept();
    // Read and write time-outs of 60 ms each; the 55 and 35 ms bounds below allow for clock
    // granularity.
    socket.SetTimeouts(60, 60);
    EXPECT_EQ(socket.ReadTimeoutMs(), 60);

    auto start = SteadyClock::now();
    EXPECT_EQ(ReadAll(socket), "");
    EXPECT_GE(MsSince(start), 55);
    EXPECT_FALSE(socket.PeerClosed()) << "a time-out is not the end of the stream";

    start = SteadyClock::now();
    EXPECT_FALSE(socket.WaitForData(40));
    EXPECT_GE(MsSince(start), 35);

    // The peer reads nothing: the write gives up after its time-out with a part taken.
    const std::string big(32 << 20, 'x');
    start = SteadyClock::now();
    const std::size_t taken = socket.Write(big.data(), big.size());
    EXPECT_GT(taken, 0u);
    EXPECT_LT(taken, big.size());
    EXPECT_LT(MsSince(start), 2000);
    EXPECT_TRUE(socket.Active());
}

TEST(ClientSocket, WriteToAResetPeerThrowsWithoutSigpipe)
{
    Listener listener;
    ClientSocket socket;
    socket.Connect("127.0.0.1", listener.Port(), 2000);
    {
        Fd peer = listener.Accept();
        // A linger time of zero makes close send a reset instead of a normal end.
        const linger hard{1, 0};
        ::setsockopt(peer.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    std::optional<Reason> failure;
    // The first writes can still succeed before the reset arrives, so this tries up to 100 times,
    // 5 ms apart. Only a thrown error is counted as failure; a SIGPIPE would kill the test
    // process.
    for (int i = 0; i < 100 && !failure; ++i) {
        try {
            socket.Write("line\n", 5);
            std::this_thread::sleep_for(Ms(5));
        }
        catch (const ESocketError& e) {
            failure = e.Why();
        }
    }
    EXPECT_EQ(failure, Reason::Failed);
}

TEST(ClientSocket, CloseFromAnotherThreadEndsABlockedCallAtOnce)
{
    struct Case {
        const char* name;
        bool connectFirst;
        // Runs the blocking call; answers how it ended.
        std::function<std::string(ClientSocket&, int blackholePort)> call;
        std::string expected;
    };
    // Turns how a call ended into a word: "returned", "closed" for Reason::Closed, or the error
    // text.
    const auto closedReason = [](const std::function<void()>& f) -> std::string {
        try {
            f();
            return "returned";
        }
        catch (const ESocketError& e) {
            return e.Why() == Reason::Closed ? "closed" : std::string("error: ") + e.what();
        }
    };
    const std::string big(32 << 20, 'x');
    const std::vector<Case> cases = {
        {"wait", true, [](ClientSocket& s, int) { return s.WaitForData(60000) ? "data" : "no data"; },
         "no data"},
        {"read", true,
         [&](ClientSocket& s, int) {
             return closedReason([&] {
                 char b[16];
                 s.Read(b, sizeof b);
             });
         },
         "closed"},
        {"write", true,
         [&](ClientSocket& s, int) {
             return closedReason([&] { s.Write(big.data(), big.size()); });
         },
         "closed"},
        {"connect", false,
         [&](ClientSocket& s, int port) {
             // The listener's queue is already full, so this connect stays pending until Close
             // ends it.
             return closedReason([&] { s.Connect("127.0.0.1", port, 60000); });
         },
         "closed"},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener listener(0);
        std::vector<Fd> fillers;
        ClientSocket socket;
        // Far longer than the close may take to end the call, so that a call ended only by its
        // own time-out shows.
        socket.SetTimeouts(60000, 60000);
        Fd peer;
        if (c.connectFirst) {
            socket.Connect("127.0.0.1", listener.Port(), 2000);
            peer = listener.Accept();
        }
        else if (!FillQueue(listener, fillers)) {
            ADD_FAILURE() << "no pending connect can be made here";
            continue;
        }

        std::atomic<bool> done{false};
        // The blocked thread publishes its id and notifies; tid.wait(0) returns once the id is no
        // longer 0.
        std::atomic<pid_t> tid{0};
        std::string outcome;
        SteadyClock::time_point ended;
        std::thread blocked([&] {
            tid = TestSupport::CurrentTid();
            tid.notify_one();
            outcome = c.call(socket, listener.Port());
            ended = SteadyClock::now();
            done = true;
        });
        tid.wait(0);
        // Closed only once the call is blocked inside the socket.
        EXPECT_TRUE(TestSupport::WaitUntilInSyscall(tid.load(), TestSupport::PollCalls())) << "the call never blocked";
        EXPECT_FALSE(done.load()) << "the call did not block";
        const auto closed = SteadyClock::now();
        socket.Close();
        blocked.join();
        EXPECT_EQ(outcome, c.expected);
        // Ended by the close, not by its own time-out of a minute.
        EXPECT_LT(std::chrono::duration_cast<Ms>(ended - closed).count(), 20000);
        EXPECT_FALSE(socket.Active());
    }
}
