// The log view lays out only what is looked at: appends of many lines, selections over lines
// that were never laid out, and one very long line.
#include "client/log/widgets/IeViewWidget.h"
#include "client/log/widgets/IeViewWidgetLayout.h"

#include "platform/UiHooks.h"
#include "tests/support/TestSupport.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

using Qor::TIeViewWidget;
using Qor::TIeViewWidgetLayout;
using TestSupport::Sjis;

namespace {

std::string Line(int n)
{
    return "<font class=\"class_name\">User" + std::to_string(n % 7) + "</font> &gt; line " + std::to_string(n) +
           "<br />\r\n";
}

struct LongLog : testing::Test {
    TIeViewWidget widget;

    LongLog()
    {
        widget.resize(400, 300);
        widget.show();
        QApplication::processEvents();
    }

    // Appends `count` lines in batches of 100 fragments, scrolling to the bottom, as the log does.
    void Append(int first, int count)
    {
        for (int n = first; n < first + count; n += 100) {
            std::vector<std::string> batch;
            for (int i = n; i < std::min(n + 100, first + count); ++i)
                batch.push_back(Line(i));
            widget.View().AppendFragments(batch, true);
        }
    }

    // Paints the widget now.
    void Paint() { widget.viewport()->grab(); }

    // The document position under a point of the viewport.
    int At(QPoint point)
    {
        const QPointF inDocument = QPointF(point) + QPointF(widget.horizontalScrollBar()->value(),
                                                           widget.verticalScrollBar()->value());
        return widget.document()->documentLayout()->hitTest(inDocument, Qt::FuzzyHit);
    }
};

} // namespace

TEST_F(LongLog, TenThousandLinesLayOutOnlyWhatFillsTheViewport)
{
    const std::uint64_t before = TIeViewWidgetLayout::LaidOutBlocks();
    Append(0, 10000);
    Paint();
    const std::uint64_t laidOut = TIeViewWidgetLayout::LaidOutBlocks() - before;
    EXPECT_GT(laidOut, 0u);
    // A 300-pixel viewport shows about twenty lines; each batch lays out at most a viewport.
    EXPECT_LT(laidOut, 100u * 30u) << "every appended line was laid out";
    EXPECT_LT(laidOut, 10000u / 2);

    // The bottom is where the last line is drawn.
    QScrollBar* bar = widget.verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    const QTextBlock lastLine = widget.document()->lastBlock().previous();
    EXPECT_TRUE(lastLine.text().endsWith("line 9999"));
    const int bottom = At(QPoint(5, widget.viewport()->height() - 2));
    EXPECT_GE(bottom, lastLine.position() - 1);

    // Scrolling to the top lays out the lines shown there, not the ones between.
    const std::uint64_t beforeTop = TIeViewWidgetLayout::LaidOutBlocks();
    bar->setValue(0);
    Paint();
    EXPECT_LT(TIeViewWidgetLayout::LaidOutBlocks() - beforeTop, 60u);
    EXPECT_EQ(widget.document()->findBlock(At(QPoint(5, 5))).text().toStdString(), "User0 > line 0");
}

TEST_F(LongLog, ASelectionOverLinesNeverLaidOutCopiesTheirHtml)
{
    Append(0, 3000);
    Paint();
    QTextDocument* d = widget.document();
    const QTextBlock from = d->findBlockByNumber(10), to = d->findBlockByNumber(2500);
    QTextCursor c(d);
    c.setPosition(from.position());
    c.setPosition(to.position(), QTextCursor::KeepAnchor);
    widget.setTextCursor(c);

    std::string expected;
    for (int n = 10; n < 2500; ++n)
        expected += Line(n);
    // The blanks after a line break belong to the line that follows them.
    expected = "\r\n" + expected.substr(0, expected.size() - 2);
    EXPECT_EQ(widget.View().GetSelectedHtml(), expected);

    auto& hooks = dynamic_cast<Platform::HeadlessUiHooks&>(Platform::Ui());
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(&widget, &copy);
    EXPECT_EQ(hooks.clipboard.substr(0, 19), "User3 > line 10\r\nUs");
    EXPECT_NE(hooks.clipboard.find("User6 > line 2498\r\n"), std::string::npos);
}

TEST_F(LongLog, AMegabyteLineWrapsAndItsEndIsShownAtTheBottom)
{
    for (const bool blanks : {true, false}) {
        SCOPED_TRACE(blanks ? "with blanks" : "without blanks");
        Append(0, 50);
        std::string text;
        while (text.size() < 1000000)
            text += blanks ? "word " : "abcdefghij";
        text += "END";
        widget.View().AppendHtml(text + "<br />\r\n", true);
        Paint();
        const QTextBlock block = widget.document()->lastBlock().previous();
        ASSERT_EQ(block.length(), static_cast<int>(text.size()) + 1);
        // The line wraps: it is more than a thousand rows high, and the top row of the
        // viewport already shows its second half.
        const qreal rows = widget.document()->documentLayout()->blockBoundingRect(block).height() /
            QFontMetricsF(widget.document()->defaultFont()).height();
        ASSERT_GT(rows, 1000) << "the line wraps";
        const int top = At(QPoint(widget.viewport()->width() / 2, 2));
        EXPECT_GT(top, block.position() + static_cast<int>(text.size()) / 2);
        EXPECT_EQ(widget.verticalScrollBar()->value(), widget.verticalScrollBar()->maximum());
        // The bottom of the viewport shows the end of the long line.
        const int bottom = At(QPoint(widget.viewport()->width() / 2, widget.viewport()->height() - 2));
        EXPECT_GT(bottom, block.position() + static_cast<int>(text.size()) - 200);
        widget.View().ClearBody();
    }
}

// A long line is laid out in pieces: rows down the viewport map to ever later characters of
// the line, piece after piece, also after the lines before it were dropped from the view.
TEST_F(LongLog, RowsOfALongLineFollowEachOtherAcrossItsPieces)
{
    std::string text;
    for (int n = 0; text.size() < 200000; ++n)
        text += "w" + std::to_string(n) + " ";
    text += "END";
    Append(0, 50);
    widget.View().AppendHtml(text + "<br />\r\n", false);
    Append(50, 50);
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "after a drop" : "as appended");
        if (dropped) {
            ASSERT_TRUE(widget.View().DropOldestFragments(30));
        }
        const QTextBlock block = widget.document()->findBlockByNumber(dropped ? 20 : 50);
        ASSERT_EQ(block.length(), static_cast<int>(text.size()) + 1);
        auto* layout = widget.document()->documentLayout();
        QScrollBar* bar = widget.verticalScrollBar();
        const qreal line = QFontMetricsF(widget.document()->defaultFont()).height();
        for (const double part : {0.0, 0.37, 0.8}) {
            const QRectF rect = layout->blockBoundingRect(block);
            bar->setValue(static_cast<int>(rect.top() + part * rect.height()));
            Paint();
            std::vector<int> rows;
            for (int y = 2; y < widget.viewport()->height() - static_cast<int>(line); y += static_cast<int>(line))
                rows.push_back(At(QPoint(1, y)) - block.position());
            ASSERT_GT(rows.size(), 5u);
            for (std::size_t i = 1; i < rows.size(); ++i) {
                EXPECT_GE(rows[i], rows[i - 1]) << "row " << i;  // two samples may hit one row
                EXPECT_LT(rows[i] - rows[i - 1], 200) << "row " << i;
            }
            EXPECT_GT(rows.back(), rows.front() + 100);
            // Rows not yet laid out are estimated, so the place is only about right.
            EXPECT_NEAR(rows.front(), part * static_cast<double>(text.size()), 0.1 * static_cast<double>(text.size()));
            EXPECT_GE(rows.front(), 0);
            EXPECT_LT(rows.back(), static_cast<int>(text.size()));
        }
    }
    // A selection over the pieces gives back the line's text.
    const QTextBlock block = widget.document()->findBlockByNumber(20);
    QTextCursor c(widget.document());
    c.setPosition(block.position() + 10);
    c.setPosition(block.position() + 150000, QTextCursor::KeepAnchor);
    widget.setTextCursor(c);
    Paint();
    EXPECT_EQ(widget.View().GetSelectedHtml(), text.substr(10, 150000 - 10));
}
