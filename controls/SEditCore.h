// What the input editor TSEdit adds to a plain multi-line editor, apart from drawing: the
// keyboard rules of a chat input line, the line interface whose lines never carry CR or LF,
// append and insert operations that leave caret and view where they were, nesting update
// brackets, the caret width that shows the input method's state, and the edit menu's items
// and their enable rules. The widget (controls/widgets/SEdit.h) feeds it keys and draws
// what its buffer holds; it reaches the widget only through TSEditView.
#pragma once

#include "controls/EditBuffer.h"
#include "foundation/Constants.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Key codes as the editor and the forms that own it see them: one number per key, the same
// on every keyboard layout; the widget turns Qt's keys into them (SEdit.cpp, VirtualKeyOf).
namespace EditKey {
constexpr int Back = 0x08, Tab = 0x09, Return = 0x0D, Escape = 0x1B, Space = 0x20;
constexpr int Prior = 0x21, Next = 0x22, End = 0x23, Home = 0x24;
constexpr int Left = 0x25, Up = 0x26, Right = 0x27, Down = 0x28;
constexpr int Insert = 0x2D, Delete = 0x2E;
constexpr int Backslash = 0xDC;  // the yen / backslash key
} // namespace EditKey

// One key press: its code, the shift keys held, and the printable characters it types
// (code page 932; empty for keys that type nothing).
struct TKeyInput {
    int key = 0;
    TShiftState shift;
    std::string chars;
};

// What became of a key press. Navigate: the view moves the caret itself (arrows, Home, End,
// page keys). Ignored: the key belongs to the window around the editor. Destroyed: the
// owner's key handler destroyed the editor; nothing may touch it any more.
enum class TKeyResult { Handled, Navigate, Ignored, Destroyed };

// Marks and colours the view draws.
enum TViewOption : unsigned {
    voDependence = 1u << 0,   // colour the machine-dependent characters
    voHankana = 1u << 1,      // colour half-width kana
    voCr = 1u << 2,           // mark line breaks
    voAnsiSpace = 1u << 3,    // mark half-width blanks
    voTab = 1u << 4,          // mark tabs
    voIndent = 1u << 5,
    voColIndicate = 1u << 6,
    voKeyWord = 1u << 7,
    voRowNum = 1u << 8,
    voWrapLine = 1u << 9,     // a line at the folding column
    voFoldMark = 1u << 10,    // mark folded rows
};
using TViewOptions = unsigned;

enum class TSEditCommand { Undo, Redo, Separator, Cut, Copy, Paste, Delete, SelectAll, Clear };

struct TSEditMenuItem {
    std::string caption;  // code page 932; "-" for a separator
    std::string hint;
    int shortcutKey;      // pressed with Ctrl alone; 0 for none
    TSEditCommand command;
};

// The services of the window that the rules need.
class TSEditView {
public:
    virtual ~TSEditView() = default;
    virtual void SetRedraw(bool on) = 0;
    virtual std::pair<int, int> ClientSize() const = 0;
    virtual void Repaint() = 0;
    virtual bool ImeOpen() const = 0;
};

class TSEditCore {
public:
    explicit TSEditCore(TSEditView& view);
    TSEditCore(const TSEditCore&) = delete;
    TSEditCore& operator=(const TSEditCore&) = delete;

    TEditBuffer& Buffer() noexcept { return buffer_; }
    const TEditBuffer& Buffer() const noexcept { return buffer_; }

    // Properties.
    int MouseWheelScrollCount() const noexcept { return wheelCount_; }
    void SetMouseWheelScrollCount(int rows) noexcept { wheelCount_ = rows; }
    bool WantReturns() const noexcept { return wantReturns_; }
    void SetWantReturns(bool on) noexcept { wantReturns_ = on; }
    bool WantTabs() const noexcept { return wantTabs_; }
    void SetWantTabs(bool on) noexcept { wantTabs_ = on; }
    bool AddLineAtDownLast() const noexcept { return addLineAtDownLast_; }
    void SetAddLineAtDownLast(bool on) noexcept { addLineAtDownLast_ = on; }
    bool ModifyCaretByIme() const noexcept { return modifyCaretByIme_; }
    void SetModifyCaretByIme(bool on);  // recomputes the caret width at once
    const std::string& EOFMark() const noexcept { return eofMark_; }
    void SetEOFMark(std::string mark) { eofMark_ = std::move(mark); }
    TViewOptions ViewOpt() const noexcept { return viewOpt_; }
    void SetViewOpt(TViewOptions options) noexcept { viewOpt_ = options; }

    // Line interface: rows of the buffer, from 0.
    std::string GetLine(int row) const;  // empty at or beyond the line count
    std::string GetCaretLine() const;
    void SetLine(int row, std::string_view text);  // beyond the last row: AddLine
    void SetCaretLine(std::string_view text);
    void SetText(std::string_view text);
    // Appends text as a new last line; caret, selection and top line stay where they were.
    // Returns the index of the last row.
    int AddLine(std::string_view text);
    // Inserts text as a new line at row (beyond the last row: AddLine) and returns row. The
    // caret and the rows shown stay on the text they were on.
    int InsertLine(int row, std::string_view text);
    void ScrollToLast();   // caret to the end of the last line, last line at the bottom
    void ScrollToCaret();  // caret row in the middle of the view
    void SetTopLine(int row);  // at most line count - visible rows + 1
    int GetCaretPosX() const noexcept { return buffer_.Caret().col; }
    int GetCaretPosY() const noexcept { return buffer_.Caret().row; }
    // Removes one trailing CR LF, CR or LF.
    static std::string DeleteCrLf(std::string_view text);

    // Update brackets: drawing is off from the outermost Begin to its End.
    void BeginUpdate();
    void EndUpdate();
    int UpdateDepth() const noexcept { return updateDepth_; }

    // Keys. fireKeyDown runs the owner's key-down handler, which may set the key to 0 to
    // keep it from the editor; it answers false when the handler destroyed the editor.
    // A key consumed before the handler never reaches it. The character a key types is
    // taken whatever the handler did with the key (Enter types a line break only with Shift
    // or with WantReturns).
    TKeyResult ProcessKey(const TKeyInput& input, const std::function<bool(int& key)>& fireKeyDown);
    // Whether Tab (with these shift keys) stays in the editor instead of moving the focus.
    bool WantsTab(TShiftState shift) const noexcept;
    // Wheel steps: positive scrolls down.
    void WheelSteps(int steps);

    // Caret width: 1 while the input method is open and ModifyCaretByIme is on, else 2.
    int ComputeImeCaretWidth();
    int CaretWidth() const noexcept { return caretWidth_; }

    // The edit menu.
    static const std::vector<TSEditMenuItem>& MenuItems();
    bool CommandEnabled(TSEditCommand command) const;
    void RunCommand(TSEditCommand command);

    // Lowest height of the editor: three rows.
    static int MinimumHeight(int textHeight, int rowPitch) noexcept
    {
        return 3 * (textHeight + 2 * rowPitch);
    }

private:
    TKeyResult BaseKeyDown(int key, TShiftState shift);
    bool CharInput(const TKeyInput& input);

    TSEditView& view_;
    TEditBuffer buffer_;
    int wheelCount_ = 3;
    bool wantReturns_ = false;
    bool wantTabs_ = true;
    bool addLineAtDownLast_ = false;
    bool modifyCaretByIme_ = true;
    std::string eofMark_ = "  ";
    TViewOptions viewOpt_ = 0;
    int updateDepth_ = 0;
    std::pair<int, int> savedClient_;
    int caretWidth_ = 2;
};
