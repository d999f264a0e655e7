/*
 * Puts a TEditBuffer behind a TSEditView: buffer changes made here are wrapped in BeginUpdate and
 * EndUpdate, which pause the view's redrawing and repaint it when the client size changed
 * meanwhile. Keys pass through ProcessKey in a fixed order: the menu short cuts, a few rules of
 * its own, the owner's handler, BaseKeyDown and then CharInput. AddLine and InsertLine run inside
 * an undo group, so each is one undo step, and they put the selection and top line back on the
 * same text.
 */
#include "controls/SEditCore.h"

#include "platform/Cp932.h"

#include <algorithm>
#include <climits>

TSEditCore::TSEditCore(TSEditView& view) : view_(view)
{
    buffer_.SetWrapPos(80);
    buffer_.SetUndoMax(100);
}

void TSEditCore::SetModifyCaretByIme(bool on)
{
    modifyCaretByIme_ = on;
    ComputeImeCaretWidth();
}

int TSEditCore::ComputeImeCaretWidth()
{
    // Width 1 only when the setting is on and the view reports the IME open; otherwise 2.
    caretWidth_ = modifyCaretByIme_ && view_.ImeOpen() ? 1 : 2;
    return caretWidth_;
}

std::string TSEditCore::DeleteCrLf(std::string_view text)
{
    // Removes one trailing CR LF, or else one CR or LF: "ab\n\n" gives "ab\n".
    if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n")
        text.remove_suffix(2);
    else if (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return std::string(text);
}

std::string TSEditCore::GetLine(int row) const
{
    return buffer_.GetLine(row);
}

std::string TSEditCore::GetCaretLine() const
{
    return buffer_.GetLine(buffer_.Caret().row);
}

void TSEditCore::SetLine(int row, std::string_view text)
{
    BeginUpdate();
    // A row past the end is appended instead, whatever its number; a negative row is ignored by
    // the buffer.
    if (row < buffer_.LinesCount())
        buffer_.SetLine(row, text);
    else
        AddLine(text);
    EndUpdate();
}

void TSEditCore::SetCaretLine(std::string_view text)
{
    SetLine(buffer_.Caret().row, text);
}

void TSEditCore::SetText(std::string_view text)
{
    BeginUpdate();
    buffer_.SetText(text);
    EndUpdate();
    view_.Repaint();
}

int TSEditCore::AddLine(std::string_view text)
{
    BeginUpdate();
    buffer_.BeginUndoGroup();
    const TEditPos caret = buffer_.Caret(), anchor = buffer_.Anchor();
    const int top = buffer_.TopLine();
    // INT_MAX is snapped to the end of the last row, so the break and the text go after all
    // existing text.
    buffer_.SetCaret({INT_MAX, buffer_.LinesCount() - 1});
    buffer_.InsertBreak();
    if (!text.empty())
        buffer_.KeyInput(text);
    // The rows up to the old last one are unchanged, so the old numbers still name the
    // same places.
    buffer_.SetSelection(anchor, caret, false);
    SetTopLine(top);
    buffer_.EndUndoGroup();
    EndUpdate();
    // The new line is at the end, so its last row is the text's last row.
    return buffer_.LinesCount() - 1;
}

int TSEditCore::InsertLine(int row, std::string_view text)
{
    if (row >= buffer_.LinesCount())
        return AddLine(text);
    // A negative row inserts at the top.
    row = std::max(row, 0);
    BeginUpdate();
    buffer_.BeginUndoGroup();
    const TEditPos caret = buffer_.Caret(), anchor = buffer_.Anchor();
    int top = buffer_.TopLine();
    const int countBefore = buffer_.LinesCount();
    // The text and then a break go in at the start of the row, so the old row and everything after
    // it move down.
    buffer_.SetCaret({0, row});
    if (!text.empty())
        buffer_.KeyInput(text);
    buffer_.InsertBreak();
    // The rows from `row` on moved down unchanged by the rows inserted before them.
    const int added = buffer_.LinesCount() - countBefore;
    // Inserting one row at row 3 puts a caret on row 5 onto row 6; positions above the row stay.
    const auto follow = [&](TEditPos p) {
        if (p.row >= row)
            p.row += added;
        return p;
    };
    buffer_.SetSelection(follow(anchor), follow(caret), false);
    // A top line below the insertion moves with its text; a top line at the row itself stays and
    // then shows the new line.
    if (row < top)
        top += added;
    SetTopLine(top);
    buffer_.EndUndoGroup();
    EndUpdate();
    return row;
}

void TSEditCore::ScrollToLast()
{
    const int last = buffer_.LinesCount() - 1;
    buffer_.SetCaret({INT_MAX, last});
    // Asks for top = count - shown + 1; with 30 rows and 10 shown that is 21.
    SetTopLine(buffer_.LinesCount() - buffer_.DspRowCount() + 1);
}

void TSEditCore::ScrollToCaret()
{
    // Centres the caret: row 40 with 10 shown rows gives top 35.
    SetTopLine(buffer_.Caret().row - buffer_.DspRowCount() / 2);
}

void TSEditCore::SetTopLine(int row)
{
    // The top line may go no further than count - shown + 1, and the buffer then clamps it to a
    // row: with 5 rows and 10 shown the top is 0.
    buffer_.SetTopLine(std::min(row, buffer_.LinesCount() - buffer_.DspRowCount() + 1));
}

void TSEditCore::BeginUpdate()
{
    // Nested updates count depth; only the outermost saves the client size and turns redrawing
    // off.
    if (updateDepth_ == 0) {
        savedClient_ = view_.ClientSize();
        view_.SetRedraw(false);
    }
    ++updateDepth_;
}

void TSEditCore::EndUpdate()
{
    // An extra EndUpdate cannot make the depth negative. Redrawing comes back at depth 0, with a
    // repaint only when the client size changed.
    updateDepth_ = std::max(updateDepth_ - 1, 0);
    if (updateDepth_ == 0) {
        view_.SetRedraw(true);
        if (view_.ClientSize() != savedClient_)
            view_.Repaint();
    }
}

bool TSEditCore::WantsTab(TShiftState shift) const noexcept
{
    // Shift+Tab without Ctrl always types a tab; other tabs follow wantTabs_.
    if (shift.Shift() && !shift.Ctrl())
        return true;
    return wantTabs_;
}

void TSEditCore::WheelSteps(int steps)
{
    // Each wheel step scrolls wheelCount_ rows, within SetTopLine's limits.
    SetTopLine(buffer_.TopLine() + steps * wheelCount_);
}

TKeyResult TSEditCore::ProcessKey(const TKeyInput& input,
                                  const std::function<bool(int& key)>& fireKeyDown)
{
    const TShiftState s = input.shift;
    const bool ctrlAlone = s.Ctrl() && !s.Shift() && !s.Alt();

    // The edit menu's short cuts come before everything else.
    if (ctrlAlone) {
        // A disabled item's key falls through to the rules below and the owner's handler.
        for (const TSEditMenuItem& item : MenuItems()) {
            if (item.shortcutKey != 0 && item.shortcutKey == input.key && CommandEnabled(item.command)) {
                RunCommand(item.command);
                return TKeyResult::Handled;
            }
        }
    }

    // Rules ahead of the editor; a key consumed here never reaches the owner's handler.
    if ((input.key == EditKey::Back || input.key == EditKey::Delete) && s.Ctrl() && !s.Shift()) {
        // Ctrl+Back or Ctrl+Delete without Shift clears the whole text, even with Alt held.
        buffer_.Clear();
        view_.Repaint();
        return TKeyResult::Handled;
    }
    // Page down is swallowed while every row fits in the view.
    if (input.key == EditKey::Next && buffer_.LinesCount() < buffer_.DspRowCount())
        return TKeyResult::Handled;
    if (input.key == EditKey::Down && addLineAtDownLast_ && !s.Shift()
        && buffer_.Caret().row == buffer_.LinesCount() - 1) {
        // The empty line is added and the key still goes on to the owner and the base handler.
        AddLine({});
        ScrollToLast();
    }

    int key = input.key;
    // When the owner's handler returns false, processing stops at once and the buffer is not used
    // again.
    if (!fireKeyDown(key))
        return TKeyResult::Destroyed;
    // An owner that sets the key to 0 has handled it. CharInput runs after any result, with the
    // original input, and only turns an Ignored result into Handled.
    TKeyResult result = key == 0 ? TKeyResult::Handled : BaseKeyDown(key, s);
    if (CharInput(input) && result == TKeyResult::Ignored)
        result = TKeyResult::Handled;
    return result;
}

TKeyResult TSEditCore::BaseKeyDown(int key, TShiftState s)
{
    // Alt keys are left to others.
    if (s.Alt())
        return TKeyResult::Ignored;
    switch (key) {
    case EditKey::Delete:
        // Shift+Delete cuts; Delete with other modifiers deletes forward, Ctrl+Delete alone having
        // been handled in ProcessKey.
        if (s.Shift() && !s.Ctrl())
            buffer_.SelectAreaCut();
        else
            buffer_.DeleteForward();
        return TKeyResult::Handled;
    case EditKey::Insert:
        if (s.Ctrl() && !s.Shift())
            buffer_.SelectAreaCopy();
        else if (s.Shift() && !s.Ctrl())
            buffer_.ClipInsert();
        else
            return TKeyResult::Ignored;
        return TKeyResult::Handled;
    case EditKey::Prior:
    case EditKey::Next:
    case EditKey::End:
    case EditKey::Home:
    case EditKey::Left:
    case EditKey::Up:
    case EditKey::Right:
    case EditKey::Down:
        // Navigation keys only report Navigate; moving the caret is left to the caller.
        return TKeyResult::Navigate;
    case 'Z':
        // Ctrl+Z undoes and Ctrl+Shift+Z redoes; Ctrl+Y without Shift redoes. Other letters end as
        // Ignored, leaving them to CharInput.
        if (!s.Ctrl())
            break;
        if (s.Shift())
            buffer_.Redo();
        else
            buffer_.Undo();
        return TKeyResult::Handled;
    case 'Y':
        if (!s.Ctrl() || s.Shift())
            break;
        buffer_.Redo();
        return TKeyResult::Handled;
    default:
        break;
    }
    return TKeyResult::Ignored;
}

bool TSEditCore::CharInput(const TKeyInput& input)
{
    const TShiftState s = input.shift;
    if (s.Ctrl() || s.Alt())
        return false;  // these keys type control characters that the editor ignores
    switch (input.key) {
    case EditKey::Return:
        // Plain Enter belongs to the owner form (it sends the line) unless returns are wanted.
        if (s.Shift() || wantReturns_)
            buffer_.InsertBreak();
        // Plain Enter still returns true, so it counts as handled even when nothing is inserted.
        return true;
    case EditKey::Back:
        buffer_.Backspace();
        return true;
    case EditKey::Tab:
        if (!WantsTab(s))
            return false;
        // A tab is typed as an ordinary character.
        buffer_.KeyInput("\t");
        return true;
    case EditKey::Escape:
        return false;
    default:
        break;
    }
    if (input.chars.empty())
        return false;
    // Any other key types its characters, replacing a selection.
    buffer_.KeyInput(input.chars);
    return true;
}

const std::vector<TSEditMenuItem>& TSEditCore::MenuItems()
{
    // Built once, on the first call; captions and hints are converted from UTF-8 to code page 932.
    // Items are in menu order, "-" items are separators and key 0 means no short cut.
    static const std::vector<TSEditMenuItem> items = [] {
        using Platform::Cp932::FromUtf8OrThrow;
        const auto item = [&](const char* caption, const char* hint, int key, TSEditCommand command) {
            return TSEditMenuItem{FromUtf8OrThrow(caption), FromUtf8OrThrow(hint), key, command};
        };
        return std::vector<TSEditMenuItem>{
            item("元に戻す(&Z)", "元に戻す [ctrl+\\]", EditKey::Backslash, TSEditCommand::Undo),
            item("元に戻すを取り消し", "元に戻すを取り消し", 0, TSEditCommand::Redo),
            item("-", "", 0, TSEditCommand::Separator),
            item("切り取り(&X)", "切り取り [ctrl+x]", 'X', TSEditCommand::Cut),
            item("コピー(&C)", "コピー [ctrl+c]", 'C', TSEditCommand::Copy),
            item("貼り付け(&V)", "貼り付け [ctrl+v]", 'V', TSEditCommand::Paste),
            item("削除(&D)", "削除[DEL]", 0, TSEditCommand::Delete),
            item("-", "", 0, TSEditCommand::Separator),
            item("すべて選択(&A)", "すべて選択 [ctrl+a]", 'A', TSEditCommand::SelectAll),
            item("すべてクリア(&D)", "すべてクリア [ctrl+DEL]", EditKey::Delete, TSEditCommand::Clear),
        };
    }();
    return items;
}

bool TSEditCore::CommandEnabled(TSEditCommand command) const
{
    switch (command) {
    case TSEditCommand::Undo:
        return buffer_.GetUndoEnabled();
    case TSEditCommand::Redo:
        return buffer_.GetRedoEnabled();
    case TSEditCommand::Cut:
    case TSEditCommand::Copy:
    case TSEditCommand::Delete:
        return buffer_.HasSelection();
    case TSEditCommand::SelectAll:
    case TSEditCommand::Clear:
        // Only the first row's text counts: a text that starts with a line break reads as empty
        // here.
        return buffer_.LinesCount() > 0 && !buffer_.LineView(0).empty();
    case TSEditCommand::Separator:
    case TSEditCommand::Paste:
        // Paste is always enabled; an empty clipboard then changes nothing.
        return true;
    }
    return false;
}

void TSEditCore::RunCommand(TSEditCommand command)
{
    switch (command) {
    case TSEditCommand::Undo:
        buffer_.Undo();
        break;
    case TSEditCommand::Redo:
        buffer_.Redo();
        break;
    case TSEditCommand::Cut:
        buffer_.SelectAreaCut();
        break;
    case TSEditCommand::Copy:
        buffer_.SelectAreaCopy();
        break;
    case TSEditCommand::Paste:
        buffer_.ClipInsert();
        break;
    case TSEditCommand::Delete:
        buffer_.SelectAreaDel();
        break;
    case TSEditCommand::SelectAll:
        buffer_.SelectAll();
        break;
    case TSEditCommand::Clear:
        buffer_.Clear();
        // Clear repaints the view itself, as the key rule in ProcessKey does.
        view_.Repaint();
        break;
    case TSEditCommand::Separator:
        break;
    }
}
