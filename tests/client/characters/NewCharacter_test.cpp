// Creating a character on a demo world: the dialogue's bytes, the files, the kept lines, the
// failures, and the worker that keeps the main thread free.
#include "client/characters/NewCharacter.h"

#include "client/characters/CommonData.h"
#include "client/config/ConfigEx.h"
#include "foundation/BRegexp.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "platform/Fs.h"
#include "tests/support/TestSupport.h"
#include "tools/demoworld/NewCharacterDialog.h"
#include "tools/demoworld/Server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Qor;
using TestSupport::Sjis;

namespace {

// Upper bound of five seconds for every wait on the demo world or the dispatcher, so a hung
// dialogue fails the test instead of blocking it.
constexpr DemoWorld::Ms Patience{5000};

// The character's surroundings, recorded. The log reads as the player sees it: "@" a time
// stamp, "!" the error style, "<" a received line.
class FakeSite : public classProtocolSite, public classSendTrace {
public:
    // The connection is built around the character's data, and its send trace is pointed back at
    // this site, so everything the creation sends lands in the trace or secrets records below.
    explicit FakeSite(classCommonData* common) : connection_(std::make_shared<classConnection>(common))
    {
        connection_->SetSendTrace(this);
    }

    std::shared_ptr<classConnection> Connection() override { return connection_; }
    std::shared_ptr<classConnection> NewConnection() override { return nullptr; }
    std::shared_ptr<classConnection> ReplaceConnection(std::shared_ptr<classConnection>) override { return nullptr; }
    void AddSystemMessage(const std::string& text, bool ok, bool lineBreak, bool timeStamp) override
    {
        // Builds one log entry from the flags: for example text "x" with ok false, lineBreak and
        // timeStamp true records "@!x\n", which is the "@!" shape the failure cases expect.
        Record(log, (timeStamp ? "@" : "") + std::string(ok ? "" : "!") + text + (lineBreak ? "\n" : ""));
    }
    void AddReceivedLine(const std::string& line) override { Record(log, "<" + line + "\n"); }
    void FlushLog() override {}
    void TraceRecvBlockStart() override {}
    void TraceRecvLine(const std::string& line) override { Record(trace, line + "\n"); }
    void ClearSpriteSizes() override {}
    void ClearExMoveRecv() override {}
    void StopBgm() override {}
    void TraceSend(const std::string& text) override { Record(trace, text); }
    // Secret sends go to their own record so the test can prove the password never shows up in the
    // plain trace or the log.
    void TraceSendSecret(const std::string& text) override { Record(secrets, text); }

    std::string Log() const { return Read(log); }
    std::string Trace() const { return Read(trace); }
    std::string Secrets() const { return Read(secrets); }

private:
    // Every record and read takes the mutex, because the worker in WorkerTest writes from its own
    // thread while the test thread reads.
    void Record(std::string& to, const std::string& text)
    {
        std::lock_guard lock(mutex_);
        to += text;
    }
    // Returns a copy made under the lock, so the caller never holds a reference into a string
    // another thread may still be appending to.
    std::string Read(const std::string& from) const
    {
        std::lock_guard lock(mutex_);
        return from;
    }

    // Mutable so the const accessors can still lock it.
    mutable std::mutex mutex_;
    std::string log, trace, secrets;
    std::shared_ptr<classConnection> connection_;
};

// A character "newbie" that has no folder yet, and a world that creates characters.
class NewCharacterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A function-local static, so it is built on the first SetUp and then lives for the rest
        // of the test program.
        static classBRegexp keeper;  // the pattern library, loaded from the test's own folder
        // The program folder becomes the temporary directory, so the character folder
        // "newbie.chara" and its files are created there and removed with it.
        Platform::Fs::SetProgramFolder(Platform::Fs::FromNative(dir_.Path()));
        config_ = std::make_unique<classConfigEx>();
        // Keeps the destructor from writing the configuration back.
        config_->SaveOnDestroy = false;
        common_ = std::make_unique<classCommonData>("newbie", *config_);
        site_ = std::make_unique<FakeSite>(common_.get());
    }

    void TearDown() override
    {
        site_.reset();
        common_.reset();
        config_.reset();
        Platform::Fs::SetProgramFolder("");
    }

    // The form values the creation reads; only the port changes between tests, taken from the
    // running world.
    std::vector<std::string> Values(int port) const
    {
        return {"Name=" + Sjis("ボブ"), "mail=bob@example.com", "Password=pw1234", "IP=127.0.0.1",
                "Port=" + std::to_string(port), "Displayname=Bob", "New=true"};
    }

    // The log-in switch block as this character sends it, one line each.
    std::vector<std::string> SwitchLines() const
    {
        // The first two switches are false; the other two copy the character's map size and map
        // style, so the expected block matches what the connection itself builds.
        TLoginSwitchFlags flags{false, false, common_->flags->exMapSize57.load(), common_->flags->exMapStyleTurn.load()};
        const std::string block = classConnection::LoginSwitches(TLoginSwitchSettings::From(*config_), flags);
        return SplitTextLines(block);  // the block ends with an empty line
    }

    bool Exists(const std::string& relative) const
    {
        return Platform::Fs::Exists(Platform::Fs::FromNative(dir_.Path() + relative));
    }

    TestSupport::TempDir dir_;
    std::unique_ptr<classConfigEx> config_;
    std::unique_ptr<classCommonData> common_;
    std::unique_ptr<FakeSite> site_;
};

// Runs a full creation against a world whose prompts carry trailing text and whose ID is padded
// with blanks, then checks the wire, the log, the kept control lines, the files and the handling
// of credentials.
TEST_F(NewCharacterTest, AnswersThePromptsAndWritesTheCharacter)
{
    DemoWorld::Server world;
    DemoWorld::NewCharacterRules rules;
    rules.id = "  new-7  ";          // blanks around the ID
    rules.promptTail = "  (31)";     // more text after each prompt
    rules.beforeId = {"#ex-notice land=" + Sjis("始まりの村"), "#bgm title.mid"};
    rules.afterId = {Sjis("DM > 登録しました。"), "#ex-notice area=" + Sjis("広場")};
    DemoWorld::InstallNewCharacterDialog(world, rules);
    // Started on port 0; Port() then gives the port the creation must dial.
    world.Start(0);

    classNewCharacter creation(common_.get(), *site_);
    ASSERT_TRUE(creation.Run(Values(world.Port())));

    // What the world must receive, in order: the open request, the client version, the name,
    // password and mail answers, the confirmation "y", and then the log-in switches.
    std::vector<std::string> wire = {"#open newuser", "#version-cli 05107100", Sjis("ボブ"), "pw1234",
                                     "bob@example.com", "y"};
    const std::vector<std::string> switches = SwitchLines();
    wire.insert(wire.end(), switches.begin(), switches.end());
    // Waits only until enough lines have arrived; the exact comparison on the next line then
    // catches any extra or reordered line.
    ASSERT_TRUE(world.WaitUntil([&](const auto& lines) { return lines.size() >= wire.size(); }, Patience));
    EXPECT_EQ(world.LinesOf(1), wire);
    ASSERT_TRUE(world.WaitUntil([&](const auto&) { return world.State(1)->stage == DemoWorld::Stage::InWorld; }, Patience));
    // The ID reached the world without the blanks around "  new-7  ".
    EXPECT_EQ(world.State(1)->loginId, "new-7");
    EXPECT_EQ(world.State(1)->character.name, Sjis("ボブ"));

    // Each prompt is logged as received, so its tail "  (31)" stays in the line.
    const std::string tail = "  (31)\n";
    EXPECT_EQ(site_->Log(), Sjis("@サーバーに接続します...\n") + "<" + DemoWorld::NamePrompt + tail + "<" +
                                DemoWorld::PasswordPrompt + tail + "<" + DemoWorld::MailPrompt + tail + "<" +
                                DemoWorld::ConfirmPrompt + tail + "<" + Sjis("DM > 登録しました。\n"));

    // The control lines go to the connection thread as its first batch.
    const std::vector<std::string> kept = {rules.beforeId[0], rules.beforeId[1], rules.afterId[1]};
    // The "#" lines from before and after the ID are kept, while the plain DM line shows up only
    // in the log.
    EXPECT_EQ(creation.keptLines, kept);
    EXPECT_EQ(site_->Connection()->Lines(), kept);
    EXPECT_TRUE(site_->Connection()->Active());

    EXPECT_EQ(creation.id, "new-7");
    // The ID, then the host and port, then a line holding one blank, each ended with CR LF.
    EXPECT_EQ(dir_.Read("newbie.chara/.qorrc"), "new-7\r\n127.0.0.1 " + std::to_string(world.Port()) + "\r\n \r\n");
    const std::vector<std::string> history = SplitTextLines(dir_.Read("newbie.chara/Trans.log"));
    // Two history lines; the second marks the creation.
    ASSERT_EQ(history.size(), 2u);
    EXPECT_TRUE(history[1].ends_with(Sjis("キャラクター作成")));
    EXPECT_EQ(common_->flags->GetDisplayName(), Sjis("ボブ"));

    // Credentials: the password went only as a secret; neither it nor the ID reached the log or
    // the plain trace.
    EXPECT_EQ(site_->Secrets(), "pw1234\n");
    for (const std::string& secret : {std::string("pw1234"), std::string("new-7")}) {
        EXPECT_EQ(site_->Log().find(secret), std::string::npos) << secret;
        EXPECT_EQ(site_->Trace().find(secret), std::string::npos) << secret;
    }
    // The ID still appears in the trace, but only masked.
    EXPECT_NE(site_->Trace().find("#set-user-id ********\n"), std::string::npos);
}

TEST_F(NewCharacterTest, FailsWithTheLinesThatSayWhy)
{
    enum class World { Down, ClosesAfterTheFirstPrompt, NeverAnswers };
    struct Case {
        const char* name;
        World world;
        const char* log;  // UTF-8; {N} is the name prompt
    };
    const Case cases[] = {
        {"no world", World::Down, "@サーバーに接続します...\n@!サーバーからの応答がありません。\n"},
        {"the world hangs up", World::ClosesAfterTheFirstPrompt,
         "@サーバーに接続します...\n<{N}\n@!サーバーから切断されました。\n@--- キャラクターの作成に失敗しました ---\n"},
        {"the world never answers", World::NeverAnswers,
         "@サーバーに接続します...\n@--- キャラクターの作成に失敗しました ---\n"},
    };
    // Each case rebuilds the fixture, so the site's log, the connection and the character data
    // start empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        DemoWorld::Server world;
        if (c.world == World::NeverAnswers)
            world.On("#open", [](DemoWorld::Session&, const std::string&) {});
        else
            DemoWorld::InstallNewCharacterDialog(world);
        if (c.world == World::ClosesAfterTheFirstPrompt)
            world.On("#version-cli", [](DemoWorld::Session& s, const std::string&) { s.Close(); });
        world.Start(0);
        const int port = world.Port();
        // The port is read before stopping, so the creation dials a known port that nobody listens
        // on.
        if (c.world == World::Down)
            world.Stop();

        Platform::ManualClock clock;
        // Only the silent world gets the manual clock, so its many one-second waits pass without
        // real time.
        if (c.world == World::NeverAnswers)
            Platform::Clock::Install(&clock);
        classNewCharacter creation(common_.get(), *site_);
        const bool created = creation.Run(Values(port));
        // Uninstalled before any check, so a failing expectation cannot leave the fake clock in
        // place for the next case.
        Platform::Clock::Install(nullptr);

        EXPECT_FALSE(created);
        std::string log = Sjis(c.log);
        if (const std::size_t at = log.find("{N}"); at != std::string::npos)
            log.replace(at, 3, DemoWorld::NamePrompt);
        EXPECT_EQ(site_->Log(), log);
        EXPECT_FALSE(site_->Connection()->Active());
        EXPECT_FALSE(Exists("newbie.chara"));
        if (c.world == World::NeverAnswers) {
            // The difference from 1,000,000 ms is taken as the time the waits used: 299 waits of
            // 1000 ms give 299000.
            EXPECT_EQ(clock.NowMs() - 1'000'000, 299 * 1000) << "299 waits of one second";
        }
        if (c.world != World::Down) {
            // The world must also see its session 1 closed, not merely the client give up.
            EXPECT_TRUE(world.WaitForDisconnect(1, Patience));
        }
    }
}

// The world holds the dialogue after "y" until the test hands out the ID itself.
class WorkerTest : public NewCharacterTest {
protected:
    void SetUp() override
    {
        NewCharacterTest::SetUp();
        DemoWorld::NewCharacterRules rules;
        // With the ID held back, the dialogue stops after "y" until the test sends "#set-user-id".
        rules.handOutId = false;
        DemoWorld::InstallNewCharacterDialog(world_, rules);
        world_.Start(0);
    }

    std::unique_ptr<classNewCharacterWorker> Start()
    {
        return std::make_unique<classNewCharacterWorker>(common_.get(), *site_, Values(world_.Port()), dispatcher_,
                                                         [this](bool created) {
                                                             result_ = created;
                                                             finishedOn_ = std::this_thread::get_id();
                                                         });
    }

    Platform::HeadlessDispatcher dispatcher_;  // this thread plays the main thread
    DemoWorld::Server world_;
    // Stays empty until the finish callback runs.
    std::optional<bool> result_;
    std::thread::id finishedOn_;
};

TEST_F(WorkerTest, RunsTheDialogueOffTheMainThreadAndHandsTheResultBack)
{
    auto worker = Start();
    EXPECT_TRUE(common_->synchronize->HasForwarder()) << "log lines of the worker reach the view";
    // The dialogue waits for the world while this thread is free.
    ASSERT_TRUE(world_.WaitForLine("y", Patience));
    // Serving the queued work while the world still holds the ID must not finish the worker.
    dispatcher_.ServePending();
    EXPECT_FALSE(worker->Done());
    EXPECT_FALSE(result_);

    world_.Send(1, "#set-user-id new-9");
    // The finish callback is posted to the dispatcher, so this thread must keep serving until the
    // worker reports done.
    ASSERT_TRUE(dispatcher_.ServeWhileWaitingFor([&] { return worker->Done(); }, Patience));
    EXPECT_EQ(result_, std::optional<bool>(true));
    EXPECT_EQ(finishedOn_, std::this_thread::get_id());
    EXPECT_EQ(worker->Creation().id, "new-9");
    // Seven characters: the ID "new-9" and its CR LF.
    EXPECT_EQ(dir_.Read("newbie.chara/.qorrc").substr(0, 7), "new-9\r\n");
}

TEST_F(WorkerTest, StoppingEndsAWaitingDialogueAtOnce)
{
    auto worker = Start();
    ASSERT_TRUE(world_.WaitForLine("y", Patience));
    const auto stopped = std::chrono::steady_clock::now();
    worker.reset();  // the tab goes away: stop and wait
    // Destroying the worker stops and joins it; a dialogue blocked on the world must end in under
    // a second.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(1));
    dispatcher_.ServePending();
    EXPECT_FALSE(result_) << "no result after a stop";
    EXPECT_TRUE(world_.WaitForDisconnect(1, Patience));
    // A stopped creation leaves no character folder behind.
    EXPECT_FALSE(Exists("newbie.chara"));
}

} // namespace
