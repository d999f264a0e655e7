/*
 * Exercises the view that shows the HTML log without a window: its blank start and style sheets,
 * the body, appends and selection with what an attached surface is told, dropping old fragments,
 * the clipboard through the headless UI hooks, and which clicked links open and where. Each test
 * builds its own view. The clipboard test reads and writes the shared headless hooks directly, and
 * the recording surface turns every notification into a string so a whole sequence can be compared
 * at once.
 */
#include "client/log/IeView.h"

#include "platform/Fs.h"
#include "platform/UiHooks.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

using Qor::classIeView;
using TestSupport::Sjis;

namespace {

// Records what the view tells its surface.
struct RecordingSurface : classIeView::Surface {
    // Notifications in the order they arrived; tests clear it to look only at what a later call
    // caused.
    std::vector<std::string> calls;
    void Reset() override { calls.push_back("reset"); }
    // The number is the document position where the new text starts, so it equals the length
    // before the append.
    void Appended(std::size_t from) override { calls.push_back("appended " + std::to_string(from)); }
    void Dropped(std::size_t count) override { calls.push_back("dropped " + std::to_string(count)); }
    void SetScrollTop(int px) override { calls.push_back("top " + std::to_string(px)); }
    void ScrollToBottom() override { calls.push_back("bottom"); }
    void ShowSelection(std::size_t a, std::size_t p) override
    {
        calls.push_back("select " + std::to_string(a) + " " + std::to_string(p));
    }
};

// The cast throws std::bad_cast unless the installed UI hooks are the headless ones, whose
// clipboard field the tests set and read directly.
Platform::HeadlessUiHooks& Hooks()
{
    return dynamic_cast<Platform::HeadlessUiHooks&>(Platform::Ui());
}

} // namespace

TEST(IeView, StartsAsABlankPageWithOneEmptyStyleSheet)
{
    classIeView view;
    EXPECT_EQ(view.Url(), "about:blank");
    EXPECT_EQ(view.GetBodyHtml(), "");
    ASSERT_EQ(view.StyleSheetCount(), 1u);

    // The skin's sheet replaces that first sheet and styles the body at once.
    TestSupport::TempDir dir;
    dir.Write("スキン/Style/Log.css", ".color_r_ { color: #ff0000 }");
    view.SetBodyHtml("<font class=\"color_r_\">r</font>");
    // The href joins the temp directory, converted from native form, with a CP932 path that uses
    // backslashes. Index -1 addresses the last sheet, which here is the only one, so the count
    // stays 1.
    view.SetStyleSheetHref(Platform::Fs::FromNative(dir.Path()) + Sjis("スキン\\Style\\Log.css"), -1);
    EXPECT_EQ(view.StyleSheetCount(), 1u);
    const auto& doc = view.Document();
    // The first run's node takes its colour from the class rule read out of the file, which shows
    // the sheet was loaded and applied to the existing body.
    EXPECT_EQ(doc.StyleOf(*doc.Runs()[0].node).color, 0xFF0000u);
}

TEST(IeView, StyleSheetIndexRule)
{
    // With two sheets, only index 0 addresses the first one. Every other index, whether past the
    // end or negative, addresses the last.
    const struct {
        int index;
        const char* changed;  // which of the two sheets the index addresses
    } cases[] = {{0, "one"}, {1, "two"}, {2, "two"}, {5, "two"}, {-1, "two"}, {-7, "two"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        classIeView view;
        // Index 0 renames the initial sheet to "one", and -1 then appends "two", giving exactly
        // two sheets to aim at.
        view.SetStyleSheetHref("one", 0);
        view.CreateStyleSheet("two", -1);
        ASSERT_EQ(view.StyleSheetCount(), 2u);
        view.SetStyleSheetHref("new", c.index);
        EXPECT_EQ(view.StyleSheetHref(std::string(c.changed) == "one" ? 0 : 1), "new");
        EXPECT_EQ(view.StyleSheetHref(std::string(c.changed) == "one" ? 1 : 0),
                  std::string(c.changed) == "one" ? "two" : "one");

        // AddRule follows the same rule: the added rule lands in the same sheet.
        view.AddRule(".x", "color: red", c.index);
        const auto& sheets = view.Document().StyleSheets();
        EXPECT_EQ(sheets[std::string(c.changed) == "one" ? 0 : 1].rules.size(), 1u);
        EXPECT_EQ(sheets[std::string(c.changed) == "one" ? 1 : 0].rules.size(), 0u);
    }

    // CreateStyleSheet places the new sheet before `index`; out of range means after the last.
    const struct {
        int index;
        std::vector<std::string> order;
    } creates[] = {{0, {"new", "about:blank", "two"}}, {1, {"about:blank", "new", "two"}},
                   {-1, {"about:blank", "two", "new"}}, {9, {"about:blank", "two", "new"}}};
    for (const auto& c : creates) {
        classIeView view;
        view.CreateStyleSheet("two", -1);
        view.CreateStyleSheet("new", c.index);
        std::vector<std::string> order;
        for (int i = 0; i < 3; ++i)
            order.push_back(view.StyleSheetHref(i));
        EXPECT_EQ(order, c.order) << c.index;
    }
}

TEST(IeView, TheGreetingOfTheHeldDigest)
{
    const std::string phrase = "Karvel: the log view greets its own authors.";  // 44 bytes
    // The length is pinned so the "other 44 bytes" case differs from the phrase only in content,
    // not in size.
    ASSERT_EQ(phrase.size(), 44u);
    const std::string greeting = Sjis(
        "<font color=\"red\"><br />1/2^160 のイースターエッグにようこそ<br />"
        "もしあなたがこのソフトの作者でなければ、SHA1 を破った事になります。</font><br />\r\n");
    const struct {
        const char* name;
        std::string body;
        bool greets;
    } cases[] = {
        {"the phrase between the marks", "x-=-=-" + phrase + "=-=-=y", true},
        {"other 44 bytes", "-=-=-" + std::string(44, 'a') + "=-=-=", false},
        {"one byte more between the marks", "-=-=-" + phrase + "!=-=-=", false},
        {"no marks", phrase, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        classIeView view;
        view.SetBodyHtml(c.body);
        // When greeted, the greeting follows the body exactly as it was set; text outside the
        // marks, such as the x and y here, does not prevent it.
        EXPECT_EQ(view.GetBodyHtml(), c.greets ? c.body + greeting : c.body);
    }
}

TEST(IeView, BodySelectionAndWhatTheSurfaceIsTold)
{
    classIeView view;
    RecordingSurface surface;
    view.AttachSurface(&surface);
    view.SetBodyHtml("<font class=\"color_r_\">one</font><br />\r\n");
    view.AppendHtml("<br />", false);
    view.AppendHtml("two<br />\r\n", true);
    // Attaching and setting the body each report a reset. Each append reports its start: "one"
    // plus the break gives 4, and the extra break gives 5. Only the append called with true also
    // scrolls to the bottom.
    EXPECT_EQ(surface.calls, (std::vector<std::string>{"reset", "reset", "appended 4", "appended 5", "bottom"}));
    EXPECT_EQ(view.GetBodyHtml(), "<font class=\"color_r_\">one</font><br />\r\n<br />two<br />\r\n");

    EXPECT_FALSE(view.IsTextSelected());
    EXPECT_EQ(view.GetSelectedHtml(), "");
    // Positions 1 to 3 cover "ne", and the selected HTML keeps the font element that wraps it.
    view.SetSelection(1, 3);
    EXPECT_TRUE(view.IsTextSelected());
    EXPECT_EQ(view.GetSelectedHtml(), "<font class=\"color_r_\">ne</font>");

    surface.calls.clear();
    view.EmptySelection();
    EXPECT_FALSE(view.IsTextSelected());
    EXPECT_EQ(view.GetBodyHtml(), "<font class=\"color_r_\">one</font><br />\r\n<br />two<br />\r\n");
    // Emptying collapses the selection at its end position 3 without touching the body.
    EXPECT_EQ(surface.calls, (std::vector<std::string>{"select 3 3"}));

    // The anchor comes after the end here, and clearing still removes "ne". It reports a reset
    // rather than a selection, because the body changed.
    view.SetSelection(3, 1);
    surface.calls.clear();
    view.ClearSelection();
    EXPECT_EQ(view.GetBodyHtml(), "<font class=\"color_r_\">o</font><br />\r\n<br />two<br />\r\n");
    EXPECT_FALSE(view.IsTextSelected());
    EXPECT_EQ(surface.calls, (std::vector<std::string>{"reset"}));

    view.SetScrollTop(40);
    view.ClearBody();
    EXPECT_EQ(view.GetBodyHtml(), "");
    EXPECT_EQ(surface.calls.back(), "reset");
    // The scroll offset reaches the surface as soon as it is set, and clearing the body afterwards
    // reports a reset.
    EXPECT_EQ(surface.calls[surface.calls.size() - 2], "top 40");
}

// Dropping the oldest fragments gives the document that setting the body to the rest gives,
// down to the HTML of every range; where that could differ nothing is dropped.
TEST(IeView, DroppingTheOldestFragmentsEqualsSettingTheRest)
{
    const std::string line1 = "<font class=\"c\">12:00</font> <b>one</b> &amp; <!--x-->two<br />\r\n";
    const std::string line2 = "plain <a href=\"http://example.com/\">link</a><br />\r\n";
    const std::string line3 = "<div>block</div>\r\n";
    // These lines carry a comment, an entity, a block without a break, leading spaces, an unclosed
    // img and a trailing comment, so a drop must keep all of them intact.
    const std::string line4 = "  three <img src=\"a.png\"> <!--tail--><br />\r\n";
    const struct {
        const char* name;
        std::vector<std::string> fragments;  // the first is set, the rest appended
        std::size_t drop;
        // When this is false the drop is refused. That happens when a kept fragment ends inside a
        // tag, comment, entity or open element, when the cut would not fall at a line start, when
        // the marker appears, or when more fragments would go than exist.
        bool dropped;
    } cases[] = {
        {"whole lines", {line1, line2, line3, line4}, 2, true},
        {"the body as set", {line1 + line2, line3, line4}, 1, true},
        {"nothing", {line1, line2}, 0, true},
        {"everything", {line1, line2}, 2, true},
        {"the last leaves a tag open", {line1, line2, "<b>open<br />\r\n"}, 1, true},
        {"a kept line leaves a tag open", {line1, "<b>open<br />\r\n", line2}, 1, false},
        {"a kept line ends inside a comment", {line1, "x<br /><!-- y", line2}, 1, false},
        {"a kept line ends inside a tag", {line1, "x<br /><font class=\"c", "\">y</font><br />"}, 1, false},
        {"a kept line ends in text", {line1, "x<br />y &am", "p; z<br />"}, 1, false},
        {"the cut is not at a line start", {"x", line2, line3}, 1, false},
        {"the greeting's marker", {line1, "-=-=-<br />", line2}, 1, false},
        {"more than there are", {line1}, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        classIeView view;
        view.AddRule(".c", "color: #ff0000", -1);
        RecordingSurface surface;
        view.AttachSurface(&surface);
        view.SetBodyHtml(c.fragments[0]);
        for (std::size_t i = 1; i < c.fragments.size(); ++i)
            view.AppendHtml(c.fragments[i], false);
        // A selection is set so the test can show that a drop clears it and a refusal keeps it.
        view.SetSelection(1, 4);
        const std::string before = view.GetBodyHtml();
        const std::size_t oldLength = view.Document().Length();
        surface.calls.clear();

        // Setting the body as fragments gives what setting it as a whole gives.
        {
            classIeView pieces, whole;
            pieces.SetBodyFragments(c.fragments);
            whole.SetBodyHtml(before);
            EXPECT_EQ(pieces.Document().RangeHtml(0, pieces.Document().Length()),
                      whole.Document().RangeHtml(0, whole.Document().Length()));
            // The end bound is larger than the text length of every case, so the whole text is
            // compared.
            EXPECT_EQ(pieces.Document().Text(0, 1000), whole.Document().Text(0, 1000));
        }

        // A refused drop changes nothing: the body, the silent surface and the selection all stay
        // as they were.
        ASSERT_EQ(view.DropOldestFragments(c.drop), c.dropped);
        if (!c.dropped) {
            EXPECT_EQ(view.GetBodyHtml(), before);
            EXPECT_TRUE(surface.calls.empty());
            EXPECT_TRUE(view.IsTextSelected());
            continue;
        }
        EXPECT_FALSE(view.IsTextSelected());
        EXPECT_EQ(surface.calls,
                  (std::vector<std::string>{"dropped " + std::to_string(oldLength - view.Document().Length())}));
        std::string rest;
        for (std::size_t i = c.drop; i < c.fragments.size(); ++i)
            rest += c.fragments[i];
        classIeView fresh;
        fresh.AddRule(".c", "color: #ff0000", -1);
        fresh.SetBodyHtml(rest);
        const Qor::classHtmlDocument& a = view.Document();
        const Qor::classHtmlDocument& b = fresh.Document();
        EXPECT_EQ(a.BodyHtml(), rest);
        ASSERT_EQ(a.Length(), b.Length());
        EXPECT_EQ(a.Text(0, a.Length()), b.Text(0, b.Length()));
        ASSERT_EQ(a.Runs().size(), b.Runs().size());
        for (std::size_t r = 0; r < a.Runs().size(); ++r) {
            const Qor::Html::Run& x = a.Runs()[r];
            const Qor::Html::Run& y = b.Runs()[r];
            // Node pointers differ between the two documents, so runs are compared by their
            // fields, and styles through StyleOf.
            EXPECT_EQ(std::tie(x.pos, x.length, x.kind, x.unitIndex), std::tie(y.pos, y.length, y.kind, y.unitIndex));
            EXPECT_EQ(a.StyleOf(*x.node).color, b.StyleOf(*y.node).color);
        }
        // Every range, including empty ones and those that touch the end, must give the same HTML.
        // The cost is quadratic in the length.
        for (std::size_t from = 0; from <= a.Length(); ++from)
            for (std::size_t to = from; to <= a.Length(); ++to)
                ASSERT_EQ(a.RangeHtml(from, to), b.RangeHtml(from, to)) << from << ".." << to;
        // Lines appended afterwards join the same document.
        view.AppendHtml(line1, false);
        fresh.AppendHtml(line1, false);
        EXPECT_EQ(view.Document().Text(0, view.Document().Length()), fresh.Document().Text(0, fresh.Document().Length()));
        EXPECT_EQ(view.Document().RangeHtml(0, view.Document().Length()),
                  fresh.Document().RangeHtml(0, fresh.Document().Length()));
    }
}

TEST(IeView, CopyAndCutUseTheDesktopClipboard)
{
    classIeView view;
    view.SetBodyHtml(Sjis("前<font class=\"a\">表示</font>後<br />"));
    Hooks().clipboard = "old";
    view.Copy();
    // Copying with no selection leaves the clipboard untouched.
    EXPECT_EQ(Hooks().clipboard, "old") << "nothing selected, nothing copied";
    view.SetSelection(1, 3);
    view.Copy();
    // Positions 1 to 3 are the two characters inside the font element, and the clipboard gets them
    // as plain text without tags.
    EXPECT_EQ(Hooks().clipboard, Sjis("表示"));
    view.Paste();
    // Pasting leaves the body as it was.
    EXPECT_EQ(view.GetBodyHtml(), Sjis("前<font class=\"a\">表示</font>後<br />"));
    view.SetSelection(0, 2);
    view.Cut();
    EXPECT_EQ(Hooks().clipboard, Sjis("前表"));
    // A cut across the element's opening boundary removes the text but keeps the element around
    // the character that remains.
    EXPECT_EQ(view.GetBodyHtml(), Sjis("<font class=\"a\">示</font>後<br />"));
}

TEST(IeView, ClickedLinksOpenOutsideOrNotAtAll)
{
    const struct {
        const char* href;
        // Only http and https are opened, in any letter case and with surrounding spaces trimmed.
        // An empty host, a space or a control character refuses the link.
        const char* opened;  // what the opener gets; nullptr: refused
    } cases[] = {
        {"http://example.com/a?b=1&c=2", "http://example.com/a?b=1&c=2"},
        {" HTTPS://example.com/ ", "HTTPS://example.com/"},
        {"shttp://example.com/", nullptr},
        {"javascript:alert(1)", nullptr},
        {"file:///etc/passwd", nullptr},
        {"http://", nullptr},
        {"http://a b/", nullptr},
        {"http://a/\x01", nullptr},
        {"mailto:someone@example.com", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.href);
        classIeView view;
        view.SetBodyHtml("<a href=\"x\">link</a>");
        std::vector<std::string> opened;
        view.SetLinkOpener([&](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        EXPECT_EQ(view.ClickLink(c.href), c.opened != nullptr);
        EXPECT_EQ(opened, c.opened ? std::vector<std::string>{c.opened} : std::vector<std::string>{});
        // Clicking never changes the body or the address, whether the link opens or not.
        EXPECT_EQ(view.GetBodyHtml(), "<a href=\"x\">link</a>");
        EXPECT_EQ(view.Url(), "about:blank");
    }
    classIeView noOpener;
    // Without an opener, even an acceptable link reports false.
    EXPECT_FALSE(noOpener.ClickLink("http://example.com/"));
}

TEST(IeView, AWebPageResolvesLinksAgainstItsAddressAndFollowsNothingLocal)
{
    const struct {
        const char* href;
        // Relative, parent, root and scheme-relative hrefs all resolve against the page address.
        // Local and non-web schemes are refused.
        const char* opened;  // nullptr: refused
    } cases[] = {
        {"next.html", "http://w.example/dir/next.html"},
        {"../up.html?q=1", "http://w.example/up.html?q=1"},
        {"/root.png", "http://w.example/root.png"},
        {"//other.example/x", "http://other.example/x"},
        {"https://s.example/", "https://s.example/"},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"about:blank", nullptr},
        {"mailto:a@example.com", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.href);
        classIeView view;
        view.SetLinksOutside(false);  // even so, nothing local opens in a web page
        view.ShowWebPage("http://w.example/dir/page.html", "<html><body><p>page</p></body></html>");
        ASSERT_TRUE(view.IsWebPage());
        std::vector<std::string> opened;
        view.SetLinkOpener([&](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        EXPECT_EQ(view.ClickLink(c.href), c.opened != nullptr);
        EXPECT_EQ(opened, c.opened ? std::vector<std::string>{c.opened} : std::vector<std::string>{});
        EXPECT_EQ(view.GetBodyHtml(), "<p>page</p>");
        EXPECT_EQ(view.Url(), "http://w.example/dir/page.html");
    }
    classIeView view;
    view.ShowWebPage("http://w.example/", "<body>x</body>");
    view.Navigate("about:blank");
    EXPECT_FALSE(view.IsWebPage());
    // Navigating to about:blank ends web-page mode, and resolving an address then gives an empty
    // string.
    EXPECT_EQ(view.ResolveWebAddress("a"), "");
}

TEST(IeView, LocalPagesAndFileUrls)
{
    TestSupport::TempDir dir;
    dir.Write("ページ 1/p.html",
              "<html><head><title>t</title></head><BODY bgcolor=white>inside<br /></BODY></html>");
    const std::string cp932Path = Platform::Fs::FromNative(dir.Path()) + Sjis("ページ 1\\p.html");
    const std::string url = classIeView::FileUrl(cp932Path);
    EXPECT_EQ(url.rfind("file:///", 0), 0u);
    EXPECT_EQ(url.find(' '), std::string::npos);
    // The space in the directory name is percent-encoded.
    EXPECT_NE(url.find("%20"), std::string::npos);
    // The result is the native path, with forward slashes and the original characters.
    EXPECT_EQ(classIeView::LocalPathOf(url), dir.Path() + "ページ 1/p.html");

    const struct {
        const char* url;
        std::optional<std::string> path;
    } cases[] = {
        {"file:///tmp/a%20b.bmp", "/tmp/a b.bmp"},
        {"FILE://localhost/tmp/x", "/tmp/x"},
        {"file:/tmp/x", "/tmp/x"},
        {"file://server/share/x", std::nullopt},
        {"http://example.com/x.gif", std::nullopt},
        {"a.gif", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classIeView::LocalPathOf(c.url), c.path) << c.url;

    classIeView view;
    view.CreateStyleSheet("about:blank", -1);
    view.SetBodyHtml("old");
    view.NavigateAndWait(url);
    EXPECT_EQ(view.GetBodyHtml(), "inside<br />");
    // Loading a page keeps only the BODY element's contents, whatever its case or attributes, and
    // drops the extra sheet so that one remains.
    EXPECT_EQ(view.StyleSheetCount(), 1u);

    // With links outside switched off, a link to a local page opens in the view itself.
    view.SetBodyHtml("<a href=\"about:blank\">x</a>");
    // With links outside on by default, a file URL is refused as an outside link and the body
    // stays.
    EXPECT_FALSE(view.ClickLink(url));
    EXPECT_EQ(view.GetBodyHtml(), "<a href=\"about:blank\">x</a>");
    view.SetLinksOutside(false);
    // With links outside off, the local page opens in the view itself and the click reports true.
    EXPECT_TRUE(view.ClickLink(url));
    EXPECT_EQ(view.GetBodyHtml(), "inside<br />");
}
