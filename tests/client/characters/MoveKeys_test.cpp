// Walking with the keys: the command table, how held keys become one command, and the pace
// of the steps in both server dialects, with the clock moved by hand.
#include "client/characters/CommonData.h"
#include "client/characters/KeyState.h"
#include "client/characters/MainWindowHooks.h"
#include "client/characters/MoveCommand.h"
#include "client/characters/Neighbours.h"
#include "client/config/ConfigEx.h"
#include "platform/Clock.h"
#include "tests/client/ClientTestFixture.h"
#include "tests/client/StubMainWindow.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

using Qor::classMoveCommand;
using Qor::TKey;
using TestSupport::Sjis;

namespace {

class RecordingServices : public Qor::classCharacterServices {
public:
    int Send(const std::string& text) override
    {
        sent.push_back(text);
        return sendResult;
    }
    void CloseConnection() override { ++closes; }
    void AddSystemMessage(const std::string& text, bool ok, bool lineBreak, bool timeStamp) override
    {
        system.push_back(text + (ok ? " ok" : " ng") + (lineBreak ? " br" : "") + (timeStamp ? " time" : ""));
    }
    void AddReceivedLine(const std::string& line) override { received.push_back(line); }
    void SendStatusBarMap(const std::string& text) override { statusBarMap.push_back(text); }

    int sendResult = 0;
    std::vector<std::string> sent;
    std::vector<std::string> system;
    std::vector<std::string> received;
    std::vector<std::string> statusBarMap;
    int closes = 0;
};

class FakeMainWindow : public TestSupport::StubMainWindow {
public:
    void SetMapStatusText(const std::string& text) override { mapTexts.push_back(text); }

    std::vector<std::string> mapTexts;
};

class FakeMapWindow : public Qor::classMapWindowLink {
public:
    int CursorId() const override { return cursor; }
    Qor::classNameListBox* NameListBox() override { return nullptr; }
    int cursor = 0;
};

class MoveKeysTest : public TestSupport::ClientTestFixture {
protected:
    MoveKeysTest() : ClientTestFixture({.clock = true}) {}

    void SetUp() override
    {
        ClientTestFixture::SetUp();
        common_ = std::make_unique<Qor::classCommonData>("", *config_);
        common_->flags->active = true;
        common_->flags->exMapStyleTurn = true;  // the turning map: relative commands
        move_ = std::make_unique<classMoveCommand>(common_.get(), &services_);
        keys().ReleaseAll();
        Qor::MoveMode = true;
        Qor::MainWindowHooks::Install(&main_);
        Qor::Neighbours::InstallMapWindow(&map_);
    }

    void TearDown() override
    {
        Qor::Neighbours::InstallMapWindow(nullptr);
        Qor::MainWindowHooks::Install(nullptr);
        Qor::MoveMode = false;
        keys().ReleaseAll();
        move_.reset();
        common_.reset();
        ClientTestFixture::TearDown();
    }

    static Qor::classKeyState& keys() { return Qor::classKeyState::Global(); }
    void Hold(std::initializer_list<TKey> held)
    {
        keys().ReleaseAll();
        for (TKey key : held)
            keys().Press(key);
    }
    // One idle tick of the connection thread: 100 ms, then the repeat tick.
    bool Tick()
    {
        clock_.Advance(100);
        return move_->RepeatTick();
    }
    std::vector<std::string> TakeSent()
    {
        std::vector<std::string> sent;
        sent.swap(services_.sent);
        return sent;
    }

    std::unique_ptr<Qor::classCommonData> common_;
    RecordingServices services_;
    FakeMainWindow main_;
    FakeMapWindow map_;
    std::unique_ptr<classMoveCommand> move_;
};

using Strings = std::vector<std::string>;

// ---- the command table --------------------------------------------------------------------

TEST_F(MoveKeysTest, CommandTableForEveryMaskModifierStyleAndSwap)
{
    // Columns: relative, relative+Shift, relative+Ctrl, absolute, absolute+Shift,
    // absolute+Ctrl; "a / b": a while the cursor-key swap is off, b while it is on; "-": none.
    struct Row {
        unsigned mask;
        const char* cells[6];
    };
    const Row table[] = {
        {1, {"go b", "go b", "turn s", "go S", "go S", "go s"}},
        {2, {"go l", "go l", "turn w", "go W", "go W", "go w"}},
        {3, {"go bl", "go bl", "turn s", "go SW", "go sw", "go sw"}},
        {4, {"go r", "go r", "turn e", "go E", "go E", "go e"}},
        {5, {"go br", "go br", "turn s", "go SE", "go se", "go se"}},
        {8, {"go", "go", "turn n", "go N", "go N", "go n"}},
        {10, {"go fl", "go fl", "turn n", "go NW", "go nw", "go nw"}},
        {12, {"go fr", "go fr", "turn n", "go NE", "go ne", "go ne"}},
        {16, {"turn l", "turn l", "turn l", "turn l", "turn l", "turn l"}},
        {32, {"turn r", "turn r", "turn r", "turn r", "turn r", "turn r"}},
        {64, {"turn b", "turn b", "turn n", "turn b", "turn b", "turn b"}},
        {256, {"go b", "go b", "turn s", "go S", "go b", "go s"}},
        {512, {"turn l / go l", "go l / turn l", "turn w", "go W", "turn l", "go w"}},
        {768, {"turn l / go bl", "go bl / turn l", "turn s", "go SW", "go bl", "go sw"}},
        {1024, {"turn r / go r", "go r / turn r", "turn e", "go E", "turn r", "go e"}},
        {1280, {"turn r / go br", "go br / turn r", "turn s", "go SE", "go br", "go se"}},
        {2048, {"go", "go", "turn n", "go N", "go", "go n"}},
        {2560, {"turn l / go fl", "go fl / turn l", "turn n", "go NW", "go fl", "go nw"}},
        {3072, {"turn r / go fr", "go fr / turn r", "turn n", "go NE", "go fr", "go ne"}},
        {4096, {"-", "-", "-", "-", "turn n", "turn n"}},
        {8192, {"-", "-", "-", "-", "turn e", "turn e"}},
        {16384, {"-", "-", "-", "-", "turn s", "turn s"}},
        {32768, {"-", "-", "-", "-", "turn w", "turn w"}},
        // Masks without an entry.
        {0, {"-", "-", "-", "-", "-", "-"}},
        {6, {"-", "-", "-", "-", "-", "-"}},
        {9, {"-", "-", "-", "-", "-", "-"}},
        {128, {"-", "-", "-", "-", "-", "-"}},
        {257, {"-", "-", "-", "-", "-", "-"}},
        {4097, {"-", "-", "-", "-", "-", "-"}},
    };
    // The map style comes from the character's flags: absolute only for the 7x7 map in the
    // solid style.
    struct Style {
        bool size57, styleTurn, absolute;
    };
    const Style styles[] = {{true, false, true}, {true, true, false}, {false, false, false}, {false, true, false}};

    for (const Style& style : styles) {
        common_->flags->exMapSize57 = style.size57;
        common_->flags->exMapStyleTurn = style.styleTurn;
        for (bool swap : {false, true}) {
            config_->Move->TurnModeCousorKeySwap = swap;
            for (const Row& row : table) {
                for (int modifier : {0, 1, 2, 3}) {
                    const int column = (style.absolute ? 3 : 0) + (modifier == 3 ? 0 : modifier);
                    std::string expected = row.cells[column];
                    if (const auto slash = expected.find(" / "); slash != std::string::npos)
                        expected = swap ? expected.substr(slash + 3) : expected.substr(0, slash);
                    const int expectedKind = expected == "-" ? -1 : expected.rfind("go", 0) == 0 ? 1 : 0;
                    if (expected == "-")
                        expected.clear();

                    std::string text = "junk";
                    const int kind = move_->MakeCommand(text, row.mask, 0, modifier);
                    SCOPED_TRACE("mask " + std::to_string(row.mask) + " modifier " + std::to_string(modifier) +
                                 (style.absolute ? " absolute" : " relative") + (swap ? " swapped" : ""));
                    EXPECT_EQ(text, expected);
                    EXPECT_EQ(kind, expectedKind);
                }
            }
        }
    }
}

TEST_F(MoveKeysTest, LastStepLetterReversesATwoLetterDirectionThatStartsWithIt)
{
    struct Case {
        unsigned mask;
        int modifier;
        bool absolute;
        char last;
        const char* expected;
    };
    const Case cases[] = {
        {3, 0, false, 'b', "go lb"},   {5, 0, false, 'b', "go rb"},   {10, 0, false, 'f', "go lf"},
        {12, 0, false, 'f', "go rf"},  {3, 0, true, 'S', "go WS"},    {5, 0, true, 'S', "go ES"},
        {10, 0, true, 'N', "go WN"},   {12, 0, true, 'N', "go EN"},   {3, 2, true, 's', "go ws"},
        {5, 2, true, 's', "go es"},    {10, 2, true, 'n', "go wn"},   {12, 2, true, 'n', "go en"},
        {3, 0, false, 'l', "go bl"},   // the second letter changes nothing
        {3, 0, false, 0, "go bl"},     // no letter
        {1, 0, false, 'b', "go b"},    // a one-letter direction
        {8, 0, false, 'f', "go"},
    };
    for (const Case& c : cases) {
        std::string text;
        classMoveCommand::MakeCommandText(text, c.mask, c.last, c.modifier, c.absolute, false);
        EXPECT_EQ(text, c.expected) << "mask " << c.mask << " last " << c.last;
    }
}

// ---- reading the held keys ----------------------------------------------------------------

TEST_F(MoveKeysTest, HeldKeysBecomeOneCommandMask)
{
    struct Case {
        const char* what;
        std::vector<TKey> held;
        unsigned lastMask;  // the last command, set through a key-down
        bool exMoveRecv;
        unsigned expectedMask;
        int expectedModifier;
    };
    const Case cases[] = {
        {"single key", {TKey::Numpad8}, 0, false, 8, 0},
        {"letter block", {TKey::K}, 0, false, 1, 0},
        {"opposites keep the key that was not last", {TKey::Numpad2, TKey::Numpad8}, 1, false, 8, 0},
        {"... and the other way", {TKey::Numpad2, TKey::Numpad8}, 8, false, 1, 0},
        {"arrows up and down", {TKey::Down, TKey::Up}, 256, false, 2048, 0},
        {"arrows left and right", {TKey::Left, TKey::Right}, 0, false, 512, 0},
        {"a turn key wins", {TKey::Numpad7, TKey::Numpad2, TKey::Numpad4}, 0, false, 16, 0},
        {"old dialect alternates a diagonal", {TKey::Numpad2, TKey::Numpad4}, 2, false, 1, 0},
        {"... and back", {TKey::Numpad2, TKey::Numpad4}, 1, false, 2, 0},
        {"extended dialect keeps it", {TKey::Numpad2, TKey::Numpad4}, 2, true, 3, 0},
        {"three of a cross", {TKey::Numpad2, TKey::Numpad4, TKey::Numpad6}, 2, true, 5, 0},
        {"shift", {TKey::Up, TKey::Shift}, 0, false, 2048, 1},
        {"ctrl", {TKey::Numpad8, TKey::Control}, 0, false, 8, 2},
        {"both", {TKey::Numpad8, TKey::Shift, TKey::Control}, 0, false, 8, 3},
    };
    for (const Case& c : cases) {
        // A key-down records its mask as the last command; send it nowhere.
        move_->SetExMoveRecv(false);
        common_->flags->blocked = true;
        keys().ReleaseAll();
        move_->KeyDown(static_cast<int>(c.lastMask), 0, false);
        common_->flags->blocked = false;
        move_->SetExMoveRecv(c.exMoveRecv);

        Hold({});
        for (TKey key : c.held)
            keys().Press(key);
        unsigned mask = 0;
        int modifier = -1;
        const int result = move_->ReadMove(mask, modifier);
        EXPECT_EQ(mask, c.expectedMask) << c.what;
        EXPECT_EQ(modifier, c.expectedModifier) << c.what;
        EXPECT_EQ(result, c.expectedMask == c.lastMask ? 1 : 2) << c.what;
    }
}

TEST_F(MoveKeysTest, KeysAndCursorCountOnlyWhenTheCharacterMayMove)
{
    // The letter block only with Move/FullKeyMove; the map cursor only with the left button.
    Hold({TKey::U});
    EXPECT_EQ(move_->ReadKeys(), 2u);
    config_->Move->FullKeyMove = false;
    EXPECT_EQ(move_->ReadKeys(), 0u);

    map_.cursor = 107;
    Hold({});
    EXPECT_EQ(move_->ReadKeys(), 0u);
    Hold({TKey::LeftButton});
    EXPECT_EQ(move_->ReadKeys(), 12u);
    map_.cursor = 112;
    EXPECT_EQ(move_->ReadKeys(), 16384u);

    // Any of these makes the keys read as up.
    Hold({TKey::Numpad8});
    const std::vector<std::pair<const char*, std::function<void(bool)>>> conditions = {
        {"application inactive", [&](bool off) { main_.active = !off; }},
        {"main window minimised", [&](bool off) { main_.minimized = off; }},
        {"main window hidden", [&](bool off) { main_.visible = !off; }},
        {"tab inactive", [&](bool off) { common_->flags->active = !off; }},
        {"typing mode", [&](bool off) { Qor::MoveMode = !off; }},
    };
    for (const auto& [what, set] : conditions) {
        set(true);
        EXPECT_EQ(move_->ReadKeys(), 0u) << what;
        set(false);
        EXPECT_EQ(move_->ReadKeys(), 8u) << what;
    }
    Qor::MainWindowHooks::Install(nullptr);
    EXPECT_EQ(move_->ReadKeys(), 0u);
}

// ---- key-down ---------------------------------------------------------------------------

TEST_F(MoveKeysTest, KeyDownSendsOneCommandAndClearsTheMapStatus)
{
    Hold({TKey::Numpad8});
    move_->KeyDown(8, 0, true);  // an automatic repeat of a held key
    EXPECT_TRUE(services_.sent.empty());

    move_->KeyDown(8, 0, false);
    EXPECT_EQ(TakeSent(), Strings{"go\n"});
    EXPECT_EQ(main_.mapTexts, Strings{""});
    EXPECT_EQ(move_->StepsPending(), 1);

    // Blocked (an editor open, a transfer running): nothing goes out.
    common_->flags->blocked = true;
    move_->KeyDown(8, 0, false);
    EXPECT_TRUE(services_.sent.empty());
}

TEST_F(MoveKeysTest, KeyDownJoinsTheHeldKeysInTheExtendedDialect)
{
    struct Case {
        std::vector<TKey> held;  // the pressed key included
        int pressed;
        const char* expected;
    };
    const Case cases[] = {
        {{TKey::Numpad2, TKey::Numpad4}, 2, "go lb\n"},  // Left while Back is held
        {{TKey::Numpad2, TKey::Numpad4}, 1, "go bl\n"},  // same first letter: the held text
        {{TKey::Numpad8, TKey::Numpad4}, 2, "go lf\n"},  // a bare "go" counts as "go f"
        {{TKey::Numpad8, TKey::Numpad4}, 8, "go fl\n"},
        {{TKey::Numpad8}, 8, "go f\n"},
        {{TKey::Numpad7, TKey::Numpad8}, 8, "go\n"},  // the held keys make a turn: unchanged
    };
    move_->SetExMoveRecv(true);
    for (const Case& c : cases) {
        Hold({});
        for (TKey key : c.held)
            keys().Press(key);
        move_->KeyDown(c.pressed, 0, false);
        EXPECT_EQ(TakeSent(), Strings{c.expected}) << c.expected;
    }
    // The old dialect sends the pressed key's own command.
    move_->SetExMoveRecv(false);
    Hold({TKey::Numpad2, TKey::Numpad4});
    move_->KeyDown(2, 0, false);
    EXPECT_EQ(TakeSent(), Strings{"go l\n"});
}

TEST_F(MoveKeysTest, AttackWhileMovingAndALostConnection)
{
    config_->AutoAttackByMove = true;
    Hold({TKey::Numpad8, TKey::Space});
    move_->KeyDown(8, 0, false);
    common_->flags->attacking = true;
    move_->KeyDown(8, 0, false);
    config_->AutoAttackByMove = false;
    common_->flags->attacking = false;
    move_->KeyDown(8, 0, false);
    EXPECT_EQ(TakeSent(), (Strings{"go\nhit\n", "go\n", "go\n"}));
    EXPECT_TRUE(services_.system.empty());

    const int pending = move_->StepsPending();
    services_.sendResult = -2;
    move_->KeyDown(8, 0, false);
    EXPECT_EQ(services_.system, Strings{Sjis("サーバーから切断されました。") + " ng br time"});
    EXPECT_EQ(services_.closes, 1);
    EXPECT_EQ(move_->StepsPending(), pending);
}

// ---- pacing -----------------------------------------------------------------------------

TEST_F(MoveKeysTest, OldDialectWalksOnCompletedMapsWithASlowerMapInterval)
{
    config_->Map->MapUpdateTime = 2;
    config_->Move->RepeatModeStartTime = 200;
    config_->Move->RepeatModeEndTime = 200;

    // A quick tap: one step (the server answers with a map), no repeat mode.
    Hold({TKey::Numpad8});
    move_->KeyDown(8, 0, false);
    EXPECT_EQ(move_->OnMapComplete(), 0);
    EXPECT_FALSE(Tick());
    Hold({});
    move_->KeyUp();
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(Tick());
    EXPECT_EQ(TakeSent(), Strings{"go\n"});

    // Held: once the ticks have seen the keys for longer than RepeatModeStartTime, the
    // repeat mode starts and steps at once (the first step is still unacknowledged).
    Hold({TKey::Numpad8});
    move_->KeyDown(8, 0, false);
    EXPECT_FALSE(Tick());  // the first tick sees the keys
    EXPECT_FALSE(Tick());
    EXPECT_FALSE(Tick());  // exactly the start time
    EXPECT_TRUE(Tick());
    EXPECT_TRUE(move_->IsRepeatMode());
    EXPECT_EQ(TakeSent(), (Strings{"go\n", "#map-iv 10\n", "go\n"}));

    // Each completed map takes the next step; idle ticks in between send nothing new.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(move_->OnMapComplete(), 1);
        EXPECT_FALSE(Tick());
    }
    EXPECT_EQ(TakeSent(), (Strings{"go\n", "go\n", "go\n"}));
    EXPECT_EQ(services_.statusBarMap.size(), 4u);  // every paced step clears the map status

    // A lost acknowledgement: the fifth-tick step counts it down and goes on.
    EXPECT_EQ(move_->StepTick(), 1);
    EXPECT_EQ(TakeSent(), Strings{"go\n"});

    // Released: the repeat mode ends after RepeatModeEndTime and the interval goes back.
    Hold({});
    move_->KeyUp();
    EXPECT_EQ(move_->OnMapComplete(), 0);
    EXPECT_TRUE(move_->IsRepeatMode());
    clock_.Advance(201);
    EXPECT_FALSE(move_->IsRepeatMode());
    EXPECT_EQ(TakeSent(), Strings{"#map-iv 2\n"});
    EXPECT_EQ(move_->StepsPending(), 0);
}

TEST_F(MoveKeysTest, ExtendedDialectWalksOnEveryReplyWithoutMapInterval)
{
    move_->SetExMoveRecv(true);
    Hold({TKey::Numpad2, TKey::Numpad4});
    move_->KeyDown(2, 0, false);
    EXPECT_FALSE(Tick());
    EXPECT_FALSE(Tick());
    EXPECT_TRUE(Tick());
    EXPECT_EQ(TakeSent(), (Strings{"go lb\n", "go bl\n"}));

    // Completed maps and refusals are no acknowledgement here; replies are, and their last
    // step orders the two letters.
    EXPECT_EQ(move_->OnMapComplete(), 0);
    EXPECT_EQ(move_->OnCannotGo(), 0);
    EXPECT_EQ(move_->OnMoveReply("#ex-move-recv b"), 1);
    EXPECT_EQ(move_->OnMoveReply("#ex-move-recv l"), 1);
    EXPECT_EQ(TakeSent(), (Strings{"go lb\n", "go bl\n"}));

    Hold({});
    move_->KeyUp();
    clock_.Advance(300);
    EXPECT_FALSE(move_->IsRepeatMode());
    move_->Stop();
    EXPECT_TRUE(TakeSent().empty());  // no "#map-iv" in this dialect
}

TEST_F(MoveKeysTest, OldDialectAlternatesADiagonalAndStepsAfterARefusalOnlyOnAChange)
{
    Hold({TKey::Numpad2, TKey::Numpad4});
    move_->KeyDown(2, 0, false);
    Tick();
    Tick();
    Tick();
    ASSERT_TRUE(Tick());
    move_->OnMapComplete();
    move_->OnMapComplete();
    EXPECT_EQ(TakeSent(), (Strings{"go l\n", "#map-iv 10\n", "go b\n", "go l\n", "go b\n"}));

    // A refused step: a step only when the held command changed.
    Hold({TKey::Numpad8});
    EXPECT_EQ(move_->OnCannotGo(), 1);   // "go b" before, "go" now
    EXPECT_EQ(move_->OnCannotGo(), 0);   // still "go"
    EXPECT_EQ(TakeSent(), Strings{"go\n"});
}

TEST_F(MoveKeysTest, ShortOrOddRepliesAreSafe)
{
    move_->SetExMoveRecv(true);
    struct Case {
        const char* reply;
        const char* expected;
    };
    const Case cases[] = {
        {"", "go bl\n"},
        {"#ex-move-recv", "go bl\n"},
        {"#ex-move-recv b", "go lb\n"},
        {"#ex-move-recv b l", "go lb\n"},    // 17 bytes: byte 18 missing
        {"#ex-move-recv l b1", "go lb\n"},   // byte 18 "1": the letter is byte 17
        {"#ex-move-recv b l0", "go lb\n"},
        {"#ex-move-recv b l1", "go bl\n"},
    };
    for (const Case& c : cases) {
        Hold({TKey::Numpad2, TKey::Numpad4});
        move_->SetRepeatMode(true);
        EXPECT_NO_THROW(move_->OnMoveReply(c.reply));
        EXPECT_EQ(TakeSent(), Strings{c.expected}) << '"' << c.reply << '"';
    }
}

TEST_F(MoveKeysTest, MapClickStepsThenRepeatsAfterTwoAcknowledgements)
{
    map_.cursor = 103;
    Hold({TKey::LeftButton});
    move_->StepByHeldKeys();
    EXPECT_EQ(TakeSent(), (Strings{"go\n", "#map-iv 10\n"}));
    EXPECT_EQ(main_.mapTexts, Strings{""});
    EXPECT_EQ(move_->OnMapComplete(), 0);
    EXPECT_EQ(move_->OnMapComplete(), 1);
    EXPECT_EQ(TakeSent(), Strings{"go\n"});

    // Losing the focus leaves the repeat mode once.
    move_->Stop();
    move_->Stop();
    EXPECT_EQ(TakeSent(), Strings{"#map-iv 2\n"});
    EXPECT_FALSE(move_->IsRepeatMode());
}

} // namespace
