/*
 * Tests the demo world server over a real socket: a client opens with "#open <id>", sends a switch
 * block ended by an empty line, and gets echoes of the switches the scenario accepts, then its
 * name, land, area and the welcome lines. The server records every line each client sent and keeps
 * a state per client id. After the log-in, text lines come back as speech, scripted replies and
 * test handlers answer commands, and the test can push whole lines or raw bytes and end a
 * connection. An id the scenario does not know gets a refusal and the end of the stream.
 */
#include "tools/demoworld/Server.h"

#include "platform/Socket.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace DemoWorld;
using TestSupport::Sjis;

namespace {

constexpr Ms Patience{3000};

// The log-in switch block as a client with every option off sends it.
const std::vector<std::string> SwitchBlock = {
    "#version-cli 05107100", "#map-iv 2", "#status-iv 2", "#ex-switch eagleeye=form", "#ex-map size=57",
    "#ex-map style=solid", "#ex-switch ex-move-recv=true", "#ex-switch ex-list-mode-end=true",
    "#ex-switch ex-disp-magic=false", "",
};

// Each line gets its own LF, so the empty line turns into a bare "\n".
std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// A client end on our own socket layer that cuts what it receives at LF.
class Client {
public:
    explicit Client(int port) { socket.Connect("127.0.0.1", port, 2000); }

    void Write(const std::string& text) { ASSERT_EQ(socket.Write(text.data(), text.size()), text.size()); }

    // The next `count` lines (a CR before the LF dropped); fewer when they do not come in time.
    std::vector<std::string> ReadLines(std::size_t count)
    {
        std::vector<std::string> lines;
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        for (;;) {
            std::size_t lf;
            // Lines are taken from raw by an offset instead of being erased, so raw keeps every
            // byte for tests that compare it whole.
            while (lines.size() < count && (lf = raw.find('\n', consumed)) != std::string::npos) {
                std::string line = raw.substr(consumed, lf - consumed);
                // Only a CR right before the LF goes: " line\0x\r\n" after "half" gives the 11
                // bytes "half line\0x", with the NUL kept.
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                lines.push_back(line);
                consumed = lf + 1;
            }
            // A count of lines that is never reached ends at the deadline, or sooner when Receive
            // sees the stream's end.
            if (lines.size() == count || std::chrono::steady_clock::now() >= deadline || !Receive())
                return lines;
        }
    }

    // True when the server ends the stream in time.
    bool ReadToEnd()
    {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        // Every byte up to the close is appended to raw, so ReadLines can still cut lines from it
        // afterwards.
        while (!socket.PeerClosed() && std::chrono::steady_clock::now() < deadline)
            Receive();
        return socket.PeerClosed();
    }

    Platform::ClientSocket socket;
    std::string raw;  // every byte received

private:
    bool Receive()
    {
        // No data within 100 ms is not the end of the stream; the caller's deadline bounds the
        // waiting.
        if (!socket.WaitForData(100))
            return true;
        char buffer[4096];
        const std::size_t n = socket.Read(buffer, sizeof buffer);
        raw.append(buffer, n);
        // False only for a read of zero bytes from a peer that closed.
        return n > 0 || !socket.PeerClosed();
    }
    // The offset in raw of the first byte not yet handed out in a line.
    std::size_t consumed = 0;
};

// After the echoes the log-in answers with the character's name, land and area, then every welcome
// line of the scenario.
std::vector<std::string> LogInAnswers(const Character& c, const Scenario& s)
{
    std::vector<std::string> lines = {"#name " + c.name, "#ex-notice land=" + c.land, "#ex-notice area=" + c.area};
    lines.insert(lines.end(), s.welcome.begin(), s.welcome.end());
    return lines;
}

} // namespace

TEST(DemoWorld, LogsAClientInAndTakesScriptedLinesAndClose)
{
    const Scenario scenario = Scenario::Default();
    ASSERT_NE(scenario.welcome.at(0).find("/*"), std::string::npos) << "the greeting carries markup";
    Server server;
    server.Start(0);
    ASSERT_GT(server.Port(), 0);
    Client client(server.Port());
    const std::optional<int> id = server.WaitForClient(Patience);
    ASSERT_TRUE(id);

    client.Write("#open demo-id\n" + Joined(SwitchBlock));
    // Skips the version and the two interval lines, which get no echo, and the empty line, leaving
    // the six "#ex-" lines.
    std::vector<std::string> expected(SwitchBlock.begin() + 3, SwitchBlock.end() - 1);  // the echoes
    for (const std::string& line : LogInAnswers(scenario.guest, scenario))
        expected.push_back(line);
    EXPECT_EQ(client.ReadLines(expected.size()), expected);

    std::vector<std::string> sent = {"#open demo-id"};
    sent.insert(sent.end(), SwitchBlock.begin(), SwitchBlock.end());
    // The server records every line exactly as sent, the empty one included: eleven lines.
    EXPECT_EQ(server.LinesOf(*id), sent);
    const SessionState state = server.State(*id).value();
    EXPECT_EQ(state.stage, Stage::InWorld);
    EXPECT_EQ(state.loginId, "demo-id");
    EXPECT_EQ(state.clientVersion, "05107100");
    EXPECT_EQ(state.mapInterval, 2);
    EXPECT_EQ(state.statusInterval, 2);
    EXPECT_EQ(state.switches.size(), 6u);

    // A text line is spoken; a control line nobody handles gets no answer.
    client.Write("#code-sjis\n" + Sjis("こんにちは\n"));
    EXPECT_EQ(client.ReadLines(1), std::vector<std::string>{scenario.guest.name + Sjis(" > こんにちは")});
    EXPECT_TRUE(server.WaitForLine("#code-sjis", Patience));

    // Lines pushed by the test, then the server ends the connection after them.
    EXPECT_TRUE(server.Send(*id, Sjis("#ex-notice area=森")));
    // Explicit lengths keep the NUL in the raw pieces; the two sends arrive as one line on the
    // client.
    EXPECT_TRUE(server.SendRaw(*id, std::string("half", 4)));
    EXPECT_TRUE(server.SendRaw(*id, std::string(" line\0x\r\n", 9)));
    EXPECT_TRUE(server.Close(*id));
    // Once the connection is closed, Send answers false.
    EXPECT_FALSE(server.Send(*id, "too late"));
    EXPECT_TRUE(client.ReadToEnd());
    // Three lines are asked for but only two came before the end.
    EXPECT_EQ(client.ReadLines(3), (std::vector<std::string>{Sjis("#ex-notice area=森"),
                                                             std::string("half line\0x", 11)}));
    client.socket.Close();
    EXPECT_TRUE(server.WaitForDisconnect(*id, Patience));
    // The state outlives the connection and only marks it as no longer connected.
    EXPECT_FALSE(server.State(*id)->connected);
}

TEST(DemoWorld, EchoesTheSwitchesItAccepts)
{
    struct Case {
        std::string line;
        bool echoed;
    };
    // Only the exact text of a value the server accepts is echoed; a trailing space, an unknown
    // value or an unknown switch gets no echo.
    const std::vector<Case> cases = {
        {"#ex-map size=57", false},  // refused by the scenario
        {"#ex-map size=40", true},
        {"#ex-map style=turn", true},
        {"#ex-switch ex-disp-magic=true", true},
        {"#ex-switch ex-list-mode-end=false", true},
        {"#ex-switch eagleeye=form ", false},  // not the exact text
        {"#ex-map size=99", false},
        {"#ex-switch unknown=true", false},
    };
    Scenario scenario = Scenario::Default();
    // This value is accepted by default; the scenario refuses it here.
    scenario.refusedSwitches.insert("#ex-map size=57");
    Server server(scenario);
    server.Start(0);
    Client client(server.Port());

    std::string block = "#open x\n";
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        block += c.line + "\n";
        if (c.echoed)
            expected.push_back(c.line);
    }
    // The extra LF is the empty line that ends the block, so the "#name" line follows straight
    // after the echoes.
    client.Write(block + "\n");
    const std::vector<std::string> got = client.ReadLines(expected.size() + 1);
    ASSERT_EQ(got.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end() - 1), expected);
    EXPECT_EQ(got.back(), "#name " + scenario.guest.name) << "the switch block ended the log-in";
    // The first client of a server has id 1, which the refused stranger below also relies on.
    EXPECT_EQ(server.State(1)->switches, expected);
}

TEST(DemoWorld, RefusesUnknownIdsAndAnswersScriptedCommands)
{
    // "line-end crlf" makes every answer end in CR LF; two replies to the same command are both
    // sent, in order.
    const Scenario scenario = Scenario::Parse("line-end crlf\n"
                                              "character id-1|アリス|北の国|港\n"
                                              "reply look|DM > 何もない。\n"
                                              "reply look|DM > 本当に何もない。\n");
    Server server(scenario);
    // substr(3) drops "go ", so "go n" answers with "n".
    server.On("go", [](Session& s, const std::string& line) {
        s.Send("DM > " + line.substr(3) + Sjis(" へ進んだ。"));
    });
    server.Start(0);

    Client stranger(server.Port());
    stranger.Write("#open wrong\n");
    // An unknown id gets the refusal and the end of the stream, and its client never leaves the
    // first stage.
    EXPECT_TRUE(stranger.ReadToEnd());
    EXPECT_EQ(stranger.raw, Sjis("DM > そのIDは登録されていません。\r\n"));
    EXPECT_EQ(server.State(1)->stage, Stage::AwaitingOpen);

    Client alice(server.Port());
    // An empty switch block: the blank line right after "#open" finishes the log-in.
    alice.Write("#open id-1\n\n");
    EXPECT_EQ(alice.ReadLines(3 + scenario.welcome.size()), LogInAnswers(scenario.characters[0], scenario));
    alice.Write("look\ngo n\n");
    EXPECT_EQ(alice.ReadLines(3), (std::vector<std::string>{Sjis("DM > 何もない。"), Sjis("DM > 本当に何もない。"),
                                                           Sjis("DM > n へ進んだ。")}));
    EXPECT_EQ(alice.raw.substr(alice.raw.size() - 2), "\r\n");

    const std::optional<std::size_t> look = server.WaitForLine("look", Patience);
    ASSERT_TRUE(look);
    // With a start index, the search only looks at lines after the found "look" and answers the
    // index it finds.
    EXPECT_TRUE(server.WaitForLine("go n", Patience, *look + 1));
    // A 20 ms wait finds no second "look" after the first.
    EXPECT_FALSE(server.WaitForLine("look", Ms(20), *look + 1));
    EXPECT_EQ(server.Lines().at(*look).client, 2);
    EXPECT_EQ(server.LinesOf(1), std::vector<std::string>{"#open wrong"});

    // The built-in answer comes back when the test's handler is taken away.
    server.On("go", nullptr);
    alice.Write("go s\n");
    EXPECT_EQ(alice.ReadLines(1), std::vector<std::string>{Sjis("アリス > go s")});
    // Stopping the server ends the streams of the clients still connected.
    server.Stop();
    EXPECT_TRUE(alice.ReadToEnd());
}
