// TSEdit: the multi-line input editor of the main window's input line, the private-message
// window and the multi-line editor window.
//
// The text lives in a TSEditCore (controls/SEditCore.h) as code page 932 rows folded at
// DefWrapPos bytes; this QPlainTextEdit shows one text block per row and converts to UTF-16
// only for drawing. Every operation here counts bytes (columns) and rows. Change the text
// through these operations: the QPlainTextEdit slots that edit the document directly are
// hidden where they matter (setPlainText, clear, ...), and an edit made behind the buffer's
// back is undone at the next pass of the event loop.
#pragma once

#include "controls/SEditCore.h"

#include <QPlainTextEdit>

#include <functional>
#include <string>
#include <vector>

class QMenu;
class QMimeData;
class QSyntaxHighlighter;

enum class TScrollStyle { None, Horizontal, Vertical, Both };

class TSEdit : public QPlainTextEdit, private TSEditView {
    Q_OBJECT

public:
    explicit TSEdit(QWidget* parent = nullptr);
    ~TSEdit() override;

    // Events for the owner form. OnKeyDown sees each key before the editor acts on it (the
    // key codes of EditKey, 'A'..'Z', '0'..'9'); setting the key to 0 keeps it from the
    // editor (the character it types still arrives: plain Enter then types nothing unless
    // WantReturns is on). Keys consumed by the editor first (Ctrl+Backspace, Ctrl+Delete,
    // PageDown while all lines fit, the edit menu's short cuts) never reach it. OnEnter and
    // OnExit follow the focus within the window, not the window's activation.
    std::function<void(int& key, TShiftState shift)> OnKeyDown;
    std::function<void()> OnChange;
    std::function<void()> OnEnter;
    std::function<void()> OnExit;

    // Properties (defaults: 3, false, true, false, true, false, "  ", 80, 100, none,
    // vertical, 8).
    int MouseWheelScrollCount() const { return core_.MouseWheelScrollCount(); }
    void SetMouseWheelScrollCount(int rows) { core_.SetMouseWheelScrollCount(rows); }
    bool WantReturns() const { return core_.WantReturns(); }
    void SetWantReturns(bool on) { core_.SetWantReturns(on); }
    bool WantTabs() const { return core_.WantTabs(); }
    void SetWantTabs(bool on) { core_.SetWantTabs(on); }
    bool AddLineAtDownLast() const { return core_.AddLineAtDownLast(); }
    void SetAddLineAtDownLast(bool on) { core_.SetAddLineAtDownLast(on); }
    bool ModifyCaretByIme() const { return core_.ModifyCaretByIme(); }
    void SetModifyCaretByIme(bool on);
    // Keeps Enter (with any shift keys) from the application's short cuts while the editor
    // has the focus.
    bool WithCppWebBrowser() const { return withCppWebBrowser_; }
    void SetWithCppWebBrowser(bool on) { withCppWebBrowser_ = on; }
    const std::string& EOFMark() const { return core_.EOFMark(); }
    void SetEOFMark(const std::string& mark);
    int DefWrapPos() const { return core_.Buffer().WrapPos(); }
    void SetDefWrapPos(int bytes);
    int UndoMax() const { return core_.Buffer().UndoMax(); }
    void SetUndoMax(int steps) { core_.Buffer().SetUndoMax(steps); }
    TViewOptions ViewOpt() const { return core_.ViewOpt(); }
    void SetViewOpt(TViewOptions options);
    TScrollStyle ScrollBars() const { return scrollBars_; }
    void SetScrollBars(TScrollStyle style);
    int TabSize() const { return tabSize_; }
    void SetTabSize(int columns);
    void SetColor(const QColor& background);
    void SetFontColor(const QColor& color);
    // The right-click menu: the ten edit items; forms may append their own.
    QMenu* PopupMenu() const { return menu_; }

    // Line interface (rows from 0, columns in bytes).
    std::string GetLine(int row) const { return core_.GetLine(row); }
    std::string GetCaretLine() const { return core_.GetCaretLine(); }
    void SetLine(int row, const std::string& text);
    void SetCaretLine(const std::string& text);
    void SetText(const std::string& text);
    std::string GetText() const { return core_.Buffer().GetText(); }  // CR LF at line breaks
    int AddLine(const std::string& text);
    int InsertLine(int row, const std::string& text);
    // Removes a row with its line break; the view stays on the same text.
    void DeleteLine(int row);
    void ScrollToLast();
    void ScrollToCaret();
    void SetTopLine(int row);
    int GetTopLine() const { return core_.Buffer().TopLine(); }
    int GetLinesCount() const { return core_.Buffer().LinesCount(); }
    int GetDspRowCount() const { return core_.Buffer().DspRowCount(); }
    int GetCaretPosX() const { return core_.GetCaretPosX(); }
    int GetCaretPosY() const { return core_.GetCaretPosY(); }
    void SetCaret(int col, int row);
    bool IsSelected() const { return core_.Buffer().HasSelection(); }
    std::string GetSelText() const { return core_.Buffer().SelectedText(); }
    void KeyInput(const std::string& text);  // typed at the caret, replacing the selection
    void Clear();
    void SelectAll();
    void SelectAreaDel();
    void SelectAreaCopy();
    void ClipInsert();
    void Undo();
    void Redo();
    void BeginUpdate() { core_.BeginUpdate(); }
    void EndUpdate();
    static std::string DeleteCrLf(const std::string& text) { return TSEditCore::DeleteCrLf(text); }

    // The input method: the open state the editor keeps for it (closing it ends a
    // composition); while a composition runs the input method counts as open.
    void SetIme(bool open);
    bool GetIme() const { return imeOpen_; }

    // The edit menu's commands.
    void EditUndo() { Run(TSEditCommand::Undo); }
    void EditRedo() { Run(TSEditCommand::Redo); }
    void EditCut() { Run(TSEditCommand::Cut); }
    void EditCopy() { Run(TSEditCommand::Copy); }
    void EditPaste() { Run(TSEditCommand::Paste); }
    void EditDelete() { Run(TSEditCommand::Delete); }
    void EditSelectAll() { Run(TSEditCommand::SelectAll); }
    void EditClear() { Run(TSEditCommand::Clear); }
    // Sets each edit item's enabled state; runs before the menu opens.
    void MenuPopup();

    TSEditCore& Core() { return core_; }
    const TSEditCore& Core() const { return core_; }

    // QPlainTextEdit's text slots, routed through the buffer (texts as UTF-16).
    void setPlainText(const QString& text);
    QString toPlainText() const;
    void clear() { Clear(); }
    void insertPlainText(const QString& text);
    void appendPlainText(const QString& text);
    void selectAll() { SelectAll(); }

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    bool focusNextPrevChild(bool next) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void changeEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    // TSEditView
    void SetRedraw(bool on) override;
    std::pair<int, int> ClientSize() const override;
    void Repaint() override;
    bool ImeOpen() const override { return imeOpen_ || composing_; }

    void Run(TSEditCommand command);
    void BuildMenu();
    void Sync();
    void ApplyRows(const std::vector<std::string>& rows);
    void PullCursor();
    int DocPos(TEditPos pos) const;
    TEditPos FromDoc(int position) const;
    void ScheduleResync();
    void UpdateMetrics();
    void UpdateVisibleRows();
    void UpdateHighlighting();
    void ApplyCaretWidth();

    TSEditCore core_;
    QMenu* menu_ = nullptr;
    QSyntaxHighlighter* highlighter_ = nullptr;
    std::vector<std::string> shownRows_;  // the rows the document shows
    std::uint64_t shownRevision_ = 0;
    bool syncing_ = false;
    bool resyncAll_ = false;
    bool imeOpen_ = false;
    bool composing_ = false;
    bool withCppWebBrowser_ = false;
    TScrollStyle scrollBars_ = TScrollStyle::Vertical;
    int tabSize_ = 8;
    int wheelRemainder_ = 0;
};
