// The send rules of the input line, checked by what the demo world server receives from three
// connected characters; the editor is the input editor's own logic.
#include "client/mainwindow/InputLine.h"

#include "client/characters/Character.h"
#include "client/characters/SelectCharacters.h"
#include "client/config/ConfigEx.h"
#include "controls/SEditCore.h"
#include "platform/Clock.h"
#include "tests/client/mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Qor;
using MainWindowTest::LinesSince;
using MainWindowTest::TProgramFolder;
using MainWindowTest::WaitServing;
using TestSupport::Sjis;

namespace {

// The input editor's logic with the operations the send rules use.
class TestEditor : private TSEditView {
public:
    // The core drives this object as its view. Four display rows give the top line checks in
    // TheCaretMovesOnAndOldLinesAreDropped their range.
    TestEditor() : core_(*this) { core_.Buffer().SetDspRowCount(4); }
    int GetLinesCount() const { return core_.Buffer().LinesCount(); }
    std::string GetLine(int row) const { return core_.GetLine(row); }
    int GetCaretPosX() const { return core_.GetCaretPosX(); }
    int GetCaretPosY() const { return core_.GetCaretPosY(); }
    void SetCaret(int column, int row) { core_.Buffer().SetCaret({column, row}); }
    void SetCaretLine(const std::string& text) { core_.SetCaretLine(text); }
    int AddLine(const std::string& text) { return core_.AddLine(text); }
    void ScrollToLast() { core_.ScrollToLast(); }
    void DeleteLine(int row) { core_.Buffer().DeleteLine(row); }
    int GetTopLine() const { return core_.Buffer().TopLine(); }
    void SetTopLine(int row) { core_.SetTopLine(row); }
    int GetDspRowCount() const { return core_.Buffer().DspRowCount(); }
    void BeginUpdate() { core_.BeginUpdate(); }
    void EndUpdate() { core_.EndUpdate(); }

    // Lines are joined with CRLF so each entry becomes one editor line. The caret goes to column 0
    // of caretRow.
    void Set(const std::vector<std::string>& lines, int caretRow)
    {
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i)
            text += (i ? "\r\n" : "") + lines[i];
        core_.SetText(text);
        SetCaret(0, caretRow);
    }

private:
    // View callbacks: nothing is drawn, the client area is a fixed 400 by 80 and the IME is
    // reported closed.
    void SetRedraw(bool) override {}
    std::pair<int, int> ClientSize() const override { return {400, 80}; }
    void Repaint() override {}
    bool ImeOpen() const override { return false; }

    // Declared after the base, so the core is built with a complete view reference.
    TSEditCore core_;
};

// The host keeps check state, tags and confirmation counts in plain arrays, so tests can preset
// and read them directly.
class FakeHost : public classInputLineHost {
public:
    bool Checked(TSendMode mode) const override { return checked[Index(mode)]; }
    void SetChecked(TSendMode mode, bool on) override
    {
        checked[Index(mode)] = on;
        if (!on)
            tag[Index(mode)] = 0;  // unchecking ends Yes to all
    }
    int Tag(TSendMode mode) const override { return tag[Index(mode)]; }
    void SetTag(TSendMode mode, int value) override { tag[Index(mode)] = value; }
    // Each call counts one question for the mode and returns the preset answer, whatever the mode.
    TConfirmAnswer Confirm(TSendMode mode) override
    {
        ++asked[Index(mode)];
        return answer;
    }
    void StopTaskBarFlash() override { ++flashStops; }

    // Loud mode is slot 0; every other mode shares slot 1, which the tests use for sending to all
    // tabs.
    static int Index(TSendMode mode) { return mode == TSendMode::Loud ? 0 : 1; }

    bool checked[2] = {false, false};
    int tag[2] = {0, 0};
    int asked[2] = {0, 0};
    TConfirmAnswer answer = TConfirmAnswer::Yes;
    int flashStops = 0;
};

class InputLineTest : public testing::Test {
protected:
    static constexpr int Tabs = 3;

    // The manual clock and headless dispatcher are installed before anything that sends, so timing
    // is driven only by Advance. The server is started on port 0, and its chosen Port() is given
    // to each character.
    void SetUp() override
    {
        Platform::Clock::Install(&clock_);
        Platform::Dispatcher::Install(&dispatcher_);
        // The rate limit is reset through the class rather than an instance, so every test starts
        // with a clear limit.
        classInputLine::ResetRateLimit();
        server_.Start(0);
        for (int i = 0; i < Tabs; ++i)
            folder_.AddCharacter(std::string(1, static_cast<char>('a' + i)), server_.Port());
        config_ = std::make_unique<classConfigEx>();
        characters_ = std::make_unique<classSelectCharacters>(32, *config_);
        for (int i = 0; i < Tabs; ++i) {
            ASSERT_EQ(characters_->Add(std::string(1, static_cast<char>('a' + i))), 0);
            // One at a time, so that tab i is the server's client i + 1.
            ASSERT_TRUE(characters_->Connect(i));
            // Each connect waits until the server counts i + 1 logged-in clients before the next
            // begins. This fixes which client id belongs to which tab.
            ASSERT_TRUE(WaitServing([&] { return MainWindowTest::LoggedIn(server_, i + 1) == i + 1; }));
        }
        characters_->SetActive(0);
        // The input line is built last because it holds the adapter, host, config and character
        // selection.
        line_ = std::make_unique<classInputLine>(adapter_, host_, *config_, *characters_);
    }

    void TearDown() override
    {
        // Teardown runs in reverse order of building. The input line goes before the characters it
        // refers to, and the characters before their config. The server stops only after every
        // connection has ended, and the clock and dispatcher are removed last.
        line_.reset();
        characters_.reset();  // stops and waits for every connection thread, serving
        config_.reset();
        server_.Stop();
        Platform::Dispatcher::Install(nullptr);
        Platform::Clock::Install(nullptr);
    }

    // What each tab's client sent from now on until the marker line that follows `act`.
    std::vector<std::vector<std::string>> Received(const std::function<void()>& act)
    {
        // Each client's line count is recorded before act runs, so only lines from act onward are
        // returned.
        std::vector<std::size_t> marks;
        for (int id = 1; id <= Tabs; ++id)
            marks.push_back(server_.LinesOf(id).size());
        act();
        // A marker follows act's output on each tab's own connection. Once every client's latest
        // line is the marker, all of act's lines have arrived. Tab i is client i + 1.
        for (int i = 0; i < Tabs; ++i)
            characters_->SendTo("#marker\n", i);
        std::vector<std::vector<std::string>> lines(Tabs);
        EXPECT_TRUE(WaitServing([&] {
            for (int i = 0; i < Tabs; ++i) {
                lines[i] = LinesSince(server_, i + 1, marks[i]);
                if (lines[i].empty() || lines[i].back() != "#marker")
                    return false;
            }
            return true;
        }));
        // The guard covers a wait that timed out and left a tab with no lines.
        for (auto& tab : lines)
            if (!tab.empty())
                tab.pop_back();
        // Lines the character sends by itself on activation are not the input line's.
        for (auto& tab : lines)
            std::erase_if(tab, [](const std::string& l) { return l.rfind("#enter-win", 0) == 0 || l == "#map"; });
        return lines;
    }

    void Send(bool ctrl)
    {
        // Advancing one full interval before every send keeps the previous send from swallowing
        // this one.
        clock_.Advance(classInputLine::SendIntervalMs);
        line_->SendInputLine(ctrl);
    }

    // Members are built in this order. The folder exists before the server and characters, the
    // adapter wraps the already built editor, and the input line slot comes last.
    TProgramFolder folder_;
    Platform::ManualClock clock_;
    Platform::HeadlessDispatcher dispatcher_;
    DemoWorld::Server server_;
    std::unique_ptr<classConfigEx> config_;
    std::unique_ptr<classSelectCharacters> characters_;
    TestEditor editor_;
    TInputEditorOf<TestEditor> adapter_{editor_};
    FakeHost host_;
    std::unique_ptr<classInputLine> line_;
};

using Lines = std::vector<std::string>;

// One row of the send table. The columns are the editor text and caret row, whether Ctrl is held,
// the asterisk rule and empty-line setting, the preset loud check, its tag and the all-tabs check,
// and the answer to any confirmation. Then come the lines each tab's client received, the two
// checks afterwards and the number of questions asked.
struct SendCase {
    const char* name;
    Lines text;
    int caretRow;
    bool ctrl;
    int loudlyByAsterisk;
    bool sendNullLine;
    bool loud;
    int loudTag;
    bool allTabs;
    TConfirmAnswer answer;
    // what tabs 0, 1 and 2 sent
    Lines tab0, tab1, tab2;
    bool loudAfter, allTabsAfter;
    int confirmations;
};

constexpr auto Yes = TConfirmAnswer::Yes;
constexpr auto No = TConfirmAnswer::No;
constexpr auto YesAll = TConfirmAnswer::YesToAll;

} // namespace

TEST_F(InputLineTest, SendRulesAsTheServerReceivesThem)
{
    const SendCase cases[] = {
        // name                    text            row ctrl  *  null  loud tag  all   answer  tab0              tab1    tab2    loud' all' asked
        {"plain Enter",            {"hello"},       0, false, 0, true, false, 0, false, Yes, {"hello"},         {},     {},     false, false, 0},
        {"Ctrl+Enter: party",      {"hello"},       0, true,  0, true, false, 0, false, Yes, {"+hello"},        {},     {},     false, false, 0},
        {"* rule 0, Enter",        {"*hey"},        0, false, 0, true, false, 0, false, Yes, {"/**/*hey"},      {},     {},     false, false, 0},
        {"* rule 0, Ctrl+Enter",   {"*hey"},        0, true,  0, true, false, 0, false, Yes, {"/**/*hey"},      {},     {},     false, false, 0},
        {"* rule 1, Enter",        {"*hey"},        0, false, 1, true, false, 0, false, Yes, {"/**/*hey"},      {},     {},     false, false, 0},
        {"* rule 1, Ctrl+Enter",   {"*hey"},        0, true,  1, true, false, 0, false, Yes, {"*hey"},          {},     {},     false, false, 0},
        {"* rule 2, Enter",        {"*hey"},        0, false, 2, true, false, 0, false, Yes, {"*hey"},          {},     {},     false, false, 0},
        {"* rule 2, Ctrl+Enter",   {"*hey"},        0, true,  2, true, false, 0, false, Yes, {"*hey"},          {},     {},     false, false, 0},
        {"* rule 7 counts as 0",   {"*hey"},        0, true,  7, true, false, 0, false, Yes, {"/**/*hey"},      {},     {},     false, false, 0},
        {"empty last line",        {"a", ""},       1, false, 0, true, false, 0, false, Yes, {},                {},     {},     false, false, 0},
        {"empty inner line",       {"", "b"},       0, false, 0, true, false, 0, false, Yes, {"/**/"},          {},     {},     false, false, 0},
        {"empty inner, null off",  {"", "b"},       0, false, 0, false, false, 0, false, Yes, {},               {},     {},     false, false, 0},
        {"loud, Yes",              {"hi"},          0, false, 0, true, true,  0, false, Yes, {"*hi"},           {},     {},     false, false, 1},
        {"loud, Yes to all",       {"hi"},          0, true,  0, true, true,  0, false, YesAll, {"*hi"},        {},     {},     true,  false, 1},
        {"loud, already all",      {"hi"},          0, false, 0, true, true,  1, false, No,  {"*hi"},           {},     {},     true,  false, 0},
        {"loud, No",               {"hi"},          0, false, 0, true, true,  0, false, No,  {},                {},     {},     false, false, 1},
        {"all tabs beat loud",     {"*hi"},         0, true,  0, true, true,  1, true,  Yes, {"*hi"},           {"*hi"}, {"*hi"}, false, false, 1},
        {"all tabs, No",           {"hi"},          0, false, 0, true, false, 0, true,  No,  {},                {},     {},     false, false, 1},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.name);
        config_->Edit->LoudlyByAsterisk = c.loudlyByAsterisk;
        config_->Edit->EditSendNullLine = c.sendNullLine;
        // A fresh host clears counts and tags from the previous row before this row's presets are
        // applied.
        host_ = FakeHost();
        host_.checked[0] = c.loud;
        host_.tag[0] = c.loudTag;
        host_.checked[1] = c.allTabs;
        host_.answer = c.answer;
        // Setting the text also resets the caret, so each row starts from its own editor state.
        editor_.Set(c.text, c.caretRow);

        const auto sent = Received([&] { Send(c.ctrl); });
        EXPECT_EQ(sent[0], c.tab0);
        EXPECT_EQ(sent[1], c.tab1);
        EXPECT_EQ(sent[2], c.tab2);
        EXPECT_EQ(host_.checked[0], c.loudAfter);
        EXPECT_EQ(host_.checked[1], c.allTabsAfter);
        EXPECT_EQ(host_.asked[0] + host_.asked[1], c.confirmations);
    }
}

TEST_F(InputLineTest, AllTabsGoOutInTabOrder)
{
    // Tag 1 on the all-tabs mode stands for an earlier Yes to all.
    host_.checked[1] = true;
    host_.tag[1] = 1;
    editor_.Set({"roll call"}, 0);
    // The server's shared log keeps lines from all clients in arrival order. Reading it from this
    // point shows the order in which the tabs sent.
    const std::size_t from = server_.Lines().size();
    Received([&] { Send(false); });
    std::vector<int> order;
    for (std::size_t i = from; i < server_.Lines().size(); ++i)
        if (server_.Lines()[i].line == "roll call")
            order.push_back(server_.Lines()[i].client);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(host_.checked[1]) << "Yes to all keeps the mode";
}

// Send advances the clock first, then the three direct calls come 50, 99 and 100 ms after the
// first send. Only the first and the last go out.
TEST_F(InputLineTest, OneLinePerHundredMilliseconds)
{
    editor_.Set({"one", "two", "three"}, 0);
    const auto sent = Received([&] {
        Send(false);             // "one"; the caret moves to "two"
        clock_.Advance(50);
        line_->SendInputLine(false);  // 50 ms later: swallowed, the caret stays
        EXPECT_EQ(editor_.GetCaretPosY(), 1);
        clock_.Advance(49);
        line_->SendInputLine(false);  // 99 ms after the first: still swallowed
        clock_.Advance(1);
        line_->SendInputLine(false);  // 100 ms: "two"
    });
    EXPECT_EQ(sent[0], (Lines{"one", "two"}));
}

TEST_F(InputLineTest, TheCaretMovesOnAndOldLinesAreDropped)
{
    // Each new line starts with the active character's TalkAddText.
    characters_->Active()->TalkAddText = Sjis("【");
    // From the last line: a new line with the speech prefix, caret at its end.
    editor_.Set({"hi"}, 0);
    Received([&] { Send(false); });
    ASSERT_EQ(editor_.GetLinesCount(), 2);
    EXPECT_EQ(editor_.GetLine(1), Sjis("【"));
    EXPECT_EQ(editor_.GetCaretPosY(), 1);
    // Column 2 is the prefix's length as returned by Sjis, with the caret at its end.
    EXPECT_EQ(editor_.GetCaretPosX(), 2);

    // From an inner line: the caret goes to the next line; with EditMaxLine 2 the lines above
    // it are dropped until it stands on row 2.
    config_->Edit->EditMaxLine = 2;
    editor_.Set({"1", "2", "3", "4", "5", "6"}, 4);
    const auto sent = Received([&] { Send(false); });
    EXPECT_EQ(sent[0], (Lines{"5"}));
    EXPECT_EQ(editor_.GetCaretPosY(), 2);
    EXPECT_EQ(editor_.GetLine(0), "4");
    EXPECT_EQ(editor_.GetLine(2), "6");
    EXPECT_LE(editor_.GetTopLine(), 2);
    EXPECT_GE(editor_.GetTopLine(), 2 - editor_.GetDspRowCount() + 2);
    // A send also stops the task bar flash.
    EXPECT_GT(host_.flashStops, 0);
}

TEST_F(InputLineTest, EnterKeysAndDownOnTheLastLine)
{
    struct KeyCase {
        TShiftState shift;
        bool appActive;
        bool consumed;
        Lines sent;
    };
    const KeyCase cases[] = {
        {ShiftNone, true, true, {"x"}},
        {CtrlOnly, true, true, {"+x"}},
        {TShiftState::ssLeft, true, true, {"x"}},               // a held mouse button does not count
        {ShiftOnly, true, false, {}},                           // Shift+Enter: the editor breaks the line
        {TShiftState::ssAlt, true, false, {}},                  // Alt+Enter
        {TShiftState::ssCtrl | TShiftState::ssAlt, true, false, {}},  // Ctrl+Alt+Enter
        {ShiftNone, false, false, {}},                          // the application is not active
    };
    for (const KeyCase& c : cases) {
        // The trace shows the shift bits and the active flag of the failing case.
        SCOPED_TRACE(testing::Message() << c.shift.Bits() << c.appActive);
        editor_.Set({"x"}, 0);
        // KeyDown sets the key to 0 when it handles Enter itself, so it is reset for each case.
        int key = InputKey::Return;
        const auto sent = Received([&] {
            clock_.Advance(classInputLine::SendIntervalMs);
            line_->KeyDown(key, c.shift, c.appActive);
        });
        // The key was consumed exactly in the cases where the input line sent the text.
        EXPECT_EQ(key == 0, c.consumed);
        EXPECT_EQ(sent[0], c.sent);
    }

    // Down after the editor opened a new last line: the line starts with the prefix.
    characters_->Active()->TalkAddText = "/*to=x*/";
    editor_.Set({"x", ""}, 1);
    int key = InputKey::Down;
    line_->KeyDown(key, ShiftNone, true);
    EXPECT_EQ(key, InputKey::Down) << "the key is not consumed";
    EXPECT_EQ(editor_.GetLine(1), "/*to=x*/");
    EXPECT_EQ(editor_.GetCaretPosX(), 8);
    // Not on an inner line.
    editor_.Set({"", "y"}, 0);
    // The key is still Down here, because the previous press was not consumed. An empty inner line
    // gets no prefix.
    line_->KeyDown(key, ShiftNone, true);
    EXPECT_EQ(editor_.GetLine(0), "");
}

// FocusOutcome maps a focus event and four flags to an IME action, whether to set the mode and
// whether it is moving, a colour and whether to stop movement. With forced IME off, entering or
// activating restores the IME, and leaving or deactivating saves and closes it. Otherwise the IME
// is kept.
TEST(FocusOutcome, FollowsTheFocusTable)
{
    using Ime = TFocusOutcome::Ime;
    using Colour = TFocusOutcome::Colour;
    struct Case {
        TFocusEvent event;
        bool imeForceOff, gray, loud, inputActive;
        Ime ime;
        bool setMode, moving;
        Colour colour;
        bool stop;
    };
    const Case cases[] = {
        {TFocusEvent::InputEditEnter, true, true, false, true, Ime::Restore, true, false, Colour::Background, false},
        {TFocusEvent::InputEditEnter, false, true, true, true, Ime::Keep, true, false, Colour::Loud, false},
        {TFocusEvent::InputEditExit, true, true, false, false, Ime::SaveAndClose, true, true, Colour::Disabled, false},
        {TFocusEvent::InputEditExit, false, false, false, false, Ime::Keep, true, true, Colour::Keep, false},
        {TFocusEvent::FormActivate, true, true, false, false, Ime::Restore, true, true, Colour::Disabled, false},
        {TFocusEvent::FormActivate, false, true, true, true, Ime::Keep, true, false, Colour::Loud, false},
        {TFocusEvent::FormActivate, false, false, false, false, Ime::Keep, true, true, Colour::Background, false},
        {TFocusEvent::FormDeactivate, true, true, false, true, Ime::SaveAndClose, true, true, Colour::Disabled, true},
        {TFocusEvent::EditDummyExit, true, true, false, false, Ime::Keep, false, false, Colour::Keep, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.event));
        const TFocusOutcome out = FocusOutcome(c.event, c.imeForceOff, c.gray, c.loud, c.inputActive);
        EXPECT_EQ(out.ime, c.ime);
        EXPECT_EQ(out.setMode, c.setMode);
        // The moving flag is only compared when the mode is set.
        if (c.setMode) {
            EXPECT_EQ(out.moving, c.moving);
        }
        EXPECT_EQ(out.colour, c.colour);
        EXPECT_EQ(out.stopMovement, c.stop);
    }
}
