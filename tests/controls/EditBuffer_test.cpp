/*
 * Tests the folding text buffer behind the edit control. Lines are split into rows of at most
 * WrapPos bytes without splitting a double-byte character. Carets, selections, line edits and undo
 * work in (column, row) byte positions over those rows. GetText joins lines with CR LF and folded
 * rows with nothing. The clipboard tests read and set the clipboard field of the headless UI hooks
 * directly.
 */
#include "controls/EditBuffer.h"

#include "platform/UiHooks.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>

using TestSupport::Sjis;

namespace {

// One entry per row, so the parts of a folded line appear separately.
std::vector<std::string> Rows(const TEditBuffer& b)
{
    std::vector<std::string> rows;
    for (int i = 0; i < b.LinesCount(); ++i)
        rows.push_back(b.GetLine(i));
    return rows;
}

std::vector<std::string> SjisRows(std::initializer_list<const char*> utf8)
{
    std::vector<std::string> rows;
    for (const char* r : utf8)
        rows.push_back(Sjis(r));
    return rows;
}

// Returns a buffer holding text folded at the given width.
TEditBuffer Buffer(int wrap, std::string_view text)
{
    TEditBuffer b;
    b.SetWrapPos(wrap);
    b.SetText(text);
    return b;
}

Platform::HeadlessUiHooks& Desktop()
{
    // A reference dynamic_cast throws std::bad_cast unless the UI hooks in use are the headless
    // ones.
    return dynamic_cast<Platform::HeadlessUiHooks&>(Platform::Ui());
}

} // namespace

TEST(EditBuffer, FoldsAtWrapPosBytesWithoutSplittingACharacter)
{
    struct Case {
        int wrap;
        std::string text;
        std::vector<std::string> rows;
    } cases[] = {
        {4, "abcdef", {"abcd", "ef"}},
        {4, "abcd", {"abcd"}},                                  // a full row opens no empty row
        {4, Sjis("abcあ"), SjisRows({"abc", "あ"})},           // 5 bytes: あ moves down whole
        {5, Sjis("あいう"), SjisRows({"あい", "う"})},
        {3, Sjis("ソソソ"), SjisRows({"ソ", "ソ", "ソ"})},     // trail byte 0x5C is no character
        {1, Sjis("あb"), SjisRows({"あ", "b"})},               // a row takes at least one character
        {0, std::string(300, 'x'), {std::string(300, 'x')}},    // no folding below 1
        {4, "ab\r\ncdefgh\rx\n", {"ab", "cdef", "gh", "x", ""}},
        {3, "ab\x82\nc", {"ab\x82", "c"}},                      // a lead byte never eats the break
    };
    for (const Case& c : cases) {
        const TEditBuffer b = Buffer(c.wrap, c.text);
        EXPECT_EQ(Rows(b), c.rows) << c.text;
    }
}

TEST(EditBuffer, TextReadsBackWithCrLfAndRefoldsWhenTheWidthChanges)
{
    TEditBuffer b = Buffer(4, "abcdef\nxy");
    // Row 0 ends where it was folded, row 1 ends at the line break, and row 2 is the last row.
    EXPECT_TRUE(!b.EndsWithBreak(0) && b.EndsWithBreak(1) && !b.EndsWithBreak(2));
    EXPECT_EQ(b.GetText(), "abcdef\r\nxy");
    // Column 1 of row 1 is byte 5 of the line; after refolding at 3, byte 5 is column 2 of row 1
    // ("def").
    b.SetCaret({1, 1});  // on "ef", at offset 5
    b.SetWrapPos(3);
    EXPECT_EQ(Rows(b), (std::vector<std::string>{"abc", "def", "xy"}));
    EXPECT_EQ(b.Caret(), (TEditPos{2, 1}));
    EXPECT_EQ(b.GetText(), "abcdef\r\nxy");
}

TEST(EditBuffer, CaretStaysOnCharacterBoundariesWithinTheRows)
{
    TEditBuffer b = Buffer(80, Sjis("aあb\nxyz"));
    // Column 2 falls on the second byte of the double-byte character that starts at byte 1; the
    // line is 4 bytes long, so 99 clamps to 4; an out-of-range row clamps to the last row.
    struct { TEditPos set, want; } cases[] = {
        {{2, 0}, {1, 0}},        // inside あ: to its start
        {{3, 0}, {3, 0}},
        {{99, 0}, {4, 0}},
        {{INT_MAX, 1}, {3, 1}},
        {{1, 99}, {1, 1}},
        {{-3, -1}, {0, 0}},
    };
    for (auto c : cases) {
        b.SetCaret(c.set);
        EXPECT_EQ(b.Caret(), c.want) << c.set.col << "," << c.set.row;
    }
}

TEST(EditBuffer, TypingAndDeletingAcrossFoldedRows)
{
    TEditBuffer b = Buffer(4, "");
    b.KeyInput("abcd");
    EXPECT_EQ(b.Caret(), (TEditPos{4, 0}));
    // The 2-byte character does not fit in the full row, so it opens row 1 and the caret lands
    // after both of its bytes.
    b.KeyInput(Sjis("え"));
    EXPECT_EQ(Rows(b), SjisRows({"abcd", "え"}));
    EXPECT_EQ(b.Caret(), (TEditPos{2, 1}));

    // Backspace at the start of a folded row takes the whole double-byte character before it.
    b.SetText(Sjis("abあcd"));
    ASSERT_EQ(Rows(b), SjisRows({"abあ", "cd"}));
    b.SetCaret({0, 1});
    b.Backspace();
    EXPECT_EQ(Rows(b), (std::vector<std::string>{"abcd"}));
    EXPECT_EQ(b.Caret(), (TEditPos{2, 0}));

    // Delete at the end of a full row takes the first character of the next one.
    b.SetText("abcdef");
    // Column 4 is the end of the full row "abcd", so DeleteForward removes 'e'.
    b.SetCaret({4, 0});
    b.DeleteForward();
    EXPECT_EQ(b.GetText(), "abcdf");

    // Across a line break both join the lines.
    b.SetText("ab\ncd");
    b.SetCaret({0, 1});
    b.Backspace();
    EXPECT_EQ(b.GetText(), "abcd");
    // InsertBreak followed by DeleteForward at the same place rejoins the lines.
    b.SetCaret({2, 0});
    b.InsertBreak();
    b.SetCaret({2, 0});
    b.DeleteForward();
    EXPECT_EQ(b.GetText(), "abcd");
}

TEST(EditBuffer, SetLineAndDeleteLineKeepCaretAndViewOnTheirText)
{
    TEditBuffer b = Buffer(4, "one\ntwo\nthree\nfour");
    ASSERT_EQ(Rows(b), (std::vector<std::string>{"one", "two", "thre", "e", "four"}));
    b.SetDspRowCount(2);
    // The view starts at row 3 with the caret on row 4, "four", so the later deletions can be seen
    // moving both.
    b.SetTopLine(3);
    b.SetSelection({2, 4}, {2, 4}, false);

    b.SetLine(1, "TWO2");  // longer than before, still one row
    EXPECT_EQ(b.GetText(), "one\r\nTWO2\r\nthree\r\nfour");
    b.SetLine(2, "xxxxxyy");  // a folded row: only its own bytes change, then it is refolded
    // Row 2's four bytes "thre" become "xxxxxyy", so the line "xxxxxyye" refolds into "xxxx" and
    // "xyye".
    EXPECT_EQ(Rows(b), (std::vector<std::string>{"one", "TWO2", "xxxx", "xyye", "four"}));

    b.DeleteLine(0);
    EXPECT_EQ(Rows(b), (std::vector<std::string>{"TWO2", "xxxx", "xyye", "four"}));
    // Deleting row 0 moves the caret and the top line up one row each.
    EXPECT_EQ(b.Caret(), (TEditPos{2, 3}));
    EXPECT_EQ(b.TopLine(), 2);

    b.DeleteLine(3);  // the last row goes with the break before it
    EXPECT_EQ(b.GetText(), "TWO2\r\nxxxxxyye");
    // Deleting the caret's row moves the caret to the end of the row before it.
    EXPECT_EQ(b.Caret(), (TEditPos{4, 2}));

    b.SetText("only");
    b.DeleteLine(0);
    // Deleting the only row leaves one empty row, not zero rows.
    EXPECT_EQ(Rows(b), (std::vector<std::string>{""}));
}

TEST(EditBuffer, UndoKeepsUndoMaxStepsAndTypingRunsAreOneStep)
{
    TEditBuffer b;
    // Five SetText calls each make a step, but only three undos are kept, so undoing stops at "2".
    b.SetUndoMax(3);
    for (const char* text : {"1", "2", "3", "4", "5"})
        b.SetText(text);
    for (const char* want : {"4", "3", "2"}) {
        ASSERT_TRUE(b.GetUndoEnabled());
        b.Undo();
        EXPECT_EQ(b.GetText(), want);
    }
    EXPECT_FALSE(b.GetUndoEnabled());
    b.Redo();
    EXPECT_EQ(b.GetText(), "3");
    b.KeyInput("x");
    EXPECT_FALSE(b.GetRedoEnabled());  // a new change drops what could be redone

    // Consecutive KeyInput calls merge into one step, while InsertBreak and the next typing are
    // separate, so three undos return to the empty text.
    b.SetText("");
    for (const char* c : {"a", "b", "c"})
        b.KeyInput(c);
    b.InsertBreak();
    b.KeyInput("d");
    b.Undo();
    EXPECT_EQ(b.GetText(), "abc\r\n");
    b.Undo();
    EXPECT_EQ(b.GetText(), "abc");
    b.Undo();
    EXPECT_EQ(b.GetText(), "");
    EXPECT_EQ(b.Caret(), (TEditPos{0, 0}));

    // An undo limit of 0 keeps no steps at all.
    b.SetUndoMax(0);
    b.KeyInput("z");
    EXPECT_FALSE(b.GetUndoEnabled());
}

TEST(EditBuffer, UndoGroupIsOneStepAndRestoresTheCaret)
{
    TEditBuffer b = Buffer(80, "ab\ncd");
    b.SetCaret({1, 0});
    // The caret saved at BeginUndoGroup, {1, 0}, is what Undo restores, not the caret from any
    // step inside the group.
    b.BeginUndoGroup();
    b.SetCaret({2, 1});
    b.InsertBreak();
    b.KeyInput("new");
    b.SetCaret({1, 0});
    b.EndUndoGroup();
    ASSERT_EQ(b.GetText(), "ab\r\ncd\r\nnew");
    b.Undo();
    EXPECT_EQ(b.GetText(), "ab\r\ncd");
    EXPECT_EQ(b.Caret(), (TEditPos{1, 0}));
    b.Redo();
    EXPECT_EQ(b.GetText(), "ab\r\ncd\r\nnew");
}

TEST(EditBuffer, ClipboardUsesCrLfAndPasteTakesEveryBreakForm)
{
    Platform::HeadlessUiHooks& desktop = Desktop();
    TEditBuffer b = Buffer(4, "abcdef\nxyz");
    b.SetSelection({2, 0}, {1, 2});  // "cd" + "ef" (folded, no break) + LF + "x"
    b.SelectAreaCopy();
    // The folded seam between "cd" and "ef" adds nothing, while the line break is copied as CR LF.
    EXPECT_EQ(desktop.clipboard, "cdef\r\nx");
    b.SelectAreaCut();
    EXPECT_EQ(b.GetText(), "abyz");
    EXPECT_EQ(b.Caret(), (TEditPos{2, 0}));

    // CR LF, a lone CR and a lone LF each paste as one line break, and the caret ends after the
    // pasted 表 on row 3.
    desktop.clipboard = "1\r\n2\r3\n" + Sjis("表");
    b.ClipInsert();
    EXPECT_EQ(b.GetText(), "ab1\r\n2\r\n3\r\n" + Sjis("表") + "yz");
    EXPECT_EQ(b.Caret(), (TEditPos{2, 3}));

    b.SetCaret({0, 0});
    b.SelectAreaCopy();  // nothing selected: the clipboard stays
    EXPECT_EQ(desktop.clipboard, "1\r\n2\r3\n" + Sjis("表"));
}

TEST(EditBuffer, FindsHalfWidthKanaAndMachineDependentCharacters)
{
    const std::string row = Sjis("ｱｲaⅠ①漢ｳ");
    // Spans are byte ranges [start, end): the two half-width kana take 1 byte each (0 to 2), 'a'
    // is byte 2, the next two characters take 2 bytes each (3 to 7), 漢 takes 7 to 9 and is not
    // marked, and the last half-width kana is 9 to 10.
    EXPECT_EQ(FindMarkedChars(row), (std::vector<TCharSpan>{{0, 2, TCharMark::Hankana},
                                                            {3, 7, TCharMark::Dependence},
                                                            {9, 10, TCharMark::Hankana}}));
    EXPECT_TRUE(FindMarkedChars(Sjis("漢字 abc")).empty());
}
