// A world's home page: its bytes become code page 932 by the charset it names, and only the
// latest of several loads is handed on.
#include "newcharacter/PageLoader.h"
#include "newcharacter/PageText.h"

#include "tests/support/TestSupport.h"
#include "tools/webfixture/WebFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace KarvelNewCharacter;
using TestSupport::Sjis;

namespace {

TEST(PageText, ConvertsByTheNamedCharsetOrByWhatTheBytesAre)
{
    const std::string utf8 = "<p>冒険へようこそ é</p>";
    const std::string sjis = Sjis("<p>冒険へようこそ</p>");
    const std::string eucjp = "<p>\xCB\xC1\xB8\xB1</p>";  // 冒険 in EUC-JP
    struct Case {
        const char* name;
        std::string bytes, contentType, expected;
    };
    const Case cases[] = {
        {"Content-Type Shift_JIS", sjis, "text/html; charset=Shift_JIS", sjis},
        {"Content-Type UTF-8, é has no code page 932 form", utf8, "text/html; charset=\"utf-8\"",
         Sjis("<p>冒険へようこそ ?</p>")},
        {"Content-Type wins over meta", "<meta charset=utf-8>" + sjis, "text/html;charset=windows-31j",
         "<meta charset=utf-8>" + sjis},
        {"meta charset", "<meta charset=\"EUC-JP\">" + eucjp, "text/html", "<meta charset=\"EUC-JP\">" + Sjis("<p>冒険</p>")},
        {"meta http-equiv", "<META http-equiv=\"Content-Type\" content=\"text/html; charset=x-sjis\">" + sjis, "",
         "<META http-equiv=\"Content-Type\" content=\"text/html; charset=x-sjis\">" + sjis},
        {"none: valid UTF-8", utf8, "", Sjis("<p>冒険へようこそ ?</p>")},
        {"none: not UTF-8", sjis, "", sjis},
        {"unknown charset counts as none", utf8, "text/html; charset=no-such-set", Sjis("<p>冒険へようこそ ?</p>")},
        {"bad bytes in UTF-8", "a\xFF" "b", "text/html; charset=utf-8", "a?b"},
    };
    // The case name is streamed into each failure, so a mismatch names the row that broke.
    for (const Case& c : cases)
        EXPECT_EQ(DecodePage(c.bytes, c.contentType), c.expected) << c.name;
}

// One fake server is scripted with a redirect, a 404, a 204, an image type and a Shift_JIS page,
// and the test checks which fetches count as ok.
TEST(PageLoader, GivesTheDecodedPageWithItsFinalAddress)
{
    WebFixture::TWebServer web;
    WebFixture::TReply page = WebFixture::TReply::Ok(Sjis("<body>ようこそ</body>"));
    page.headers.push_back({"Content-Type", "text/html; charset=Shift_JIS"});
    web.Script("/home.html", page);
    web.Script("/old", WebFixture::TReply::Redirect(302, web.Url("/home.html")));
    web.Script("/gone", WebFixture::TReply::Status(404, "<body>not here</body>"));
    web.Script("/empty", WebFixture::TReply::Status(204));
    WebFixture::TReply picture = WebFixture::TReply::Ok("\x89PNG\r\n");
    picture.headers.push_back({"Content-Type", "image/png"});
    web.Script("/picture.png", picture);

    // Fetching "/old" follows the 302 to "/home.html", so the returned url is the address reached
    // after the redirect, not the one asked for.
    const TPage ok = TPageLoader::Fetch(web.Url("/old"), PageLimits());
    EXPECT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.url, web.Url("/home.html"));
    EXPECT_EQ(ok.html, Sjis("<body>ようこそ</body>"));

    // "/missing" is never scripted, so it stands for an unknown path. Each failure must leave html
    // empty, even "/gone", whose 404 reply has a body.
    for (const char* path : {"/gone", "/missing", "/picture.png"}) {
        const TPage failed = TPageLoader::Fetch(web.Url(path), PageLimits());
        EXPECT_FALSE(failed.ok) << path;
        EXPECT_EQ(failed.html, "") << path;
    }
    EXPECT_TRUE(TPageLoader::Fetch(web.Url("/empty"), PageLimits()).ok);  // 2xx without a body

    // The body of "/home.html" is 21 bytes (6 for "<body>", 8 for the four Shift_JIS characters, 7
    // for "</body>"). A 10 byte limit therefore makes the fetch fail.
    Platform::Http::TLimits small = PageLimits();
    small.maxBytes = 10;
    EXPECT_FALSE(TPageLoader::Fetch(web.Url("/home.html"), small).ok);
    // A file: address is refused even though no server is involved.
    EXPECT_FALSE(TPageLoader::Fetch("file:///etc/passwd", PageLimits()).ok);
}

// A page of deeply nested markup reaches the window cut to its nesting bound (on the loading
// thread), its text kept; ordinary pages pass unchanged.
TEST(PageLoader, DeeplyNestedMarkupIsCutToItsBoundBeforeTheWindowGetsIt)
{
    // The body grows to just under 2 MiB of opening tags with "deep" at the end, so no tag is ever
    // closed.
    std::string nested;
    while (nested.size() < (2u << 20) - 16)
        nested += "<b><i><u>";
    nested += "deep";
    WebFixture::TWebServer web;
    WebFixture::TReply page = WebFixture::TReply::Ok(nested);
    page.headers.push_back({"Content-Type", "text/html; charset=Shift_JIS"});
    web.Script("/nested.html", page);
    const TPage got = TPageLoader::Fetch(web.Url("/nested.html"), PageLimits());
    ASSERT_TRUE(got.ok) << got.error;
    // After cutting, only MaxPageNesting opening tags remain. The html drops below 4096 bytes
    // while the trailing text "deep" survives.
    EXPECT_LT(got.html.size(), 4096u);
    EXPECT_EQ(got.html.substr(got.html.size() - 4), "deep");
    // The kept body has no closing tags, so each '<' found is one kept opening tag, and their
    // count must equal MaxPageNesting.
    std::size_t opened = 0;
    for (std::size_t at = got.html.find('<'); at != std::string::npos; at = got.html.find('<', at + 1))
        ++opened;
    EXPECT_EQ(opened, MaxPageNesting);

    // In these rows br and img add no depth, and a '<' inside a quoted attribute, a comment, a
    // doctype or script text is not a tag. With depth 2 the second row keeps two of the three divs
    // with their matching closes, and both "x" and "y" stay.
    const struct {
        std::string html;
        std::size_t depth;
        std::string expected;
    } cases[] = {
        {"<html><body><p>a<br>b<img src=x></p></body></html>", 3, "<html><body><p>a<br>b<img src=x></p></body></html>"},
        {"<div><div><div>x</div></div></div>y", 2, "<div><div>x</div></div>y"},
        {"<a title=\"<b>\">t</a>", 1, "<a title=\"<b>\">t</a>"},
        {"<!-- <b><b><b> --><!DOCTYPE html>t", 1, "<!-- <b><b><b> --><!DOCTYPE html>t"},
        {"<b><script>if (a<b) x();</script></b>", 2, "<b><script>if (a<b) x();</script></b>"},
        {"<b><i>x</i></b></p>", 5, "<b><i>x</i></b>"},  // a stray closing tag goes
        {Sjis("<b>表示</b>"), 1, Sjis("<b>表示</b>")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CapNesting(c.html, c.depth), c.expected) << c.html;
}

// True once every load of `loader` has ended; false after a generous ceiling.
bool WaitUntilNoneRunning(const TPageLoader& loader)
{
    // Running() is polled every millisecond, and the 20 second ceiling keeps a hung load from
    // hanging the test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (loader.Running() != 0) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A load of "/stall" is started first, then "/a" and "/b". Only the page of "/b", from the last
// Load call, may reach the callback.
TEST(PageLoader, OnlyTheLatestLoadIsHandedOnAndAStallDoesNotHoldItUp)
{
    WebFixture::TWebServer web;
    WebFixture::TReply stall = WebFixture::TReply::Ok(std::string(1000, 'x'));
    // This reply stops at byte 10 of its 1000, which keeps the first load running while the later
    // ones start.
    stall.stallAt = 10;
    web.Script("/stall", stall);
    web.Script("/a", WebFixture::TReply::Ok("<body>a</body>"));
    web.Script("/b", WebFixture::TReply::Ok("<body>b</body>"));

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> shown;
    TPageLoader loader;
    // record can run on a loading thread, so it appends under the mutex and wakes the test thread
    // waiting on changed.
    auto record = [&](const TPage& page) {
        std::lock_guard lock(mutex);
        shown.push_back(page.html);
        changed.notify_all();
    };
    loader.Load(web.Url("/stall"), record);
    // Waiting for the first request makes sure the stalled load is in flight before the later
    // loads overtake it.
    ASSERT_TRUE(web.WaitForRequests(1));
    loader.Load(web.Url("/a"), record);
    // Load returns a number per load, and IsLatest must hold for the one returned by the last
    // call.
    const std::uint64_t last = loader.Load(web.Url("/b"), record);
    EXPECT_TRUE(loader.IsLatest(last));
    {
        std::unique_lock lock(mutex);
        // The wait ends with the first page handed on, or fails after 10 seconds.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return !shown.empty(); }));
    }
    // Every load has ended, the cancelled stall and the overtaken "/a" too: a late page of
    // theirs would be in `shown` by now.
    ASSERT_TRUE(WaitUntilNoneRunning(loader));
    std::lock_guard lock(mutex);
    // Exactly one page, the one from "/b", may have been recorded.
    EXPECT_EQ(shown, std::vector<std::string>{"<body>b</body>"});
}

} // namespace
