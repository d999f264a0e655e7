// Moving a character between two demo worlds: the outcomes, the files, the swap and the stop.
#include "client/characters/TransportCharacter.h"

#include "client/characters/CommonData.h"
#include "client/config/ConfigEx.h"
#include "foundation/BRegexp.h"
#include "platform/Clock.h"
#include "platform/Fs.h"
#include "tests/support/TestSupport.h"
#include "tools/demoworld/Server.h"
#include "tools/demoworld/Transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Qor;
using DemoWorld::TransferRules;
using DemoWorld::Verdict;
using Result = classTransportCharacter::Result;
using TestSupport::Sjis;

namespace {

// Upper bound for every wait on a demo world in these tests.
constexpr DemoWorld::Ms Patience{5000};
// The login id: written into the id file and expected after "#open" and "#reserve".
const std::string kId = "id-1";

// The character's surroundings, recorded.
class FakeSite : public classProtocolSite {
public:
    // Starts with one current connection; NewConnection builds another but only ReplaceConnection
    // makes it current.
    explicit FakeSite(classCommonData* common) : common_(common), current_(Make()) {}

    std::shared_ptr<classConnection> Connection() override
    {
        std::lock_guard lock(mutex_);
        return current_;
    }
    // Each call overwrites made, so the tests compare against the last connection built.
    std::shared_ptr<classConnection> NewConnection() override
    {
        std::lock_guard lock(mutex_);
        made = Make();
        return made;
    }
    // Swaps next in and returns the connection it displaced, so the caller ends up holding the old
    // one.
    std::shared_ptr<classConnection> ReplaceConnection(std::shared_ptr<classConnection> next) override
    {
        std::lock_guard lock(mutex_);
        current_.swap(next);
        return next;
    }
    // The log as the player reads it: "@" a time stamp, "!" the error style, "\n" a break.
    void AddSystemMessage(const std::string& text, bool ok, bool lineBreak, bool timeStamp) override
    {
        std::lock_guard lock(mutex_);
        // For example text "x" with ok false, a break and a stamp is logged as "@!x\n".
        log += (timeStamp ? "@" : "") + std::string(ok ? "" : "!") + text + (lineBreak ? "\n" : "");
    }
    void AddReceivedLine(const std::string& line) override
    {
        std::lock_guard lock(mutex_);
        // Received lines are marked with "<" so they can be told apart from system messages.
        log += "<" + line + "\n";
    }
    void FlushLog() override {}
    void TraceRecvBlockStart() override
    {
        std::lock_guard lock(mutex_);
        trace.push_back("--- block ---");
    }
    void TraceRecvLine(const std::string& line) override
    {
        std::lock_guard lock(mutex_);
        trace.push_back(line);
    }
    // The three counters are atomics and need no mutex.
    void ClearSpriteSizes() override { ++spriteClears; }
    void ClearExMoveRecv() override { ++moveClears; }
    void StopBgm() override { ++bgmStops; }

    // Null until NewConnection is first called.
    std::shared_ptr<classConnection> made;
    std::string log;
    std::vector<std::string> trace;
    std::atomic<int> spriteClears{0};
    std::atomic<int> moveClears{0};
    std::atomic<int> bgmStops{0};

private:
    std::shared_ptr<classConnection> Make() { return std::make_shared<classConnection>(common_); }

    classCommonData* common_;
    std::mutex mutex_;
    std::shared_ptr<classConnection> current_;
};

// Real time for the worlds, and a clock of its own for the waits: each sleep passes 1 ms of real
// time and counts as asked. A verdict that is taken as one ends a wait within a few turns; one
// that is waited out shows 300 turns (in 15 s).
class PacedClock final : public Platform::Clock {
public:
    // Starts at 0 and moves only through SleepMs, so the elapsed time of a run is NowMs after it.
    long long NowMs() const override { return now_.load(); }
    std::time_t WallNow() const override { return std::time(nullptr); }
    void SleepMs(long long ms) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        now_ += ms;
    }

private:
    std::atomic<long long> now_{0};
};

// The default scenario plus one character with kId, placed in the given land and a fixed area.
DemoWorld::Scenario WorldOf(const char* land)
{
    DemoWorld::Scenario scenario = DemoWorld::Scenario::Default();
    scenario.characters.push_back({kId, Sjis("アリス"), Sjis(land), Sjis("港")});
    return scenario;
}

// Pads with blanks to at least 32 bytes and leaves longer text whole; a 6-byte name becomes 6
// bytes plus 26 blanks.
std::string Padded(std::string text)
{
    text.resize(std::max<std::size_t>(text.size(), 32), ' ');
    return text;
}

// A character "alice" logged in to the source world, and a target world beside it.
class TransferWorld {
public:
    // Up serves both worlds, Down starts the target and then stops it, NoHost sends a line with no
    // host at all.
    enum class Target { Up, Down, NoHost };

    TransferWorld(Target target, const TransferRules& reserve, const TransferRules& handOver)
        : source(WorldOf("北の国")), target(WorldOf("南の国")), targetKind(target)
    {
        static classBRegexp keeper;  // the pattern library, loaded from the test's own folder
        // Set before the config is made, so the settings and the character files live in the
        // temporary folder.
        Platform::Fs::SetProgramFolder(Platform::Fs::FromNative(dir.Path()));
        config = std::make_unique<classConfigEx>();
        // The config's destructor then writes no settings file.
        config->SaveOnDestroy = false;

        DemoWorld::InstallTransferSource(source, handOver);
        DemoWorld::InstallTransferTarget(this->target, reserve);
        // Both worlds start before Down stops the target, so Target::Down still has a port number
        // for Line to name.
        source.Start(0);
        this->target.Start(0);
        if (target == Target::Down)
            this->target.Stop();  // nobody listens on its port any more

        // The id file before any move: the id, then the source's host and port, with CRLF breaks.
        dir.Write("alice.chara/.qorrc", kId + "\r\n127.0.0.1 " + std::to_string(source.Port()) + "\r\n");
        common = std::make_unique<classCommonData>("alice", *config);
        common->flags->SetLocation(Sjis("北の国"), Sjis("港"));
        common->flags->SetBgmName("field.mid");
        site = std::make_unique<FakeSite>(common.get());

        // Logs the character in by hand and waits until the source sees it in the world; the lines
        // it sent are kept so later checks can skip them.
        old = site->Connection();
        EXPECT_TRUE(old->Open("127.0.0.1", source.Port()));
        old->Send("#open " + kId + "\n");
        old->SendLoginSwitches();
        sourceClient = *source.WaitForClient(Patience);
        EXPECT_TRUE(source.WaitUntil(
            [&](const auto&) { return source.State(sourceClient)->stage == DemoWorld::Stage::InWorld; }, Patience));
        loginLines = source.LinesOf(sourceClient);
    }

    ~TransferWorld()
    {
        // The site goes first because its connections were built with the common data, which goes
        // next; the program folder is cleared last.
        site.reset();
        common.reset();
        config.reset();
        Platform::Fs::SetProgramFolder("");
    }

    std::string Line() const
    {
        // "#ch-srv" alone carries no host, which ParseLine rejects.
        if (targetKind == Target::NoHost)
            return "#ch-srv";
        return DemoWorld::ChangeServerLine(target.Port());
    }
    std::string Expand(const std::string& text) const
    {
        std::string out = text;
        for (std::size_t at; (at = out.find("{T}")) != std::string::npos;)
            out.replace(at, 3, std::to_string(target.Port()));
        return out;
    }

    // The lines `client` of `world` sent after the first `skip`, once there are `count` of them.
    static std::vector<std::string> After(DemoWorld::Server& world, int client, std::size_t skip, std::size_t count)
    {
        world.WaitUntil(
            [&](const std::vector<DemoWorld::Received>&) { return world.LinesOf(client).size() >= skip + count; },
            Patience);
        const std::vector<std::string> lines = world.LinesOf(client);
        // If fewer than skip lines arrived within Patience, min makes the result empty rather than
        // reading past the end.
        return std::vector<std::string>(lines.begin() + std::min(skip, lines.size()), lines.end());
    }

    TestSupport::TempDir dir;
    std::unique_ptr<classConfigEx> config;
    DemoWorld::Server source;
    DemoWorld::Server target;
    Target targetKind;
    std::unique_ptr<classCommonData> common;
    std::unique_ptr<FakeSite> site;
    std::shared_ptr<classConnection> old;
    int sourceClient = 0;
    std::vector<std::string> loginLines;  // "#open ID" and the switch block
};

TEST(TransportCharacter, ReadsTheTargetOfTheLine)
{
    struct Case {
        const char* line;
        bool parsed;
        const char* host;
        int port;
    };
    // A missing or non-numeric port gives 20017, extra words are ignored, and an empty host fails;
    // the table expects a failed parse to leave host empty and port 20017.
    const Case cases[] = {
        {"#ch-srv world.example 8000", true, "world.example", 8000},
        {"#ch-srv world.example", true, "world.example", 20017},
        {"#ch-srv world.example x80", true, "world.example", 20017},
        {"#ch-srv world.example 8000 more", true, "world.example", 8000},
        {"#ch-srv", false, "", 20017},
        {"#ch-srv ", false, "", 20017},
        {"#ch-srv  world.example 8000", false, "", 20017},  // two blanks: an empty host
    };
    for (const Case& c : cases) {
        // Both start with values the parse must overwrite, so even a failed parse is seen to reset
        // them.
        std::string host = "stale";
        int port = 1;
        EXPECT_EQ(classTransportCharacter::ParseLine(c.line, host, port), c.parsed) << c.line;
        EXPECT_EQ(host, c.host) << c.line;
        EXPECT_EQ(port, c.port) << c.line;
    }
}

struct OutcomeCase {
    const char* name;
    TransferWorld::Target target;
    TransferRules reserve;   // how the target answers "#reserve"
    TransferRules handOver;  // how the source answers "#trans"
    bool quiet;              // Log/LogNotDispWorldTrans
    bool silent;             // the waits are waited out, on a manual clock
    Result result;
    const char* log;                      // UTF-8, as FakeSite renders it
    std::vector<std::string> sourceGets;  // after the log-in; {T} is the target's port
    std::size_t targetGets;               // lines the target receives: 0, 1 ("#reserve ID") or all
};

// Each log stamps one line per step; the failing logs repeat the moved log's lines up to the step
// that fails, where the "!" error style begins.
const char* const kMovedLog =
    "@転送先世界へゲート接続開始...完了\n@転送先世界に転送準備要求...完了\n"
    "@転送元世界に転送要求...転送完了\n@ID ファイルを更新しました\n";
const char* const kRefusedLog =
    "@転送先世界へゲート接続開始...完了\n@転送先世界に転送準備要求...!転送準備失敗\n"
    "@!転送先の世界に接続を拒否されました。\n@!転送先の世界で同時接続数をオーバーしている可能性があります。\n";
const char* const kHandOverFailedLog =
    "@転送先世界へゲート接続開始...完了\n@転送先世界に転送準備要求...完了\n@転送元世界に転送要求...!転送失敗\n";
const char* const kNotFoundLog = "@転送先世界へゲート接続開始...!転送先の世界が見つかりません\n";
// Larger than any expected list, so resizing to it keeps every line.
constexpr std::size_t All = 99;

// The chatter lines are sent before the verdict.
TransferRules Answer(Verdict verdict, std::vector<std::string> chatter = {})
{
    return TransferRules{verdict, std::move(chatter)};
}

const std::vector<OutcomeCase>& OutcomeCases()
{
    using T = TransferWorld::Target;
    // The target sends a chat line and "#rsv-okay" before accepting; the chat line must end up in
    // the trace, not in the log.
    const TransferRules accept = Answer(Verdict::Accept, {Sjis("DM > ようこそ"), "#rsv-okay"});
    // "moved, quietly" moves with empty rules, so only the named verdicts make a step fail; a
    // failed reservation costs the source "#no-srv", a refused hand-over "#ch-srv-no".
    static const std::vector<OutcomeCase> cases = {
        {"moved", T::Up, accept, {}, false, false, Result::Moved, kMovedLog, {"#trans 127.0.0.1 {T}"}, All},
        {"moved, quietly", T::Up, {}, {}, true, false, Result::Moved, "", {"#trans 127.0.0.1 {T}"}, All},
        {"#rsv-no", T::Up, Answer(Verdict::Refuse), {}, false, false, Result::Failed, kRefusedLog, {"#no-srv"}, 1},
        {"#x", T::Up, Answer(Verdict::LogOut), {}, false, false, Result::Failed, kRefusedLog, {"#no-srv"}, 1},
        {"#trs-no", T::Up, {}, Answer(Verdict::Refuse, {"#trs-nope"}), false, false, Result::Failed, kHandOverFailedLog,
         {"#trans 127.0.0.1 {T}", "#ch-srv-no"}, 1},
        {"the target never answers", T::Up, Answer(Verdict::Silent), {}, false, true, Result::Failed, kRefusedLog,
         {"#no-srv"}, 1},
        {"the target is down", T::Down, {}, {}, false, false, Result::Failed, kNotFoundLog, {"#no-srv"}, 0},
        {"no host", T::NoHost, {}, {}, false, false, Result::Failed, kNotFoundLog, {"#no-srv"}, 0},
    };
    return cases;
}

TEST(TransportCharacter, EndsAsTheWorldsAnswer)
{
    for (const OutcomeCase& c : OutcomeCases()) {
        SCOPED_TRACE(c.name);
        // Every case builds its own worlds, folder and login.
        TransferWorld w(c.target, c.reserve, c.handOver);
        w.config->Log->LogNotDispWorldTrans = c.quiet;
        const std::string idFile = w.dir.Read("alice.chara/.qorrc");
        const std::string sourcePort = std::to_string(w.source.Port());

        Platform::ManualClock manual;
        PacedClock paced;
        // A silent target is waited out on the ManualClock, where exactly 300 turns of 1000 ms are
        // expected; the other cases use PacedClock, so the worlds' real answers can arrive while
        // the waits pass.
        Platform::Clock& clock = c.silent ? static_cast<Platform::Clock&>(manual) : paced;
        const long long start = clock.NowMs();
        // Uninstalled right after Run, before the local clocks go out of scope.
        Platform::Clock::Install(&clock);
        Result result;
        {
            // Scoped so the transfer is destroyed before anything is checked.
            classTransportCharacter transfer(w.common.get(), *w.site);
            result = transfer.Run(w.Line());
        }
        Platform::Clock::Install(nullptr);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(w.site->log, Sjis(c.log));
        if (c.silent) {
            EXPECT_EQ(clock.NowMs() - start, 300 * 1000) << "300 turns of one second";
        } else {
            EXPECT_LT(clock.NowMs() - start, 60 * 1000) << "the answer ended the wait";
        }

        std::vector<std::string> sourceGets;
        for (const std::string& line : c.sourceGets)
            sourceGets.push_back(w.Expand(line));
        // Skips the login lines, so only what Run sent to the source is compared.
        EXPECT_EQ(TransferWorld::After(w.source, w.sourceClient, w.loginLines.size(), sourceGets.size()), sourceGets)
            << "the log-in switches go to the target only";

        // The full list is "#reserve ID", "#ch-srv-ok", then the login lines without "#open"; a
        // count of 1 keeps only the reservation, 0 keeps nothing.
        std::vector<std::string> targetGets = {"#reserve " + kId, "#ch-srv-ok"};
        targetGets.insert(targetGets.end(), w.loginLines.begin() + 1, w.loginLines.end());
        targetGets.resize(std::min(c.targetGets, targetGets.size()));
        if (c.targetGets == 0) {
            EXPECT_TRUE(w.target.Lines().empty());
            // Nothing reached the target, so the site's connection must still be the one from the
            // login.
            EXPECT_EQ(w.site->Connection(), w.old);
            continue;
        }
        // The target's connection is looked up as client 1.
        EXPECT_EQ(TransferWorld::After(w.target, 1, 0, targetGets.size()), targetGets);
        // Whichever connection is not the character's any more has been closed.
        const int closed = result == Result::Moved ? w.sourceClient : 1;
        EXPECT_TRUE((result == Result::Moved ? w.source : w.target).WaitForDisconnect(closed, Patience));

        // Any failure must leave everything as it was: the connection, the id file, the land, and
        // no clearing calls.
        if (result != Result::Moved) {
            EXPECT_EQ(w.site->Connection(), w.old);
            EXPECT_TRUE(w.old->Active());
            EXPECT_EQ(w.dir.Read("alice.chara/.qorrc"), idFile);
            EXPECT_EQ(w.common->flags->GetLand(), Sjis("北の国"));
            EXPECT_EQ(w.site->spriteClears + w.site->moveClears + w.site->bgmStops, 0);
            continue;
        }
        // The new world took the character; the old connection is closed, yet alive for a holder.
        EXPECT_EQ(w.site->Connection(), w.site->made);
        EXPECT_TRUE(w.target.WaitUntil(
            [&](const auto&) { return w.target.State(1)->stage == DemoWorld::Stage::InWorld; }, Patience));
        EXPECT_EQ(w.target.State(1)->loginId, kId);
        EXPECT_FALSE(w.old->Active());
        // A send on the closed connection returns -1.
        EXPECT_EQ(w.old->Send("late\n"), -1);

        // The target comes first, then the source, after the unchanged id line.
        EXPECT_EQ(w.dir.Read("alice.chara/.qorrc"), kId + "\r\n127.0.0.1 " + std::to_string(w.target.Port()) +
                                                         "\r\n127.0.0.1 " + sourcePort + "\r\n");
        const std::vector<std::string> history = SplitTextLines(w.dir.Read("alice.chara/Trans.log"));
        ASSERT_GE(history.size(), 2u);
        // After the first 20 characters of the record come the land and area left, each padded to
        // 32 bytes, then the source's host and port and a fixed word.
        EXPECT_EQ(history[1].substr(20), Padded(Sjis("北の国")) + Padded(Sjis("港")) + "127.0.0.1 " + sourcePort + " " +
                                             Sjis("世界移動"))
            << "the record names the world that was left";
        // After a move the land and area are unknown and no BGM is set.
        EXPECT_EQ(w.common->flags->GetLand(), "???");
        EXPECT_EQ(w.common->flags->GetArea(), "???");
        EXPECT_EQ(w.common->flags->GetBgmName(), "");
        EXPECT_EQ(w.site->spriteClears, 1);
        EXPECT_EQ(w.site->moveClears, 1);
        EXPECT_EQ(w.site->bgmStops, 1);
        // Only the accepting case sends chatter.
        if (!c.reserve.beforeVerdict.empty()) {
            const auto& t = w.site->trace;
            EXPECT_NE(std::find(t.begin(), t.end(), Sjis("DM > ようこそ")), t.end()) << "chatter is traced, not logged";
        }
    }
}

TEST(TransportCharacter, AStopDuringAWaitEndsItAtOnce)
{
    struct Case {
        const char* name;
        TransferRules reserve;
        TransferRules handOver;
        const char* waitedFor;  // the line after which the worlds fall silent
    };
    const Case cases[] = {
        {"waiting for the reservation", Answer(Verdict::Silent), {}, "#reserve"},
        {"waiting for the hand-over", {}, Answer(Verdict::Silent), "#trans"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferWorld w(TransferWorld::Target::Up, c.reserve, c.handOver);
        std::stop_source stop;
        classTransportCharacter transfer(w.common.get(), *w.site);
        // Run goes on its own thread with a stop token, so the test thread can stop it in the
        // middle of a wait.
        auto running = std::async(std::launch::async, [&] { return transfer.Run(w.Line(), stop.get_token()); });

        // "#reserve" is awaited on the target and "#trans" on the source, so the silent world is
        // the one that received the last line.
        auto& world = std::string(c.waitedFor) == "#reserve" ? w.target : w.source;
        ASSERT_TRUE(world.WaitUntil(
            [&](const std::vector<DemoWorld::Received>& lines) {
                return !lines.empty() && DemoWorld::Server::CommandOf(lines.back().line) == c.waitedFor;
            },
            Patience));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // well inside the wait
        const auto stopped = std::chrono::steady_clock::now();
        stop.request_stop();
        w.site->Connection()->Close();  // what the connection thread's Stop does besides
        // A stop must end Run within a second, long before the Patience wait would run out.
        ASSERT_EQ(running.wait_for(std::chrono::seconds(1)), std::future_status::ready);
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(1));
        EXPECT_EQ(running.get(), Result::Stopped);
        // In both cases the target's new connection is closed by the stop.
        EXPECT_TRUE(w.target.WaitForDisconnect(1, Patience)) << "the stop closes the new connection too";
        // A stopped move leaves the character on its old connection.
        EXPECT_EQ(w.site->Connection(), w.old);
    }
}

} // namespace
