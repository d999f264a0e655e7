// The text, rows, caret, selection and undo of a multi-line editor, without any drawing.
//
// The text is code page 932 bytes. A logical line ends at a line break; it is folded into
// rows of at most WrapPos bytes, never inside a double-byte character (a row always takes
// at least one character). Row indexes start at 0 and there is always at least one row.
// A row's text never holds CR or LF; GetText and the clipboard use CR LF at line breaks,
// and every text taken in (CR LF, CR alone, LF alone) becomes a line break.
//
// Caret and selection are (column in bytes, row); a column always stands on a character
// boundary within its row, at most at the row's end. Every change of the text is one undo
// step (a run of typing is one step); UndoMax steps are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

struct TEditPos {
    int col = 0;
    int row = 0;
    friend bool operator==(const TEditPos&, const TEditPos&) = default;
};

// Characters that the editor can colour: half-width kana and the machine-dependent
// characters of code page 932 (NEC special row 13, the NEC and IBM extensions).
enum class TCharMark { Hankana, Dependence };
struct TCharSpan {
    int begin = 0;  // byte offsets within the row
    int end = 0;
    TCharMark mark = TCharMark::Hankana;
    friend bool operator==(const TCharSpan&, const TCharSpan&) = default;
};
std::vector<TCharSpan> FindMarkedChars(std::string_view row);

class TEditBuffer {
public:
    TEditBuffer();

    // Folding width in bytes; below 1 nothing is folded.
    int WrapPos() const noexcept { return wrapPos_; }
    void SetWrapPos(int bytes);

    // Rows.
    int LinesCount() const noexcept { return static_cast<int>(rows_.size()); }
    std::string GetLine(int row) const;            // empty outside the rows
    std::string_view LineView(int row) const;      // valid until the next change
    bool EndsWithBreak(int row) const noexcept;    // a line break follows the row
    std::string GetText() const;                   // CR LF at line breaks
    std::uint64_t Revision() const noexcept { return revision_; }  // grows with each change

    // Caret and selection. SetCaret drops the selection; both scroll the caret into view.
    TEditPos Caret() const noexcept { return caret_; }
    TEditPos Anchor() const noexcept { return anchor_; }
    void SetCaret(TEditPos pos);
    void SetSelection(TEditPos anchor, TEditPos caret, bool scroll = true);
    bool HasSelection() const noexcept { return !(caret_ == anchor_); }
    std::string SelectedText() const;  // CR LF at line breaks
    void SelectAll();

    // The first row shown and the number of rows the view shows (at least 1).
    int TopLine() const noexcept { return topLine_; }
    void SetTopLine(int row);  // kept within 0 .. LinesCount() - 1
    int DspRowCount() const noexcept { return dspRows_; }
    void SetDspRowCount(int rows);
    void ScrollCaretIntoView();

    // Editing. Each call is one undo step.
    void SetText(std::string_view text);            // caret and top line to the start
    void SetLine(int row, std::string_view text);   // the row's text only; caret column kept
    void DeleteLine(int row);  // the row and its line break; the view stays on the same text
    void KeyInput(std::string_view text);           // typed at the caret, replacing a selection
    void InsertBreak();                             // a line break at the caret
    void Backspace();                               // the selection, or the character before
    void DeleteForward();                           // the selection, or the character after
    void SelectAreaDel();
    void SelectAreaCopy() const;                    // to the clipboard of the desktop hooks
    void SelectAreaCut();
    void ClipInsert();                              // pastes the clipboard at the caret
    void Clear();

    // Undo. UndoMax below 1 keeps no steps.
    int UndoMax() const noexcept { return undoMax_; }
    void SetUndoMax(int steps);
    bool GetUndoEnabled() const noexcept { return !undo_.empty(); }
    bool GetRedoEnabled() const noexcept { return !redo_.empty(); }
    void Undo();
    void Redo();
    // Everything changed between the outermost Begin and End is one undo step.
    void BeginUndoGroup();
    void EndUndoGroup();

    // Character arithmetic on one row, shared with the views.
    static std::size_t CharLength(std::string_view row, std::size_t pos) noexcept;
    static int CharIndexOf(std::string_view row, int byteCol) noexcept;  // characters before
    static int ByteOfCharIndex(std::string_view row, int index) noexcept;
    static std::string NormalizeBreaks(std::string_view text);  // CR LF, CR, LF -> LF

private:
    struct Row {
        std::size_t start;
        std::size_t length;
        bool hardBreak;
    };
    struct Edit {
        std::size_t offset;
        std::string removed, inserted;
    };
    struct Step {
        std::vector<Edit> edits;
        std::size_t caretBefore = 0, anchorBefore = 0, caretAfter = 0, anchorAfter = 0;
        bool typing = false;
    };
    enum class Kind { Other, Typing };

    void Refold();
    std::size_t Offset(TEditPos pos) const noexcept;
    TEditPos PosOf(std::size_t offset) const noexcept;
    TEditPos Snap(TEditPos pos) const noexcept;
    std::size_t SelBegin() const noexcept;
    std::size_t SelEnd() const noexcept;
    // Replaces [begin, end) of the text. With caretAfter (an offset in the new text) the
    // selection collapses there and the caret is scrolled into view; otherwise caret and
    // anchor follow the text around them.
    void Replace(std::size_t begin, std::size_t end, std::string_view inserted, Kind kind,
                 const std::size_t* caretAfter);
    void Record(Edit edit, std::size_t caretBefore, std::size_t anchorBefore, Kind kind);
    void PushStep(Step step);
    void ApplyStep(const Step& step, bool undo);

    std::string text_;   // LF at every line break
    std::vector<Row> rows_;
    int wrapPos_ = 80;
    TEditPos caret_, anchor_;
    int topLine_ = 0;
    int dspRows_ = 1;
    std::uint64_t revision_ = 0;

    int undoMax_ = 100;
    std::deque<Step> undo_, redo_;
    int groupDepth_ = 0;
    Step group_;
    bool typingOpen_ = false;
};
