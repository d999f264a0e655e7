// The command table, its rules and menu places, the key dispatcher's decisions and the game
// commands, checked by what the demo world server receives from one connected character.
#include "client/mainwindow/Command.h"

#include "client/characters/AutoUnequip.h"
#include "client/characters/Character.h"
#include "client/characters/CharacterFlags.h"
#include "client/characters/CommonData.h"
#include "client/characters/ListMode.h"
#include "client/characters/SelectCharacters.h"
#include "client/config/ConfigEx.h"
#include "platform/Clock.h"
#include "platform/UiHooks.h"
#include "tests/client/mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <set>

using namespace Qor;
using MainWindowTest::LinesSince;
using MainWindowTest::TProgramFolder;
using MainWindowTest::WaitServing;

namespace {

// The four states are passed as ApplyRule(rule, tab, list mode, connected). For example, "000"
// leaves every state alone, and "102" enables only a tab that is not connected.
TEST(CommandTable, RulesOverEveryState)
{
    using R = TRuleResult;
    struct Case {
        const char* rule;
        R noTab, notConnected, connected, listMode;  // list mode: connected and in a list
    };
    const Case cases[] = {
        {"111", R::Disable, R::Disable, R::Enable, R::Disable},
        {"100", R::Disable, R::Enable, R::Enable, R::Enable},
        {"000", R::Leave, R::Leave, R::Leave, R::Leave},
        {"101", R::Disable, R::Disable, R::Enable, R::Enable},
        {"110", R::Disable, R::Enable, R::Enable, R::Disable},
        {"102", R::Disable, R::Enable, R::Disable, R::Disable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(ApplyRule(c.rule, false, false, false), c.noTab);
        EXPECT_EQ(ApplyRule(c.rule, true, false, false), c.notConnected);
        EXPECT_EQ(ApplyRule(c.rule, true, false, true), c.connected);
        EXPECT_EQ(ApplyRule(c.rule, true, true, true), c.listMode);
    }
    // The table holds exactly these six rules, in these numbers.
    std::map<std::string, int> counts;
    // The counts add up to 108 (57+21+19+9+1+1), the table size asserted below, so no row has any
    // other rule.
    for (const TActionRow& row : ActionTable())
        ++counts[row.rule];
    EXPECT_EQ(counts, (std::map<std::string, int>{{"111", 57}, {"100", 21}, {"000", 19}, {"101", 9},
                                                  {"110", 1}, {"102", 1}}));
    ASSERT_EQ(ActionTable().size(), 108u);
    // Row numbers start at 1 and follow table order with no gaps, so row i has number i+1.
    for (std::size_t i = 0; i < ActionTable().size(); ++i)
        EXPECT_EQ(ActionTable()[i].number, static_cast<int>(i) + 1);
}

TEST(CommandTable, ButtonIndexParsing)
{
    struct Case {
        const char* text;
        int width, height;
        const char* action;
        const char* file;
    };
    // These cases pin the parser's rules. Keys match in any case, and blanks and tabs around '='
    // are trimmed. LF and CRLF both end a line, and blanks inside a value such as "my pic.bmp" are
    // kept. A missing, empty or non-numeric width or height stays 24. An action with no line, or
    // with an empty value, gets NoImage.bmp.
    const Case cases[] = {
        {"Equip=eq.bmp\r\n", 24, 24, "Equip", "eq.bmp"},
        {"Equip \t=\t eq.bmp\r\n", 24, 24, "Equip", "eq.bmp"},
        {"equip=eq.bmp\n", 24, 24, "EQUIP", "eq.bmp"},
        {"WIDTH = 32\r\nHeight\t=16\r\n", 32, 16, "Equip", "NoImage.bmp"},
        {"width=wide\r\nheight=\r\n", 24, 24, "Read", "NoImage.bmp"},
        {"", 24, 24, "Read", "NoImage.bmp"},
        {"Read=\r\n", 24, 24, "Read", "NoImage.bmp"},
        {"Read=my pic.bmp\r\n", 24, 24, "Read", "my pic.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TButtonIndex index = TButtonIndex::Parse(c.text);
        EXPECT_EQ(index.width, c.width);
        EXPECT_EQ(index.height, c.height);
        EXPECT_EQ(index.PictureFile(c.action), c.file);
    }
}

// Every menu place that names an action must name a real one. Every table row must be reached from
// some menu, and every row named Log... must be in the log popup. Menu 1 must hold no action.
TEST(CommandTable, EveryActionHasAPlaceAndTheLogPopupHoldsTheLogActions)
{
    std::set<std::string> placed, popup;
    for (const TMenuPlace& place : MenuLayout()) {
        if (!place.action)
            continue;
        ASSERT_TRUE(FindAction(place.action)) << place.action;
        EXPECT_NE(place.menu, 1) << "the Character menu keeps only the characters";
        placed.insert(place.action);
        if (place.menu == LogPopup)
            popup.insert(place.action);
    }
    for (const TActionRow& row : ActionTable())
        EXPECT_TRUE(placed.count(row.name)) << row.name << " is reached from no menu";
    for (const TActionRow& row : ActionTable()) {
        // rfind with position 0 only tests whether the name starts with "Log".
        if (std::string(row.name).rfind("Log", 0) == 0) {
            EXPECT_TRUE(popup.count(row.name)) << row.name;
        }
    }
    // The set counts distinct actions, so a Log action placed twice in the popup still counts
    // once.
    EXPECT_EQ(popup.size(), 16u);
}

// FakeHost records each call. AskAmount hands out the queued answers in order and returns nullopt,
// like a cancelled dialog, once the queue is empty. Later stores the work without ever running it.
class FakeHost : public classCommandHost {
public:
    bool ApplicationActive() const override { return active; }
    void FocusInputEdit() override { ++focusInput; }
    void ListWindowOk() override { ++listOk; }
    std::optional<std::string> AskAmount() override
    {
        if (amounts.empty())
            return std::nullopt;
        auto next = amounts.front();
        amounts.pop_front();
        return next;
    }
    std::optional<std::string> AskText(const std::string&, const std::string&) override { return text; }
    void InsertIntoInput(const std::string& t) override { inserted += t; }
    // count() comes first because at() throws for an id that was never set; an unknown id reads as
    // unchecked.
    bool IsChecked(TActionId id) const override { return checked.count(id) && checked.at(id); }
    void SetChecked(TActionId id, bool on) override { checked[id] = on; }
    void SetEnabled(TActionId id, bool on) override { enabled[id] = on; }
    void RunWindowAction(TActionId id) override { windowRuns.push_back(id); }
    void Later(int ms, std::function<void()> work) override { later.push_back({ms, std::move(work)}); }
    std::optional<std::string> AskLogSaveFile() override { return std::nullopt; }

    bool active = true;
    int focusInput = 0, listOk = 0;
    std::deque<std::optional<std::string>> amounts;
    std::optional<std::string> text;
    std::string inserted;
    std::map<TActionId, bool> checked, enabled;
    std::vector<TActionId> windowRuns;
    std::vector<std::pair<int, std::function<void()>>> later;
};

class CommandTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The manual clock and the headless dispatcher are installed before the server starts and
        // the character connects, so both run on them.
        Platform::Clock::Install(&clock_);
        Platform::Dispatcher::Install(&dispatcher_);
        server_.Start(0);
        // The program folder registers the character with the port the server actually took, read
        // back with Port() after Start(0).
        folder_.AddCharacter("a", server_.Port());
        config_ = std::make_unique<classConfigEx>();
        characters_ = std::make_unique<classSelectCharacters>(32, *config_);
        ASSERT_EQ(characters_->Add("a"), 0);
        ASSERT_TRUE(characters_->Connect(0));
        // The character is made active and the command built only after the server reports exactly
        // one login.
        ASSERT_TRUE(WaitServing([&] { return MainWindowTest::LoggedIn(server_, 1) == 1; }));
        characters_->SetActive(0);
        command_ = std::make_unique<classCommand>(*config_, *characters_, host_);
        previousUi_ = Platform::InstallUiHooks(std::make_unique<Platform::HeadlessUiHooks>());
        ui().quiet = true;
    }

    void TearDown() override
    {
        // Teardown restores the previous UI hooks first, then destroys the objects in reverse
        // order. The server stops before the dispatcher and the clock are uninstalled.
        Platform::InstallUiHooks(std::move(previousUi_));
        command_.reset();
        characters_.reset();
        config_.reset();
        server_.Stop();
        Platform::Dispatcher::Install(nullptr);
        Platform::Clock::Install(nullptr);
    }

    static Platform::HeadlessUiHooks& ui() { return static_cast<Platform::HeadlessUiHooks&>(Platform::Ui()); }
    classCharacter& active() { return *characters_->Active(); }
    classListMode& list() { return *active().common->listMode; }

    // What the server received since the last call, after a marker line that shows the
    // earlier sends have all arrived.
    std::vector<std::string> Received()
    {
        // The counter is static, so every marker in the process is distinct, and a marker left
        // from an earlier call can never match.
        static int marker = 0;
        const std::string mark = "#mark-" + std::to_string(++marker);
        characters_->SendToActive(mark + "\n");
        EXPECT_TRUE(WaitServing([&] {
            const auto lines = server_.LinesOf(1);
            return !lines.empty() && lines.back() == mark;
        }));
        auto lines = LinesSince(server_, 1, seen_);
        // seen_ takes the full count, including the marker, so the next call starts after it;
        // pop_back then drops the marker from this result.
        seen_ = server_.LinesOf(1).size();
        lines.pop_back();
        return lines;
    }

    bool Key(int vk, int modifiers = 0, bool repeat = false, TKeyTarget target = TKeyTarget::Game)
    {
        return command_->DispatchKey({vk, modifiers, repeat, target});
    }

    // Flush throws away what was sent so far, such as lines from logging in, so each check sees
    // only its own sends.
    void Flush() { Received(); }

    Platform::ManualClock clock_;
    Platform::HeadlessDispatcher dispatcher_;
    DemoWorld::Server server_;
    TProgramFolder folder_;
    std::unique_ptr<classConfigEx> config_;
    std::unique_ptr<classSelectCharacters> characters_;
    FakeHost host_;
    std::unique_ptr<classCommand> command_;
    std::unique_ptr<Platform::UiHooks> previousUi_;
    std::size_t seen_ = 0;
};

using Lines = std::vector<std::string>;

TEST_F(CommandTest, KeysDecideWithoutRunningAndRunWhatTheyDecide)
{
    Flush();
    struct Case {
        int vk, modifiers;
        bool repeat;
        TKeyTarget target;
        bool handled;
        Lines sent;
    };
    // Modifier bits, as the case comments use them, are 1 for Shift, 2 for Ctrl and 4 for Alt, so
    // 6 is Ctrl+Alt and 7 adds Shift. An empty expected list means nothing may reach the server.
    const Case cases[] = {
        {'H', 0, false, TKeyTarget::Game, true, {"hi"}},
        {'H', 0, false, TKeyTarget::Other, false, {}},                // the input line types it
        {'F', 4, false, TKeyTarget::Other, true, {"cast", "forget"}},  // Alt+F from any window
        {Vk::F10, 0, false, TKeyTarget::Other, true, {""}},          // the empty F10 text
        {'L', 4, false, TKeyTarget::Game, true, {"cast", "wizard lock", "see"}},
        {'K', 1, false, TKeyTarget::Game, false, {}},  // Shift+K: keypad 2 has no Shift meaning
        {'F', 6, false, TKeyTarget::Game, false, {}},  // Ctrl+Alt never
        {'F', 7, false, TKeyTarget::Game, false, {}},
        {Vk::Space, 0, true, TKeyTarget::Game, true, {}},   // a held Space hits once
        {Vk::Space, 1, true, TKeyTarget::Game, true, {"hit"}},  // Shift+Space on every repeat
        {Vk::Oem1, 0, false, TKeyTarget::Game, true, {"use"}},  // ':' is keypad * under FullKeyMove
        {Vk::End, 0, false, TKeyTarget::Game, true, {"unequip", "1"}},
        {'4', 0, false, TKeyTarget::Game, true, {"4"}},
        {Vk::Shift, 0, false, TKeyTarget::Game, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vk);
        const TKeyInput input{c.vk, c.modifiers, c.repeat, c.target};
        EXPECT_EQ(command_->DecideKey(input).handled, c.handled);
        EXPECT_TRUE(Received().empty()) << "deciding sends nothing";
        // DecideKey and DispatchKey must give the same handled answer, and only the dispatch may
        // send.
        EXPECT_EQ(command_->DispatchKey(input), c.handled);
        EXPECT_EQ(Received(), c.sent);
        clock_.Advance(1000);  // a list that a spell asked for is no longer expected
    }
    // Alt alone reaches the menu bar only with FocusMenuWithAlt.
    EXPECT_FALSE(Key(Vk::Menu, 4));
    // With the default config Alt alone is not handled; once FocusMenuWithAlt is cleared, the key
    // is taken.
    config_->Input->FocusMenuWithAlt = false;
    EXPECT_TRUE(Key(Vk::Menu, 4));
    // The application in the background takes no keys.
    host_.active = false;
    EXPECT_FALSE(Key('H'));
    EXPECT_TRUE(Received().empty());
}

TEST_F(CommandTest, MovementKeysReachTheCharactersMovement)
{
    Flush();
    // K under FullKeyMove is keypad 2: a step south.
    ASSERT_TRUE(Key('K'));
    characters_->MoveKeyUp();
    characters_->MoveStop();
    // Only some line starting with "go" or "turn" is waited for; the direction and the line count
    // are not checked.
    ASSERT_TRUE(WaitServing([&] {
        for (const auto& line : LinesSince(server_, 1, seen_))
            if (line.rfind("go", 0) == 0 || line.rfind("turn", 0) == 0)
                return true;
        return false;
    }));
}

TEST_F(CommandTest, FunctionKeysRepeatThroughAGate)
{
    config_->Shortcut->SetShortcutF08("f8 text");
    Flush();
    // Without ShortcutKeyRepeat the repeated F8 is dropped. With it, a repeat is held back until
    // 100 ms have passed since the last run; the manual clock makes that exactly 100.
    EXPECT_TRUE(Key(Vk::Fn(8)));
    EXPECT_TRUE(Key(Vk::Fn(8), 0, true));
    EXPECT_EQ(Received(), (Lines{"f8 text"})) << "a held F8 runs once without ShortcutKeyRepeat";
    config_->ShortcutKeyRepeat = true;
    EXPECT_TRUE(Key(Vk::Fn(8)));
    EXPECT_TRUE(Key(Vk::Fn(8), 0, true));  // within 100 ms: held back, no sleep
    clock_.Advance(100);
    EXPECT_TRUE(Key(Vk::Fn(8), 0, true));
    EXPECT_EQ(Received(), (Lines{"f8 text", "f8 text"}));
    // In list mode F8 sends its list-mode text and leaves the drop count.
    list().SetCancelCount(0);
    list().ExpectList();
    EXPECT_TRUE(Key(Vk::Fn(8)));
    EXPECT_EQ(Received(), (Lines{"."}));
    EXPECT_EQ(list().CancelCount(), 0);
}

TEST_F(CommandTest, ListModeKeys)
{
    Flush();
    // A fresh list for each key: a number sent ends list mode.
    const auto open = [&] {
        list().Begin();
        list().AddLine("[17] a stone");  // the second page: its items are numbered from 17
        ASSERT_TRUE(list().IsActive());
    };
    open();
    // The page starts at item 17, so key 3 picks 17+3-1 = 19.
    EXPECT_TRUE(Key('3'));
    EXPECT_EQ(Received(), (Lines{"19"}));
    open();
    EXPECT_TRUE(Key('9'));  // no ninth item on this page
    EXPECT_TRUE(Received().empty());
    EXPECT_TRUE(Key(Vk::Up));  // without ListUseCursorKey: cancel
    open();
    EXPECT_TRUE(Key(Vk::Down));
    // The Up cancel is not read until here, so its "." arrives together with the one from Down.
    EXPECT_EQ(Received(), (Lines{".", "."}));
    open();
    EXPECT_TRUE(Key('Q'));  // an unexpected key cancels, then runs its own command
    EXPECT_EQ(Received(), (Lines{".", "equip"}));
    open();
    EXPECT_TRUE(Key(Vk::Return));
    // Return goes to the host's ListWindowOk rather than to the server.
    EXPECT_EQ(host_.listOk, 1);
    EXPECT_TRUE(Key('5', 0, true));  // a repeated digit does nothing
    EXPECT_TRUE(Received().empty());
    // This Alt+F runs in the list still open from the Return case, so its cancel "." comes before
    // the spell.
    EXPECT_TRUE(Key('F', 4));  // Alt keys cancel the list and still run
    EXPECT_EQ(Received(), (Lines{".", "cast", "forget"}));
}

TEST_F(CommandTest, SystemSpellsAndAutoUnequip)
{
    Flush();
    command_->Execute(TActionId::EagleEyeText);
    // The spell is wrapped in two #ex-switch lines, and the cancel count becomes 1.
    EXPECT_EQ(Received(), (Lines{"#ex-switch eagleeye=text", "cast", "eagle eye", "#ex-switch eagleeye=form"}));
    EXPECT_EQ(list().CancelCount(), 1);
    config_->Automation->AutoUnequipSystemMagic = true;
    command_->Execute(TActionId::Detect);
    command_->Execute(TActionId::WizardEye);
    // Only "unequip" goes out now; the spells follow the server's unequip list.
    const Lines sent = Received();
    // Only the first two lines are pinned; any later lines depend on the demo server's answer to
    // unequip.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], "unequip");
    EXPECT_EQ(sent[1], "unequip");
}

TEST_F(CommandTest, FunctionKeySpellsCallAndBoard)
{
    Flush();
    config_->Shortcut->FuncKeyMagicFix = true;
    list().SetCancelCount(0);
    // With FuncKeyMagicFix an empty MagicF03 sends nothing yet is still handled, and the cancel
    // count stays 0.
    EXPECT_TRUE(Key(Vk::Fn(3)));  // MagicF03 empty: nothing, the list state untouched
    EXPECT_TRUE(Received().empty());
    EXPECT_EQ(list().CancelCount(), 0);
    config_->Shortcut->SetMagicF02("fire ball");
    EXPECT_TRUE(Key(Vk::Fn(2)));
    EXPECT_EQ(Received(), (Lines{"cast", "fire ball"}));

    // The headless UI answers each question with ui().answer and records each message in
    // ui().shown.
    ui().answer = Platform::MessageResult::No;
    command_->Execute(TActionId::Call);
    EXPECT_TRUE(Received().empty());
    ASSERT_EQ(ui().shown.size(), 1u);
    EXPECT_EQ(ui().shown[0].caption, "Karvel");
    ui().answer = Platform::MessageResult::Yes;
    command_->Execute(TActionId::Call);
    EXPECT_EQ(Received(), (Lines{"cast", "call"}));
    config_->Input->DialogForCall = false;
    command_->Execute(TActionId::Call);
    EXPECT_EQ(Received(), (Lines{"cast", "call"}));
    EXPECT_EQ(ui().shown.size(), 2u) << "no question without DialogForCall";

    // Boarding twice sends "board" twice and leaves the boarded flag as it was before.
    const bool before = active().common->flags->boarded.load();
    command_->Execute(TActionId::Board);
    command_->Execute(TActionId::Board);
    EXPECT_EQ(active().common->flags->boarded.load(), before);
    EXPECT_EQ(Received(), (Lines{"board", "board"}));
}

TEST_F(CommandTest, PaySendsOnlyWholeAmountsOfAtLeastZero)
{
    Flush();
    // What the dialog hands back: "6" is "2*3" evaluated; "1+" never evaluated; cancel.
    for (const char* field : {"0", "-1", "", "6", "1+", "2*3", "1.5"})
        host_.amounts.push_back(std::string(field));
    host_.amounts.push_back(std::nullopt);
    for (std::size_t i = 0; i < 8; ++i)
        command_->Execute(TActionId::Pay);
    EXPECT_EQ(Received(), (Lines{"pay 0", "pay 6"}));
    // '@' pays 0 only with Pay0AtAtmark.
    EXPECT_TRUE(Key(Vk::Oem3));
    EXPECT_TRUE(Received().empty());
    config_->Pay0AtAtmark = true;
    EXPECT_TRUE(Key(Vk::Oem3));
    EXPECT_EQ(Received(), (Lines{"pay 0"}));
}

TEST_F(CommandTest, PromptedTextsAreOneCommand)
{
    Flush();
    // The line break is stripped, not split, so the answer goes out as the single line "signexit".
    // A text of only "\n", or a cancel, sends nothing at all.
    host_.text = std::string("sign\r\nexit");
    command_->Execute(TActionId::Search);
    EXPECT_EQ(Received(), (Lines{"cast", "search", "signexit"}));
    host_.text = std::string("\n");
    command_->Execute(TActionId::Appear);
    host_.text = std::nullopt;
    command_->Execute(TActionId::Disappear);
    EXPECT_TRUE(Received().empty());
}

TEST_F(CommandTest, WindowActionsGoToTheWindow)
{
    // Shift+F5 runs DispMap even on a repeat, and Ctrl+Tab gives NextTab. All three go to
    // RunWindowAction, while plain Tab only focuses the input line.
    EXPECT_TRUE(Key(Vk::Fn(5), 1));
    EXPECT_TRUE(Key(Vk::Fn(5), 1, true));  // a held Shift+F5 toggles on every repeat
    EXPECT_TRUE(Key(Vk::Tab, 2));
    EXPECT_EQ(host_.windowRuns, (std::vector<TActionId>{TActionId::DispMap, TActionId::DispMap, TActionId::NextTab}));
    EXPECT_TRUE(Key(Vk::Tab));
    EXPECT_EQ(host_.focusInput, 1);
}

TEST_F(CommandTest, LogSwitchesKeepTheirRelation)
{
    // Both switches start checked. Turning LogTagDeleteAlways off enables CutCopy again and keeps
    // its check. Turning it back on sets the CutCopy config, checks it and disables it.
    host_.checked[TActionId::LogTagDeleteAlways] = true;
    host_.checked[TActionId::LogTagDeleteCutCopy] = true;
    command_->Execute(TActionId::LogTagDeleteAlways);  // off: CutCopy enabled again, still checked
    EXPECT_FALSE(config_->LogEdit->LogTagDeleteAlways.load());
    EXPECT_TRUE(host_.enabled[TActionId::LogTagDeleteCutCopy]);
    EXPECT_TRUE(host_.checked[TActionId::LogTagDeleteCutCopy]);
    command_->Execute(TActionId::LogTagDeleteCutCopy);
    EXPECT_FALSE(config_->LogEdit->LogTagDeleteCutCopy.load());
    command_->Execute(TActionId::LogTagDeleteAlways);  // on: CutCopy on, checked and disabled
    EXPECT_TRUE(config_->LogEdit->LogTagDeleteCutCopy.load());
    EXPECT_TRUE(host_.checked[TActionId::LogTagDeleteCutCopy]);
    EXPECT_FALSE(host_.enabled[TActionId::LogTagDeleteCutCopy]);
}

}  // namespace
