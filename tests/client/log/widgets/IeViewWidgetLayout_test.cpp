// The log view lays out only what is looked at: appends of many lines, selections over lines
// that were never laid out, and one very long line; its lines inside long words are the lines
// Qt makes.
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
#include <QTextLayout>

#include <optional>
#include <random>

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

// Dropping the oldest lines lays out nothing: the lines shown stay where they are on the
// screen, a view at its end stays at its end, and a selection goes with the dropped lines.
TEST_F(LongLog, DroppingTheOldestLinesLaysOutNothingAndKeepsThePlace)
{
    Append(0, 2000);
    Paint();
    QScrollBar* bar = widget.verticalScrollBar();
    ASSERT_EQ(bar->value(), bar->maximum());
    // At the end: dropped in runs, the view stays at its end.
    for (int run = 0; run < 5; ++run) {
        const std::uint64_t before = TIeViewWidgetLayout::LaidOutBlocks();
        ASSERT_TRUE(widget.View().DropOldestFragments(100));
        EXPECT_EQ(TIeViewWidgetLayout::LaidOutBlocks(), before) << "run " << run;
        EXPECT_EQ(bar->value(), bar->maximum()) << "run " << run;
    }
    Paint();
    // Scrolled up by the player: the line at the top of the viewport stays there.
    bar->setValue(bar->maximum() / 2);
    Paint();
    const int top = At(QPoint(2, 2));
    const QString topLine = widget.document()->findBlock(top).text();
    const int offset = top - widget.document()->findBlock(top).position();
    const std::uint64_t before = TIeViewWidgetLayout::LaidOutBlocks();
    ASSERT_TRUE(widget.View().DropOldestFragments(300));
    EXPECT_EQ(TIeViewWidgetLayout::LaidOutBlocks(), before);
    Paint();
    const int after = At(QPoint(2, 2));
    EXPECT_EQ(widget.document()->findBlock(after).text(), topLine);
    EXPECT_EQ(after - widget.document()->findBlock(after).position(), offset);
    EXPECT_LT(bar->value(), bar->maximum());
    // A selection of kept lines goes (the view's selection is gone) and the place stays.
    QTextCursor c(widget.document());
    c.setPosition(widget.document()->findBlockByNumber(900).position());
    c.setPosition(widget.document()->findBlockByNumber(905).position(), QTextCursor::KeepAnchor);
    widget.setTextCursor(c);
    bar->setValue(bar->maximum() / 3);
    Paint();
    const QString shown = widget.document()->findBlock(At(QPoint(2, 2))).text();
    ASSERT_TRUE(widget.View().IsTextSelected());
    ASSERT_TRUE(widget.View().DropOldestFragments(100));
    EXPECT_FALSE(widget.View().IsTextSelected());
    EXPECT_FALSE(widget.textCursor().hasSelection());
    Paint();
    EXPECT_EQ(widget.document()->findBlock(At(QPoint(2, 2))).text(), shown);
}

namespace {

// A random text of words of every length (up to thousands of letters without a blank),
// blanks, ideographs, punctuation, soft hyphens, no-break and zero-width spaces, tabs,
// combining marks and surrogate pairs.
QString RandomText(std::mt19937& random)
{
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    QString text;
    const int parts = 1 + pick(40);
    for (int p = 0; p < parts; ++p) {
        switch (pick(15)) {
        case 0: text += QString(1 + pick(3000), QChar('r')); break;
        case 1: text += QString(150 + pick(300), QChar('m')); break;
        case 2: text += QString(1 + pick(12), QChar('w')); break;
        case 3: text += QString(1 + pick(3), QChar(' ')); break;
        case 4: text += QString(1 + pick(200), QChar(0x6F22)); break;  // an ideograph
        case 5: text += QStringLiteral("-"); break;
        case 6: text += QChar(0x00AD); break;  // soft hyphen
        case 7: text += QChar(0x00A0); break;  // no-break space
        case 8: text += QChar(0x200B); break;  // zero-width space
        case 9: text += QChar('\t'); break;
        case 10: text += QStringLiteral("e\u0301"); break;  // a combining mark
        case 11: text += QString::fromUcs4(U"\U0001F600"); break;
        case 12: text += pick(2) ? QStringLiteral("3,14.") : QString(1 + pick(400), QChar(0x0436)); break;  // Cyrillic
        case 13: text += QString(1 + pick(300), QChar(pick(2) ? 0x03B1 : 0x0E01)); break;  // Greek, Thai
        default: text += QString(1 + pick(6), QChar(0x3042)); break;  // kana
        }
    }
    return text;
}

struct TLine {
    int start, length;
    qreal width, height;
    bool operator==(const TLine&) const = default;
};

std::vector<TLine> Lines(const QString& text, const QFont& font, qreal width, unsigned seed, bool fast,
                         int* anywhere = nullptr)
{
    std::mt19937 random(seed);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // Other formats over parts of the text: bold, larger or smaller letters.
    QList<QTextLayout::FormatRange> formats;
    for (int start = 0; start < text.size();) {
        const int length = 1 + static_cast<int>(random() % 4000);
        QTextCharFormat format;
        if (random() % 2) {
            format.setFontWeight(QFont::Bold);
            format.setFontPointSize(font.pointSizeF() * (0.5 + static_cast<double>(random() % 3) * 0.5));
        }
        formats.append({start, length, format});
        start += length;
    }
    layout.setFormats(formats);
    std::vector<TLine> lines;
    layout.beginLayout();
    {
        std::optional<Qor::TWrapLines> wrap;
        if (fast)
            wrap.emplace(layout, text, layout.formats(), width);
        for (;;) {
            QTextLine line = fast ? wrap->Next() : layout.createLine();
            if (!line.isValid())
                break;
            if (!fast)
                line.setLineWidth(width);
            lines.push_back({line.textStart(), line.textLength(), line.naturalTextWidth(), line.height()});
        }
        if (anywhere)
            *anywhere += wrap ? wrap->AnywhereLines() : 0;
    }
    layout.endLayout();
    return lines;
}

} // namespace

// Lines made inside long words breaking anywhere first are the lines Qt makes wrapping at
// word boundaries or anywhere, for random texts, widths and fonts.
TEST(WrapLines, SameLinesAsQtWrappingAtWordBoundariesOrAnywhere)
{
    int anywhere = 0;
    for (unsigned seed = 1; seed <= 120; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const QString text = RandomText(random);
        QFont font = QApplication::font();
        font.setPointSizeF(7 + static_cast<double>(random() % 12));
        const qreal widths[] = {9, 31.5, 120, 333.25, 800};
        const qreal width = widths[random() % 5];
        const std::vector<TLine> plain = Lines(text, font, width, seed, false);
        const std::vector<TLine> fast = Lines(text, font, width, seed, true, &anywhere);
        ASSERT_EQ(fast.size(), plain.size()) << "width " << width;
        for (std::size_t i = 0; i < plain.size(); ++i) {
            ASSERT_EQ(fast[i].start, plain[i].start) << "line " << i;
            ASSERT_EQ(fast[i].length, plain[i].length) << "line " << i;
            ASSERT_EQ(fast[i].width, plain[i].width) << "line " << i;
            ASSERT_EQ(fast[i].height, plain[i].height) << "line " << i;
        }
    }
    // The texts reached the lines broken anywhere first.
    EXPECT_GT(anywhere, 1000);
}
