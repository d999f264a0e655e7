// The world far away: the proxy between a client and the demo world server delivers each
// side's bytes late and in order, and, held, lets the world's lines through one by one.
#include "tools/demoworld/DelayProxy.h"

#include "platform/Socket.h"
#include "tools/demoworld/Server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace DemoWorld;

namespace {

// The bound on every wait below; it is far above the 150 ms the proxy delays by, so only a stuck
// proxy runs it out.
constexpr Ms Patience{5000};

// A client end that cuts what it receives at LF.
class Client {
public:
    explicit Client(int port) { socket.Connect("127.0.0.1", port, 2000); }

    void Write(const std::string& text) { ASSERT_EQ(socket.Write(text.data(), text.size()), text.size()); }

    // The next line; nothing when none comes in time or the stream ends first.
    std::optional<std::string> Line(Ms patience = Patience)
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            // Lines already buffered come out before any read, so one read that brought several
            // lines feeds several calls.
            if (const std::size_t lf = raw.find('\n'); lf != std::string::npos) {
                std::string line = raw.substr(0, lf);
                raw.erase(0, lf + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now());
            // A deadline already passed, or no data within what is left of it, ends the wait with
            // nothing.
            if (left.count() <= 0 || !socket.WaitForData(static_cast<int>(left.count())))
                return std::nullopt;
            char buffer[4096];
            const std::size_t n = socket.Read(buffer, sizeof buffer);
            // A read of zero bytes is taken as the end of the stream; a tail without LF stays in
            // raw, where the held test looks for it.
            if (n == 0)
                return std::nullopt;
            raw.append(buffer, n);
        }
    }

    bool Ended(Ms patience = Patience)
    {
        char buffer[64];
        // True only when something arrives in time, the read brings zero bytes, and the socket
        // reports that the peer closed.
        return socket.WaitForData(static_cast<int>(patience.count())) && socket.Read(buffer, sizeof buffer) == 0 &&
               socket.PeerClosed();
    }

    Platform::ClientSocket socket;
    std::string raw;
};

TEST(DelayProxy, EachSideArrivesLateInOrderAndSoDoesTheEnd)
{
    Server world;
    world.Start(0);
    // As the checks below read it, lines to the world arrive at least 100 ms late and lines to the
    // client at least 150 ms late.
    DelayProxy proxy(world.Port(), Ms{150}, Ms{100});
    proxy.Start(0);
    Client client(proxy.Port());
    const std::optional<int> id = world.WaitForClient(Patience);
    ASSERT_TRUE(id);

    const auto start = std::chrono::steady_clock::now();
    client.Write("one\ntwo\n");
    ASSERT_TRUE(world.WaitForLine("two", Patience));
    // Both lines went in one write; "two" arriving is the signal, and LinesOf shows that "one"
    // came first.
    EXPECT_GE(std::chrono::steady_clock::now() - start, Ms{100});
    EXPECT_EQ(world.LinesOf(*id), (std::vector<std::string>{"one", "two"}));

    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(world.SendRaw(*id, "thr"));
    // One line split over two sends comes out joined and in order; the CR stays because Line cuts
    // only at LF.
    ASSERT_TRUE(world.SendRaw(*id, "ee\r\nfour\n"));
    EXPECT_EQ(client.Line(), "three\r");
    EXPECT_GE(std::chrono::steady_clock::now() - sent, Ms{150});
    EXPECT_EQ(client.Line(), "four");
    ASSERT_TRUE(world.Close(*id));
    EXPECT_TRUE(client.Ended()) << "the world's end reaches the client";
}

TEST(DelayProxy, HeldLinesWaitWholeUntilReleased)
{
    Server world;
    world.Start(0);
    // A single delay of zero: here only holding keeps lines back.
    DelayProxy proxy(world.Port(), Ms{0});
    proxy.Start(0);
    proxy.Hold(true);
    Client client(proxy.Port());
    const std::optional<int> id = world.WaitForClient(Patience);
    ASSERT_TRUE(id);

    // The "#" at the end of the first send and the "." of the second join into the held line "#.",
    // so held lines are cut at LF across sends.
    ASSERT_TRUE(world.SendRaw(*id, "#m-edit\n#"));
    ASSERT_TRUE(world.SendRaw(*id, ".\nDM > done\nunfinished"));
    // Three lines are held; "unfinished" has no LF, so it is not one of them yet.
    ASSERT_TRUE(proxy.WaitForHeld([](const auto& held) { return held.size() == 3; }, Patience));
    EXPECT_EQ(proxy.Held(), (std::vector<std::string>{"#m-edit", "#.", "DM > done"}));
    EXPECT_FALSE(client.Line(Ms{100})) << "nothing goes while held";

    // Release answers how many lines it let through.
    EXPECT_EQ(proxy.Release(1), 1u);
    EXPECT_EQ(client.Line(), "#m-edit");
    EXPECT_EQ(proxy.Held(), (std::vector<std::string>{"#.", "DM > done"}));
    EXPECT_FALSE(client.Line(Ms{100}));

    // The world ends the stream: the end waits behind the lines, the unfinished one too.
    ASSERT_TRUE(world.Close(*id));
    ASSERT_TRUE(proxy.WaitForHeld([](const auto& held) { return held.size() == 3; }, Patience));
    // Asked for five with three held, it lets through three, and the world's end follows them.
    EXPECT_EQ(proxy.Release(5), 3u);
    EXPECT_EQ(client.Line(), "#.");
    EXPECT_EQ(client.Line(), "DM > done");
    // "unfinished" never gets an LF, so the end of the stream makes Line answer nothing and the
    // bytes stay in raw.
    EXPECT_FALSE(client.Line());
    EXPECT_EQ(client.raw, "unfinished");
    EXPECT_TRUE(client.socket.PeerClosed());
}

} // namespace
