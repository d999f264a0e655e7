/*
 * Tests that the log view turns appended HTML lines into a QTextDocument and keeps its own HTML
 * model in step with it. The tests cover style rules, copying a selection back as the source HTML,
 * link clicks going to an opener, scrolling, and copying or deleting with keys. They also cover
 * rebuilding the body or dropping the oldest fragments without redrawing what stays, and loading
 * pictures from the program folder off the UI thread. The fixture shows one widget holding three
 * sample lines. The free tests build a widget and a fresh one side by side and compare their text
 * and every format through Drawn.
 */
#include "client/log/widgets/IeViewWidget.h"

#include "platform/Fs.h"
#include "platform/UiHooks.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include <sys/inotify.h>
#include <unistd.h>

using Qor::TIeViewWidget;
using TestSupport::Sjis;

namespace {

// A log line whose message span has the color_r_ class, which every widget here styles red; like
// every sample line it ends in a break followed by CRLF.
const std::string kLine1 =
    "<font class=\"class_time\">12:34 </font><font class=\"class_name\">UserB</font> &gt; "
    "<font class=\"color_r_\">hello</font><br />\r\n";
// Sjis gives the bytes the view takes in; the HTML comment is never drawn but comes back in the
// selected HTML of the whole-line case.
const std::string kLine2 = Sjis("<!--to=UserC-->ひみつ &amp; more<br />\r\n");
// Two links: the entity in the first href must reach the opener decoded, and the script address
// must never reach it.
const std::string kLine3 = "<a href=\"http://example.com/x?a=1&amp;b=2\">link</a> <a href=\"javascript:alert(1)\">js</a><br />\r\n";

// Each test gets a shown 400x300 widget holding the three sample lines, with clicked links
// collected in `opened` instead of opened.
struct ViewFixture : testing::Test {
    TIeViewWidget widget;
    std::vector<std::string> opened;

    ViewFixture()
    {
        widget.resize(400, 300);
        widget.show();
        // The opener records each address it is handed and reports success, so the click test can
        // count what was let through.
        widget.View().SetLinkOpener([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        // The rule is added before the lines so the greeting is drawn red from the start.
        widget.View().AddRule(".color_r_", "color: #ff0000", -1);
        widget.View().AppendHtml(kLine1, true);
        widget.View().AppendHtml(kLine2, true);
        widget.View().AppendHtml(kLine3, true);
        // Serves pending events so the widget is laid out before cursorRect or the scroll bars are
        // read.
        QApplication::processEvents();
    }

    QTextDocument& d() { return *widget.document(); }

    // The widget position of the first occurrence of `text`.
    int Find(const QString& text)
    {
        // The returned cursor selects the match, so its selection start is the position of the
        // match's first character.
        const QTextCursor c = widget.document()->find(text);
        EXPECT_FALSE(c.isNull()) << text.toStdString();
        return c.selectionStart();
    }

    void Select(int from, int to)
    {
        // The anchor is set first and the position moved with KeepAnchor, so `from` greater than
        // `to` gives a backwards selection.
        QTextCursor c(widget.document());
        c.setPosition(from);
        c.setPosition(to, QTextCursor::KeepAnchor);
        widget.setTextCursor(c);
    }

    void Click(int position)
    {
        QTextCursor c(widget.document());
        c.setPosition(position);
        // cursorRect is the thin caret rectangle before `position`; two pixels to its right lands
        // on the character that follows, inside a link's text.
        const QPoint at = widget.cursorRect(c).center() + QPoint(2, 0);
        // Press and release both go to the viewport, where QTextEdit-style widgets take mouse
        // input.
        QMouseEvent press(QEvent::MouseButtonPress, at, widget.viewport()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget.viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, widget.viewport()->mapToGlobal(at),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget.viewport(), &release);
    }
};

} // namespace

TEST_F(ViewFixture, ThreeAppendedLinesOneBlockEachWithTheirFormats)
{
    QTextDocument* d = widget.document();
    // Entities are decoded, each break becomes a paragraph break and the comment vanishes; the
    // final newline comes from the last line's break.
    EXPECT_EQ(d->toPlainText(),
              QString::fromUtf8("12:34 UserB > hello\nひみつ & more\nlink js\n"));
    // characterCount counts the document's closing paragraph separator, so one less must equal the
    // model's length.
    EXPECT_EQ(static_cast<std::size_t>(d->characterCount() - 1), widget.View().Document().Length());
    // Three lines give four blocks: the final break leaves an empty block at the end.
    EXPECT_EQ(d->blockCount(), 4);

    QTextCursor c(d);
    // A cursor's charFormat is that of the character before it, so one past the match start reads
    // the match's own format.
    c.setPosition(Find("hello") + 1);
    EXPECT_EQ(c.charFormat().foreground().color(), QColor(255, 0, 0));
    c.setPosition(Find("link") + 1);
    EXPECT_TRUE(c.charFormat().isAnchor());
    // The &amp; of the source href is decoded in the anchor.
    EXPECT_EQ(c.charFormat().anchorHref(), "http://example.com/x?a=1&b=2");
    EXPECT_TRUE(c.charFormat().fontUnderline());

    // A rule added later restyles what is shown.
    widget.View().AddRule("body", "font-size: 20px", -1);
    // Restarted cursor: the restyle may replace formats, so the old cursor is not reused.
    c = QTextCursor(d);
    c.setPosition(Find("more") + 1);
    EXPECT_EQ(c.charFormat().property(QTextFormat::FontPixelSize).toInt(), 20);
}

TEST_F(ViewFixture, ASelectedRangeGivesTheHtmlThatWasAppended)
{
    const int hello = Find("hello");
    // Each case gives selection bounds and the exact source slice expected. A block's start lies
    // after the previous line's break, so the CRLF following a break belongs to the next line's
    // slice, while a selection ending at a block start ends with the break tag itself.
    const struct {
        const char* name;
        int from, to;
        std::string html;
    } cases[] = {
        {"part of a word", hello + 1, hello + 4, "<font class=\"color_r_\">ell</font>"},
        {"a whole line with its comment", d().findBlockByNumber(1).position(), d().findBlockByNumber(2).position(),
         "\r\n" + Sjis("<!--to=UserC-->ひみつ &amp; more<br />")},
        {"backwards from the end", d().characterCount() - 1, hello + 4, "<font class=\"color_r_\">o</font><br />\r\n" + kLine2 + kLine3},
    };
    // Cases share one widget; each Select replaces the previous selection.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Select(c.from, c.to);
        EXPECT_TRUE(widget.View().IsTextSelected());
        EXPECT_EQ(widget.View().GetSelectedHtml(), c.html);
    }
    // EmptySelection only drops the selection; the deleting variant is tested with the copy key.
    widget.View().EmptySelection();
    EXPECT_FALSE(widget.textCursor().hasSelection());
}

TEST_F(ViewFixture, ALinkClickOpensTheAddressOutsideAndLeavesTheDocument)
{
    // Snapshots taken before the clicks, to prove a click changes neither the model's HTML nor the
    // shown text.
    const std::string body = widget.View().GetBodyHtml();
    const QString shown = widget.document()->toPlainText();
    Click(Find("link") + 1);
    // Only the decoded http address was handed out.
    EXPECT_EQ(opened, std::vector<std::string>{"http://example.com/x?a=1&b=2"});
    Click(Find("js") + 1);
    EXPECT_EQ(opened.size(), 1u) << "a script address is refused";
    EXPECT_EQ(widget.View().GetBodyHtml(), body);
    EXPECT_EQ(widget.document()->toPlainText(), shown);
    // The view itself never navigates; its address stays blank.
    EXPECT_EQ(widget.View().Url(), "about:blank");
}

TEST_F(ViewFixture, ScrollsToTheBottomWhenAsked)
{
    // 80 px is far less than the 40 extra lines need, so a scroll range appears.
    widget.resize(300, 80);
    std::string lines;
    for (int i = 0; i < 40; ++i)
        lines += "line " + std::to_string(i) + "<br />\r\n";
    widget.View().AppendHtml(lines, true);
    QScrollBar* bar = widget.verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    // Appending with scrolling asked for leaves the bar at its maximum.
    EXPECT_EQ(bar->value(), bar->maximum());

    // Without scrolling the view stays where it is, also with the caret at the end.
    widget.moveCursor(QTextCursor::End);
    // With the caret at the end a plain text edit would follow new text; appending with scrolling
    // off must keep the top at 0.
    widget.View().SetScrollTop(0);
    widget.View().AppendHtml("one more<br />", false);
    EXPECT_EQ(bar->value(), 0);
    widget.View().ScrollToBottom();
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(ViewFixture, CopyKeyAndDeletingTheSelection)
{
    // The reference dynamic_cast throws unless the test platform installed the headless hooks,
    // whose clipboard field records what was copied.
    auto& hooks = dynamic_cast<Platform::HeadlessUiHooks&>(Platform::Ui());
    const int word = Find(QString::fromUtf8("ひみつ"));
    // The word is three characters long, so this selects exactly it.
    Select(word, word + 3);
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(&widget, &copy);
    // Ctrl+C puts the selection on the hooks' clipboard in the Sjis bytes the log uses, not as
    // UTF-8.
    EXPECT_EQ(hooks.clipboard, Sjis("ひみつ"));

    // ClearSelection deletes the selected text from both the document and the model, so their
    // lengths still agree afterwards.
    widget.View().ClearSelection();
    EXPECT_EQ(widget.document()->toPlainText(), QString::fromUtf8("12:34 UserB > hello\n& more\nlink js\n"));
    EXPECT_EQ(static_cast<std::size_t>(widget.document()->characterCount() - 1), widget.View().Document().Length());
}

namespace {

// What the widget draws: the text, and every fragment's and block's format.
std::vector<std::string> Drawn(const QTextDocument& d)
{
    // The raw text keeps the paragraph separators, so block boundaries count in the comparison,
    // not only the visible text.
    std::vector<std::string> out{d.toRawText().toStdString()};
    for (QTextBlock b = d.begin(); b.isValid(); b = b.next()) {
        const auto describe = [](const QTextFormat& f) {
            std::string s;
            const auto props = f.properties();
            for (auto it = props.begin(); it != props.end(); ++it)
                s += std::to_string(it.key()) + "=" + it.value().toString().toStdString() + ";";
            return s;
        };
        // Block position with its block and character formats, then each fragment as
        // position+length and format: equal vectors mean the same text split into the same
        // formatted runs.
        out.push_back("block " + std::to_string(b.position()) + " " + describe(b.blockFormat()) + " " +
                      describe(b.charFormat()));
        for (auto it = b.begin(); !it.atEnd(); ++it)
            out.push_back(std::to_string(it.fragment().position()) + "+" + std::to_string(it.fragment().length()) +
                          " " + describe(it.fragment().charFormat()));
    }
    return out;
}

} // namespace

// Two selections copy the same HTML from both widgets, and a line appended afterwards is drawn
// alike in both.
void ExpectCopiesAndAppendsAlike(TIeViewWidget& widget, TIeViewWidget& fresh)
{
    // Applies the same two ranges to both widgets, the whole text and one trimmed by 2 at the
    // start and 3 at the end, so both must already hold text of equal length.
    const int end = widget.document()->characterCount() - 1;
    for (const auto& [from, to] : {std::pair{0, end}, std::pair{2, end - 3}}) {
        for (TIeViewWidget* w : {&widget, &fresh}) {
            QTextCursor s(w->document());
            s.setPosition(from);
            s.setPosition(to, QTextCursor::KeepAnchor);
            w->setTextCursor(s);
        }
        EXPECT_EQ(widget.View().GetSelectedHtml(), fresh.View().GetSelectedHtml());
    }
    // Appending after a rebuild checks that the widget's leftover state continues exactly as a
    // fresh build's would.
    widget.View().AppendHtml(kLine1, true);
    fresh.View().AppendHtml(kLine1, true);
    EXPECT_EQ(Drawn(*widget.document()), Drawn(*fresh.document()));
}

TEST(IeViewWidget, ARebuildToTheNewestLinesKeepsTheDrawnTailAndMatchesAFreshBuild)
{
    // Same text as the first sample line but a different class on the time, so only its formats
    // differ from what is drawn.
    const std::string other = "<font class=\"color_b_\">12:34 </font><font class=\"class_name\">UserB</font> &gt; "
                              "<font class=\"color_r_\">hello</font><br />\r\n";
    // The widget ends up holding two copies of the three lines, built by one set and two appends.
    const std::string drawn = kLine1 + kLine2 + kLine3 + kLine1 + kLine2 + kLine3;
    // `kept` marks bodies that are a whole-line tail of what is drawn; only these may keep blocks
    // and skip the redraw.
    const struct {
        const char* name;
        std::string body;
        bool kept;
    } cases[] = {
        {"the newest lines", kLine3 + kLine1 + kLine2 + kLine3, true},
        {"all lines", drawn, true},
        {"the last line", kLine3, true},
        {"same text, another format", other + kLine2 + kLine3, false},
        {"a text that was not drawn", kLine3 + "x<br />\r\n", false},
        {"part of a line", "<a href=\"javascript:alert(1)\">js</a><br />\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TIeViewWidget widget, fresh;
        for (TIeViewWidget* w : {&widget, &fresh}) {
            w->resize(400, 300);
            w->View().AddRule(".color_r_", "color: #ff0000", -1);
            w->View().AddRule(".color_b_", "color: #0000ff", -1);
        }
        widget.View().SetBodyHtml(kLine1 + kLine2);
        widget.View().AppendHtml(kLine3 + kLine1, true);
        widget.View().AppendHtml(kLine2 + kLine3, true);
        QTextCursor selected(widget.document());
        // A selection from position 3 to just before the end, which every rebuild must clear.
        selected.setPosition(3);
        selected.setPosition(widget.document()->characterCount() - 2, QTextCursor::KeepAnchor);
        widget.setTextCursor(selected);
        ASSERT_TRUE(widget.View().IsTextSelected());
        // A marker on the second-to-last block; it survives only if that block is kept rather than
        // redrawn.
        widget.document()->lastBlock().previous().setUserState(7);

        // The counters are static and shared by every widget in the run, so only their differences
        // are compared.
        const TIeViewWidget::RedrawCounts before = TIeViewWidget::Redraws();
        widget.View().SetBodyHtml(c.body);
        // Exactly one of the two counters moves per rebuild: a kept tail or a full redraw.
        EXPECT_EQ(TIeViewWidget::Redraws().keptTail - before.keptTail, c.kept ? 1u : 0u);
        EXPECT_EQ(TIeViewWidget::Redraws().redrawn - before.redrawn, c.kept ? 0u : 1u);
        // The fresh widget gets the same body as its only content, as the reference for Drawn.
        fresh.View().SetBodyHtml(c.body);

        EXPECT_EQ(widget.document()->lastBlock().previous().userState() == 7, c.kept);
        EXPECT_EQ(Drawn(*widget.document()), Drawn(*fresh.document()));
        EXPECT_FALSE(widget.View().IsTextSelected());
        EXPECT_FALSE(widget.textCursor().hasSelection());
        // After either path the model returns exactly the HTML it was given.
        EXPECT_EQ(widget.View().GetBodyHtml(), c.body);
        ExpectCopiesAndAppendsAlike(widget, fresh);
    }
}

TEST(IeViewWidget, DroppingTheOldestLinesDrawsWhatAFreshBuildDraws)
{
    // Opens a span it never closes, so everything parsed after it falls inside the span.
    const std::string open = "<font class=\"color_r_\">open<br />\r\n";
    const struct {
        const char* name;
        std::vector<std::string> lines;
        std::size_t drop;
        bool dropped;
    } cases[] = {
        {"whole lines", {kLine1, kLine2, kLine3, kLine1, kLine2, kLine3}, 2, true},
        {"all but the last", {kLine1, kLine2, kLine3}, 2, true},
        {"a kept line leaves a tag open", {kLine1, kLine2, open, kLine3}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TIeViewWidget widget, fresh;
        for (TIeViewWidget* w : {&widget, &fresh}) {
            w->resize(400, 300);
            w->View().AddRule(".color_r_", "color: #ff0000", -1);
        }
        // Each line goes in as its own fragment, which is what DropOldestFragments counts.
        widget.View().AppendFragments(c.lines, true);
        QTextCursor selected(widget.document());
        selected.setPosition(3);
        selected.setPosition(widget.document()->characterCount() - 2, QTextCursor::KeepAnchor);
        widget.setTextCursor(selected);
        widget.document()->lastBlock().previous().setUserState(7);

        const TIeViewWidget::RedrawCounts before = TIeViewWidget::Redraws();
        // A refused drop leaves the widget untouched, selection included, as checked next.
        ASSERT_EQ(widget.View().DropOldestFragments(c.drop), c.dropped);
        std::string rest;
        for (std::size_t i = c.drop; i < c.lines.size(); ++i)
            rest += c.lines[i];
        if (!c.dropped) {
            EXPECT_TRUE(widget.View().IsTextSelected());
            // On refusal the caller sets the remaining HTML anew, which counts as a redraw.
            widget.View().SetBodyHtml(rest);  // what the log does then
        }
        EXPECT_EQ(TIeViewWidget::Redraws().dropped - before.dropped, c.dropped ? 1u : 0u);
        // The open tag wraps the next line only in the full parse: a line drawn differently.
        EXPECT_EQ(TIeViewWidget::Redraws().redrawn - before.redrawn, c.dropped ? 0u : 1u);
        fresh.View().SetBodyHtml(rest);

        // The marker shows that a successful drop kept the remaining blocks instead of drawing
        // them again.
        EXPECT_EQ(widget.document()->lastBlock().previous().userState() == 7, c.dropped)
            << "the kept lines were not drawn again";
        EXPECT_EQ(Drawn(*widget.document()), Drawn(*fresh.document()));
        EXPECT_FALSE(widget.View().IsTextSelected());
        EXPECT_FALSE(widget.textCursor().hasSelection());
        ExpectCopiesAndAppendsAlike(widget, fresh);
    }
}

// Random appends and trims of lines (short, long words, several rows, tags left open or
// closed, lines of several blocks), as a private window makes them, with the player scrolling
// and selecting between them. A widget that drops the oldest lines draws after every step what
// one draws that is always given the remaining lines anew (the plain way), copies alike, shows
// no selection after a trim, and a view at its end stays at its end.
TEST(IeViewWidget, RandomAppendsAndTrimsDrawWhatDrawingAnewDraws)
{
    // Pool entries cover open and closing tags, two rows in one line, several breaks, and one
    // without a final break that joins the next fragment's block.
    const std::vector<std::string> pool = {
        kLine1,
        kLine2,
        kLine3,
        "<font class=\"color_r_\">open<br />\r\n",  // leaves a tag open
        "</font>closes it<br />\r\n",
        "<b>bold</b> and <i>it<br />alic</i> over two rows<br />\r\n",
        "first<br />second<br />third<br />\r\n",
        "no break at its end ",
    };
    int trims = 0, dropped = 0;
    // Fixed seeds make every run take the same steps.
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        // Picks a number from 0 to n-1.
        const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        TIeViewWidget widget, plain;
        for (TIeViewWidget* w : {&widget, &plain}) {
            w->resize(300, 200);
            w->View().AddRule(".color_r_", "color: #ff0000", -1);
            w->show();
        }
        for (int step = 0; step < 30; ++step) {
            // Kinds 0 to 5 append, 6 and 7 trim, 8 and 9 scroll and select: about 60, 20 and 20
            // percent.
            const int what = pick(10);
            SCOPED_TRACE("step " + std::to_string(step) + " kind " + std::to_string(what));
            if (what < 6) {
                std::vector<std::string> batch;
                for (int n = 1 + pick(4); n > 0; --n) {
                    std::string line = pool[static_cast<std::size_t>(pick(static_cast<int>(pool.size())))];
                    if (pick(4) == 0)
                        line = std::string(static_cast<std::size_t>(100 + pick(3000)), 'r') + line;
                    batch.push_back(line);
                }
                // Two batches in three ask for scrolling to the end.
                const bool scroll = pick(3) != 0;
                widget.View().AppendFragments(batch, scroll);
                plain.View().AppendFragments(batch, scroll);
            } else if (what < 8) {
                // A trim as a private window's: the oldest fragments go, or the rest is set anew.
                QScrollBar* bar = widget.verticalScrollBar();
                // Read before the trim, since a trim changes the range.
                const bool atEnd = bar->value() == bar->maximum();
                const Qor::classHtmlDocument& doc = widget.View().Document();
                // With one fragment nothing can go while something stays; the step is skipped,
                // checks included.
                if (doc.FragmentCount() < 2)
                    continue;
                // Drops 1 to count-1 fragments, always leaving at least one.
                const std::size_t drop = 1 + static_cast<std::size_t>(pick(static_cast<int>(doc.FragmentCount()) - 1));
                std::vector<std::string> rest;
                // The remaining fragments are copied before the drop changes the document.
                for (std::size_t i = drop; i < doc.FragmentCount(); ++i)
                    rest.push_back(doc.FragmentHtml(i));
                ++trims;
                if (widget.View().DropOldestFragments(drop)) {
                    ++dropped;
                    if (atEnd) {
                        EXPECT_EQ(bar->value(), bar->maximum()) << "a view at its end stays there";
                    }
                } else {
                    // The fallback the log takes after a refused drop; the plain widget is always
                    // rebuilt this way.
                    widget.View().SetBodyFragments(rest);
                }
                plain.View().SetBodyFragments(rest);
                EXPECT_FALSE(widget.View().IsTextSelected());
                EXPECT_FALSE(widget.textCursor().hasSelection());
            } else {
                // The player scrolls and selects.
                QScrollBar* bar = widget.verticalScrollBar();
                // pick(maximum + 1) covers every value from 0 to the maximum.
                bar->setValue(pick(bar->maximum() + 1));
                const int end = widget.document()->characterCount() - 1;
                QTextCursor c(widget.document());
                // Anchor and end are drawn independently, so selections may be empty or backwards.
                c.setPosition(pick(end + 1));
                c.setPosition(pick(end + 1), QTextCursor::KeepAnchor);
                widget.setTextCursor(c);
            }
            // Painting the viewport runs the drawing paths before the formats are compared.
            widget.viewport()->grab();
            const std::vector<std::string> drawn = Drawn(*widget.document()), expected = Drawn(*plain.document());
            // Entry by entry, with "(none)" for a missing one, so a failure names the first
            // difference rather than printing both vectors.
            for (std::size_t i = 0; i < std::max(drawn.size(), expected.size()); ++i) {
                const std::string a = i < drawn.size() ? drawn[i] : "(none)";
                const std::string b = i < expected.size() ? expected[i] : "(none)";
                ASSERT_EQ(a, b) << "entry " << i << " of " << expected.size();
            }
            ASSERT_EQ(widget.View().GetBodyHtml(), plain.View().GetBodyHtml());
        }
        ExpectCopiesAndAppendsAlike(widget, plain);
    }
    // Both ways of trimming were taken.
    EXPECT_GT(dropped, 10);
    EXPECT_GT(trims - dropped, 3);
}

TEST(IeViewWidget, ALocalPictureOfTheProgramFolderArrivesOffTheUiThread)
{
    // The temporary directory becomes the program folder, where relative picture names are looked
    // up.
    TestSupport::TempDir dir;
    Platform::Fs::SetProgramFolder(Platform::Fs::FromNative(dir.Path()));
    QImage picture(8, 4, QImage::Format_ARGB32);
    picture.fill(QColor(0, 0, 255, 128));
    // The file is written under its UTF-8 name while the line names it in Sjis bytes; loading it
    // shows the view matches the two.
    ASSERT_TRUE(picture.save(QString::fromStdString(dir.Path() + "タイトル.png")));

    TIeViewWidget widget;
    widget.View().AppendHtml("<img width=100 height=50 src=\"" + Sjis("タイトル.png") + "\"/>", true);
    QTextCursor c(widget.document());
    // The image object is the first character, so position 1 reads its format.
    c.setPosition(1);
    const QTextImageFormat image = c.charFormat().toImageFormat();
    ASSERT_TRUE(image.isValid());
    // The size comes from the tag's attributes, not from the 8x4 file.
    EXPECT_EQ(image.width(), 100);
    EXPECT_EQ(image.height(), 50);
    auto loaded = [&] {
        return widget.document()->resource(QTextDocument::ImageResource, QUrl(image.name())).value<QImage>();
    };
    // Right after the append nothing is loaded yet, so the file was not read during AppendHtml.
    EXPECT_TRUE(loaded().isNull()) << "nothing is read on the UI thread";
    // Polls for at most 500 rounds of 10 ms for the loader's result.
    for (int i = 0; i < 500 && loaded().isNull(); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(loaded().size(), QSize(8, 4));
    // Kept as the view draws it, converted once on the loader's thread: no paint converts it.
    const QVariant kept = widget.document()->resource(QTextDocument::ImageResource, QUrl(image.name()));
    EXPECT_EQ(kept.userType(), QMetaType::QImage);
    // The stored image is already premultiplied ARGB32, the format the view draws.
    EXPECT_EQ(kept.value<QImage>().format(), QImage::Format_ARGB32_Premultiplied);
    // Resets the program folder so later tests do not look in the removed directory.
    Platform::Fs::SetProgramFolder("");
}

// A picture that could not be shown (here its file was no picture yet) is asked for again when
// a later line names it again.
TEST(IeViewWidget, APictureThatCouldNotBeShownIsAskedForAgainWhenALineNamesIt)
{
    TestSupport::TempDir dir;
    Platform::Fs::SetProgramFolder(Platform::Fs::FromNative(dir.Path()));
    // The file exists but holds no picture, so the first load fails.
    dir.Write("later.png", "not yet");
    TIeViewWidget widget;
    widget.resize(400, 300);
    widget.show();
    const std::string line = "<img src=\"later.png\"/><br />\r\n";
    widget.View().AppendHtml(line, true);
    QTextCursor c(widget.document());
    c.setPosition(1);
    const QString name = c.charFormat().toImageFormat().name();
    ASSERT_FALSE(name.isEmpty());
    auto loaded = [&] {
        return widget.document()->resource(QTextDocument::ImageResource, QUrl(name)).value<QImage>();
    };
    // The loader's reads of the file, seen as they end; then its answer.
    const int reads = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(reads, (dir.Path() + "later.png").c_str(), IN_CLOSE_NOWRITE), 0);
    int read = 0;
    auto settle = [&](int count) {
        // Runs until `count` reads were seen and nothing is pending, giving up after 1000 rounds.
        for (int i = 0; i < 1000 && !(read >= count && widget.Pictures().Pending() == 0); ++i) {
            QCoreApplication::processEvents();
            // A paint each round, so work tied to drawing the visible lines gets a chance to run.
            widget.viewport()->repaint();
            alignas(inotify_event) char events[4096];
            for (ssize_t n; (n = ::read(reads, events, sizeof events)) > 0;)
                for (char* at = events; at < events + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
                    ++read;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        QCoreApplication::processEvents();
        return read >= count;
    };
    // The first read happened and gave no picture.
    ASSERT_TRUE(settle(1));
    ASSERT_TRUE(loaded().isNull());

    QImage picture(6, 3, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    // Now a real 6x3 picture; only naming it again may bring a second read.
    ASSERT_TRUE(picture.save(QString::fromStdString(dir.Path() + "later.png")));
    widget.View().AppendHtml(line, true);
    EXPECT_TRUE(settle(2)) << "asked for again";
    EXPECT_EQ(loaded().size(), QSize(6, 3));
    ::close(reads);
    Platform::Fs::SetProgramFolder("");
}

// A picture wider than the log, named without a size: its row follows the line it is on right
// under the line's text (whose background paints its own row alone), and the log scrolls
// sideways to the picture's right edge.
TEST(IeViewWidget, APictureWiderThanTheLogIsUnderItsLineAndScrollsToItsWholeWidth)
{
    // A 1300 px picture, wider than the 400 px widget.
    TestSupport::TempDir dir;
    Platform::Fs::SetProgramFolder(Platform::Fs::FromNative(dir.Path()));
    const QColor blue(0, 0, 255);
    QImage picture(1300, 500, QImage::Format_RGB32);
    picture.fill(blue);
    ASSERT_TRUE(picture.save(QString::fromStdString(dir.Path() + "wide.png")));

    TIeViewWidget widget;
    widget.resize(400, 300);
    widget.show();
    widget.View().AppendHtml("first line<br />\r\n", true);
    // The rule is added between the first line and the marked one, so only the name gets the green
    // background.
    widget.View().AddRule(".mark", "background-color: #00ff00", -1);
    widget.View().AppendHtml("<font class=\"mark\">name</font> &gt; <img src=\"wide.png\"/><br />\r\n", true);
    widget.View().AppendHtml("last line<br />\r\n", true);
    QScrollBar* across = widget.horizontalScrollBar();
    // A sideways scroll range appears only once the picture has loaded and the layout takes its
    // width.
    for (int i = 0; i < 500 && across->maximum() == 0; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    QCoreApplication::processEvents();
    widget.verticalScrollBar()->setValue(0);
    // Grabs are converted to RGB32 so pixels can be compared with opaque colors.
    const auto shown = [&] { return widget.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); };

    // From the top: the picture's rows begin less than a row under the text of its line.
    QImage image = shown();
    int pictureTop = -1, pictureLeft = -1;
    // Rows are scanned from the top; the first blue pixel gives the picture's top and left edges.
    for (int y = 0; y < image.height() && pictureTop < 0; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (QColor(image.pixel(x, y)) == blue) {
                pictureTop = y;
                pictureLeft = x;
                break;
            }
    ASSERT_GE(pictureTop, 0) << "the picture is in the first screen of the log";
    int textBottom = -1;
    // The lowest dark pixel above the picture and within 60 px right of its left edge is taken as
    // the bottom of the line's text.
    for (int y = 0; y < pictureTop; ++y)
        for (int x = 0; x < pictureLeft + 60; ++x)
            if (QColor(image.pixel(x, y)).lightness() < 128)
                textBottom = y;
    ASSERT_GE(textBottom, 0) << "the line's text is above the picture";
    // One row of the default font is the allowed gap between text and picture and the band the
    // green may occupy.
    const int row = QFontMetrics(widget.document()->defaultFont()).height();
    EXPECT_LT(pictureTop - textBottom, row) << "text ends at " << textBottom << ", the picture starts at " << pictureTop;
    // The name's background stays in its own row: the line above is not painted over.
    const QColor green(0, 255, 0);
    // Every green pixel must be in the single row above the picture: the background paints no
    // higher.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (QColor(image.pixel(x, y)) == green) {
                ASSERT_GE(y, pictureTop - row) << "the name's background at " << x << "," << y;
                ASSERT_LT(y, pictureTop) << "the name's background at " << x << "," << y;
            }

    // Scrolled to the right end: the picture's last column is on the screen, the log after it.
    ASSERT_GT(across->maximum(), 0);
    across->setValue(across->maximum());
    QCoreApplication::processEvents();
    image = shown();
    // The picture's last column in viewport coordinates; for example with left 4 and scroll 940 it
    // is 4 + 1299 - 940 = 363.
    const int right = pictureLeft + picture.width() - 1 - across->value();
    ASSERT_GE(right, 0);
    ASSERT_LT(right, image.width()) << "the picture's right edge is reached";
    // Ten pixels below the picture's top is inside its rows.
    EXPECT_EQ(QColor(image.pixel(right, pictureTop + 10)), blue);
    // A column after the picture exists only if the picture ends before the viewport's edge.
    if (right + 1 < image.width()) {
        EXPECT_NE(QColor(image.pixel(right + 1, pictureTop + 10)), blue);
    }
    Platform::Fs::SetProgramFolder("");
}
