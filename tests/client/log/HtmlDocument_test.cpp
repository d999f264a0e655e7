/*
 * Checks classHtmlDocument: how parsed HTML is shown as UTF-16 text, that the written bytes come
 * back unchanged across SetBody and Append, and how positions in the shown text map back to HTML,
 * plain text, deletions and runs. Shown parses each case into a fresh document, and ThreeLines
 * builds a shared three-line log once, whose positions the comment after kLine3 lists, for the
 * tests that only read it.
 */
#include "client/log/HtmlDocument.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using Qor::classHtmlDocument;
using TestSupport::Sjis;

namespace {

std::u16string Shown(const std::string& html)
{
    classHtmlDocument doc;
    doc.SetBody(html);
    return doc.Text(0, doc.Length());
}

// Three lines as the character log writes them.
const std::string kLine1 =
    "<font class=\"class_time\">12:34 </font><font class=\"class_name\">UserB</font> &gt; "
    "<font class=\"color_r_\">hello</font><br />\r\n";
const std::string kLine2 = "<!--to=UserC-->secret &amp; more<br />\r\n";
const std::string kLine3 =
    "<font class=\"color_red size__1\" style=\"color:red;\">x</font><!--font_none--><br />\r\n";
// Shown: "12:34 UserB > hello" [0,19) break 19 | "secret & more" [20,33) break 33 | "x" 34, break 35.

classHtmlDocument& ThreeLines()
{
    // Built on first use and never destroyed; the tests that share it take it by const reference,
    // so none of them changes it.
    static classHtmlDocument* doc = [] {
        auto* d = new classHtmlDocument;
        d->SetBody(kLine1);
        d->Append(kLine2);
        d->Append(kLine3);
        return d;
    }();
    return *doc;
}

} // namespace

TEST(HtmlDocument, ShowsTextAsABrowserDoes)
{
    // Runs of blanks collapse, blanks at a line's start and before a break drop, a break or div
    // shows as U+2029 and an image as U+FFFC. A numeric reference to 159 shows as U+0178, an
    // unknown name or a reference without its semicolon stays as written, an invalid byte becomes
    // U+FFFD, and comments and style contents show nothing.
    const struct {
        std::string html;
        std::u16string shown;
    } cases[] = {
        {"a  \t b", u"a b"},
        {"  lead", u"lead"},
        {"a<br />\r\n  b", u"a\u2029b"},
        {"trail  <br />", u"trail\u2029"},
        {"x <font> y</font>", u"x y"},
        {"&amp;&lt;&#39;&hearts;&#x41;&#0159;&nbsp;&bogus;&amp", u"&<'\u2665A\u0178\u00A0&bogus;&amp"},
        {Sjis("ソ表　x"), u"ソ表　x"},
        {"bad \x80 byte", u"bad \uFFFD byte"},
        {"a<div>b</div>c", u"a\u2029b\u2029c"},
        {"<br class=\"qor_tag\"><BR>", u"\u2029\u2029"},
        {"<img src=\"a.gif\" />x", u"\uFFFCx"},
        {"<!--c-->a<style>p { color: red }</style>b<!---->", u"ab"},
        {"a</font>b", u"ab"},
        {"a < b <", u"a < b <"},
        {"<font class=a>unclosed", u"unclosed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(Shown(c.html), c.shown);
    }
}

TEST(HtmlDocument, KeepsEveryByteAsWrittenAcrossSetAndAppends)
{
    const std::string pieces[] = {
        "<FONT class=class_time>12:34 </FONT><font>open",
        "</font>stray<!-- a comment --><img width=100 height=100 src=\"file:///x.bmp\"/>",
        "<div><img src=\"a.gif\" align=\"top\" /><br /><a href=\"http://x/a.gif\">link</a></div>",
        "  &hearts; &#0159; tail ",
        "more",
    };
    classHtmlDocument appended;
    std::string all;
    for (const std::string& p : pieces) {
        if (all.empty()) {
            appended.SetBody(p);
        } else {
            // Append answers the position its text starts at, which is the length before it.
            const std::size_t before = appended.Length();
            EXPECT_EQ(appended.Append(p), before);
        }
        all += p;
    }
    EXPECT_EQ(appended.BodyHtml(), all);

    classHtmlDocument whole;
    whole.SetBody(all);
    EXPECT_EQ(whole.BodyHtml(), all);
    // A blank at the end of one append shows once the next append brings text.
    EXPECT_EQ(appended.Text(0, appended.Length()), whole.Text(0, whole.Length()));
    // The last nine units read "tail more", although the blank after "tail" came at the end of an
    // append.
    EXPECT_EQ(appended.Text(0, appended.Length()).substr(appended.Length() - 9), u"tail more");
}

TEST(HtmlDocument, AnAppendIsAFragmentOfItsOwn)
{
    classHtmlDocument doc;
    const std::size_t from = doc.Append("<font class=\"a\">x");
    EXPECT_EQ(from, 0u);
    // The second append starts after the single unit "x".
    EXPECT_EQ(doc.Append("y"), 1u);
    ASSERT_EQ(doc.Runs().size(), 2u);
    // "y" is not inside the font element that the first append left open.
    EXPECT_EQ(doc.Runs()[1].node->parent, &doc.Body());
    EXPECT_EQ(doc.Runs()[0].node->parent->name, "font");
}

TEST(HtmlDocument, RangeGivesBackTheHtmlWrittenForIt)
{
    const classHtmlDocument& doc = ThreeLines();
    ASSERT_EQ(doc.Length(), 36u);
    const struct {
        const char* name;
        std::size_t from, to;
        std::string html;
    } cases[] = {
        {"everything", 0, 36, kLine1 + kLine2 + kLine3},
        {"first line with its break", 0, 20, kLine1.substr(0, kLine1.size() - 2)},
        {"second line: the comment at its start belongs to it", 20, 34,
         "\r\n<!--to=UserC-->secret &amp; more<br />"},
        {"part of a coloured word", 15, 18, "<font class=\"color_r_\">ell</font>"},
        {"the same, ends reversed", 18, 15, "<font class=\"color_r_\">ell</font>"},
        {"across elements", 6, 16,
         "<font class=\"class_name\">UserB</font> &gt; <font class=\"color_r_\">he</font>"},
        {"inside the time stamp", 1, 4, "<font class=\"class_time\">2:3</font>"},
        {"a character reference as written", 27, 28, "&amp;"},
        {"a comment after the text belongs to it; the line end before the line to the line", 34, 35,
         "\r\n<font class=\"color_red size__1\" style=\"color:red;\">x</font><!--font_none-->"},
        {"the break alone", 35, 36, "<br />\r\n"},
        {"an empty range", 5, 5, ""},
        {"past the end", 33, 999, "<br />\r\n" + kLine3},
    };
    // A range cut inside an element writes that element's start and end tags around the cut text.
    // Reversed ends are swapped, and an end past the length stops at 36.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(doc.RangeHtml(c.from, c.to), c.html);
    }
}

TEST(HtmlDocument, RangeTextIsTheShownText)
{
    classHtmlDocument doc;
    doc.SetBody(Sjis("<font>表</font> &amp;&nbsp;x<br />\r\n<img src=a.gif>&hearts;"));
    // &nbsp; comes back as a plain blank and the break as CR LF, and the text is given back in the
    // body's code page.
    EXPECT_EQ(doc.RangeText(0, doc.Length()), Sjis("表 & x\r\n?"));
}

TEST(HtmlDocument, DeleteRangeKeepsWhatLiesOutside)
{
    const struct {
        const char* name;
        std::size_t from, to;
        std::string body;
        std::u16string shown;
    } cases[] = {
        {"part of a word", 15, 18,
         "<font class=\"class_time\">12:34 </font><font class=\"class_name\">UserB</font> &gt; "
         "<font class=\"color_r_\">ho</font><br />\r\n" + kLine2 + kLine3,
         u"12:34 UserB > ho\u2029secret & more\u2029x\u2029"},
        {"a whole line", 20, 34, kLine1 + kLine3,
         u"12:34 UserB > hello\u2029x\u2029"},
        {"everything", 0, 36, "", u""},
    };
    // Each case starts from a fresh document, since DeleteRange changes it; the cut inside "hello"
    // keeps the font element around "ho".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        classHtmlDocument doc;
        doc.SetBody(kLine1 + kLine2 + kLine3);
        doc.DeleteRange(c.from, c.to);
        EXPECT_EQ(doc.BodyHtml(), c.body);
        EXPECT_EQ(doc.Text(0, doc.Length()), c.shown);
    }
}

TEST(HtmlDocument, RunsCoverEveryUnitOnce)
{
    const classHtmlDocument& doc = ThreeLines();
    std::size_t pos = 0;
    // The runs follow each other without gaps or overlaps, each starting where the one before
    // ended.
    for (const auto& run : doc.Runs()) {
        EXPECT_EQ(run.pos, pos);
        pos += run.length;
    }
    EXPECT_EQ(pos, doc.Length());
    EXPECT_EQ(doc.RunIndexAt(0), 0u);
    const auto& atX = doc.Runs()[doc.RunIndexAt(34)];
    EXPECT_EQ(atX.node->units, u"x");
    // The position at the length gives one past the last run.
    EXPECT_EQ(doc.RunIndexAt(36), doc.Runs().size());
}

TEST(HtmlDocument, AFloodOfOpenElementsStaysSafe)
{
    // Each unclosed font element nests inside the one before, 100000 deep, once from SetBody and
    // once more in the append.
    std::string html;
    for (int i = 0; i < 100000; ++i)
        html += "<font class=\"color_r_\">x";
    classHtmlDocument doc;
    doc.SetBody(html);
    doc.Append(html);
    EXPECT_EQ(doc.Length(), 200000u);
    EXPECT_EQ(doc.BodyHtml(), html + html);
    // The elements were closed without end tags, so none is written.
    EXPECT_EQ(doc.RangeHtml(0, 1), "<font class=\"color_r_\">x");
    // Deleting everything but the first unit must leave that "x" showing.
    doc.DeleteRange(1, doc.Length());
    EXPECT_EQ(doc.Text(0, doc.Length()), u"x");
}
