/*
 * Tests the grid's colour markup and its multi-line editing. MarkupPieces is checked as a pure
 * function that splits a line into text pieces by colour tags. TQorGrid's painting is checked by
 * sampling a screen grab. Editing is checked through a whole TForm1. The GridInWindow fixture
 * writes a two-record CSV, opens it in a shown form and takes its DetailGrid. Each test then
 * clicks a list row to fill that grid. The edits have to reach both the grid items and the form's
 * Csv records.
 */
#include "datrova/widgets/MultiLineGrid.h"

#include "datrova/GridMarkup.h"
#include "datrova/widgets/Form1.h"
#include "platform/Fs.h"
#include "platform/UiHooks.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QImage>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

using namespace Datrova;
using TestSupport::Sjis;
using TestSupport::TempDir;

namespace {

// Colours as 0xRRGGBB, the form in which TMarkupPiece::Colour is compared below.
constexpr std::uint32_t Black = 0x000000, Red = 0xFF0000, Blue = 0x0000FF;

using Pieces = std::vector<std::pair<std::string, std::uint32_t>>;

// Flattens the pieces into text/colour pairs so that a whole line compares with one EXPECT_EQ and
// a failure prints every piece.
Pieces PiecesOf(const std::string& line)
{
    // One matcher, made on the first call and reused by every later call.
    static classBRegexp regexp;
    Pieces out;
    for (const TMarkupPiece& p : MarkupPieces(line, regexp))
        out.emplace_back(p.Text, p.Colour);
    return out;
}

}  // namespace

TEST(GridMarkup, ColourTagsAndTheirValues)
{
    const struct {
        const char* name;
        std::string line;
        Pieces pieces;
    } cases[] = {
        {"word_then_full_stop", "ab/*c=red*/cd/*.*/ef", {{"ab", Black}, {"cd", Red}, {"ef", Black}}},
        {"hex_blue", "/*c=#0000ff*/x", {{"x", Blue}}},
        {"long_names", "/*color=blue*/x/*cl=red*/y", {{"x", Blue}, {"y", Red}}},
        {"empty_value_keeps", "/*c=red*/a/*c=*/b", {{"a", Red}, {"b", Red}}},
        {"unknown_word_keeps", "/*c=red*/a/*c=Red*/b", {{"a", Red}, {"b", Red}}},   // words match exactly
        {"hash_without_digits_keeps", "/*c=blue*/a/*c=#*/b", {{"a", Blue}, {"b", Blue}}},
        {"other_tags_skip", "a/*b*/b/**/c", {{"a", Black}, {"b", Black}, {"c", Black}}},
        {"shortest_tag", "/*c=red*/a*/b", {{"a*/b", Red}}},
        {"kanji", Sjis("表/*c=red*/ソ"), {{Sjis("表"), Black}, {Sjis("ソ"), Red}}},
        {"unclosed", "a/*c=red", {{"a/*c=red", Black}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PiecesOf(c.line), c.pieces);
    }
}

namespace {

// How many pixels of the band [x0, x1) of the image are close to the colour.
int PixelsNear(const QImage& image, int x0, int x1, int y0, int y1, QColor colour)
{
    // The band is clipped to the image. A channel counts as close when it differs by less than 60,
    // so anti-aliased edge pixels still count. Pure red (255,0,0) is never close to black, since
    // its red channel differs by 255.
    int count = 0;
    for (int y = std::max(0, y0); y < std::min(image.height(), y1); ++y)
        for (int x = std::max(0, x0); x < std::min(image.width(), x1); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 60 && std::abs(c.green() - colour.green()) < 60
                && std::abs(c.blue() - colour.blue()) < 60)
                ++count;
        }
    return count;
}

}  // namespace

TEST(QorGrid, PaintsEachPieceInItsColourWithoutGaps)
{
    // Each row: a cell text of three-letter pieces and the colour each piece is painted in.
    const struct {
        QString text;
        std::vector<QColor> pieces;
    } cases[] = {
        {QStringLiteral("WWW/*c=red*/WWW/*.*/WWW"), {Qt::black, Qt::red, Qt::black}},
        {QStringLiteral("WWW/*c=#0000ff*/WWW"), {Qt::black, Qt::blue}},
        {QStringLiteral("/*c=red*/WWW/*c=*/WWW"), {Qt::red, Qt::red}},              // empty value keeps
        {QStringLiteral("/*c=blue*/WWW/*c=nosuch*/WWW"), {Qt::blue, Qt::blue}},     // unknown word keeps
        {QStringLiteral("/*cl=red*/WWW/*b*/WWW"), {Qt::red, Qt::red}},              // other tags change nothing
    };
    // MultiLine and AutoHeight are set before the rows are filled, so the heights follow the cell
    // text.
    TQorGrid grid;
    grid.MultiLine = grid.AutoHeight = true;
    grid.setColumnCount(2);
    grid.setRowCount(static_cast<int>(std::size(cases)));
    grid.setColumnWidth(0, 60);
    // Column 1 is wide enough for three "WWW" pieces side by side.
    grid.setColumnWidth(1, 300);
    grid.resize(400, 300);
    for (int r = 0; r < grid.rowCount(); ++r) {
        grid.setItem(r, 0, new QTableWidgetItem(QStringLiteral("name")));
        grid.setItem(r, 1, new QTableWidgetItem(cases[r].text));
    }
    grid.show();
    const QImage image = grid.viewport()->grab().toImage();
    // The width of one piece. Piece i is expected in [left + i*w, left + (i+1)*w) of the cell.
    const int w = QFontMetrics(grid.font()).horizontalAdvance(QStringLiteral("WWW"));
    const QColor all[] = {Qt::black, Qt::red, Qt::blue};
    for (int r = 0; r < grid.rowCount(); ++r) {
        SCOPED_TRACE(cases[r].text.toStdString());
        // The bands start 2 pixels inside the row and the column.
        const int top = grid.rowViewportPosition(r) + 2, bottom = grid.rowViewportPosition(r) + grid.rowHeight(r);
        int left = grid.columnViewportPosition(1) + 2;
        for (const QColor& colour : cases[r].pieces) {
            // Each band must hold its own colour and neither of the other two. A gap, an overlap
            // or a wrong colour therefore fails here.
            for (const QColor& other : all)
                if (other == colour)
                    EXPECT_GT(PixelsNear(image, left, left + w, top, bottom, other), 0) << colour.name().toStdString();
                else
                    EXPECT_EQ(PixelsNear(image, left, left + w, top, bottom, other), 0) << other.name().toStdString();
            left += w;   // the next piece follows without a gap
        }
        // Nothing is painted after the last piece.
        for (const QColor& other : all)
            EXPECT_EQ(PixelsNear(image, left + 1, left + 2 * w, top, bottom, other), 0);
    }
}

namespace {

class GridInWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Record b's second field holds literal backslash-n sequences. The grid shows them as line
        // breaks, so that field is three lines.
        dir.Write("bin/Data/t.csv", "Datrova\r\na,one\r\nb,l1\\nl2\\nl3\r\n");
        const std::string folder = Platform::Fs::FromNative(dir.Path());
        folders.ClientFolder = folder;
        // The data path is built with backslashes on top of the folder that FromNative gives.
        folders.DataPath = folder + "bin\\Data";
        form = std::make_unique<TForm1>(folders, nullptr);
        form->show();
        form->OpenFile(folder + "bin\\Data\\t.csv");
        // DetailGrid is taken only after OpenFile has run.
        grid = form->DetailGrid;
    }
    // EditorKeys leaves ActionSave enabled. It is switched off before the fixture destroys the
    // form.
    void TearDown() override { form->ActionSave->setEnabled(false); }

    void ClickRow(int row)
    {
        // Clicks the centre of the list row, which selects it and fills DetailGrid with that
        // record's fields.
        const QRect at = form->ListView->visualRect(form->Model->index(row, 0));
        QTest::mouseClick(form->ListView->viewport(), Qt::LeftButton, {}, at.center());
    }

    // The editor that is open (closed ones linger hidden until the event loop deletes them).
    TMultiLineInplaceEdit* OpenEditor() const
    {
        // Closed editors stay children of the grid until the event loop deletes them, so only a
        // visible one counts.
        for (auto* e : grid->findChildren<TMultiLineInplaceEdit*>())
            if (e->isVisible())
                return e;
        return nullptr;
    }

    TempDir dir;
    TFolders folders;
    std::unique_ptr<TForm1> form;
    TQorGrid* grid = nullptr;
};

}  // namespace

TEST_F(GridInWindow, AThreeLineFieldGrowsItsRowUntilTheSelectionChanges)
{
    ClickRow(1);
    EXPECT_EQ(grid->item(1, 1)->text(), QStringLiteral("l1\nl2\nl3"));
    // A row of one line is LineHeight + 5 but at least 20. With a LineHeight of 16, one line is 21
    // and the three-line row is 53.
    const int oneLine = std::max(20, grid->LineHeight() + 5);
    EXPECT_EQ(grid->rowHeight(1), 3 * grid->LineHeight() + 5);
    EXPECT_GT(grid->rowHeight(1), oneLine);
    EXPECT_EQ(grid->rowHeight(0), oneLine);
    ClickRow(0);
    EXPECT_EQ(grid->rowHeight(1), oneLine);
    // With no selection the grid is emptied and accepts no edit triggers.
    form->ListView->clearSelection();
    EXPECT_EQ(grid->item(0, 1)->text(), QString());
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(GridInWindow, EditorKeys)
{
    // Selecting record a fills the grid with its fields. Cell (1, 1) holds field 1, "one".
    ClickRow(0);
    grid->setCurrentCell(1, 1);
    QTest::keyClick(grid, Qt::Key_Return);   // Enter opens the editor, the caret after the text
    auto* editor = OpenEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(editor->textCursor().hasSelection());
    QTest::keyClick(editor, Qt::Key_Return);   // Enter alone adds a line
    QTest::keyClicks(editor, QStringLiteral("two"));
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("one\ntwo"));
    QTest::keyClick(editor, Qt::Key_Left);     // arrows move the caret inside the editor
    EXPECT_EQ(OpenEditor(), editor);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);   // Shift+Enter stores
    EXPECT_EQ(OpenEditor(), nullptr);
    // The editor's line feed is stored in the record as CR LF.
    EXPECT_EQ(form->Csv->Visible[0]->Fields[1], "one\r\ntwo");   // the field keeps CR LF
    EXPECT_TRUE(form->ActionSave->isEnabled());
    // The stored field now has two lines, and the row's height follows.
    EXPECT_EQ(grid->rowHeight(1), 2 * grid->LineHeight() + 5);

    // Esc restores the text as it was when editing began.
    QTest::keyClick(grid, Qt::Key_Return);
    editor = OpenEditor();
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("zzz"));
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(OpenEditor(), nullptr);
    EXPECT_EQ(form->Csv->Visible[0]->Fields[1], "one\r\ntwo");
    EXPECT_EQ(grid->item(1, 1)->text(), QStringLiteral("one\ntwo"));

    // A double-click opens the editor; Ctrl+Enter stores.
    const QPoint cell = grid->visualItemRect(grid->item(1, 1)).center();
    // A single click on the cell must not open the editor; only the double-click does.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell);   // the first click of the two
    EXPECT_EQ(OpenEditor(), nullptr);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell);
    editor = OpenEditor();
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("3"));
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(form->Csv->Visible[0]->Fields[1], "one\r\ntwo3");

    // Ctrl+arrow stores and moves to the neighbouring cell.
    grid->setCurrentCell(0, 1);
    QTest::keyClick(grid, Qt::Key_Return);
    editor = OpenEditor();
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("!"));
    QTest::keyClick(editor, Qt::Key_Down, Qt::ControlModifier);
    // Lets the move to the next cell finish before the record and the current row are read.
    QApplication::processEvents();
    EXPECT_EQ(form->Csv->Visible[0]->Fields[0], "a!");
    EXPECT_EQ(grid->currentRow(), 1);

    // Other keys do not reach the grid: a letter opens no editor.
    EXPECT_EQ(OpenEditor(), nullptr);
    // A plain letter sent to the grid itself must not open an editor.
    QTest::keyClick(grid, Qt::Key_A);
    EXPECT_EQ(OpenEditor(), nullptr);

    // A text that code page 932 cannot hold is refused, and the field stays as it was.
    auto& desktop = dynamic_cast<Platform::HeadlessUiHooks&>(Platform::Ui());
    desktop.shown.clear();
    QTest::keyClick(grid, Qt::Key_Return);
    editor = OpenEditor();
    ASSERT_NE(editor, nullptr);
    editor->setPlainText(QString::fromUtf8("\xF0\x9F\x98\x80"));
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(form->Csv->Visible[0]->Fields[1], "one\r\ntwo3");
    EXPECT_EQ(grid->item(1, 1)->text(), QStringLiteral("one\ntwo3"));
    EXPECT_EQ(desktop.shown.size(), 1u);
}
