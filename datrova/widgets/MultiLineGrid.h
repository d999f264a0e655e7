// The detail grid: a two-column grid (names on the left, fields on the right) whose cells hold
// several lines, grow in height to show them, are edited with a multi-line editor, and, in
// TQorGrid, show the colour markup of the client's texts.
#pragma once

#include "datrova/FieldLines.h"
#include "foundation/BRegexp.h"

#include <QPlainTextEdit>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <boost/scoped_ptr.hpp>

#include <memory>
#include <optional>

namespace Datrova {

class TMultiLineGrid;

// The in-place editor. Enter adds a line (or, when not multi-line, moves to the next cell);
// Shift+Enter or Ctrl+Enter ends editing with the typed text; Esc ends it with the text as it
// was; Ctrl+arrow moves to the neighbouring cell; arrows alone move the caret. A text that the
// grid cannot hold is never dropped: the editor stays open with it (Refused).
class TMultiLineInplaceEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    TMultiLineInplaceEdit(TMultiLineGrid* grid, QWidget* parent);

    bool MultiLine = false;
    QString EditStartText;
    // The last hand-over of the text was refused: the editor stays open with it.
    bool Refused = false;

signals:
    // Editing ends: keep the text, or go back to EditStartText.
    void Finished(bool keep);
    // The grid should move to the neighbouring cell in the direction of the arrow key.
    void MoveCell(int key);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    TMultiLineGrid* grid_;
};

class TMultiLineDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TMultiLineDelegate(TMultiLineGrid* grid);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    // Keys go to the editor's own table; focus leaving the editor ends editing with its text,
    // unless the grid cannot hold that text (the editor then stays open, and says nothing until
    // a road asks for the text).
    bool eventFilter(QObject* object, QEvent* event) override;

    TMultiLineGrid* grid_;
};

// A field cell: it keeps the field's bytes (code page 932) and their lines, and makes the whole
// text only when it is asked for (the editor, a copy), so that showing a row costs the lines in
// view whatever the field's size. Setting the text by role keeps that text as it is given.
class TFieldItem : public QTableWidgetItem {
public:
    TFieldItem() = default;

    void SetField(std::string_view cp932);
    // The field's lines; null when the cell holds a text set by role.
    const TFieldLines* Lines() const { return lines_.get(); }

    QVariant data(int role) const override;
    void setData(int role, const QVariant& value) override;
    QTableWidgetItem* clone() const override { return new TFieldItem(*this); }

    // The whole text of code page 932 bytes with CR LF and CR made LF.
    static QString WholeText(std::string_view cp932);

private:
    std::shared_ptr<const TFieldLines> lines_;
    mutable std::shared_ptr<const QString> text_;
};

class TMultiLineGrid : public QTableWidget {
    Q_OBJECT
public:
    explicit TMultiLineGrid(QWidget* parent = nullptr);

    bool MultiLine = false;
    bool WordWrap = false;
    bool DirectEdit = false;
    bool AutoHeight = false;
    int DefaultRowHeight = 20;

    // Every row back to the default height.
    void ResetRowHeights();
    // Rows whose text needs more than the default height grow to the text's height + 5.
    void GrowRows();
    // The height the cell's text needs.
    virtual int MeasureHeight(const QString& text) const;
    // The height a cell needs: that of its text.
    virtual int MeasureCell(const QTableWidgetItem& cell) const;
    // The text of a cell; its fields keep CR LF line breaks, shown as line breaks.
    static QString DisplayText(const QString& cellText);
    // Where the first character of the text that a cell cannot hold starts; -1 when a cell can
    // hold all of it (here any text can be held).
    virtual qsizetype UnheldAt(const QString& text) const;
    // Ends an open editor as Shift+Enter does: its text is handed over (EditText, when it
    // changed) before the editor closes. True when no editor is left open; false when the
    // editor keeps a text that the grid cannot hold (EditRefused told why).
    bool EndEditing();
    // A cell's editor is open.
    bool Editing() const;

signals:
    // A cell's text was changed by editing (the new text, line breaks as CR LF).
    void EditText(int row, int column, const QString& value);
    // The editor's text could not be handed over: a cell cannot hold the character that starts
    // at `position` of it. The editor stays open with the text, that character selected.
    void EditRefused(int row, int column, qsizetype position);
    // The open editor's text was edited (true: its document's modified mark); or the edits were
    // undone, or the editor closed (false).
    void EditorChanged(bool changed);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // An editor whose text was refused stays open.
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    TMultiLineInplaceEdit* OpenEditor() const;
};

// Datrova's grid: the field column draws the colour markup, one line under the other.
class TQorGrid : public TMultiLineGrid {
    Q_OBJECT
public:
    explicit TQorGrid(QWidget* parent = nullptr);
    ~TQorGrid() override;

    int MeasureHeight(const QString& text) const override;
    // A field cell is measured by its count of lines, without making its text.
    int MeasureCell(const QTableWidgetItem& cell) const override;
    // The fields are code page 932 text: a character without a form there cannot be held.
    qsizetype UnheldAt(const QString& text) const override;
    // Where a cell's text of contentHeight pixels starts on screen when the part `shown` of the
    // cell is in view: at the cell's top, or, for a text taller than its row can grow, moved up
    // so that scrolling from the row's top to its bottom brings every line of it into view.
    static qint64 ContentTop(const QRect& cell, const QRect& shown, qint64 contentHeight);
    // The field cell of a row (column 1), made when the row has none.
    TFieldItem* FieldItem(int row);
    // The height of one line: that of "亜" in the grid's font.
    int LineHeight() const;

    boost::scoped_ptr<classBRegexp> Regexp;

protected:
    // With a row taller than the view, a step of the scroll bar (an arrow; a notch of the wheel
    // takes three) moves its text by about a line.
    void updateGeometries() override;
};

}  // namespace Datrova
