// The log view shown as the log shows it (offscreen, top-level, the body's font size and
// line height), driven by random sequences of what a player meets: lines, long lines,
// pictures of known size, of unknown size, that fail to load and that arrive late, system
// lines, resizes across the height where the scroll bar comes and goes, wheel turns,
// PageUp/PageDown and tab switches. After every step the view must settle, its scroll range
// must be the content's height less the viewport, no line may stand over another (neither
// in the layout nor in the pixels on screen), and at the end the last line is wholly shown
// and every line can be scrolled to.
#include "client/log/widgets/IeViewWidget.h"
#include "client/log/widgets/IeViewWidgetLayout.h"

#include "platform/Fs.h"
#include "tests/support/Pictures.h"
#include "tests/support/TestSupport.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <thread>

using Qor::TIeViewWidget;
using Qor::TIeViewWidgetLayout;

namespace {

constexpr int kFontPx = 14;
constexpr int kLinePx = kFontPx + 4;

// Counts what the view does while events are served.
struct Activity : QObject {
    int paints = 0;
    int sizeChanges = 0;
    int updates = 0;  // repaints the layout asked for
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

class LogView {
public:
    // With `fixedLines` every row is kLinePx high (the log font size of the settings), else
    // as high as its fonts make it (the skin's style sheet alone).
    LogView(int width, int height, bool fixedLines) : fixedLines_(fixedLines)
    {
        Platform::Fs::SetProgramFolder(Platform::Fs::FromNative(root_.Path()));
        widget_.resize(width, height);
        widget_.View().AddRule("body", "font-size:" + std::to_string(kFontPx) + "px; margin: 4px", -1);
        if (fixedLines)
            widget_.View().AddRule("body", "line-height:" + std::to_string(kLinePx) + "px", -1);
        widget_.View().AddRule(".class_time", "color: #8c8c8c; font-size: smaller", -1);
        widget_.View().AddRule(".class_name", "color: #1a4f8a; font-weight: bold", -1);
        widget_.View().AddRule(".class_system_ok", "color: #008000", -1);
        widget_.show();
        widget_.viewport()->installEventFilter(&activity_);
        QObject::connect(widget_.document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
                         &activity_, [this] { ++activity_.sizeChanges; });
        QObject::connect(widget_.document()->documentLayout(), &QAbstractTextDocumentLayout::update, &activity_,
                         [this] { ++activity_.updates; });
        Serve(40);
    }
    ~LogView() { Platform::Fs::SetProgramFolder(""); }

    TIeViewWidget& Widget() { return widget_; }
    QScrollBar& Bar() { return *widget_.verticalScrollBar(); }
    QAbstractTextDocumentLayout& Layout() { return *widget_.document()->documentLayout(); }

    // A picture file of the program folder, `w` x `h`; its source as the log names it.
    std::string Picture(int w, int h)
    {
        const std::string name = "pictures/p" + std::to_string(w) + "x" + std::to_string(h) + ".png";
        if (made_.insert(name).second)
            root_.Write(name, TestSupport::Png(w, h, QColor(40 + w % 200, 90, 160)));
        return name;
    }

    // Serves events for `ms` milliseconds (the view's frame timer fires within them).
    static void Serve(int ms)
    {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        if (lateFrames)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms + 5));
        loop.exec();
    }

    // As on a loaded machine that gives the test no time during a frame: its events are all
    // served in one late pass at its end.
    static inline bool lateFrames = false;

    // Serves events until the pictures asked for are in and a whole frame passes without a
    // paint, a repaint asked for, a layout or a change of the document's size, and nothing is
    // left queued for the next one (a repaint the layout holds for its frame, a relayout for
    // pictures that arrived, an ask for the pictures in sight). On a loaded machine a frame's
    // events can all be served in one late pass: work queued in that pass shows only later.
    // Answers the number of frames it took, or -1 when it did not settle within `limit` frames.
    int Settle(int limit = 12)
    {
        auto& layout = static_cast<const TIeViewWidgetLayout&>(Layout());
        for (int i = 0; i < 1000 && widget_.Pictures().Pending() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        for (int frame = 0; frame < limit; ++frame) {
            const int paints = activity_.paints, sizes = activity_.sizeChanges, updates = activity_.updates;
            const std::uint64_t laidOut = TIeViewWidgetLayout::LaidOutBlocks();
            Serve(30);
            if (paints == activity_.paints && sizes == activity_.sizeChanges && updates == activity_.updates &&
                laidOut == TIeViewWidgetLayout::LaidOutBlocks() && widget_.Pictures().Pending() == 0 &&
                !widget_.Pictures().WorkQueued() && !layout.UpdateWaiting())
                return frame;
        }
        return -1;
    }

    // The invariants that hold whenever the view has settled. `what` names the step.
    void Check(const std::string& what)
    {
        SCOPED_TRACE(what);
        const int frames = Settle();
        ASSERT_GE(frames, 0) << "the view keeps drawing and laying out with nothing new";
        const int content = qRound(Layout().documentSize().height());
        const int viewport = widget_.viewport()->height();
        EXPECT_EQ(Bar().maximum(), std::max(0, content - viewport)) << "scroll range against the content";
        CheckScreenIsAFreshDrawing();
        CheckLinesInsideTheirBlocks();
    }

    // Every row of the blocks laid out lies inside its block's height, and the blocks follow
    // each other without overlap. (Nothing is laid out for the check.)
    void CheckLinesInsideTheirBlocks()
    {
        const auto& layout = static_cast<const TIeViewWidgetLayout&>(Layout());
        const QTextDocument* d = widget_.document();
        std::optional<QRectF> previous;
        for (QTextBlock b = d->begin(); b.isValid(); b = b.next()) {
            const std::optional<QRectF> rect = layout.LaidOutRect(b);
            if (!rect) {
                previous.reset();
                continue;
            }
            if (previous) {
                EXPECT_NEAR(rect->top(), previous->bottom(), 0.01) << "block " << b.blockNumber();
            }
            previous = rect;
            const QTextLayout* rows = b.layout();
            for (int i = 0; i < rows->lineCount(); ++i) {
                const QTextLine line = rows->lineAt(i);
                const bool picture =
                    b.text().mid(line.textStart(), line.textLength()).contains(QChar::ObjectReplacementCharacter);
                const qreal rowBottom =
                    line.y() + (picture || !fixedLines_ ? line.height() : std::min<qreal>(line.height(), kLinePx));
                EXPECT_LE(rowBottom, rect->height() + 0.5)
                    << "block " << b.blockNumber() << " row " << i << " reaches into the next block";
            }
        }
    }

    // What is on screen (painted piece by piece as the view scrolled and changed) is what a
    // fresh drawing of the whole viewport gives: no row was left at an old place.
    void CheckScreenIsAFreshDrawing()
    {
        QWidget* port = widget_.viewport();
        QScreen* screen = widget_.screen();
        const QPoint at = port->mapTo(&widget_, QPoint(0, 0));
        const QImage shown = screen->grabWindow(widget_.winId(), at.x(), at.y(), port->width(), port->height())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        const QImage fresh = port->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), fresh.size());
        int differing = -1;
        for (int y = 0; y < fresh.height() && differing < 0; ++y)
            if (std::memcmp(shown.constScanLine(y), fresh.constScanLine(y), static_cast<std::size_t>(fresh.bytesPerLine())) != 0)
                differing = y;
        EXPECT_EQ(differing, -1) << "the screen shows old pixels from row " << differing;
        if (differing >= 0 && std::getenv("KARVEL_TEST_DUMP")) {
            shown.save("/tmp/logview-shown.png");
            fresh.save("/tmp/logview-fresh.png");
        }
    }

    // Each block can be brought into view by scrolling to it.
    void CheckEveryLineCanBeScrolledTo()
    {
        const QTextDocument* d = widget_.document();
        for (QTextBlock b = d->begin(); b.isValid(); b = b.next()) {
            if (b.text().trimmed().isEmpty())
                continue;
            Bar().setValue(qRound(Layout().blockBoundingRect(b).top()));
            ASSERT_GE(Settle(), 0);
            const QRectF rect = Layout().blockBoundingRect(b);
            const int top = Bar().value();
            EXPECT_GE(rect.top(), top - 0.5) << "block " << b.blockNumber() << " cannot be scrolled to";
            EXPECT_LT(rect.top(), top + widget_.viewport()->height()) << "block " << b.blockNumber();
        }
    }

    // The last line with text lies wholly inside the viewport.
    void CheckLastLineShown()
    {
        QTextBlock b = widget_.document()->lastBlock();
        while (b.isValid() && b.text().trimmed().isEmpty())
            b = b.previous();
        ASSERT_TRUE(b.isValid());
        const QRectF rect = Layout().blockBoundingRect(b);
        const int top = Bar().value();
        EXPECT_GE(rect.top(), top - 0.5);
        EXPECT_LE(rect.bottom(), top + widget_.viewport()->height() + 0.5)
            << "the last line ends " << rect.bottom() - top - widget_.viewport()->height() << " px below the view";
    }

private:
    bool fixedLines_;
    TestSupport::TempDir root_;
    std::set<std::string> made_;
    TIeViewWidget widget_;
    Activity activity_;
};

// Two characters' logs shown in one view, as the main window shows its tabs.
struct Tabs {
    std::vector<std::string> lines[2];
    int active = 0;
};

// A line as the log writes it: time stamp, speaker, text (every third one in Japanese).
std::string TextLine(int n)
{
    const std::string text = n % 3 == 0 ? TestSupport::Sjis("こんにちは、") + std::to_string(n) + TestSupport::Sjis("番目の行です")
                                        : "line " + std::to_string(n);
    return "<font class=\"class_time\">12:" + std::to_string(10 + n % 50) + " </font><font class=\"class_name\">User" +
           std::to_string(n % 5) + "</font> &gt; " + text + "<br />";
}

void Append(LogView& log, Tabs& tabs, const std::string& html)
{
    tabs.lines[tabs.active].push_back(html);
    log.Widget().View().AppendFragments({html + "\r\n"}, true);
}

// One random step; answers what it did.
std::string Step(LogView& log, Tabs& tabs, std::mt19937& random, int& n)
{
    auto pick = [&](int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); };
    TIeViewWidget& w = log.Widget();
    switch (pick(12)) {
    case 0:
    case 1: {
        const int count = 1 + pick(6);
        for (int i = 0; i < count; ++i)
            Append(log, tabs, TextLine(n++));
        return "append " + std::to_string(count) + " lines";
    }
    case 2: {
        std::string text;
        const int words = 20 + pick(120);
        for (int i = 0; i < words; ++i)
            text += "word" + std::to_string(i) + " ";
        Append(log, tabs, TextLine(n++).substr(0, 40) + text + "<br />");
        return "append a long line of " + std::to_string(words) + " words";
    }
    case 3: {
        const int pw = 16 + pick(300), ph = 16 + pick(400);
        Append(log, tabs, "<img src=\"" + log.Picture(pw, ph) + "\" width=\"" + std::to_string(pw) + "\" height=\"" +
                              std::to_string(ph) + "\" /><br />");
        return "picture of known size " + std::to_string(pw) + "x" + std::to_string(ph);
    }
    case 4: {
        const int pw = 16 + pick(300), ph = 16 + pick(400);
        Append(log, tabs, "before <img src=\"" + log.Picture(pw, ph) + "\" /> after<br />");
        return "picture of unknown size " + std::to_string(pw) + "x" + std::to_string(ph);
    }
    case 5: {
        const bool sized = pick(2) == 0;
        const std::string src = pick(2) == 0 ? "/etc/passwd" : "pictures/missing" + std::to_string(n) + ".png";
        Append(log, tabs, "<img src=\"" + src + "\"" + (sized ? " width=\"224\" height=\"240\"" : "") + " /><br />");
        return std::string("picture that fails to load") + (sized ? " with its size" : "");
    }
    case 6: {
        // The picture arrives while more lines come and the view scrolls.
        const int pw = 16 + pick(200), ph = 100 + pick(300);
        Append(log, tabs, "<img src=\"" + log.Picture(pw, ph) + "\" /><br />");
        for (int i = 0; i < 3; ++i)
            Append(log, tabs, TextLine(n++));
        return "picture arriving late " + std::to_string(pw) + "x" + std::to_string(ph);
    }
    case 7:
        Append(log, tabs, "<font class=\"class_system_ok\">--- system line " + std::to_string(n++) + " ---</font><br />");
        return "system line";
    case 8: {
        // Heights around where the content fills the view.
        const int content = qRound(log.Layout().documentSize().height());
        const int frame = w.height() - w.viewport()->height();
        const int height = std::clamp(content + frame - 20 + pick(41), 80, 900);
        const int width = pick(3) == 0 ? 250 + pick(500) : w.width();
        w.resize(width, height);
        return "resize to " + std::to_string(width) + "x" + std::to_string(height);
    }
    case 9: {
        const bool up = pick(3) != 0;
        const QPointF at(20, 20);
        QWheelEvent wheel(at, w.viewport()->mapToGlobal(at), QPoint(), QPoint(0, up ? 120 : -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w.viewport(), &wheel);
        return up ? "wheel up" : "wheel down";
    }
    case 10: {
        const bool up = pick(3) != 0;
        QKeyEvent key(QEvent::KeyPress, up ? Qt::Key_PageUp : Qt::Key_PageDown, Qt::NoModifier);
        QApplication::sendEvent(&w, &key);
        return up ? "PageUp" : "PageDown";
    }
    default: {
        // Another tab: its log is drawn anew from its buffer and shown at its end.
        tabs.active = 1 - tabs.active;
        std::vector<std::string> fragments;
        for (const std::string& line : tabs.lines[tabs.active])
            fragments.push_back(line + "\r\n");
        w.View().SetBodyFragments(fragments);
        w.View().ScrollToBottom();
        return "tab " + std::to_string(tabs.active);
    }
    }
}

void RunSequence(unsigned seed, int steps)
{
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const bool fixedLines = seed % 2 == 0;
    LogView log(500 + static_cast<int>(random() % 300), 200 + static_cast<int>(random() % 200), fixedLines);
    Tabs tabs;
    int n = 0;
    std::ostringstream done;
    for (int i = 0; i < steps; ++i) {
        const std::string what = Step(log, tabs, random, n);
        done << i << ": " << what << "\n";
        log.Check(done.str());
        if (testing::Test::HasFatalFailure() || testing::Test::HasFailure())
            return;
    }
    // The next line scrolls the view to the end, as the log does.
    Append(log, tabs, TextLine(n++));
    log.Check(done.str() + "last line");
    log.CheckLastLineShown();
    log.CheckEveryLineCanBeScrolledTo();
}

} // namespace

// The log of the report: 27 lines in a view about as tall as they are, some of them long
// enough to wrap, at every height around where the scroll bar comes and goes.
TEST(LogViewProperty, AtTheScrollBarBoundaryTheViewSettles)
{
  for (const bool fixedLines : {false, true}) {
    SCOPED_TRACE(fixedLines ? "fixed line height" : "rows as high as their fonts");
    LogView log(500, 200, fixedLines);
    Tabs tabs;
    std::string words;
    for (int i = 0; i < 18; ++i)
        words += "word" + std::to_string(i) + " ";
    const int frame = log.Widget().height() - log.Widget().viewport()->height();
    // 22 lines of one row and 5 of two or three: 27 rows estimated, more when laid out.
    for (int viewport = 27 * kLinePx - 12; viewport < 42 * kLinePx; viewport += 6) {
        SCOPED_TRACE("viewport height " + std::to_string(viewport));
        log.Widget().resize(500, 200);
        log.Widget().View().ClearBody();
        tabs = {};
        for (int n = 0; n < 27; ++n)
            Append(log, tabs, fixedLines && n % 5 == 2 ? TextLine(n) + words + "<br />" : TextLine(n));
        log.Widget().resize(500, viewport + frame);
        log.Check("boundary");
        if (testing::Test::HasFailure())
            return;
        log.CheckLastLineShown();
    }
  }
}

// A sequence whose last resize brings pictures into sight, with every frame served late:
// their relayout is queued in the pass that ends the frame.
TEST(LogViewProperty, LateFramesSettleOnlyWhenNothingIsQueued)
{
    LogView::lateFrames = true;
    RunSequence(2, 25);
    LogView::lateFrames = false;
}

TEST(LogViewProperty, RandomSequences)
{
    for (unsigned seed = 1; seed <= 12; ++seed) {
        RunSequence(seed, 30);
        if (testing::Test::HasFailure())
            return;
    }
}
