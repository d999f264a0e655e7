/*
 * Keeps one code page 932 text with LF breaks and rebuilds the row table from it after every
 * change, so rows, caret and selection are all derived from byte offsets into that one string.
 * Each edit goes through Replace, which saves the caret and anchor as offsets, changes the text,
 * refolds, maps the positions back to (column, row) and passes the change to Record for the undo
 * stacks. Undo and redo replay the stored edits through ApplyStep. Undo groups and the open typing
 * run decide which edits share one step. FindMarkedChars is a separate scan over one row for
 * characters that the views colour.
 */
#include "controls/EditBuffer.h"

#include "foundation/TextUtils.h"
#include "platform/Cp932.h"
#include "platform/UiHooks.h"

#include <algorithm>

// Walks the row one character at a time: a single byte from 0xA1 to 0xDF is marked Hankana, and a
// double-byte character whose lead byte is one of the listed values is marked Dependence. Touching
// characters with the same mark share one span, so three such single bytes at 0, 1 and 2 give {0,
// 3, Hankana}.
std::vector<TCharSpan> FindMarkedChars(std::string_view row)
{
    std::vector<TCharSpan> spans;
    for (std::size_t i = 0; i < row.size();) {
        const std::size_t len = TEditBuffer::CharLength(row, i);
        const auto c = static_cast<unsigned char>(row[i]);
        bool marked = false;
        TCharMark mark = TCharMark::Hankana;
        if (len == 1 && c >= 0xA1 && c <= 0xDF) {
            marked = true;
        } else if (len == 2 && (c == 0x87 || c == 0xED || c == 0xEE || c >= 0xFA)) {
            marked = true;
            mark = TCharMark::Dependence;
        }
        if (marked) {
            const int b = static_cast<int>(i), e = static_cast<int>(i + len);
            if (!spans.empty() && spans.back().end == b && spans.back().mark == mark)
                spans.back().end = e;
            else
                spans.push_back({b, e, mark});
        }
        i += len;
    }
    return spans;
}

TEditBuffer::TEditBuffer()
{
    // Folding the empty text gives the one empty row that the other methods rely on, since Offset
    // and Snap index rows_ without checking for an empty table.
    Refold();
}

std::size_t TEditBuffer::CharLength(std::string_view row, std::size_t pos) noexcept
{
    return Platform::Cp932::CharLength(row, pos);
}

// Counts the characters that start before byteCol, so a column inside a double-byte character
// counts that character: in "aあ" byte column 2 gives 2.
int TEditBuffer::CharIndexOf(std::string_view row, int byteCol) noexcept
{
    int n = 0;
    for (std::size_t i = 0; i < row.size() && static_cast<int>(i) < byteCol; i += CharLength(row, i))
        ++n;
    return n;
}

// Advances one character per index; an index past the row's last character stops at the row's end,
// and min keeps the result at most the row's size.
int TEditBuffer::ByteOfCharIndex(std::string_view row, int index) noexcept
{
    std::size_t i = 0;
    for (int n = 0; n < index && i < row.size(); ++n)
        i += CharLength(row, i);
    return static_cast<int>(std::min(i, row.size()));
}

// Each CR becomes LF and an LF right after a CR is skipped, so "a\r\nb\rc\n" becomes "a\nb\nc\n".
std::string TEditBuffer::NormalizeBreaks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits text_ at each LF and folds each line greedily from its start. An empty line still gets a
// row of length 0, and text ending in LF gets a final empty row, so row starts strictly increase
// and there is always at least one row.
void TEditBuffer::Refold()
{
    rows_.clear();
    std::size_t lineStart = 0;
    for (;;) {
        std::size_t lineEnd = text_.find('\n', lineStart);
        const bool hard = lineEnd != std::string::npos;
        if (!hard)
            lineEnd = text_.size();
        const std::string_view line(text_.data() + lineStart, lineEnd - lineStart);
        if (line.empty()) {
            rows_.push_back({lineStart, 0, hard});
        } else {
            std::size_t p = 0;
            while (p < line.size()) {
                std::size_t q = line.size();
                if (wrapPos_ >= 1) {
                    q = p + CharLength(line, p);  // a row takes at least one character
                    while (q < line.size()) {
                        const std::size_t n = CharLength(line, q);
                        // q + n - p is the row's byte count if the next character joins it; with
                        // wrapPos_ 3, "abあ" (あ two bytes) folds into "ab" and "あ".
                        if (q + n - p > static_cast<std::size_t>(wrapPos_))
                            break;
                        q += n;
                    }
                }
                rows_.push_back({lineStart + p, q - p, false});
                p = q;
            }
            // Only the last row of a line carries the hard break; the rows before it were folded.
            rows_.back().hardBreak = hard;
        }
        if (!hard)
            break;
        lineStart = lineEnd + 1;
    }
}

void TEditBuffer::SetWrapPos(int bytes)
{
    if (bytes == wrapPos_)
        return;
    // The caret and anchor are saved as offsets before the rows change, because the same (column,
    // row) names a different place after refolding; PosOf maps them back, and SetTopLine clamps
    // the top line to the new row count.
    const std::size_t caretOff = Offset(caret_), anchorOff = Offset(anchor_);
    wrapPos_ = bytes;
    Refold();
    ++revision_;
    caret_ = PosOf(caretOff);
    anchor_ = PosOf(anchorOff);
    SetTopLine(topLine_);
}

std::string TEditBuffer::GetLine(int row) const
{
    return std::string(LineView(row));
}

std::string_view TEditBuffer::LineView(int row) const
{
    if (row < 0 || row >= LinesCount())
        return {};
    return std::string_view(text_).substr(rows_[row].start, rows_[row].length);
}

bool TEditBuffer::EndsWithBreak(int row) const noexcept
{
    return row >= 0 && row < LinesCount() && rows_[row].hardBreak;
}

std::string TEditBuffer::GetText() const
{
    return LfToCrLf(text_);
}

std::size_t TEditBuffer::Offset(TEditPos pos) const noexcept
{
    // Assumes pos.row is a row index; every stored position passes through Snap or PosOf first.
    return rows_[pos.row].start + static_cast<std::size_t>(pos.col);
}

TEditPos TEditBuffer::PosOf(std::size_t offset) const noexcept
{
    offset = std::min(offset, text_.size());
    // The last row that starts at or before the offset: at the end of a folded row this is
    // the start of the row after it.
    auto it = std::upper_bound(rows_.begin(), rows_.end(), offset,
                               [](std::size_t off, const Row& r) { return off < r.start; });
    // The first row always starts at 0, so row is at least 0 here; the max only guards it. The
    // column is cut to the row's length, and Snap puts it on a character boundary.
    const auto row = static_cast<int>(it - rows_.begin()) - 1;
    const Row& r = rows_[std::max(row, 0)];
    const std::size_t col = std::min(offset - r.start, r.length);
    return Snap({static_cast<int>(col), std::max(row, 0)});
}

TEditPos TEditBuffer::Snap(TEditPos pos) const noexcept
{
    // Clamps the row, then the column to the row's length, then moves a column inside a
    // double-byte character back to its first byte: in "aあ" column 2 becomes 1.
    pos.row = std::clamp(pos.row, 0, LinesCount() - 1);
    const std::string_view row = LineView(pos.row);
    pos.col = std::clamp(pos.col, 0, static_cast<int>(row.size()));
    std::size_t i = 0;
    while (static_cast<int>(i) < pos.col) {
        const std::size_t n = CharLength(row, i);
        if (static_cast<int>(i + n) > pos.col) {
            pos.col = static_cast<int>(i);
            break;
        }
        i += n;
    }
    return pos;
}

std::size_t TEditBuffer::SelBegin() const noexcept
{
    // Both ends come from the same two positions, whichever of caret and anchor is first in the
    // text.
    return std::min(Offset(caret_), Offset(anchor_));
}

std::size_t TEditBuffer::SelEnd() const noexcept
{
    return std::max(Offset(caret_), Offset(anchor_));
}

void TEditBuffer::SetCaret(TEditPos pos)
{
    SetSelection(pos, pos, true);
}

void TEditBuffer::SetSelection(TEditPos anchor, TEditPos caret, bool scroll)
{
    // Any explicit caret move closes the typing run, so the next keystroke starts a new undo step.
    typingOpen_ = false;
    anchor_ = Snap(anchor);
    caret_ = Snap(caret);
    if (scroll)
        ScrollCaretIntoView();
}

std::string TEditBuffer::SelectedText() const
{
    return LfToCrLf(std::string_view(text_).substr(SelBegin(), SelEnd() - SelBegin()));
}

void TEditBuffer::SelectAll()
{
    const int last = LinesCount() - 1;
    // The anchor goes to the start and the caret to the end of the last row, so the view scrolls
    // to the end.
    SetSelection({0, 0}, {static_cast<int>(rows_[last].length), last});
}

void TEditBuffer::SetTopLine(int row)
{
    topLine_ = std::clamp(row, 0, LinesCount() - 1);
}

void TEditBuffer::SetDspRowCount(int rows)
{
    // At least one row, so ScrollCaretIntoView always keeps the caret's row inside the shown
    // range.
    dspRows_ = std::max(rows, 1);
}

void TEditBuffer::ScrollCaretIntoView()
{
    // Moves the top line only as far as needed: top 10, 5 shown rows and the caret on row 17 give
    // top 13.
    if (caret_.row < topLine_)
        topLine_ = caret_.row;
    else if (caret_.row >= topLine_ + dspRows_)
        topLine_ = caret_.row - dspRows_ + 1;
}

void TEditBuffer::Replace(std::size_t begin, std::size_t end, std::string_view inserted, Kind kind,
                          const std::size_t* caretAfter)
{
    // Replacing nothing with nothing records no step and keeps the revision, but still moves the
    // caret when caretAfter is given.
    if (begin == end && inserted.empty()) {
        if (caretAfter) {
            caret_ = anchor_ = PosOf(*caretAfter);
            ScrollCaretIntoView();
        }
        return;
    }
    // The offsets are taken before the text changes, since Offset reads rows_, which Refold
    // rebuilds; the removed bytes are copied into the edit before replace overwrites them.
    const std::size_t caretBefore = Offset(caret_), anchorBefore = Offset(anchor_);
    Edit edit{begin, text_.substr(begin, end - begin), std::string(inserted)};
    text_.replace(begin, end - begin, inserted);
    Refold();
    ++revision_;

    if (caretAfter) {
        caret_ = anchor_ = PosOf(*caretAfter);
        ScrollCaretIntoView();
    } else {
        // Without caretAfter a position stays with its text: before begin it keeps its place, at
        // or after end it moves by the size change, and inside the replaced range it clamps to the
        // inserted text. With begin 5, end 8 and "xy" inserted, offset 10 becomes 9 and offset 7
        // stays 7.
        const auto follow = [&](TEditPos pos, std::size_t off) {
            if (off < begin)
                return Snap(pos);  // the rows before the change keep their shape
            if (off >= end)
                return PosOf(off + inserted.size() - (end - begin));
            return PosOf(begin + std::min(off - begin, inserted.size()));
        };
        caret_ = follow(caret_, caretBefore);
        anchor_ = follow(anchor_, anchorBefore);
        // The row count may have shrunk, so the top line is clamped again.
        SetTopLine(topLine_);
    }
    // typingRun is worked out before Record and typingOpen_ set only after it, because Record must
    // see whether the run was open before this edit; an inserted LF ends the run.
    const bool typingRun = kind == Kind::Typing && inserted.find('\n') == std::string_view::npos;
    Record(std::move(edit), caretBefore, anchorBefore, kind);
    typingOpen_ = typingRun;
}

void TEditBuffer::Record(Edit edit, std::size_t caretBefore, std::size_t anchorBefore, Kind kind)
{
    // With UndoMax below 1 nothing is recorded.
    if (undoMax_ < 1)
        return;
    // A new edit empties the redo stack, since those steps were recorded against the text before
    // it.
    redo_.clear();
    // Inside an open group the edit joins group_; the group's before and after positions come from
    // BeginUndoGroup and EndUndoGroup.
    if (groupDepth_ > 0) {
        group_.edits.push_back(std::move(edit));
        return;
    }
    const bool typing = kind == Kind::Typing && edit.inserted.find('\n') == std::string::npos;
    // A typed insertion without LF and without removed text, right after the previous typed one,
    // is appended to it: typing "a" at offset 10 and then "b" at 11 leaves one edit inserting
    // "ab", and only the step's after positions move.
    if (typing && typingOpen_ && !undo_.empty() && undo_.back().typing && edit.removed.empty()) {
        Step& last = undo_.back();
        Edit& prev = last.edits.back();
        if (prev.offset + prev.inserted.size() == edit.offset) {
            prev.inserted += edit.inserted;
            last.caretAfter = Offset(caret_);
            last.anchorAfter = Offset(anchor_);
            return;
        }
    }
    Step step;
    step.edits.push_back(std::move(edit));
    step.caretBefore = caretBefore;
    step.anchorBefore = anchorBefore;
    step.caretAfter = Offset(caret_);
    step.anchorAfter = Offset(anchor_);
    step.typing = typing;
    PushStep(std::move(step));
}

void TEditBuffer::PushStep(Step step)
{
    // Drops the oldest steps from the front: with UndoMax 3, pushing a fourth step erases the
    // first.
    undo_.push_back(std::move(step));
    if (static_cast<int>(undo_.size()) > undoMax_)
        undo_.erase(undo_.begin(), undo_.end() - undoMax_);
}

void TEditBuffer::SetUndoMax(int steps)
{
    undoMax_ = steps;
    // Below 1 both stacks are emptied; otherwise each stack keeps its newest steps, which sit at
    // the back.
    if (steps < 1) {
        undo_.clear();
        redo_.clear();
        return;
    }
    if (static_cast<int>(undo_.size()) > steps)
        undo_.erase(undo_.begin(), undo_.end() - steps);
    if (static_cast<int>(redo_.size()) > steps)
        redo_.erase(redo_.begin(), redo_.end() - steps);
}

void TEditBuffer::BeginUndoGroup()
{
    // Only the outermost Begin starts a new group and takes the before positions; nested calls
    // only count depth. Closing the typing run keeps the group's first keystroke from merging into
    // an earlier step.
    if (groupDepth_++ == 0) {
        group_ = Step{};
        group_.caretBefore = Offset(caret_);
        group_.anchorBefore = Offset(anchor_);
    }
    typingOpen_ = false;
}

void TEditBuffer::EndUndoGroup()
{
    // An End without a Begin is ignored, and inner Ends only count down.
    if (groupDepth_ == 0 || --groupDepth_ > 0)
        return;
    typingOpen_ = false;
    // A group without edits leaves no step.
    if (group_.edits.empty() || undoMax_ < 1)
        return;
    group_.caretAfter = Offset(caret_);
    group_.anchorAfter = Offset(anchor_);
    PushStep(std::move(group_));
    group_ = Step{};
}

void TEditBuffer::ApplyStep(const Step& step, bool undo)
{
    // Undo runs the edits backwards, putting each edit's removed bytes back in place of its
    // inserted bytes; each offset was taken in the text as the earlier edits left it, so the
    // reverse order keeps them valid. Redo runs them forwards.
    if (undo) {
        for (auto it = step.edits.rbegin(); it != step.edits.rend(); ++it)
            text_.replace(it->offset, it->inserted.size(), it->removed);
    } else {
        for (const Edit& e : step.edits)
            text_.replace(e.offset, e.removed.size(), e.inserted);
    }
    Refold();
    ++revision_;
    // The caret and anchor come back from the stored offsets, not from following the text.
    caret_ = PosOf(undo ? step.caretBefore : step.caretAfter);
    anchor_ = PosOf(undo ? step.anchorBefore : step.anchorAfter);
    typingOpen_ = false;
    SetTopLine(topLine_);
    ScrollCaretIntoView();
}

void TEditBuffer::Undo()
{
    // Ignored while a group is open or nothing is left to undo.
    if (groupDepth_ > 0 || undo_.empty())
        return;
    Step step = std::move(undo_.back());
    undo_.pop_back();
    ApplyStep(step, true);
    // The undone step moves to the redo stack unchanged.
    redo_.push_back(std::move(step));
}

void TEditBuffer::Redo()
{
    if (groupDepth_ > 0 || redo_.empty())
        return;
    Step step = std::move(redo_.back());
    redo_.pop_back();
    ApplyStep(step, false);
    // PushStep rather than Record puts the step back, so the rest of the redo stack stays.
    PushStep(std::move(step));
}

void TEditBuffer::SetText(std::string_view text)
{
    const std::string norm = NormalizeBreaks(text);
    const std::size_t start = 0;
    // The whole text is replaced as one ordinary step, so SetText can be undone; the caret goes to
    // offset 0 and the top line to the first row.
    Replace(0, text_.size(), norm, Kind::Other, &start);
    topLine_ = 0;
}

void TEditBuffer::SetLine(int row, std::string_view text)
{
    if (row < 0 || row >= LinesCount())
        return;
    const Row r = rows_[row];
    // Only the row's bytes are replaced, so a hard break after it stays; line breaks in the new
    // text add lines, and caret and anchor follow the text around them.
    Replace(r.start, r.start + r.length, NormalizeBreaks(text), Kind::Other, nullptr);
}

void TEditBuffer::DeleteLine(int row)
{
    if (row < 0 || row >= LinesCount())
        return;
    const Row r = rows_[row];
    std::size_t b = r.start, e = r.start + r.length;
    // A row ending in a line break takes that break along; deleting the last row of "a\nb" removes
    // "\nb".
    if (r.hardBreak)
        ++e;
    else if (row > 0 && rows_[row - 1].hardBreak)
        --b;  // the last row goes with the line break before it
    const int countBefore = LinesCount(), top = topLine_;
    Replace(b, e, {}, Kind::Other, nullptr);
    // When the row lay above the top line, the top moves up by the rows lost, so the same text
    // stays in view.
    if (row < top)
        SetTopLine(top - (countBefore - LinesCount()));
}

void TEditBuffer::KeyInput(std::string_view text)
{
    const std::string norm = NormalizeBreaks(text);
    if (norm.empty())
        return;
    // Typed text is a Typing edit that replaces the selection, and the caret lands right after it.
    const std::size_t b = SelBegin(), after = b + norm.size();
    Replace(b, SelEnd(), norm, Kind::Typing, &after);
}

void TEditBuffer::InsertBreak()
{
    // A typed LF: as it holds a line break it never joins a typing run and closes the open one.
    KeyInput("\n");
}

void TEditBuffer::Backspace()
{
    if (HasSelection()) {
        SelectAreaDel();
        return;
    }
    const std::size_t o = Offset(caret_);
    std::size_t b = o;
    if (caret_.col > 0) {
        const std::string_view row = LineView(caret_.row);
        std::size_t i = 0;
        // Finds the first byte of the character that ends at the caret: in "aあ" with the caret at
        // 3 the loop stops at i = 1, so both bytes of あ go.
        while (i < static_cast<std::size_t>(caret_.col)) {
            const std::size_t n = CharLength(row, i);
            if (i + n >= static_cast<std::size_t>(caret_.col))
                break;
            i += n;
        }
        b = rows_[caret_.row].start + i;
    } else if (caret_.row > 0) {
        const int prev = caret_.row - 1;
        // At column 0 after a line break, the LF before the caret is removed, joining the two
        // lines.
        if (rows_[prev].hardBreak) {
            b = o - 1;
        } else {
            // A folded row: the last character of the row before it.
            const std::string_view row = LineView(prev);
            std::size_t i = 0, last = 0;
            while (i < row.size()) {
                last = i;
                i += CharLength(row, i);
            }
            b = rows_[prev].start + last;
        }
    }
    // At the very start of the text b stays o and nothing changes; otherwise the caret goes to b.
    if (b < o)
        Replace(b, o, {}, Kind::Other, &b);
}

void TEditBuffer::DeleteForward()
{
    if (HasSelection()) {
        SelectAreaDel();
        return;
    }
    const std::size_t o = Offset(caret_);
    const Row& r = rows_[caret_.row];
    std::size_t e = o;
    // Inside a row the character at the caret goes; at the end of a row with a break, the LF; at
    // the end of a folded row, the first character of the next row, which starts at the same
    // offset. At the end of the text nothing changes.
    if (static_cast<std::size_t>(caret_.col) < r.length)
        e = o + CharLength(LineView(caret_.row), static_cast<std::size_t>(caret_.col));
    else if (r.hardBreak)
        e = o + 1;
    else if (caret_.row + 1 < LinesCount())
        e = o + CharLength(LineView(caret_.row + 1), 0);  // the end of a folded row
    if (e > o)
        Replace(o, e, {}, Kind::Other, &o);
}

void TEditBuffer::SelectAreaDel()
{
    if (!HasSelection())
        return;
    const std::size_t b = SelBegin();
    Replace(b, SelEnd(), {}, Kind::Other, &b);
}

void TEditBuffer::SelectAreaCopy() const
{
    if (HasSelection())
        Platform::Ui().SetClipboardText(SelectedText());
}

void TEditBuffer::SelectAreaCut()
{
    // Without a selection both calls do nothing.
    SelectAreaCopy();
    SelectAreaDel();
}

void TEditBuffer::ClipInsert()
{
    // A paste is an Other edit, so it never joins a typing run; an empty clipboard changes
    // nothing.
    const std::string text = NormalizeBreaks(Platform::Ui().ClipboardText());
    if (text.empty())
        return;
    const std::size_t b = SelBegin(), after = b + text.size();
    Replace(b, SelEnd(), text, Kind::Other, &after);
}

void TEditBuffer::Clear()
{
    // Clearing is SetText with empty text, so it is one undoable step.
    SetText({});
}
