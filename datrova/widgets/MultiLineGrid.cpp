/*
 * A table widget for fields of many lines. Its cells are edited in a plain-text editor that the
 * delegate opens, and the editor's text goes to the grid's owner through EditText instead of into
 * the model. Finished(true) runs commitData, which reaches setModelData; a text that UnheldAt
 * refuses sets Refused, and closeEditor then keeps that editor open with its text. TFieldItem
 * keeps a field's code page 932 lines and builds its QString only on request. GrowRows makes rows
 * taller to fit their text. TQorGrid paints only the visible lines of a field in markup colours,
 * scrolls a tall row by about one line, and checks text against code page 932.
 */
#include "datrova/widgets/MultiLineGrid.h"

#include "datrova/CsvData.h"
#include "datrova/GridMarkup.h"
#include "platform/Cp932.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <limits>

namespace Datrova {

namespace {

bool IsArrow(int key)
{
    return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
}

bool IsEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

}  // namespace

// ---- the in-place editor ------------------------------------------------------------------

TMultiLineInplaceEdit::TMultiLineInplaceEdit(TMultiLineGrid* grid, QWidget* parent)
    : QPlainTextEdit(parent), MultiLine(grid->MultiLine), grid_(grid)
{
    // The wrap mode is read once, when the editor is made; a later change to WordWrap reaches only
    // editors made after it.
    setLineWrapMode(grid->WordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
}

void TMultiLineInplaceEdit::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // Only Shift, Control and Alt count, so a keypad or meta modifier does not turn Enter into a
    // commit.
    const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (IsEnter(key)) {
        if (!MultiLine) {
            emit Finished(true);
            // Finished reaches the delegate's handler directly on this thread, so Refused already
            // holds this attempt's outcome: a refused text keeps the caret in this cell.
            if (!Refused)
                emit MoveCell(Qt::Key_Right);
            return;
        }
        if (mods & (Qt::ShiftModifier | Qt::ControlModifier)) {
            emit Finished(true);
            return;
        }
        // Enter alone adds a line break (a LF inside the editor; the field keeps CR LF).
        insertPlainText(QStringLiteral("\n"));
        return;
    }
    if (key == Qt::Key_Escape) {
        // Refused is cleared so that closeEditor lets the editor go, even after a refused text.
        Refused = false;
        setPlainText(EditStartText);
        emit Finished(false);
        return;
    }
    // Plain arrows move the caret inside the text; only Ctrl+arrow commits and moves to a
    // neighbouring cell.
    if (IsArrow(key) && (mods & Qt::ControlModifier)) {
        emit Finished(true);
        if (!Refused)
            emit MoveCell(key);
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// ---- the delegate -------------------------------------------------------------------------

TMultiLineDelegate::TMultiLineDelegate(TMultiLineGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

QWidget* TMultiLineDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    auto* editor = new TMultiLineInplaceEdit(grid_, parent);
    auto* self = const_cast<TMultiLineDelegate*>(this);
    // Focus returns to the grid only when the text was taken; a refused editor keeps focus, and
    // closeEditor keeps it open.
    connect(editor, &TMultiLineInplaceEdit::Finished, self, [self, editor](bool keep) {
        if (keep)
            emit self->commitData(editor);
        emit self->closeEditor(editor, QAbstractItemDelegate::NoHint);
        if (!editor->Refused)
            self->grid_->setFocus();
    });
    TMultiLineGrid* grid = grid_;
    // The owner hears when the editor first holds an unsaved change and when it stops holding one.
    connect(editor, &QPlainTextEdit::modificationChanged, grid, &TMultiLineGrid::EditorChanged);
    // Queued, so the move runs after the Finished handling has closed the editor. A target outside
    // the grid is ignored: at row 0, Up gives row -1 and the current cell stays.
    connect(editor, &TMultiLineInplaceEdit::MoveCell, grid, [grid](int key) {
        const QModelIndex at = grid->currentIndex();
        int row = at.row(), column = at.column();
        if (key == Qt::Key_Left)
            --column;
        else if (key == Qt::Key_Right)
            ++column;
        else if (key == Qt::Key_Up)
            --row;
        else
            ++row;
        if (row >= 0 && row < grid->rowCount() && column >= 0 && column < grid->columnCount())
            grid->setCurrentCell(row, column);
    }, Qt::QueuedConnection);
    Q_UNUSED(index);
    return editor;
}

void TMultiLineDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* edit = static_cast<TMultiLineInplaceEdit*>(editor);
    const QString text = index.data(Qt::EditRole).toString();
    // Escape restores this text.
    edit->EditStartText = text;
    edit->setPlainText(text);
    // Cleared after setPlainText so that modificationChanged fires on the player's first real
    // change, not on the loading.
    edit->document()->setModified(false);
    // The editor opens without a selection, the caret after the text.
    edit->moveCursor(QTextCursor::End);
}

void TMultiLineDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    auto* edit = static_cast<TMultiLineInplaceEdit*>(editor);
    // Reset on each attempt, so an earlier refusal does not keep the editor open once the text is
    // accepted.
    edit->Refused = false;
    const QString text = edit->toPlainText();
    // An unchanged text emits nothing, and the editor closes without the owner being asked.
    if (text == index.data(Qt::EditRole).toString())
        return;
    if (const qsizetype at = grid_->UnheldAt(text); at >= 0) {
        // The text stays in the editor, the character that cannot be held selected.
        edit->Refused = true;
        QTextCursor cursor = edit->textCursor();
        cursor.setPosition(static_cast<int>(at));
        // A character outside the basic plane is a surrogate pair, so both units are selected; a
        // pair starting at index 3 selects 3 to 5.
        const bool pair = text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate();
        cursor.setPosition(static_cast<int>(at + (pair ? 2 : 1)), QTextCursor::KeepAnchor);
        edit->setTextCursor(cursor);
        emit grid_->EditRefused(index.row(), index.column(), at);
        return;
    }
    QString field = text;
    // The order matters: lone CRs and CR LFs become LF first, so the last step cannot double them.
    // For example, "a\rb\r\nc\n" becomes "a\r\nb\r\nc\r\n".
    field.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    field.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    field.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // The grid's owner decides whether the text is taken (and writes it into the cell).
    emit grid_->EditText(index.row(), index.column(), field);
    Q_UNUSED(model);
}

bool TMultiLineDelegate::eventFilter(QObject* object, QEvent* event)
{
    // Keys go straight to the editor's own keyPressEvent, so the base filter does not commit or
    // close the editor on Tab, Enter or Escape.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)
        return false;
    if (event->type() == QEvent::FocusOut) {
        const auto* edit = qobject_cast<const TMultiLineInplaceEdit*>(object);
        // Losing focus with a text that cannot be held is passed through, so the base delegate
        // does not commit and close the editor.
        if (edit && grid_->UnheldAt(edit->toPlainText()) >= 0)
            return false;
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

void TMultiLineDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const
{
    QRect r = option.rect;
    // The editor is at least three default rows tall, even over a one-line row, so a few lines can
    // be typed in view.
    r.setHeight(std::max(r.height(), grid_->DefaultRowHeight * 3));
    editor->setGeometry(r);
}

// ---- the field cell ------------------------------------------------------------------------

void TFieldItem::SetField(std::string_view cp932)
{
    // Replacing lines_ drops the cached text, and the base's display value is cleared, so data()
    // answers from the new lines alone.
    lines_ = std::make_shared<const TFieldLines>(cp932);
    text_.reset();
    QTableWidgetItem::setData(Qt::DisplayRole, QVariant());
}

QVariant TFieldItem::data(int role) const
{
    if (lines_ && (role == Qt::DisplayRole || role == Qt::EditRole)) {
        // The text is built on first request and reused until SetField or setData replaces the
        // field.
        if (!text_)
            text_ = std::make_shared<const QString>(WholeText(lines_->Text()));
        return *text_;
    }
    return QTableWidgetItem::data(role);
}

void TFieldItem::setData(int role, const QVariant& value)
{
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        // A plain value replaces the field: without lines_, data() falls back to the base item's
        // value.
        lines_.reset();
        text_.reset();
    }
    QTableWidgetItem::setData(role, value);
}

QString TFieldItem::WholeText(std::string_view cp932)
{
    // One pass through the conversion table, line breaks made LF as the grid shows them.
    const std::u16string wide = ToUtf16(cp932);
    // The output never has more characters than the input, because a CR LF pair shrinks to one LF,
    // so writing into the buffer is bounded; truncate trims the rest. For example, "a\r\nb\rc"
    // becomes "a\nb\nc".
    QString text(static_cast<qsizetype>(wide.size()), Qt::Uninitialized);
    QChar* out = text.data();
    qsizetype n = 0;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const char16_t c = wide[i];
        if (c == u'\r') {
            out[n++] = QLatin1Char('\n');
            if (i + 1 < wide.size() && wide[i + 1] == u'\n')
                ++i;
        } else {
            out[n++] = QChar(c);
        }
    }
    text.truncate(n);
    return text;
}

// ---- the grid -------------------------------------------------------------------------------

TMultiLineGrid::TMultiLineGrid(QWidget* parent) : QTableWidget(parent)
{
    setItemDelegate(new TMultiLineDelegate(this));
    // Enter does not appear here; keyPressEvent opens the editor on Enter itself.
    setEditTriggers(QAbstractItemView::DoubleClicked);
    setSelectionMode(QAbstractItemView::SingleSelection);
    verticalHeader()->setVisible(false);
    horizontalHeader()->setVisible(false);
    // Row heights change only through GrowRows and ResetRowHeights, never by the player dragging.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(DefaultRowHeight);
    verticalHeader()->setMinimumSectionSize(1);
    setWordWrap(false);
    // A row may grow taller than the view: the view scrolls by pixels, so that every line of it
    // can be scrolled into view.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Every change of cell data can make rows taller, including text written back after an edit.
    connect(model(), &QAbstractItemModel::dataChanged, this, [this] { GrowRows(); });
}

QString TMultiLineGrid::DisplayText(const QString& cellText)
{
    QString text = cellText;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

int TMultiLineGrid::MeasureHeight(const QString& text) const
{
    // Cells of every column are measured against column 1's width, less a 2-pixel inset, with a
    // tall bound so wrapping alone sets the height.
    const QRect bounds(0, 0, std::max(1, columnWidth(1) - 2), 100000);
    const int flags = Qt::AlignLeft | Qt::AlignTop | (WordWrap ? Qt::TextWordWrap : 0);
    return fontMetrics().boundingRect(bounds, flags, DisplayText(text)).height();
}

int TMultiLineGrid::MeasureCell(const QTableWidgetItem& cell) const
{
    return MeasureHeight(cell.text());
}

void TMultiLineGrid::ResetRowHeights()
{
    for (int r = 0; r < rowCount(); ++r)
        setRowHeight(r, DefaultRowHeight);
}

void TMultiLineGrid::GrowRows()
{
    if (!MultiLine || !AutoHeight)
        return;
    for (int r = 0; r < rowCount(); ++r) {
        int needed = 0;
        for (int c = 0; c < columnCount(); ++c)
            if (const QTableWidgetItem* cell = item(r, c))
                needed = std::max(needed, MeasureCell(*cell));
        // Rows only grow here, and no taller than a row can be (the header keeps a row's height
        // in 20 bits); the markup grid scrolls a taller text through its row.
        const int height = std::min(needed + 5, verticalHeader()->maximumSectionSize());
        if (DefaultRowHeight < height && rowHeight(r) < height)
            setRowHeight(r, height);
    }
}

qsizetype TMultiLineGrid::UnheldAt(const QString&) const
{
    // The base grid holds any text.
    return -1;
}

TMultiLineInplaceEdit* TMultiLineGrid::OpenEditor() const
{
    // Outside the editing state no editor counts as open, even one that is still visible.
    if (state() != QAbstractItemView::EditingState)
        return nullptr;
    // The current cell may have moved on from a cell whose editor keeps a refused text.
    if (auto* editor = qobject_cast<TMultiLineInplaceEdit*>(indexWidget(currentIndex())))
        return editor;
    for (auto* open : findChildren<TMultiLineInplaceEdit*>())
        if (open->isVisible())
            return open;
    return nullptr;
}

bool TMultiLineGrid::Editing() const
{
    return OpenEditor() != nullptr;
}

bool TMultiLineGrid::EndEditing()
{
    TMultiLineInplaceEdit* editor = OpenEditor();
    if (!editor)
        return true;
    // The editor's own road: its text goes to the grid's owner, then the editor closes.
    emit editor->Finished(true);
    return !editor->Refused;
}

void TMultiLineGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // A refused editor takes focus back and stays open; only an accepted or dropped edit closes.
    if (auto* edit = qobject_cast<TMultiLineInplaceEdit*>(editor); edit && edit->Refused) {
        edit->setFocus();
        return;
    }
    QTableWidget::closeEditor(editor, hint);
    // The owner learns that no edit is pending any more.
    emit EditorChanged(false);
}

void TMultiLineGrid::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const bool gridKey = key == Qt::Key_Tab || key == Qt::Key_Backtab || IsEnter(key) || IsArrow(key);
    // Without DirectEdit, keys other than navigation are ignored and go on to the parent, so
    // typing never starts an edit.
    if (!DirectEdit && !gridKey) {
        event->ignore();
        return;
    }
    // Enter on an editable current cell opens its editor; while editing, Enter goes to the base
    // view.
    if (IsEnter(key) && state() != QAbstractItemView::EditingState) {
        const QModelIndex at = currentIndex();
        if (at.isValid() && editTriggers() != QAbstractItemView::NoEditTriggers && (model()->flags(at) & Qt::ItemIsEditable))
            edit(at);
        return;
    }
    QTableWidget::keyPressEvent(event);
}

// ---- the markup grid ------------------------------------------------------------------------

namespace {

class TQorGridDelegate : public TMultiLineDelegate {
public:
    explicit TQorGridDelegate(TQorGrid* grid) : TMultiLineDelegate(grid), qor_(grid) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The names column is painted like a button face, with its text top-left and a 2-pixel
        // inset.
        if (index.column() == 0) {
            QStyleOptionViewItem fixed(option);
            fixed.backgroundBrush = option.palette.button();
            painter->fillRect(option.rect, option.palette.button());
            painter->setPen(option.palette.color(QPalette::ButtonText));
            painter->drawText(option.rect.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                              TMultiLineGrid::DisplayText(index.data().toString()));
            return;
        }
        painter->save();
        painter->fillRect(option.rect, Qt::white);
        painter->setClipRect(option.rect);
        painter->setFont(option.font);
        const int lineHeight = std::max(1, qor_->LineHeight());
        const QFontMetrics metrics(option.font);
        // Only the lines inside the viewport are drawn, and of each no more characters than the
        // cell could show (a character is at least a pixel wide; tags take characters too), so
        // a field of any size paints in the time of a screenful.
        const std::size_t lineBytes = 2 * (4 * static_cast<std::size_t>(std::max(1, option.rect.width())) + 256);
        const auto* field = dynamic_cast<const TFieldItem*>(qor_->item(index.row(), index.column()));
        const TFieldLines* lines = field ? field->Lines() : nullptr;
        TFieldLines own;
        if (!lines) {
            // A cell without field lines is converted from its display text; a text with no code
            // page 932 form paints as empty.
            own = TFieldLines(Platform::Cp932::FromUtf8(index.data().toString().toStdString()).value_or(std::string()));
            lines = &own;
        }
        const QRect shown = option.rect & qor_->viewport()->rect();
        if (shown.isEmpty()) {
            painter->restore();
            return;
        }
        // The content counts 5 extra pixels, as in GrowRows; the 2-pixel inset is added after.
        const qint64 firstTop = TQorGrid::ContentTop(option.rect, shown, static_cast<qint64>(lines->LineCount()) * lineHeight + 5) + 2;
        const qint64 first = std::max<qint64>(0, (shown.top() - firstTop) / lineHeight);
        const qint64 last = std::min<qint64>(static_cast<qint64>(lines->LineCount()) - 1, (shown.bottom() - firstTop) / lineHeight);
        for (qint64 k = first; k <= last; ++k) {
            const std::string bytes(lines->Line(static_cast<std::size_t>(k), lineBytes));
            int left = option.rect.left() + 2;
            const int top = static_cast<int>(firstTop + k * lineHeight);
            for (const TMarkupPiece& piece : MarkupPieces(bytes, *qor_->Regexp)) {
                const QString part = QString::fromStdString(Platform::Cp932::ToDisplay(piece.Text));
                const int width = metrics.horizontalAdvance(part);
                painter->setPen(QColor::fromRgb(piece.Colour));
                painter->drawText(QRect(left, top, width, lineHeight), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, part);
                left += width;
                if (left > option.rect.right())
                    break;
            }
        }
        painter->restore();
    }

private:
    TQorGrid* qor_;
};

}  // namespace

TQorGrid::TQorGrid(QWidget* parent) : TMultiLineGrid(parent), Regexp(new classBRegexp)
{
    // Replaces the base delegate, so the markup painting applies to every cell while editing keeps
    // the base behaviour.
    setItemDelegate(new TQorGridDelegate(this));
}

TQorGrid::~TQorGrid() = default;

int TQorGrid::LineHeight() const
{
    // One full-width character's height serves as the height of every painted line.
    return fontMetrics().boundingRect(QString::fromUtf8("亜")).height();
}

qint64 TQorGrid::ContentTop(const QRect& cell, const QRect& shown, qint64 contentHeight)
{
    const qint64 rowHeight = cell.height(), seen = shown.height();
    // When the text fits its row, or the whole row is in view, the text starts at the row's top.
    if (contentHeight <= rowHeight || rowHeight <= seen)
        return cell.top();
    // The row shows the part of the text at the same fraction of the way down.
    const qint64 into = shown.top() - cell.top();
    // For example, a row at 0 that is 1000 high, a view 200 high showing from 400, and 3000 of
    // content: into is 400, and the result is 400 - 400*2800/800 = -1000, so text position 1400
    // sits at the top of the view.
    return shown.top() - into * (contentHeight - seen) / (rowHeight - seen);
}

void TQorGrid::updateGeometries()
{
    TMultiLineGrid::updateGeometries();
    // The step the view would take: its height shared among the rows (as the table view does);
    // with a row taller than the view, a line of its text (a row that holds a still taller text
    // moves it by more than it moves itself).
    const int rows = rowCount();
    // For example, a 400-pixel view with 3 rows gives 100.
    int step = std::max(viewport()->height() / (rows + 1), 2);
    const qint64 lineHeight = std::max(1, LineHeight());
    for (int r = 0; r < rows; ++r) {
        const auto* field = dynamic_cast<const TFieldItem*>(item(r, 1));
        const qint64 height = rowHeight(r);
        if (!field || !field->Lines() || height <= 0)
            continue;
        const qint64 content = std::max(height, static_cast<qint64>(field->Lines()->LineCount()) * lineHeight + 5);
        if (height > viewport()->height())
            step = static_cast<int>(std::min<qint64>(step, std::max<qint64>(1, (lineHeight * height + content - 1) / content)));
    }
    verticalScrollBar()->setSingleStep(step);
}

TFieldItem* TQorGrid::FieldItem(int row)
{
    auto* cell = dynamic_cast<TFieldItem*>(item(row, 1));
    // The field column gets a TFieldItem when its cell is empty or holds another kind of item.
    if (!cell) {
        cell = new TFieldItem;
        setItem(row, 1, cell);
    }
    return cell;
}

int TQorGrid::MeasureCell(const QTableWidgetItem& cell) const
{
    const auto* field = dynamic_cast<const TFieldItem*>(&cell);
    if (!field || !field->Lines())
        return MeasureHeight(cell.text());
    const auto lines = static_cast<qint64>(field->Lines()->LineCount());
    // Capped at half the largest int, so the result and GrowRows' added 5 pixels stay in range.
    return static_cast<int>(std::min<qint64>(lines * LineHeight(), std::numeric_limits<int>::max() / 2));
}

qsizetype TQorGrid::UnheldAt(const QString& text) const
{
    // Checked as a whole first; the per-character search below runs only when that conversion
    // fails.
    if (Platform::Cp932::FromUtf8(text.toStdString()))
        return -1;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        if (!Platform::Cp932::FromUtf8(text.mid(i, length).toStdString()))
            return i;
        i += length;
    }
    // -1 means the whole text converts; otherwise the index of the first character with no form.
    return 0;   // every character has a form, the whole has none: the text is held as a whole or not at all
}

int TQorGrid::MeasureHeight(const QString& text) const
{
    // The lines as DisplayText cuts them (CR LF, CR or LF end a line), counted without a copy.
    qint64 lines = 1;
    const qsizetype n = text.size();
    for (qsizetype p = 0; p < n; ++p) {
        const QChar c = text[p];
        // A lone CR ends a line, but a CR followed by LF does not, so the LF ends it; "a\r\nb\rc"
        // gives 3 lines.
        if (c == QLatin1Char('\n') || (c == QLatin1Char('\r') && (p + 1 == n || text[p + 1] != QLatin1Char('\n'))))
            ++lines;
    }
    return static_cast<int>(std::min<qint64>(lines * LineHeight(), std::numeric_limits<int>::max() / 2));
}

}  // namespace Datrova
