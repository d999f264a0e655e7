#include "datrova/widgets/MultiLineGrid.h"

#include "datrova/GridMarkup.h"
#include "platform/Cp932.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>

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
    setLineWrapMode(grid->WordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
}

void TMultiLineInplaceEdit::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (IsEnter(key)) {
        if (!MultiLine) {
            emit Finished(true);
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
        setPlainText(EditStartText);
        emit Finished(false);
        return;
    }
    if (IsArrow(key) && (mods & Qt::ControlModifier)) {
        emit Finished(true);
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
    connect(editor, &TMultiLineInplaceEdit::Finished, self, [self, editor](bool keep) {
        if (keep)
            emit self->commitData(editor);
        emit self->closeEditor(editor, QAbstractItemDelegate::NoHint);
        self->grid_->setFocus();
    });
    TMultiLineGrid* grid = grid_;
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
    edit->EditStartText = text;
    edit->setPlainText(text);
    // The editor opens without a selection, the caret after the text.
    edit->moveCursor(QTextCursor::End);
}

void TMultiLineDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    auto* edit = static_cast<TMultiLineInplaceEdit*>(editor);
    const QString text = edit->toPlainText();
    if (text == index.data(Qt::EditRole).toString())
        return;
    QString field = text;
    field.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    field.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    field.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // The grid's owner decides whether the text is taken (and writes it into the cell).
    emit grid_->EditText(index.row(), index.column(), field);
    Q_UNUSED(model);
}

bool TMultiLineDelegate::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)
        return false;
    return QStyledItemDelegate::eventFilter(object, event);
}

void TMultiLineDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const
{
    QRect r = option.rect;
    r.setHeight(std::max(r.height(), grid_->DefaultRowHeight * 3));
    editor->setGeometry(r);
}

// ---- the grid -------------------------------------------------------------------------------

TMultiLineGrid::TMultiLineGrid(QWidget* parent) : QTableWidget(parent)
{
    setItemDelegate(new TMultiLineDelegate(this));
    setEditTriggers(QAbstractItemView::DoubleClicked);
    setSelectionMode(QAbstractItemView::SingleSelection);
    verticalHeader()->setVisible(false);
    horizontalHeader()->setVisible(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(DefaultRowHeight);
    verticalHeader()->setMinimumSectionSize(1);
    setWordWrap(false);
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
    const QRect bounds(0, 0, std::max(1, columnWidth(1) - 2), 100000);
    const int flags = Qt::AlignLeft | Qt::AlignTop | (WordWrap ? Qt::TextWordWrap : 0);
    return fontMetrics().boundingRect(bounds, flags, DisplayText(text)).height();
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
                needed = std::max(needed, MeasureHeight(cell->text()));
        // Rows only grow here.
        if (DefaultRowHeight < needed + 5 && rowHeight(r) < needed + 5)
            setRowHeight(r, needed + 5);
    }
}

void TMultiLineGrid::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const bool gridKey = key == Qt::Key_Tab || key == Qt::Key_Backtab || IsEnter(key) || IsArrow(key);
    if (!DirectEdit && !gridKey) {
        event->ignore();
        return;
    }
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
        const QRect shown = option.rect & qor_->viewport()->rect();
        const int firstTop = option.rect.top() + 2;
        const int first = std::max(0, (shown.top() - firstTop) / lineHeight);
        const int last = (shown.bottom() - firstTop) / lineHeight;
        const qsizetype lineChars = 4 * static_cast<qsizetype>(std::max(1, option.rect.width())) + 256;
        QString text = index.data().toString();
        if (text.contains(QLatin1Char('\r')))
            text = TMultiLineGrid::DisplayText(text);
        qsizetype pos = 0;
        for (int k = 0; k <= last && pos <= text.size(); ++k) {
            qsizetype end = text.indexOf(QLatin1Char('\n'), pos);
            if (end < 0)
                end = text.size();
            if (k >= first) {
                const QString line = text.mid(pos, std::min(end - pos, lineChars));
                const std::string bytes = Platform::Cp932::FromUtf8(line.toStdString()).value_or(std::string());
                int left = option.rect.left() + 2;
                const int top = firstTop + k * lineHeight;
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
            pos = end + 1;
        }
        painter->restore();
    }

private:
    TQorGrid* qor_;
};

}  // namespace

TQorGrid::TQorGrid(QWidget* parent) : TMultiLineGrid(parent), Regexp(new classBRegexp)
{
    setItemDelegate(new TQorGridDelegate(this));
}

TQorGrid::~TQorGrid() = default;

int TQorGrid::LineHeight() const
{
    return fontMetrics().boundingRect(QString::fromUtf8("亜")).height();
}

int TQorGrid::MeasureHeight(const QString& text) const
{
    // The lines as DisplayText cuts them (CR LF, CR or LF end a line), counted without a copy.
    qint64 lines = 1;
    const qsizetype n = text.size();
    for (qsizetype p = 0; p < n; ++p) {
        const QChar c = text[p];
        if (c == QLatin1Char('\n') || (c == QLatin1Char('\r') && (p + 1 == n || text[p + 1] != QLatin1Char('\n'))))
            ++lines;
    }
    return static_cast<int>(std::min<qint64>(lines * LineHeight(), std::numeric_limits<int>::max() / 2));
}

}  // namespace Datrova
