/*
 * Tests the editing core that sits between key events, a view and the folding text buffer.
 * FakeView counts redraw toggles and repaints and reports a client size and input-method state
 * that tests can set. Editor pairs one view with a core showing a given number of rows. ProcessKey
 * takes a key and an owner callback that can see the key or zero it. The tables pin which keys
 * reach the owner, the text and caret afterwards, and the returned result. Other tests cover tab
 * handling, menu enabling and shortcuts, line adds and inserts that keep the caret and view,
 * top-line limits, nested update brackets, and caret width.
 */
#include "controls/SEditCore.h"

#include "platform/UiHooks.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using TestSupport::Sjis;

namespace {

struct FakeView : TSEditView {
    // Counts calls separately for each state, so tests can check that nested update brackets
    // toggle redraw only once.
    void SetRedraw(bool on) override { (on ? redrawOn : redrawOff)++; }
    std::pair<int, int> ClientSize() const override { return size; }
    void Repaint() override { ++repaints; }
    bool ImeOpen() const override { return ime; }

    int redrawOn = 0, redrawOff = 0, repaints = 0;
    std::pair<int, int> size{200, 60};
    bool ime = false;
};

// view is declared before core, and members are built in declaration order, so the view exists
// when core is constructed with it.
struct Editor {
    Editor(std::string_view text = {}, int rows = 4)
    {
        // The row count is set before the text is loaded.
        core.Buffer().SetDspRowCount(rows);
        core.SetText(text);
    }
    FakeView view;
    TSEditCore core{view};
};

// 's', 'c' and 'a' add Shift, Ctrl and Alt, other characters are ignored, and an empty string
// gives no modifiers.
TShiftState Shift(const char* keys)
{
    TShiftState s;
    for (const char* k = keys; *k; ++k) {
        if (*k == 's')
            s |= TShiftState::ssShift;
        if (*k == 'c')
            s |= TShiftState::ssCtrl;
        if (*k == 'a')
            s |= TShiftState::ssAlt;
    }
    return s;
}

} // namespace

TEST(SEditCore, DeleteCrLfRemovesOneTrailingTerminator)
{
    // Only one terminator comes off: "\n\r" loses just its final CR, and "a\r\n\r\n" keeps its
    // first CR LF.
    struct { const char* in; const char* out; } cases[] = {
        {"abc\r\n", "abc"}, {"abc\r", "abc"}, {"abc\n", "abc"}, {"abc\n\r", "abc\n"},
        {"\r", ""}, {"\n", ""}, {"\r\n", ""}, {"abc", "abc"}, {"", ""}, {"a\r\n\r\n", "a\r\n"},
    };
    for (auto c : cases)
        EXPECT_EQ(TSEditCore::DeleteCrLf(c.in), c.out) << c.in;
}

TEST(SEditCore, KeyRulesAndWhatTheOwnerSees)
{
    struct Case {
        const char* name;
        const char* text;
        TEditPos caret;
        bool wantReturns, addLineAtDownLast, ownerConsumes;
        int key;
        const char* shift;
        const char* chars;
        bool ownerSees;
        const char* textAfter;
        TEditPos caretAfter;
        TKeyResult result;
    };
    // In these rows, Ctrl+Backspace, Ctrl+Delete and PageDown with every line visible act without
    // calling the owner; Down on the last row adds a line only with AddLineAtDownLast set and no
    // Shift.
    const Case cases[] = {
        {"Enter goes to the owner", "abc", {3, 0}, false, false, false, EditKey::Return, "", "", true, "abc", {3, 0}, TKeyResult::Handled},
        {"owner sends on Enter", "abc", {3, 0}, false, false, true, EditKey::Return, "", "", true, "abc", {3, 0}, TKeyResult::Handled},
        {"Shift+Enter breaks", "abc", {1, 0}, false, false, false, EditKey::Return, "s", "", true, "a\r\nbc", {0, 1}, TKeyResult::Handled},
        {"Enter with WantReturns", "abc", {3, 0}, true, false, false, EditKey::Return, "", "", true, "abc\r\n", {0, 1}, TKeyResult::Handled},
        {"Ctrl+Enter types nothing", "abc", {3, 0}, true, false, false, EditKey::Return, "c", "", true, "abc", {3, 0}, TKeyResult::Ignored},
        {"Ctrl+Backspace clears", "ab\ncd", {1, 1}, false, false, false, EditKey::Back, "c", "", false, "", {0, 0}, TKeyResult::Handled},
        {"Ctrl+Delete clears", "ab\ncd", {1, 1}, false, false, false, EditKey::Delete, "c", "", false, "", {0, 0}, TKeyResult::Handled},
        {"Ctrl+Shift+Delete is a delete", "abc", {1, 0}, false, false, false, EditKey::Delete, "cs", "", true, "ac", {1, 0}, TKeyResult::Handled},
        {"Backspace", "abc", {1, 0}, false, false, false, EditKey::Back, "", "", true, "bc", {0, 0}, TKeyResult::Handled},
        {"PageDown while all fit", "a\nb", {0, 0}, false, false, false, EditKey::Next, "", "", false, "a\r\nb", {0, 0}, TKeyResult::Handled},
        {"PageDown with more lines", "1\n2\n3\n4\n5", {0, 0}, false, false, false, EditKey::Next, "", "", true, "1\r\n2\r\n3\r\n4\r\n5", {0, 0}, TKeyResult::Navigate},
        {"Down on the last row adds a line", "abc", {1, 0}, false, true, false, EditKey::Down, "", "", true, "abc\r\n", {0, 1}, TKeyResult::Navigate},
        {"Shift+Down on the last row", "abc", {1, 0}, false, true, false, EditKey::Down, "s", "", true, "abc", {1, 0}, TKeyResult::Navigate},
        {"Down above the last row", "a\nb", {0, 0}, false, true, false, EditKey::Down, "", "", true, "a\r\nb", {0, 0}, TKeyResult::Navigate},
        {"Down without the property", "abc", {1, 0}, false, false, false, EditKey::Down, "", "", true, "abc", {1, 0}, TKeyResult::Navigate},
        {"a typed character", "ac", {1, 0}, false, false, false, 'B', "s", "B", true, "aBc", {2, 0}, TKeyResult::Handled},
        {"Escape is the window's", "abc", {0, 0}, false, false, false, EditKey::Escape, "", "", true, "abc", {0, 0}, TKeyResult::Ignored},
    };
    for (const Case& c : cases) {
        Editor e(c.text);
        e.core.SetWantReturns(c.wantReturns);
        e.core.SetAddLineAtDownLast(c.addLineAtDownLast);
        e.core.Buffer().SetCaret(c.caret);
        bool seen = false;
        const TKeyInput input{c.key, Shift(c.shift), c.chars};
        // seen records whether the owner got this key; a consuming owner zeroes it, yet Enter
        // still returns Handled without a break.
        const TKeyResult result = e.core.ProcessKey(input, [&](int& key) {
            seen = key == c.key;
            if (c.ownerConsumes)
                key = 0;
            return true;
        });
        EXPECT_EQ(seen, c.ownerSees) << c.name;
        EXPECT_EQ(e.core.Buffer().GetText(), c.textAfter) << c.name;
        EXPECT_EQ(e.core.Buffer().Caret(), c.caretAfter) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
    }
}

TEST(SEditCore, TabStaysOnlyWhenWantedOrWithShift)
{
    // Tab stays in the editor with WantTabs set, or with Shift alone; Shift together with Ctrl
    // does not keep it.
    struct { bool wantTabs; const char* shift; bool stays; } cases[] = {
        {true, "", true}, {false, "", false}, {false, "s", true}, {false, "sc", false},
        {true, "c", true}, {false, "c", false},
    };
    for (auto c : cases) {
        Editor e;
        e.core.SetWantTabs(c.wantTabs);
        EXPECT_EQ(e.core.WantsTab(Shift(c.shift)), c.stays) << c.wantTabs << c.shift;
    }
    // Shift+Tab inserts a tab character even though WantTabs is off.
    Editor e("ab");
    e.core.SetWantTabs(false);
    e.core.Buffer().SetCaret({1, 0});
    e.core.ProcessKey({EditKey::Tab, Shift("s"), ""}, [](int&) { return true; });
    EXPECT_EQ(e.core.Buffer().GetText(), "a\tb");
}

TEST(SEditCore, MenuEnableRules)
{
    using C = TSEditCommand;
    Editor empty;
    Editor lineZeroEmpty("\nabc");
    Editor text("abc");
    text.core.Buffer().SetSelection({0, 0}, {2, 0});
    struct { Editor* editor; C command; bool enabled; } cases[] = {
        {&empty, C::Undo, false}, {&empty, C::Cut, false}, {&empty, C::Paste, true}, {&empty, C::SelectAll, false},
        {&lineZeroEmpty, C::SelectAll, false}, {&lineZeroEmpty, C::Clear, false},
        {&text, C::Cut, true}, {&text, C::Copy, true}, {&text, C::Delete, true},
        {&text, C::SelectAll, true}, {&text, C::Clear, true}, {&text, C::Undo, true},
        {&text, C::Redo, false},
    };
    for (auto c : cases)
        EXPECT_EQ(c.editor->core.CommandEnabled(c.command), c.enabled) << static_cast<int>(c.command);
    // Undo is enabled on the text editor because SetText left a step; running it is what enables
    // Redo.
    text.core.RunCommand(C::Undo);
    EXPECT_TRUE(text.core.CommandEnabled(C::Redo));

    const auto& items = TSEditCore::MenuItems();
    ASSERT_EQ(items.size(), 10u);
    EXPECT_EQ(items[0].caption, Sjis("元に戻す(&Z)"));
    // The hint names Ctrl+\, the undo shortcut that the next test presses.
    EXPECT_EQ(items[0].hint, Sjis("元に戻す [ctrl+\\]"));
    EXPECT_EQ(items[9].caption, Sjis("すべてクリア(&D)"));
    EXPECT_EQ(items[9].shortcutKey, EditKey::Delete);
}

TEST(SEditCore, MenuShortcutsComeFirstAndObeyTheEnableRules)
{
    auto& desktop = dynamic_cast<Platform::HeadlessUiHooks&>(Platform::Ui());
    bool seen = false;
    const auto owner = [&](int&) {
        seen = true;
        return true;
    };

    Editor e("\nabc");
    // Ctrl+A is a menu shortcut, but with select-all disabled it returns Ignored and selects
    // nothing.
    EXPECT_EQ(e.core.ProcessKey({'A', Shift("c"), ""}, owner), TKeyResult::Ignored);
    EXPECT_FALSE(e.core.Buffer().HasSelection());  // line 0 is empty: select-all is off

    e.core.SetText("abc");
    seen = false;
    // Shortcuts run before the owner callback, so seen stays false through select-all, cut, undo
    // and paste.
    e.core.ProcessKey({'A', Shift("c"), ""}, owner);
    EXPECT_FALSE(seen);
    EXPECT_EQ(e.core.Buffer().SelectedText(), "abc");
    e.core.ProcessKey({'X', Shift("c"), ""}, owner);
    EXPECT_EQ(desktop.clipboard, "abc");
    EXPECT_EQ(e.core.Buffer().GetText(), "");
    e.core.ProcessKey({EditKey::Backslash, Shift("c"), ""}, owner);
    EXPECT_EQ(e.core.Buffer().GetText(), "abc");
    desktop.clipboard = "zz";
    e.core.Buffer().SetCaret({1, 0});
    e.core.ProcessKey({'V', Shift("c"), ""}, owner);
    EXPECT_EQ(e.core.Buffer().GetText(), "azzbc");
    EXPECT_FALSE(seen);
}

TEST(SEditCore, AddLineLeavesCaretSelectionAndViewAlone)
{
    Editor e("l0\nl1\nl2\nl3\nl4\nl5", 3);
    e.core.Buffer().SetSelection({0, 2}, {1, 2});
    e.core.SetTopLine(1);
    // AddLine returns the new row's index and leaves the anchor, caret and top line where they
    // were.
    EXPECT_EQ(e.core.AddLine(Sjis("赤い言葉")), 6);
    EXPECT_EQ(e.core.GetLine(6), Sjis("赤い言葉"));
    EXPECT_EQ(e.core.Buffer().Anchor(), (TEditPos{0, 2}));
    EXPECT_EQ(e.core.Buffer().Caret(), (TEditPos{1, 2}));
    EXPECT_EQ(e.core.Buffer().TopLine(), 1);

    // From the end of the last line too; an empty text only opens the line.
    e.core.Buffer().SetCaret({INT_MAX, 6});
    EXPECT_EQ(e.core.AddLine(""), 7);
    EXPECT_EQ(e.core.Buffer().Caret(), (TEditPos{8, 6}));
    EXPECT_EQ(e.core.GetLine(7), "");

    // A long text folds; the result is the last row.
    e.core.Buffer().SetWrapPos(4);
    // At wrap 4 the rows are l0 to l5, then 赤い and 言葉 on rows 6 and 7, the empty row 8, then abcd,
    // efgh and ij, so the last row is 11.
    EXPECT_EQ(e.core.AddLine("abcdefghij"), 11);  // 赤い|言葉 refolded too

    // Undoing the last AddLine removes all three of its rows, leaving 9.
    e.core.Buffer().Undo();  // one step
    EXPECT_EQ(e.core.Buffer().LinesCount(), 9);
}

TEST(SEditCore, InsertLineKeepsTheCaretOnItsText)
{
    Editor e("aa\nbb\ncc", 2);
    e.core.Buffer().SetCaret({1, 2});  // in "cc"
    e.core.SetTopLine(1);
    // Inserting above pushes the caret's text and the top line down one row.
    EXPECT_EQ(e.core.InsertLine(0, "new"), 0);
    EXPECT_EQ(e.core.Buffer().GetText(), "new\r\naa\r\nbb\r\ncc");
    EXPECT_EQ(e.core.Buffer().Caret(), (TEditPos{1, 3}));
    EXPECT_EQ(e.core.Buffer().TopLine(), 2);
    // An index past the end appends as the next row, and GetLine past the end returns an empty
    // string.
    EXPECT_EQ(e.core.InsertLine(9, "end"), 4);
    EXPECT_EQ(e.core.GetLine(4), "end");
    EXPECT_EQ(e.core.GetLine(9), "");
}

TEST(SEditCore, SetLineBeyondTheEndAppendsAndCaretLineFollowsTheCaret)
{
    Editor e("a\nb");
    // SetLine past the end appends directly after the last line, with no empty lines in between.
    e.core.SetLine(5, "c");
    EXPECT_EQ(e.core.Buffer().GetText(), "a\r\nb\r\nc");
    e.core.Buffer().SetCaret({1, 1});
    e.core.SetCaretLine(Sjis("発言"));
    EXPECT_EQ(e.core.GetCaretLine(), Sjis("発言"));
    EXPECT_EQ(e.core.Buffer().GetText(), "a\r\n" + Sjis("発言") + "\r\nc");
}

TEST(SEditCore, TopLineStopsOneRowBelowTheLastAndWheelFollows)
{
    // The top line can reach 10 - 4 + 1 = 7, so one empty slot can show below the last row.
    Editor e("0\n1\n2\n3\n4\n5\n6\n7\n8\n9", 4);  // 10 rows, 4 shown: at most 7
    struct { int set, top; } cases[] = {{100, 7}, {7, 7}, {3, 3}, {-5, 0}};
    for (auto c : cases) {
        e.core.SetTopLine(c.set);
        EXPECT_EQ(e.core.Buffer().TopLine(), c.top) << c.set;
    }
    e.core.SetTopLine(5);
    // One step moves 3 rows: 5 + 3 = 8 is clamped to 7; then 7 - 3 = 4.
    e.core.WheelSteps(1);  // 3 rows a step
    EXPECT_EQ(e.core.Buffer().TopLine(), 7);
    e.core.WheelSteps(1);
    EXPECT_EQ(e.core.Buffer().TopLine(), 7);
    e.core.WheelSteps(-1);
    EXPECT_EQ(e.core.Buffer().TopLine(), 4);

    e.core.ScrollToLast();
    // ScrollToLast puts the caret at the end of the last line and the view at the top-line limit.
    EXPECT_EQ(e.core.Buffer().Caret(), (TEditPos{1, 9}));
    EXPECT_EQ(e.core.Buffer().TopLine(), 7);
    e.core.Buffer().SetCaret({0, 5});
    e.core.ScrollToCaret();
    EXPECT_EQ(e.core.Buffer().TopLine(), 3);
}

TEST(SEditCore, UpdateBracketsNestAndRepaintOnlyWhenTheSizeChanged)
{
    Editor e;
    // Only the first Begin and the matching outer End toggle redraw; with the size unchanged,
    // nothing is repainted.
    e.view.repaints = 0;
    e.core.BeginUpdate();
    e.core.BeginUpdate();
    e.core.EndUpdate();
    EXPECT_EQ(e.view.redrawOn, 1);  // from the fixture's SetText only
    e.core.EndUpdate();
    EXPECT_EQ(e.view.redrawOff, 2);
    EXPECT_EQ(e.view.redrawOn, 2);
    EXPECT_EQ(e.view.repaints, 0);

    e.core.BeginUpdate();
    // A client size change inside the bracket causes exactly one repaint when the bracket closes.
    e.view.size = {300, 60};
    e.core.EndUpdate();
    EXPECT_EQ(e.view.repaints, 1);

    e.core.EndUpdate();  // a surplus End repeats the last-level steps
    // The depth stays at 0 instead of going negative, so the next Begin brings it to 1.
    EXPECT_EQ(e.core.UpdateDepth(), 0);
    EXPECT_EQ(e.view.redrawOn, 4);
    e.core.BeginUpdate();
    EXPECT_EQ(e.core.UpdateDepth(), 1);
}

TEST(SEditCore, CaretWidthFollowsTheInputMethod)
{
    // The caret narrows to 1 only when ModifyCaretByIme is set and the input method is open;
    // otherwise it is 2.
    struct { bool modify, ime; int width; } cases[] = {
        {true, true, 1}, {true, false, 2}, {false, true, 2}, {false, false, 2},
    };
    for (auto c : cases) {
        Editor e;
        EXPECT_EQ(e.core.CaretWidth(), 2);
        e.view.ime = c.ime;
        e.core.SetModifyCaretByIme(c.modify);  // recomputed at once
        EXPECT_EQ(e.core.CaretWidth(), c.width) << c.modify << c.ime;
    }
}
