/*
 * A Qt editor whose QPlainTextEdit document mirrors, one block per row, the code page 932 rows of
 * a TEditBuffer owned by TSEditCore. Each operation changes the buffer through the core and then
 * calls Sync. Sync copies changed rows into the document (ApplyRows replaces only the span between
 * their common start and end), moves Qt's cursor and scroll bar to the buffer's selection and top
 * line, and fires OnChange. Cursor and scroll moves made by Qt itself flow back into the buffer
 * while syncing_ is false, and any edit Qt makes to the text on its own schedules a full rebuild.
 * Keys become virtual key codes and code page 932 characters for the core; committed input method
 * text, drops and pastes enter as buffer key input.
 */
#include "controls/widgets/SEdit.h"

#include "platform/Cp932.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

QString FromCp932(std::string_view text)
{
    return QString::fromStdString(Platform::Cp932::ToDisplay(text));
}

// One UTF-16 unit for each character of the row, so that character indexes of the row and
// positions in its text block agree. Characters that do not convert, and control
// characters other than tab, are shown as U+FFFD.
QString RowToDisplay(std::string_view row)
{
    // The row's character count, taken from its byte length.
    const int chars = TEditBuffer::CharIndexOf(row, static_cast<int>(row.size()));
    QString shown;
    if (auto utf8 = Platform::Cp932::ToUtf8(row))
        shown = QString::fromStdString(*utf8);
    // The whole-row conversion is kept only when it gives exactly one UTF-16 unit per character.
    // Otherwise, for example with a failed conversion or a character needing two units, each
    // character is converted alone.
    if (shown.size() != chars) {
        shown.clear();
        shown.reserve(chars);
        for (std::size_t i = 0; i < row.size();) {
            const std::size_t n = TEditBuffer::CharLength(row, i);
            const auto one = Platform::Cp932::ToUtf8(row.substr(i, n));
            const QString c = one ? QString::fromStdString(*one) : QString();
            shown += c.size() == 1 ? c.at(0) : QChar(QChar::ReplacementCharacter);
            i += n;
        }
    }
    // A line feed or carriage return left in the text would split a block and break the
    // one-block-per-row rule, so control characters other than tab are replaced.
    for (QChar& c : shown)
        if (c.unicode() < 0x20 && c != QLatin1Char('\t'))
            c = QChar(QChar::ReplacementCharacter);
    return shown;
}

// Text typed or dropped into the editor: characters that code page 932 lacks become "?".
std::string ToCp932(const QString& text)
{
    // Whole-string conversion first. When it fails, each code point is converted alone and every
    // one that fails becomes "?".
    if (auto whole = Platform::Cp932::FromUtf8(text.toStdString()))
        return *whole;
    std::string out;
    for (char32_t u : text.toUcs4()) {
        const auto one = Platform::Cp932::FromUtf8(QString::fromUcs4(&u, 1).toStdString());
        out += one ? *one : std::string("?");
    }
    return out;
}

int VirtualKeyOf(int key, bool keypad)
{
    // Letters map to 'A' to 'Z' and main-row digits to '0' to '9'. Keypad digits and F1 to F24
    // take consecutive codes from their own bases. Keys not listed give 0, which fireKeyDown does
    // not report.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return 'A' + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return keypad ? 0x60 + (key - Qt::Key_0) : '0' + (key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return 0x70 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace: return EditKey::Back;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return EditKey::Tab;
    case Qt::Key_Return:
    case Qt::Key_Enter: return EditKey::Return;
    case Qt::Key_Escape: return EditKey::Escape;
    case Qt::Key_Space: return EditKey::Space;
    case Qt::Key_PageUp: return EditKey::Prior;
    case Qt::Key_PageDown: return EditKey::Next;
    case Qt::Key_End: return EditKey::End;
    case Qt::Key_Home: return EditKey::Home;
    case Qt::Key_Left: return EditKey::Left;
    case Qt::Key_Up: return EditKey::Up;
    case Qt::Key_Right: return EditKey::Right;
    case Qt::Key_Down: return EditKey::Down;
    case Qt::Key_Insert: return EditKey::Insert;
    case Qt::Key_Delete: return EditKey::Delete;
    case Qt::Key_Shift: return 0x10;
    case Qt::Key_Control: return 0x11;
    case Qt::Key_Alt: return 0x12;
    case Qt::Key_Pause: return 0x13;
    case Qt::Key_CapsLock: return 0x14;
    case Qt::Key_Print: return 0x2C;
    case Qt::Key_Menu: return 0x5D;
    case Qt::Key_NumLock: return 0x90;
    case Qt::Key_ScrollLock: return 0x91;
    case Qt::Key_Asterisk: return keypad ? 0x6A : 0;
    case Qt::Key_Plus: return keypad ? 0x6B : 0;
    case Qt::Key_Minus: return keypad ? 0x6D : 0xBD;
    case Qt::Key_Period: return keypad ? 0x6E : 0xBE;
    case Qt::Key_Slash: return keypad ? 0x6F : 0xBF;
    case Qt::Key_Semicolon: return 0xBB;   // the key positions of the Japanese keyboard
    case Qt::Key_Colon: return 0xBA;
    case Qt::Key_Comma: return 0xBC;
    case Qt::Key_At: return 0xC0;
    case Qt::Key_BracketLeft: return 0xDB;
    case Qt::Key_Backslash:
    // Backslash and yen give the same code.
    case Qt::Key_yen: return EditKey::Backslash;
    case Qt::Key_BracketRight: return 0xDD;
    case Qt::Key_AsciiCircum: return 0xDE;
    case Qt::Key_Underscore: return 0xE2;
    default: return 0;
    }
}

TKeyInput TranslateKey(const QKeyEvent* e)
{
    TKeyInput in;
    const Qt::KeyboardModifiers m = e->modifiers();
    // Backtab counts as Shift even when Qt reports no Shift modifier, so Shift+Tab reaches the
    // core as Tab with Shift.
    in.shift.Set(TShiftState::ssShift, m.testFlag(Qt::ShiftModifier) || e->key() == Qt::Key_Backtab);
    in.shift.Set(TShiftState::ssCtrl, m.testFlag(Qt::ControlModifier));
    in.shift.Set(TShiftState::ssAlt, m.testFlag(Qt::AltModifier));
    in.key = VirtualKeyOf(e->key(), m.testFlag(Qt::KeypadModifier));
    switch (in.key) {
    case EditKey::Back:
    case EditKey::Tab:
    case EditKey::Return:
    case EditKey::Escape:
        break;  // their characters come from the key itself
    default: {
        // Only printable characters of the event's text are kept, so the control characters that
        // Ctrl combinations produce give no chars.
        QString printable;
        for (QChar c : e->text())
            if (c.isPrint())
                printable += c;
        if (!printable.isEmpty())
            in.chars = ToCp932(printable);
    }
    }
    return in;
}

bool OwnsShortcut(const TKeyInput& in)
{
    // Only Ctrl without Alt qualifies. Ctrl+Back and Ctrl+Delete are taken with or without Shift.
    // Any other key is taken only without Shift and only when an edit menu item uses it as its
    // shortcut.
    if (!in.shift.Ctrl() || in.shift.Alt())
        return false;
    if (in.key == EditKey::Back || in.key == EditKey::Delete)
        return true;
    if (in.shift.Shift())
        return false;
    for (const TSEditMenuItem& item : TSEditCore::MenuItems())
        if (item.shortcutKey != 0 && item.shortcutKey == in.key)
            return true;
    return false;
}

QKeySequence SequenceOf(int shortcutKey)
{
    switch (shortcutKey) {
    case 0: return {};
    case EditKey::Backslash: return QKeySequence(Qt::CTRL | Qt::Key_Backslash);
    case EditKey::Delete: return QKeySequence(Qt::CTRL | Qt::Key_Delete);
    // Any other shortcut key is read as a letter offset from 'A': 'C' gives Ctrl+C.
    default: return QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_A + (shortcutKey - 'A')));
    }
}

// The colour of the end-of-text, break and fold marks and the wrap line.
const QColor kMarkColor(0x80, 0x80, 0x80);

} // namespace

// Colours half-width kana and machine-dependent characters of the rows.
class TSEditHighlighter final : public QSyntaxHighlighter {
public:
    // The cast picks the QObject constructor, so the highlighter is owned by the editor but is not
    // attached to any document. UpdateHighlighting attaches it.
    explicit TSEditHighlighter(TSEdit& edit) : QSyntaxHighlighter(static_cast<QObject*>(&edit)), edit_(edit) {}

protected:
    void highlightBlock(const QString& text) override
    {
        const TViewOptions options = edit_.ViewOpt();
        // The block's number is also its row in the buffer.
        const std::string row = edit_.GetLine(currentBlock().blockNumber());
        if (TEditBuffer::CharIndexOf(row, static_cast<int>(row.size())) != text.size())
            return;  // the buffer moved on; the next pass colours this block
        QTextCharFormat hankana, dependence;
        hankana.setForeground(QColor(0x80, 0x00, 0x80));
        dependence.setForeground(QColor(0xC0, 0x00, 0x00));
        // The spans are byte ranges of the row and are turned into character indexes, which are
        // also block positions, as in RowToDisplay. Each kind is coloured only when its view
        // option bit is set.
        for (const TCharSpan& span : FindMarkedChars(row)) {
            const bool isKana = span.mark == TCharMark::Hankana;
            if (!(options & (isKana ? voHankana : voDependence)))
                continue;
            const int from = TEditBuffer::CharIndexOf(row, span.begin);
            const int to = TEditBuffer::CharIndexOf(row, span.end);
            setFormat(from, to - from, isKana ? hankana : dependence);
        }
    }

private:
    TSEdit& edit_;
};

TSEdit::TSEdit(QWidget* parent) : QPlainTextEdit(parent), core_(*this)
{
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // Undo and redo belong to the buffer. Qt's own undo would change the document behind the
    // buffer's back.
    setUndoRedoEnabled(false);
    setAcceptDrops(false);
    setTabChangesFocus(false);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, true);
    setCursorWidth(core_.CaretWidth());
    SetScrollBars(scrollBars_);
    // An empty document has one empty block, so the shown rows start as one empty row. The current
    // revision then keeps the first Sync from rebuilding an unchanged document.
    shownRows_.assign(1, std::string());
    shownRevision_ = core_.Buffer().Revision();
    BuildMenu();

    // Cursor and selection moves Qt makes itself (mouse, navigation keys) are pulled into the
    // buffer.
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] { PullCursor(); });
    connect(this, &QPlainTextEdit::selectionChanged, this, [this] { PullCursor(); });
    connect(verticalScrollBar(), &QAbstractSlider::valueChanged, this, [this](int value) {
        // A scroll bar move becomes the buffer's top line, except when Sync itself sets the value.
        if (!syncing_)
            core_.Buffer().SetTopLine(value);
    });
    connect(document(), &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
        // An edit Qt makes to the text outside Sync schedules a rebuild from the buffer. Changes
        // that remove as many characters as they add, such as format changes, are ignored.
        if (!syncing_ && removed != added)
            ScheduleResync();
    });
    UpdateMetrics();
}

TSEdit::~TSEdit() = default;

// ---- properties ----

void TSEdit::SetModifyCaretByIme(bool on)
{
    core_.SetModifyCaretByIme(on);
    // The core decides the caret width, so it is applied again after the setting changes.
    ApplyCaretWidth();
}

void TSEdit::SetEOFMark(const std::string& mark)
{
    core_.SetEOFMark(mark);
    viewport()->update();
}

void TSEdit::SetDefWrapPos(int bytes)
{
    core_.Buffer().SetWrapPos(bytes);
    // The wrap position can change the buffer's rows, so the view is synced.
    Sync();
}

void TSEdit::SetViewOpt(TViewOptions options)
{
    core_.SetViewOpt(options);
    // Setting the default text option relays out the document, and syncing_ keeps the signals that
    // raises from reaching the buffer. Tabs and spaces are shown together when either option is
    // on.
    syncing_ = true;
    QTextOption option = document()->defaultTextOption();
    QTextOption::Flags flags = option.flags();
    flags.setFlag(QTextOption::ShowTabsAndSpaces, (options & (voTab | voAnsiSpace)) != 0);
    option.setFlags(flags);
    document()->setDefaultTextOption(option);
    syncing_ = false;
    UpdateHighlighting();
    viewport()->update();
}

void TSEdit::SetScrollBars(TScrollStyle style)
{
    scrollBars_ = style;
    const bool v = style == TScrollStyle::Vertical || style == TScrollStyle::Both;
    const bool h = style == TScrollStyle::Horizontal || style == TScrollStyle::Both;
    // Each bar is always on or always off, never shown only when needed.
    setVerticalScrollBarPolicy(v ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TSEdit::SetTabSize(int columns)
{
    // A tab is at least one column wide.
    tabSize_ = std::max(columns, 1);
    UpdateMetrics();
}

void TSEdit::SetColor(const QColor& background)
{
    QPalette p = palette();
    p.setColor(QPalette::Base, background);
    setPalette(p);
}

void TSEdit::SetFontColor(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::Text, color);
    setPalette(p);
}

// ---- operations ----

void TSEdit::SetLine(int row, const std::string& text)
{
    // Every operation below goes through the core and then Sync. While the core's update bracket
    // is open, Sync does nothing, and EndUpdate shows all the changes at once.
    core_.SetLine(row, text);
    Sync();
}

void TSEdit::SetCaretLine(const std::string& text)
{
    core_.SetCaretLine(text);
    Sync();
}

void TSEdit::SetText(const std::string& text)
{
    core_.SetText(text);
    Sync();
}

int TSEdit::AddLine(const std::string& text)
{
    const int last = core_.AddLine(text);
    Sync();
    return last;
}

int TSEdit::InsertLine(int row, const std::string& text)
{
    const int at = core_.InsertLine(row, text);
    Sync();
    return at;
}

void TSEdit::DeleteLine(int row)
{
    core_.Buffer().DeleteLine(row);
    Sync();
}

void TSEdit::ScrollToLast()
{
    core_.ScrollToLast();
    Sync();
}

void TSEdit::ScrollToCaret()
{
    core_.ScrollToCaret();
    Sync();
}

void TSEdit::SetTopLine(int row)
{
    core_.SetTopLine(row);
    Sync();
}

void TSEdit::SetCaret(int col, int row)
{
    core_.Buffer().SetCaret({col, row});
    Sync();
}

void TSEdit::KeyInput(const std::string& text)
{
    core_.Buffer().KeyInput(text);
    Sync();
}

void TSEdit::Clear()
{
    core_.Buffer().Clear();
    Sync();
}

void TSEdit::SelectAll()
{
    core_.Buffer().SelectAll();
    Sync();
}

void TSEdit::SelectAreaDel()
{
    core_.Buffer().SelectAreaDel();
    Sync();
}

void TSEdit::SelectAreaCopy()
{
    // Copying leaves the buffer unchanged, so there is no Sync.
    core_.Buffer().SelectAreaCopy();
}

void TSEdit::ClipInsert()
{
    core_.Buffer().ClipInsert();
    Sync();
}

void TSEdit::Undo()
{
    core_.Buffer().Undo();
    Sync();
}

void TSEdit::Redo()
{
    core_.Buffer().Redo();
    Sync();
}

void TSEdit::EndUpdate()
{
    // The bracket is closed first, so the Sync that follows is not skipped.
    core_.EndUpdate();
    Sync();
}

void TSEdit::Run(TSEditCommand command)
{
    core_.RunCommand(command);
    Sync();
}

void TSEdit::setPlainText(const QString& text)
{
    // Qt's text API is routed into the buffer in code page 932. Characters it lacks become "?".
    SetText(ToCp932(text));
}

QString TSEdit::toPlainText() const
{
    // The buffer's text with its line breaks passed through NormalizeBreaks, converted for
    // display.
    return FromCp932(TEditBuffer::NormalizeBreaks(core_.Buffer().GetText()));
}

void TSEdit::insertPlainText(const QString& text)
{
    KeyInput(ToCp932(text));
}

void TSEdit::appendPlainText(const QString& text)
{
    AddLine(ToCp932(text));
}

void TSEdit::SetIme(bool open)
{
    imeOpen_ = open;
    // Closing the input method while composing commits the preedit, which then reaches the buffer
    // through inputMethodEvent.
    if (!open && composing_ && hasFocus())
        QGuiApplication::inputMethod()->commit();
    ApplyCaretWidth();
}

void TSEdit::ApplyCaretWidth()
{
    setCursorWidth(core_.ComputeImeCaretWidth());
}

// ---- the edit menu ----

void TSEdit::BuildMenu()
{
    menu_ = new QMenu(this);
    menu_->setToolTipsVisible(true);
    for (const TSEditMenuItem& item : TSEditCore::MenuItems()) {
        // Each separator in the core's item list becomes a menu separator with no command data.
        if (item.command == TSEditCommand::Separator) {
            menu_->addSeparator();
            continue;
        }
        QAction* action = menu_->addAction(FromCp932(item.caption));
        const QString hint = FromCp932(item.hint);
        action->setToolTip(hint);
        action->setStatusTip(hint);
        // The command kept in the action's data lets MenuPopup ask the core whether it is enabled.
        action->setData(static_cast<int>(item.command));
        if (item.shortcutKey != 0) {
            // Shown in the menu; the keys themselves go through the editor's key handling.
            action->setShortcut(SequenceOf(item.shortcutKey));
            action->setShortcutContext(Qt::WidgetShortcut);
            action->setShortcutVisibleInContextMenu(true);
        }
        const TSEditCommand command = item.command;
        // Choosing an item runs its command like any other operation, followed by a Sync.
        connect(action, &QAction::triggered, this, [this, command] { Run(command); });
    }
}

void TSEdit::MenuPopup()
{
    // Before each popup every command action is enabled or disabled by the core. Separators and
    // actions without data are skipped.
    for (QAction* action : menu_->actions()) {
        if (action->isSeparator() || !action->data().isValid())
            continue;
        action->setEnabled(core_.CommandEnabled(static_cast<TSEditCommand>(action->data().toInt())));
    }
}

void TSEdit::contextMenuEvent(QContextMenuEvent* e)
{
    MenuPopup();
    // The popup is not modal, so the event returns at once.
    menu_->popup(e->globalPos());
    e->accept();
}

// ---- keyboard and input method ----

bool TSEdit::event(QEvent* e)
{
    if (e->type() == QEvent::ShortcutOverride) {
        const TKeyInput in = TranslateKey(static_cast<QKeyEvent*>(e));
        // Accepting the override stops application shortcuts from taking keys the editor owns, and
        // Return when withCppWebBrowser_ is set. They arrive here as ordinary key presses.
        if (OwnsShortcut(in) || (withCppWebBrowser_ && in.key == EditKey::Return)) {
            e->accept();
            return true;
        }
    }
    return QPlainTextEdit::event(e);
}

void TSEdit::keyPressEvent(QKeyEvent* e)
{
    const TKeyInput in = TranslateKey(e);
    // The event is accepted first; only an Ignored result passes it on to the parent.
    e->accept();
    // The QPointer tells whether OnKeyDown destroyed the editor. The handler is copied so it lives
    // through the call even if it replaces or destroys OnKeyDown, and it gets the key by reference
    // so it can change it.
    const QPointer<TSEdit> alive(this);
    const auto fireKeyDown = [this, &alive, shift = in.shift](int& key) {
        if (key != 0 && OnKeyDown) {
            const auto handler = OnKeyDown;  // the handler may destroy the editor
            handler(key, shift);
        }
        return !alive.isNull();
    };
    const TKeyResult result = core_.ProcessKey(in, fireKeyDown);
    // The editor is gone, so no member may be touched.
    if (result == TKeyResult::Destroyed)
        return;
    Sync();
    // Navigate lets Qt move the cursor itself; PullCursor then passes the move to the buffer.
    if (result == TKeyResult::Navigate)
        QPlainTextEdit::keyPressEvent(e);
    else if (result == TKeyResult::Ignored)
        e->ignore();
}

bool TSEdit::focusNextPrevChild(bool next)
{
    // Tab (next) and Shift+Tab (previous) without Ctrl: stay when the editor wants them.
    if (core_.WantsTab(next ? ShiftNone : ShiftOnly))
        return false;
    return QWidget::focusNextPrevChild(next);
}

void TSEdit::inputMethodEvent(QInputMethodEvent* e)
{
    // Committed text and replacements go into the buffer, not the document. The replacement range
    // is counted in characters from the caret and clamped to the row: caret at character 5, start
    // -2, length 2 selects characters 3 to 5, which the commit then replaces, or deletes when it
    // is empty.
    if (!e->commitString().isEmpty() || e->replacementLength() > 0) {
        TEditBuffer& buffer = core_.Buffer();
        if (e->replacementLength() > 0) {
            // Text around the caret that the input method replaces, in characters.
            const TEditPos caret = buffer.Caret();
            const std::string_view row = buffer.LineView(caret.row);
            const int chars = TEditBuffer::CharIndexOf(row, static_cast<int>(row.size()));
            const int from = std::clamp(TEditBuffer::CharIndexOf(row, caret.col) + e->replacementStart(), 0, chars);
            const int to = std::clamp(from + e->replacementLength(), from, chars);
            buffer.SetSelection({TEditBuffer::ByteOfCharIndex(row, from), caret.row},
                                {TEditBuffer::ByteOfCharIndex(row, to), caret.row}, false);
        }
        const std::string text = ToCp932(e->commitString());
        if (text.empty())
            buffer.SelectAreaDel();
        else
            buffer.KeyInput(text);
        Sync();
        // Qt gets an event with only the preedit, so it shows the composition without inserting
        // the committed text a second time.
        QInputMethodEvent preedit(e->preeditString(), e->attributes());
        QPlainTextEdit::inputMethodEvent(&preedit);
    } else {
        QPlainTextEdit::inputMethodEvent(e);
    }
    // The caret width follows whether a composition is under way.
    const bool composing = !e->preeditString().isEmpty();
    if (composing != composing_) {
        composing_ = composing;
        ApplyCaretWidth();
    }
    e->accept();
}

void TSEdit::focusInEvent(QFocusEvent* e)
{
    ApplyCaretWidth();
    QPlainTextEdit::focusInEvent(e);
    // OnEnter is not fired when focus comes back from a popup or from the window being activated.
    if (OnEnter && e->reason() != Qt::PopupFocusReason && e->reason() != Qt::ActiveWindowFocusReason) {
        const auto handler = OnEnter;
        handler();
    }
}

void TSEdit::focusOutEvent(QFocusEvent* e)
{
    QPlainTextEdit::focusOutEvent(e);
    // Losing focus to a popup, such as the context menu, leaves the composing state and fires
    // nothing.
    if (e->reason() == Qt::PopupFocusReason)
        return;
    if (composing_) {
        composing_ = false;
        ApplyCaretWidth();
    }
    // OnExit is not fired when the window is deactivated.
    if (OnExit && e->reason() != Qt::ActiveWindowFocusReason) {
        const auto handler = OnExit;
        handler();
    }
}

void TSEdit::wheelEvent(QWheelEvent* e)
{
    // Wheel events without vertical movement go to Qt.
    if (e->angleDelta().y() == 0) {
        QPlainTextEdit::wheelEvent(e);
        return;
    }
    // Wheel deltas are added up until they reach a full 120-unit step; the rest is carried over.
    // Three events of 40 give one step, and the remainder keeps its sign.
    wheelRemainder_ += e->angleDelta().y();
    const int steps = wheelRemainder_ / 120;
    wheelRemainder_ -= steps * 120;
    if (steps != 0) {
        core_.WheelSteps(-steps);  // a step away from the user scrolls up
        Sync();
    }
    e->accept();
}

// ---- clipboard and drops ----

bool TSEdit::canInsertFromMimeData(const QMimeData* source) const
{
    // Any text is accepted; it is converted to code page 932 when inserted.
    return source->hasText();
}

void TSEdit::insertFromMimeData(const QMimeData* source)
{
    if (!source->hasText())
        return;
    core_.Buffer().KeyInput(ToCp932(source->text()));
    Sync();
}

QMimeData* TSEdit::createMimeDataFromSelection() const
{
    auto* data = new QMimeData;
    // The clipboard gets the buffer's selection, not the document's.
    data->setText(FromCp932(TEditBuffer::NormalizeBreaks(core_.Buffer().SelectedText())));
    return data;
}

// ---- the view of the buffer ----

void TSEdit::SetRedraw(bool on)
{
    setUpdatesEnabled(on);
}

std::pair<int, int> TSEdit::ClientSize() const
{
    return {viewport()->width(), viewport()->height()};
}

void TSEdit::Repaint()
{
    viewport()->update();
}

int TSEdit::DocPos(TEditPos pos) const
{
    const QTextBlock block = document()->findBlockByNumber(pos.row);
    if (!block.isValid())
        return document()->characterCount() - 1;
    // The block's position plus the column converted from bytes to characters.
    return block.position() + TEditBuffer::CharIndexOf(core_.Buffer().LineView(pos.row), pos.col);
}

TEditPos TSEdit::FromDoc(int position) const
{
    const QTextBlock block = document()->findBlock(position);
    const int row = block.blockNumber();
    // The offset within the block is converted from characters back to a byte column.
    const int col = TEditBuffer::ByteOfCharIndex(core_.Buffer().LineView(row), position - block.position());
    return {col, row};
}

void TSEdit::PullCursor()
{
    // Nothing is pulled while Sync runs, while a full rebuild is pending, or while the block count
    // differs from the buffer's rows, because positions would not map onto rows.
    if (syncing_ || resyncAll_ || document()->blockCount() != core_.Buffer().LinesCount())
        return;
    const QTextCursor cursor = textCursor();
    core_.Buffer().SetSelection(FromDoc(cursor.anchor()), FromDoc(cursor.position()), false);
}

void TSEdit::ScheduleResync()
{
    if (resyncAll_)
        return;
    // The flag makes sure only one Sync is queued and makes that Sync rewrite the whole document.
    resyncAll_ = true;
    QMetaObject::invokeMethod(this, [this] { Sync(); }, Qt::QueuedConnection);
}

void TSEdit::ApplyRows(const std::vector<std::string>& rows)
{
    const std::size_t n0 = shownRows_.size(), n1 = rows.size();
    std::size_t k = 0;
    // k is the number of rows the same at the start and m the number the same at the end, limited
    // so the two never overlap. Only shown rows k to oldEnd are replaced, by new rows k to newEnd.
    while (k < n0 && k < n1 && shownRows_[k] == rows[k])
        ++k;
    std::size_t m = 0;
    while (m < n0 - k && m < n1 - k && shownRows_[n0 - 1 - m] == rows[n1 - 1 - m])
        ++m;
    const std::size_t oldEnd = n0 - m, newEnd = n1 - m;
    if (oldEnd == k && newEnd == k)
        return;

    QStringList middle;
    for (std::size_t i = k; i < newEnd; ++i)
        middle << RowToDisplay(rows[i]);
    const QString joined = middle.join(QLatin1Char('\n'));
    QTextDocument* doc = document();
    const auto block = [doc](std::size_t i) { return doc->findBlockByNumber(static_cast<int>(i)); };

    QTextCursor c(doc);
    c.beginEditBlock();
    // Both spans are non-empty, so the old blocks' text up to the last block's end (its break
    // kept) becomes the new text. Shown [a,b,c] and new [a,x,y,c] give k = 1 and m = 1, and block
    // "b" becomes "x\ny".
    if (oldEnd > k && newEnd > k) {
        const QTextBlock last = block(oldEnd - 1);
        c.setPosition(block(k).position());
        c.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
        c.insertText(joined);
    } else if (newEnd > k) {
        // Insertion only: before block k with a trailing break, or at the end with a leading break
        // when every shown row matched.
        if (k < n0) {
            c.setPosition(block(k).position());
            c.insertText(joined + QLatin1Char('\n'));
        } else {
            c.movePosition(QTextCursor::End);
            c.insertText(QLatin1Char('\n') + joined);
        }
    } else {
        // Deletion only: from block k up to the start of block oldEnd, or, when the last rows go,
        // from the end of block k-1 to the document's end, which also removes the break before
        // them. Shown [a,b,c] and new [a] delete from the end of "a".
        if (oldEnd < n0) {
            c.setPosition(block(k).position());
            c.setPosition(block(oldEnd).position(), QTextCursor::KeepAnchor);
        } else {
            const QTextBlock before = block(k - 1);
            c.setPosition(before.position() + before.length() - 1);
            c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        }
        c.removeSelectedText();
    }
    c.endEditBlock();
}

void TSEdit::Sync()
{
    // Nothing is done while Sync is already running, since the document signals fire back into it,
    // or while the core's update bracket is open.
    if (syncing_ || core_.UpdateDepth() > 0)
        return;
    syncing_ = true;
    const TEditBuffer& buffer = core_.Buffer();
    bool changed = false;
    // Rows are read again only when the buffer's revision moved or a full rebuild is pending.
    if (resyncAll_ || buffer.Revision() != shownRevision_) {
        std::vector<std::string> rows(static_cast<std::size_t>(buffer.LinesCount()));
        for (int i = 0; i < buffer.LinesCount(); ++i)
            rows[static_cast<std::size_t>(i)] = buffer.GetLine(i);
        if (resyncAll_) {
            QStringList all;
            for (const std::string& row : rows)
                all << RowToDisplay(row);
            QTextCursor c(document());
            c.beginEditBlock();
            c.select(QTextCursor::Document);
            c.insertText(all.join(QLatin1Char('\n')));
            c.endEditBlock();
            resyncAll_ = false;
        } else {
            ApplyRows(rows);
        }
        // OnChange fires only when the revision moved; a rebuild of unchanged text does not count.
        changed = buffer.Revision() != shownRevision_;
        shownRows_ = std::move(rows);
        shownRevision_ = buffer.Revision();
    }

    QTextCursor cursor(document());
    cursor.setPosition(DocPos(buffer.Anchor()));
    cursor.setPosition(DocPos(buffer.Caret()), QTextCursor::KeepAnchor);
    const QTextCursor current = textCursor();
    // The cursor is set only when it differs, sparing Qt a cursor change.
    if (current.anchor() != cursor.anchor() || current.position() != cursor.position())
        setTextCursor(cursor);
    if (verticalScrollBar()->value() != buffer.TopLine())
        verticalScrollBar()->setValue(buffer.TopLine());
    // syncing_ is cleared before OnChange, so the handler's own operations sync again. The handler
    // is copied in case it replaces OnChange.
    syncing_ = false;
    viewport()->update();

    if (changed && OnChange) {
        const auto handler = OnChange;
        handler();
    }
}

// ---- metrics and drawing ----

void TSEdit::UpdateMetrics()
{
    const QFontMetricsF fm(font());
    // A tab stop is tabSize_ space widths: 8 columns of 7-pixel spaces give 56 pixels.
    setTabStopDistance(tabSize_ * fm.horizontalAdvance(QLatin1Char(' ')));
    // A row is a text line with its leading (how the document lays out its lines).
    const int textHeight = static_cast<int>(std::ceil(fm.height()));
    // The gap between rows is line spacing minus text height, never negative.
    const int rowPitch = std::max(0, static_cast<int>(std::ceil(fm.lineSpacing())) - textHeight);
    // The frame and the document margin count on both sides, on top of the core's minimum for the
    // rows.
    const int margins = 2 * frameWidth() + 2 * static_cast<int>(std::ceil(document()->documentMargin()));
    const int minimum = TSEditCore::MinimumHeight(textHeight, rowPitch) + margins;
    setMinimumHeight(minimum);
    if (height() < minimum)
        resize(width(), minimum);
    UpdateVisibleRows();
}

void TSEdit::UpdateVisibleRows()
{
    // Counts the rows that fit fully. A 200-pixel viewport with a 4-pixel margin and 16-pixel line
    // spacing gives (200 - 8) / 16 = 12. The row height is at least 1, so the division never
    // divides by zero.
    const qreal rowHeight = std::max<qreal>(QFontMetricsF(font()).lineSpacing(), 1);
    const qreal usable = viewport()->height() - 2 * document()->documentMargin();
    core_.Buffer().SetDspRowCount(static_cast<int>(usable / rowHeight));
}

void TSEdit::UpdateHighlighting()
{
    const bool wanted = (core_.ViewOpt() & (voHankana | voDependence)) != 0;
    // The highlighter exists only while a kana or machine-dependent colouring option is on.
    // syncing_ keeps the document signals that rehighlighting raises from reaching the buffer.
    syncing_ = true;
    if (wanted && !highlighter_) {
        highlighter_ = new TSEditHighlighter(*this);
        highlighter_->setDocument(document());
    } else if (wanted) {
        highlighter_->rehighlight();
    } else if (highlighter_) {
        highlighter_->setDocument(nullptr);
        delete highlighter_;
        highlighter_ = nullptr;
    }
    syncing_ = false;
}

bool TSEdit::viewportEvent(QEvent* e)
{
    // A new viewport height changes how many rows the buffer may show.
    if (e->type() == QEvent::Resize)
        UpdateVisibleRows();
    return QPlainTextEdit::viewportEvent(e);
}

void TSEdit::changeEvent(QEvent* e)
{
    QPlainTextEdit::changeEvent(e);
    if (e->type() == QEvent::FontChange)
        UpdateMetrics();
}

void TSEdit::paintEvent(QPaintEvent* e)
{
    // The marks are drawn over Qt's text, after it has been painted.
    QPlainTextEdit::paintEvent(e);
    const TViewOptions options = core_.ViewOpt();
    const TEditBuffer& buffer = core_.Buffer();
    const std::string& eof = core_.EOFMark();
    // A mark made only of spaces is not drawn. Nothing is painted when no mark and no wrap line is
    // wanted.
    const bool eofShown = eof.find_first_not_of(' ') != std::string::npos;
    if (!eofShown && !(options & (voCr | voFoldMark | voWrapLine)))
        return;

    QPainter painter(viewport());
    painter.setPen(kMarkColor);
    const QPointF offset = contentOffset();
    const int last = buffer.LinesCount() - 1;
    qreal textLeft = offset.x();
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF r = blockBoundingGeometry(block).translated(offset);
        // Blocks are walked from the first visible one until one starts below the area being
        // painted.
        if (r.top() > e->rect().bottom())
            break;
        const QTextLayout* layout = block.layout();
        if (!layout || layout->lineCount() == 0)
            continue;
        const QTextLine line = layout->lineAt(0);
        textLeft = r.left() + line.x();
        const int row = block.blockNumber();
        QString mark;
        // The last row gets the end-of-text mark, a row ending in a break gets a down arrow with
        // voCr, and any other row gets a right arrow with voFoldMark.
        if (row == last)
            mark = eofShown ? FromCp932(eof) : QString();
        else if (buffer.EndsWithBreak(row))
            mark = (options & voCr) ? QStringLiteral("\u2193") : QString();
        else
            mark = (options & voFoldMark) ? QStringLiteral("\u2192") : QString();
        if (!mark.isEmpty())
            painter.drawText(QPointF(textLeft + line.naturalTextWidth() + 2, r.top() + line.ascent()), mark);
    }
    if ((options & voWrapLine) && buffer.WrapPos() > 0) {
        // The wrap line sits WrapPos widths of '0' right of the text's left edge (80 bytes at 7
        // pixels give 560). The left edge is taken from the last laid-out block, or from the
        // content offset when there is none.
        const qreal x = textLeft + buffer.WrapPos() * fontMetrics().horizontalAdvance(QLatin1Char('0'));
        painter.drawLine(QPointF(x, 0), QPointF(x, viewport()->height()));
    }
}
