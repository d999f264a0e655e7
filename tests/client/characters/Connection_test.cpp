/*
 * Tests four pieces of the character connection code: the line framer that cuts raw reads into
 * lines, the log-in switch block built from settings and flags, the connection itself against a
 * demo world server or a loopback peer, and a connection count shared across processes. Framing
 * cases feed their reads in order to one framer and check the lines of each read, the carry left
 * at the end and the number of forced cuts. Each connection test starts the server in SetUp and
 * attaches a recording log and trace before any open. OpenToServer bumps `clients` on each call so
 * it can wait for the server's next client.
 */
#include "client/characters/Connection.h"

#include "client/characters/CommonData.h"
#include "client/characters/SharedMemory.h"
#include "client/config/ConfigEx.h"
#include "platform/Clock.h"
#include "platform/Fs.h"
#include "tests/client/characters/LoopbackPeer.h"
#include "tests/support/TestSupport.h"
#include "tools/demoworld/Server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace Qor;
using TestSupport::Sjis;

namespace {

using Lines = std::vector<std::string>;
// Lines longer than this are cut here and counted as forced; the cases below build their long
// inputs from it.
constexpr std::size_t Cap = classLineFramer::MaxCarry;

// ---- framing --------------------------------------------------------------------------------

struct FramingCase {
    const char* name;
    // Must have as many entries as `delivered`; the test asserts this before feeding.
    std::vector<std::string> reads;  // one entry per read; "" is a read of 0 bytes
    std::vector<Lines> delivered;    // the lines of each read
    std::string carry;               // carried after the last read
    // Summed over every read of the case, not checked read by read.
    std::size_t forced = 0;          // lines cut at the cap, over all reads
};

// Builds from a list of chars so embedded NUL bytes survive; a plain literal turned into a
// std::string would stop at its first NUL.
std::string Bytes(std::initializer_list<char> bytes) { return std::string(bytes); }

const std::vector<FramingCase>& FramingCases()
{
    // Built once on first use. A read of 0 bytes delivers the carried text as a line: "abc", "",
    // "" gives nothing, then "abc", then nothing. At the cap, Cap-1 x's plus "yz\n" cut after the
    // "y", which makes one forced line, and "z" ends at the LF. When the cut would fall inside a
    // double-byte character, the line is cut one byte early and the whole character is carried. A
    // read of 3*Cap+5 bytes gives three forced lines and carries 5 bytes.
    static const std::vector<FramingCase> cases = {
        {"line split across reads", {"abc", "def\n"}, {{}, {"abcdef"}}, ""},
        {"CR, CR LF and LF in one read, last line carried", {"a\r\nb\n\nc"}, {{"a", "b", ""}}, "c"},
        {"two CRs, LF then CR: two breaks each", {"a\r\rb\n\rc\n"}, {{"a", "", "b", "", "c"}}, ""},
        {"CR LF split across reads is one break", {"x\r", "\ny\n"}, {{"x"}, {"y"}}, ""},
        {"CR at the end, then a plain line", {"x\r", "y\n"}, {{"x"}, {"y"}}, ""},
        {"0 bytes with a line carried delivers it", {"abc", "", ""}, {{}, {"abc"}, {}}, ""},
        {"0 bytes with nothing carried", {""}, {{}}, ""},
        {"a lone LF is an empty line", {"\n"}, {{""}}, ""},
        {"NUL bytes are dropped, framing kept", {Bytes({'a', 'b', '\0', 'c', '\n', 'd', '\0', '\n', 'e'})},
         {{"abc", "d"}}, "e"},
        {"NUL after the last break carries nothing", {Bytes({'a', 'b', 'c', '\n', '\0'})}, {{"abc"}}, ""},
        {"NUL between CR and LF", {Bytes({'x', '\r', '\0', '\n', 'y', '\n'})}, {{"x", "y"}}, ""},
        {"a line of exactly the cap is not cut", {std::string(Cap, 'x'), "\n"}, {{}, {std::string(Cap, 'x')}}, ""},
        {"a line over the cap is delivered at the cap",
         {std::string(Cap - 1, 'x'), "yz\n"},
         {{}, {std::string(Cap - 1, 'x') + "y", "z"}}, "", 1},
        {"the cut never splits a double-byte character",
         {std::string(Cap - 1, 'x') + "\x82\xA0" "b"},
         {{std::string(Cap - 1, 'x')}}, "\x82\xA0" "b", 1},
        {"three megabytes without a break in one read",
         {std::string(3 * Cap + 5, 'q')},
         {{std::string(Cap, 'q'), std::string(Cap, 'q'), std::string(Cap, 'q')}}, "qqqqq", 3},
    };
    return cases;
}

TEST(LineFramer, CutsReadsIntoLines)
{
    for (const FramingCase& c : FramingCases()) {
        SCOPED_TRACE(c.name);
        // A fresh framer per case, so no carry or pending CR leaks from the previous case.
        classLineFramer framer;
        std::size_t forced = 0;
        ASSERT_EQ(c.reads.size(), c.delivered.size());
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            Lines lines;
            // `lines` starts empty each read, so the returned count must equal what Feed appended.
            const auto result = framer.Feed(c.reads[i], lines);
            EXPECT_EQ(lines, c.delivered[i]) << "read " << i;
            EXPECT_EQ(result.lines, lines.size());
            forced += result.forced;
        }
        // Checked once after the last read; HasCarry must agree with whether the carry is empty.
        EXPECT_EQ(framer.Carry(), c.carry);
        EXPECT_EQ(framer.HasCarry(), !c.carry.empty());
        EXPECT_EQ(forced, c.forced);
    }
}

// "abc" is carried and then cleared, so "def\n" gives "def" alone. "x\r" delivers "x" and leaves a
// CR pending. After the second Clear, the "\n" is read as a line of its own.
TEST(LineFramer, ClearForgetsCarryAndPendingCr)
{
    classLineFramer framer;
    Lines lines;
    framer.Feed("abc", lines);
    framer.Clear();
    framer.Feed("def\n", lines);
    framer.Feed("x\r", lines);
    framer.Clear();
    framer.Feed("\n", lines);  // no longer the pair of that CR
    EXPECT_EQ(lines, (Lines{"def", "x", ""}));
}

// ---- the log-in switch block ----------------------------------------------------------------

Lines BlockLines(const std::string& block)
{
    Lines lines;
    std::size_t start = 0;
    // Splits at each LF. For "a\nb\n" this gives {"a", "b"} and leaves start at 4, the full size.
    for (std::size_t lf; (lf = block.find('\n', start)) != std::string::npos; start = lf + 1)
        lines.push_back(block.substr(start, lf - start));
    // Text after the last LF would leave start short of the size and fail here.
    EXPECT_EQ(start, block.size()) << "every line ends with a line feed";
    return lines;
}

// The block with every condition off and the intervals at 2; `extra` changes lines of it.
Lines DefaultBlock()
{
    // The trailing empty line closes the block; the server tests wait for it. The indices used
    // below: 1 is the map interval, 2 the status interval, 3 is where "board" or "floor item" go,
    // 4 the map style, 7 the spell-effects switch.
    return {"#version-cli 05107100", "#map-iv 2", "#status-iv 2", "#ex-switch eagleeye=form",
            "#ex-map style=solid", "#ex-switch ex-move-recv=true", "#ex-switch ex-list-mode-end=true",
            "#ex-switch ex-disp-magic=false", ""};
}

TEST(LoginSwitches, OneRowPerCondition)
{
    struct Row {
        const char* name;
        // Fields in order: map interval, status interval, board setting, floor-item setting,
        // spell-effects setting (see the rows).
        TLoginSwitchSettings settings;
        // Fields in order: boarded, floor item, 57 map, turning map.
        TLoginSwitchFlags flags;
        Lines expected;
        bool boardedAfter;
        bool floorItemAfter;
    };
    // Replacements are made first, by index in the default block. Inserts are then made from the
    // last to the first. Two inserts at 3 put "floor item" in and then "board" before it, giving
    // board, floor item. For "57 turning map", index 4 becomes style=turn and size=57 is then
    // inserted before it.
    const auto with = [](std::vector<std::pair<std::size_t, std::string>> inserts,
                         std::vector<std::pair<std::size_t, std::string>> replaces = {}) {
        Lines lines = DefaultBlock();
        for (auto& [at, text] : replaces)
            lines[at] = text;
        for (auto it = inserts.rbegin(); it != inserts.rend(); ++it)
            lines.insert(lines.begin() + static_cast<long>(it->first), it->second);
        return lines;
    };
    const TLoginSwitchFlags off{false, false, false, false};
    const std::vector<Row> rows = {
        {"everything off", {2, 2, false, false, false}, off, DefaultBlock(), false, false},
        {"intervals", {1, 10, false, false, false}, off, with({}, {{1, "#map-iv 1"}, {2, "#status-iv 10"}}), false, false},
        {"boarded, setting on", {2, 2, true, false, false}, {true, false, false, false}, with({{3, "board"}}), true, false},
        {"boarded, setting off", {2, 2, false, false, false}, {true, false, false, false}, DefaultBlock(), false, false},
        {"setting on, not boarded", {2, 2, true, false, false}, off, DefaultBlock(), false, false},
        {"floor item, setting on", {2, 2, false, true, false}, {false, true, false, false}, with({{3, "floor item"}}), false, true},
        {"floor item, setting off", {2, 2, false, false, false}, {false, true, false, false}, DefaultBlock(), false, false},
        {"setting on, no floor item", {2, 2, false, true, false}, off, DefaultBlock(), false, false},
        {"board and floor item", {2, 2, true, true, false}, {true, true, false, false},
         with({{3, "board"}, {3, "floor item"}}), true, true},
        {"57 map", {2, 2, false, false, false}, {false, false, true, false}, with({{4, "#ex-map size=57"}}), false, false},
        {"turning map", {2, 2, false, false, false}, {false, false, false, true}, with({}, {{4, "#ex-map style=turn"}}), false, false},
        {"57 turning map", {2, 2, false, false, false}, {false, false, true, true},
         with({{4, "#ex-map size=57"}}, {{4, "#ex-map style=turn"}}), false, false},
        {"client-side spell effects", {2, 2, false, false, true}, off,
         with({}, {{7, "#ex-switch ex-disp-magic=true"}}), false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TLoginSwitchFlags flags = row.flags;
        // LoginSwitches takes the flags by reference and may clear them. The flags after the call
        // are checked below.
        EXPECT_EQ(BlockLines(classConnection::LoginSwitches(row.settings, flags)), row.expected);
        // Boarded stays set only when the flag and its setting are both on. With the setting off
        // it ends false, as in the "boarded, setting off" row.
        EXPECT_EQ(flags.boarded, row.boardedAfter);
        EXPECT_EQ(flags.floorItem, row.floorItemAfter);
    }
}

// ---- against the demo world server ------------------------------------------------------------

using Ms = std::chrono::milliseconds;
// The longest any test waits for the server or for data.
constexpr Ms Patience{3000};

struct RecordingLog : classSystemMessageTarget {
    // May run on another thread than the test's, so the list is locked. Every message is expected
    // with a line break and a time stamp.
    void AddSystemMessage(const std::string& text, bool ok, bool lineBreak, bool timeStamp) override
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(lineBreak);
        EXPECT_TRUE(timeStamp);
        lines.emplace_back(text, ok);
    }
    // Returns a copy taken under the lock, so callers can read it while messages keep coming.
    std::vector<std::pair<std::string, bool>> Lines() const
    {
        std::lock_guard lock(mutex);
        return lines;
    }
    mutable std::mutex mutex;
    std::vector<std::pair<std::string, bool>> lines;
};

// The prefixes tell plain sends from secret ones in one list. There is no lock: only the test
// thread sends.
struct RecordingTrace : classSendTrace {
    void TraceSend(const std::string& text) override { sent.push_back("plain:" + text); }
    void TraceSendSecret(const std::string& text) override { sent.push_back("secret:" + text); }
    std::vector<std::string> sent;
};

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server is running and the recorders are attached before any test opens the
        // connection.
        server.Start();
        connection.SetSystemMessageTarget(&log);
        connection.SetSendTrace(&trace);
    }

    // Opens the connection and answers the server's id of it.
    int OpenToServer()
    {
        // `clients` counts the opens made by this fixture. WaitForClient waits for the server to
        // have seen one more client than before and returns its id, or nothing after the patience.
        const int before = static_cast<int>(clients++);
        EXPECT_TRUE(connection.Open("127.0.0.1", server.Port()));
        const auto id = server.WaitForClient(Patience, before + 1);
        EXPECT_TRUE(id.has_value());
        return id.value_or(-1);
    }

    // Receives until `count` lines have come (or the patience runs out).
    Lines ReceiveLines(std::size_t count)
    {
        Lines got;
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        // Polls in 100 ms steps until enough lines arrive or the deadline passes. A negative
        // Receive stops the loop at once.
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            if (!connection.WaitForData(100))
                continue;
            if (connection.Receive() < 0)
                break;
            // Lines() holds only the last Receive's lines, so they are appended after each call.
            got.insert(got.end(), connection.Lines().begin(), connection.Lines().end());
        }
        return got;
    }

    // Waits for data and receives once.
    int ReceiveOnce()
    {
        EXPECT_TRUE(connection.WaitForData(static_cast<int>(Patience.count())));
        return connection.Receive();
    }

    DemoWorld::Server server;
    // No character aggregate: SendLoginSwitches then uses the default block. Declared after the
    // server, so it is destroyed before the server.
    classConnection connection{nullptr};
    RecordingLog log;
    RecordingTrace trace;
    std::size_t clients = 0;
};

TEST_F(ConnectionTest, OpensSendsAndReceives)
{
    EXPECT_EQ(connection.Send("x\n"), -1) << "not connected yet";
    EXPECT_TRUE(trace.sent.empty());

    const int id = OpenToServer();
    EXPECT_TRUE(connection.Active());
    EXPECT_FALSE(connection.Opening());
    // Open on an active connection returns true without touching port 1. The next line checks that
    // no second client appeared.
    EXPECT_TRUE(connection.Open("127.0.0.1", 1)) << "already connected: nothing changes";
    EXPECT_EQ(server.WaitForClient(Ms(200), 2), std::nullopt);

    EXPECT_EQ(connection.Send("#open guest\n"), 0);
    EXPECT_EQ(connection.Send(""), 0);
    connection.SendLoginSwitches();  // no aggregate: the defaults, every flag clear
    // Waits for the block's closing empty line, so every earlier line has reached the server.
    ASSERT_TRUE(server.WaitForLine("", Patience).has_value());
    Lines expected = {"#open guest"};
    for (const std::string& line : DefaultBlock())
        expected.push_back(line);
    EXPECT_EQ(server.LinesOf(id), expected) << "the empty text wrote nothing";

    // The accepted switches come back, then the log-in answers.
    const Lines answers = ReceiveLines(10);
    const Lines expectedAnswers = {"#ex-switch eagleeye=form", "#ex-map style=solid", "#ex-switch ex-move-recv=true",
                                   "#ex-switch ex-list-mode-end=true", "#ex-switch ex-disp-magic=false",
                                   "#name " + Sjis("旅人"), "#ex-notice land=" + Sjis("デモの国"),
                                   "#ex-notice area=" + Sjis("はじまりの広場")};
    ASSERT_GE(answers.size(), expectedAnswers.size());
    // Only the first eight answers are compared; the server may send more.
    EXPECT_EQ(Lines(answers.begin(), answers.begin() + 8), expectedAnswers);

    // Three sends have been traced so far, the first being the log-in line.
    ASSERT_EQ(trace.sent.size(), 3u);
    EXPECT_EQ(trace.sent[0], "plain:#open guest\n");
    EXPECT_EQ(connection.SendSecret("pass\n"), 0);
    EXPECT_EQ(trace.sent.back(), "secret:pass\n");
    // A successful run writes no system message.
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ConnectionTest, CarriesAnUnfinishedLineAndSeesTheEnd)
{
    const int id = OpenToServer();
    // The NUL is dropped and "abc" is carried. Receive returns the number of lines completed in
    // that read.
    server.SendRaw(id, "ab" + std::string(1, '\0') + "c");
    EXPECT_EQ(ReceiveOnce(), 0);
    EXPECT_TRUE(connection.HasCarry()) << "a read that completed no line is not the end";
    server.SendRaw(id, "def\r");
    // The CR ends "abcdef" at once, without waiting for an LF.
    EXPECT_EQ(ReceiveOnce(), 1);
    EXPECT_EQ(connection.Lines(), (Lines{"abcdef"}));
    server.SendRaw(id, "\n");
    // This LF pairs with the CR left pending by the previous read.
    EXPECT_EQ(ReceiveOnce(), 0) << "the LF of the CR LF pair adds no line";
    EXPECT_TRUE(connection.HasCarry());

    server.SendRaw(id, "tail");
    EXPECT_EQ(ReceiveOnce(), 0);
    server.Close(id);
    // When the server closes, the read of 0 bytes turns the carried "tail" into the last line.
    EXPECT_EQ(ReceiveOnce(), 1) << "at the end the carried text is the last line";
    EXPECT_EQ(connection.Lines(), (Lines{"tail"}));
    EXPECT_EQ(ReceiveOnce(), 0);
    EXPECT_FALSE(connection.HasCarry()) << "0 and nothing carried: the server has gone";
}

TEST_F(ConnectionTest, OpenStartsWithoutTheOldCarry)
{
    const int first = OpenToServer();
    server.SendRaw(first, "stale");
    EXPECT_EQ(ReceiveOnce(), 0);
    // The first Close returns true and a second returns false. Reopening then drops "stale", so
    // "fresh" arrives alone.
    EXPECT_TRUE(connection.Close());
    EXPECT_FALSE(connection.Close());

    const int second = OpenToServer();
    server.SendRaw(second, "fresh\n");
    EXPECT_EQ(ReceiveLines(1), (Lines{"fresh"}));
}

TEST_F(ConnectionTest, OverlongLineIsCutAndReported)
{
    const int id = OpenToServer();
    // Cap+10 bytes: the first line is cut at Cap, and the remaining 10 bytes end at the LF as a
    // second line.
    server.SendRaw(id, std::string(Cap + 10, 'z') + "\n");
    const Lines lines = ReceiveLines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), Cap);
    EXPECT_EQ(lines[1], std::string(10, 'z'));
    const auto reported = log.Lines();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].first, Sjis("受信した行が長すぎるため、1048576 バイトで区切りました。"));
    // The message is flagged as not ok.
    EXPECT_FALSE(reported[0].second);
}

TEST_F(ConnectionTest, CloseFromAnotherThreadEndsABlockedReadQuietly)
{
    OpenToServer();
    int result = 0;
    auto started = std::chrono::steady_clock::now();
    std::thread reader([&] {
        started = std::chrono::steady_clock::now();
        result = connection.Receive();  // nothing comes: blocked in the read
    });
    // Gives the reader time to block in the read before Close.
    std::this_thread::sleep_for(Ms(50));
    EXPECT_TRUE(connection.Close());
    reader.join();
    const auto waited = std::chrono::steady_clock::now() - started;
    // -1 marks a read ended by Close. Together with the empty log below, it shows the close was
    // quiet.
    EXPECT_EQ(result, -1) << "closed here, not a failed read";
    // The bound is well under a read time-out, so only Close can have woken the reader.
    EXPECT_LT(waited, Ms(900)) << "woken by Close, not by the read time-out";
    EXPECT_EQ(connection.Send("x\n"), -1);
    EXPECT_FALSE(connection.WaitForData(10));
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ConnectionTest, FailedWriteReportsSendError)
{
    CharacterTest::LoopbackPeer peer;
    ASSERT_TRUE(connection.Open("127.0.0.1", peer.Port()));
    peer.Accept();
    // After the peer resets, the first writes may still succeed. The loop sends until a failure or
    // the deadline.
    peer.Reset();
    int result = 0;
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (result == 0 && std::chrono::steady_clock::now() < deadline) {
        result = connection.Send("x\n");  // a write may still reach the kernel before the reset is seen
        std::this_thread::sleep_for(Ms(10));
    }
    // -2 is a failed write. The socket is left open for the caller to close.
    EXPECT_EQ(result, -2);
    EXPECT_TRUE(connection.Active()) << "the caller closes";
    const auto reported = log.Lines();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].first, Sjis("送信エラー"));
    EXPECT_FALSE(reported[0].second);
}

TEST_F(ConnectionTest, PartialWriteGivesUpAfterTwentyAttempts)
{
    CharacterTest::LoopbackPeer peer;
    ASSERT_TRUE(connection.Open("127.0.0.1", peer.Port()));
    peer.Accept();
    // With the manual clock, each pause advances the clock at once, so the test runs fast but the
    // total pause can still be measured.
    connection.Socket().SetTimeouts(1000, 5);
    Platform::ManualClock clock;  // the pauses between attempts pass at once
    Platform::Clock::Install(&clock);
    const long long before = clock.NowMs();
    // 32 MiB, so the peer's buffers fill and the writes stop partway.
    const std::string text(32 << 20, 'w');  // far more than the peer's buffers take
    const int result = connection.Send(text);
    const long long paused = clock.NowMs() - before;
    // Uninstalled right after the send, so the code below uses the real clock.
    Platform::Clock::Install(nullptr);

    // A negative result below -2 but above -size means that part of the text was written before
    // the attempts ran out.
    EXPECT_LT(result, -2);
    EXPECT_GT(result, -static_cast<int>(text.size())) << "a part was written";
    EXPECT_EQ(paused, 20 * 10) << "20 attempts, each followed by a 10 ms pause";
    const auto reported = log.Lines();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].first, Sjis("送信エラー"));
}

TEST_F(ConnectionTest, FailedOpensLeaveTheSocketClosed)
{
    DemoWorld::Server gone;
    gone.Start();
    const int port = gone.Port();
    gone.Stop();
    // Three failures: the port of a stopped server, port 70000 (out of range) and an empty host.
    // Each must leave the connection inactive, not opening, with Receive returning -1.
    for (const auto& [host, p] : {std::pair<std::string, int>{"127.0.0.1", port}, {"127.0.0.1", 70000}, {"", 20017}}) {
        SCOPED_TRACE(host + ":" + std::to_string(p));
        EXPECT_FALSE(connection.Open(host, p));
        EXPECT_FALSE(connection.Active());
        EXPECT_FALSE(connection.Opening());
        EXPECT_EQ(connection.Receive(), -1);
    }
    EXPECT_TRUE(log.Lines().empty()) << "the callers write the message";
}

// The block as the character's settings and flags make it, on the wire.
TEST_F(ConnectionTest, LoginSwitchesFollowTheCharacter)
{
    TestSupport::TempDir folder;
    // The aggregate needs a program folder. The temp folder is used here and reset after the inner
    // scope has destroyed the config and the character.
    Platform::Fs::SetProgramFolder(Platform::Fs::FromNative(folder.Path()));
    {
        classConfigEx config;
        // Map interval 5 gives "#map-iv 5". AutoBoardAfterTrans with boarded set gives "board".
        // The turning flag gives style=turn. The floor item's flag is set but its setting is off,
        // so it is cleared and sends no line.
        config.Map->MapUpdateTime = 5;
        config.Map->ExMapSize57 = false;
        config.Automation->AutoBoardAfterTrans = true;
        classCommonData common("", config);
        common.flags->boarded = true;
        common.flags->floorItem = true;  // its setting is off
        common.flags->exMapStyleTurn = true;

        classConnection characterConnection(&common);
        ASSERT_TRUE(characterConnection.Open("127.0.0.1", server.Port()));
        const auto id = server.WaitForClient(Patience);
        ASSERT_TRUE(id.has_value());
        characterConnection.SendLoginSwitches();
        ASSERT_TRUE(server.WaitForLine("", Patience).has_value());
        EXPECT_EQ(server.LinesOf(*id),
                  (Lines{"#version-cli 05107100", "#map-iv 5", "#status-iv 2", "board", "#ex-switch eagleeye=form",
                         "#ex-map style=turn", "#ex-switch ex-move-recv=true", "#ex-switch ex-list-mode-end=true",
                         "#ex-switch ex-disp-magic=false", ""}));
        EXPECT_TRUE(common.flags->boarded);
        EXPECT_FALSE(common.flags->floorItem);
    }
    Platform::Fs::SetProgramFolder("");
}

// ---- the connection count across processes --------------------------------------------------

TEST(SharedMemory, TwoProcessesShareTheCount)
{
    // Includes the process id, so concurrent test runs use separate counts.
    const std::string name = "Karvel connection test " + std::to_string(getpid());
    classSharedMemory mine(name);
    EXPECT_TRUE(mine.IsCreatedNew());
    mine.Increment();

    // toParent carries the child's one-byte report. toChild lets the parent release the child once
    // it has checked the count.
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The second process: joins without resetting, counts two, waits to be let go.
        char report = 'x';
        {
            classSharedMemory theirs(name);
            // The report is 'k' only if the child joined the existing count and saw the parent's
            // 1.
            if (!theirs.IsCreatedNew() && theirs.Count() == 1) {
                theirs.Increment();
                theirs.Increment();
                report = 'k';
            }
            (void)!write(toParent[1], &report, 1);
            char go;
            (void)!read(toChild[0], &go, 1);
        }
        // _exit skips the test framework's exit handling in the forked child.
        _exit(0);
    }
    char report = 0;
    ASSERT_EQ(read(toParent[0], &report, 1), 1);
    EXPECT_EQ(report, 'k') << "the second process saw the first one's count";
    // 3 is the parent's 1 plus the child's 2.
    EXPECT_EQ(mine.Count(), 3);
    EXPECT_EQ(mine.Decrement(), 0);
    // The 2 left are the child's increments; they are gone once it exits.
    EXPECT_EQ(mine.Count(), 2);

    ASSERT_EQ(write(toChild[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(mine.Count(), 0) << "a process that has gone counts nothing";
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        close(fd);
}

} // namespace
