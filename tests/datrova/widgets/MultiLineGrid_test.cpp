#include "datrova/widgets/MultiLineGrid.h"

#include "datrova/GridMarkup.h"
#include "datrova/widgets/Form1.h"
#include "platform/Fs.h"
#include "platform/UiHooks.h"
#include "tests/support/TestSupport.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

using namespace Datrova;
using TestSupport::Sjis;
using TestSupport::TempDir;

namespace {

constexpr std::uint32_t Black = 0x000000, Red = 0xFF0000, Blue = 0x0000FF;

using Pieces = std::vector<std::pair<std::string, std::uint32_t>>;

Pieces PiecesOf(const std::string& line)
{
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
    TQorGrid grid;
    grid.MultiLine = grid.AutoHeight = true;
    grid.setColumnCount(2);
    grid.setRowCount(1);
    grid.setColumnWidth(0, 60);
    grid.setColumnWidth(1, 300);
    grid.resize(400, 120);
    grid.setItem(0, 0, new QTableWidgetItem(QStringLiteral("name")));
    grid.setItem(0, 1, new QTableWidgetItem(QStringLiteral("WWW/*c=red*/WWW/*.*/WWW")));
    grid.show();
    const QImage image = grid.viewport()->grab().toImage();
    const QFontMetrics metrics(grid.font());
    const int w = metrics.horizontalAdvance(QStringLiteral("WWW"));
    const int left = grid.columnViewportPosition(1) + 2;
    const int top = 2, bottom = grid.rowHeight(0);
    EXPECT_GT(PixelsNear(image, left, left + w, top, bottom, Qt::black), 0);
    EXPECT_EQ(PixelsNear(image, left, left + w, top, bottom, Qt::red), 0);
    EXPECT_GT(PixelsNear(image, left + w, left + 2 * w, top, bottom, Qt::red), 0);
    EXPECT_EQ(PixelsNear(image, left + w, left + 2 * w, top, bottom, Qt::black), 0);
    EXPECT_GT(PixelsNear(image, left + 2 * w, left + 3 * w, top, bottom, Qt::black), 0);
    EXPECT_EQ(PixelsNear(image, left + 2 * w, left + 3 * w, top, bottom, Qt::red), 0);
}

namespace {

class GridInWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir.Write("bin/Data/t.csv", "Datrova\r\na,one\r\nb,l1\\nl2\\nl3\r\n");
        const std::string folder = Platform::Fs::FromNative(dir.Path());
        folders.ClientFolder = folder;
        folders.DataPath = folder + "bin\\Data";
        form = std::make_unique<TForm1>(folders, nullptr);
        form->show();
        form->OpenFile(folder + "bin\\Data\\t.csv");
        grid = form->DetailGrid;
    }
    void TearDown() override { form->ActionSave->setEnabled(false); }

    // The editor that is open (closed ones linger hidden until the event loop deletes them).
    TMultiLineInplaceEdit* OpenEditor() const
    {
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
    form->ListView->selectRow(1);
    EXPECT_EQ(grid->item(1, 1)->text(), QStringLiteral("l1\nl2\nl3"));
    const int oneLine = std::max(20, grid->LineHeight() + 5);
    EXPECT_EQ(grid->rowHeight(1), 3 * grid->LineHeight() + 5);
    EXPECT_GT(grid->rowHeight(1), oneLine);
    EXPECT_EQ(grid->rowHeight(0), oneLine);
    form->ListView->selectRow(0);
    EXPECT_EQ(grid->rowHeight(1), oneLine);
    form->ListView->clearSelection();
    EXPECT_EQ(grid->item(0, 1)->text(), QString());
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(GridInWindow, EnterAddsALineShiftEnterStoresEscRestores)
{
    form->ListView->selectRow(0);
    grid->setCurrentCell(1, 1);
    QTest::keyClick(grid, Qt::Key_Return);
    auto* editor = OpenEditor();
    ASSERT_NE(editor, nullptr);
    editor->moveCursor(QTextCursor::End);
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, QStringLiteral("two"));
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("one\ntwo"));
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(form->Csv->Visible[0]->Fields[1], "one\r\ntwo");   // the field keeps CR LF
    EXPECT_TRUE(form->ActionSave->isEnabled());
    EXPECT_GT(grid->rowHeight(1), 20);

    QTest::keyClick(grid, Qt::Key_Return);
    editor = OpenEditor();
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("zzz"));
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(form->Csv->Visible[0]->Fields[1], "one\r\ntwo");
    EXPECT_EQ(grid->item(1, 1)->text(), QStringLiteral("one\ntwo"));

    // Other keys do not reach the grid: a letter opens no editor.
    EXPECT_EQ(OpenEditor(), nullptr);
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
    EXPECT_EQ(form->Csv->Visible[0]->Fields[1], "one\r\ntwo");
    EXPECT_EQ(grid->item(1, 1)->text(), QStringLiteral("one\ntwo"));
    EXPECT_EQ(desktop.shown.size(), 1u);
}
