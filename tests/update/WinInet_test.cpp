/*
 * Tests classWinInet against the local web fixture. GetRemoteDate issues a GET, takes
 * Last-Modified only from a final 2xx reply, follows up to 10 http or https redirects and stops
 * reading at the first body byte. Download writes a whole 2xx body to a new file and removes it on
 * any failure. Both obey THttpLimits (low speed, deadlines, size cap) and an optional atomic
 * cancel flag, and every request carries the fixed user agent. The free functions for HTTP dates
 * and URL file names are checked at the end.
 */
#include "update/WinInet.h"

#include "tests/support/TestSupport.h"
#include "tools/webfixture/WebFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace KarvelUpdate;
using WebFixture::TReply;

namespace {

constexpr std::time_t kDate = 1'760'000'000;  // 2025-10-09 08:53:20 UTC

class WinInetTest : public ::testing::Test {
protected:
    // Checks every request the fixture has recorded so far, the redirect hops included.
    void ExpectUserAgentOnEveryRequest()
    {
        for (const auto& r : web_.Requests())
            EXPECT_EQ(r.Header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)") << r.target;
    }
    WebFixture::TWebServer web_;
    TestSupport::TempDir dir_;
};

TEST_F(WinInetTest, CheckTakesTheDateOfAFinal2xxOnly)
{
    web_.Script("/dated.zip", TReply::Ok(std::string(1 << 20, 'z'), kDate));
    web_.Script("/undated.zip", TReply::Ok("zip"));
    TReply notFound = TReply::Status(404, "<html>gone</html>");
    notFound.headers.push_back({"Last-Modified", WebFixture::HttpDate(kDate)});
    web_.Script("/missing.zip", notFound);
    web_.Script("/moved.zip", TReply::Redirect(302, "/dated.zip"));
    // A redirect to a file: URL is refused without being fetched, so only the first request is
    // counted.
    web_.Script("/to-file.zip", TReply::Redirect(302, "file:///etc/hostname"));
    // Points at itself: 1 request plus 10 followed redirects gives the 11 expected below.
    web_.Script("/loop.zip", TReply::Redirect(302, "/loop.zip"));

    struct Case {
        const char* path;
        bool ok;
        std::time_t date;
        std::size_t requests;
    };
    const Case cases[] = {
        {"/dated.zip", true, kDate, 1},     // the megabyte body is cut at its first byte
        {"/undated.zip", true, 0, 1},
        {"/missing.zip", false, 0, 1},      // an error page's date is no archive's date
        {"/moved.zip", true, kDate, 2},
        {"/to-file.zip", false, 0, 1},      // only http and https are followed
        {"/loop.zip", false, 0, 11},        // at most 10 redirects
    };
    classWinInet inet(UserAgent);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::size_t before = web_.RequestCount();
        const THttpResult r = inet.GetRemoteDate(web_.Url(c.path));
        EXPECT_EQ(r.ok, c.ok) << r.error;
        EXPECT_EQ(r.date, c.date);
        // The fixture's count is compared before and after, so each case counts only its own
        // requests.
        EXPECT_EQ(web_.RequestCount() - before, c.requests);
    }
    for (const auto& r : web_.Requests())
        EXPECT_EQ(r.method, "GET");
    ExpectUserAgentOnEveryRequest();

    // A URL that is not http or https fails at once.
    EXPECT_FALSE(classWinInet(UserAgent).GetRemoteDate("ftp://127.0.0.1/x.zip").ok);
}

TEST_F(WinInetTest, DownloadSavesOnlyAWhole2xxBody)
{
    const std::string body(300'000, 'b');
    web_.Script("/ok.zip", TReply::Ok(body, kDate));
    TReply truncated = TReply::Ok(body, kDate);
    truncated.truncateAt = 1000;
    web_.Script("/truncated.zip", truncated);
    web_.Script("/missing.zip", TReply::Status(404, "<html>not here</html>"));
    TReply stalled = TReply::Ok(body, kDate);
    stalled.stallAt = 5000;
    web_.Script("/stalled.zip", stalled);

    THttpLimits limits;
    // A one-second low-speed window makes the stalled case fail within seconds rather than at the
    // default bound.
    limits.lowSpeedTimeS = 1;
    limits.maxDownloadBytes = 400'000;
    classWinInet inet(UserAgent, limits);

    const THttpResult ok = inet.Download(web_.Url("/ok.zip"), dir_.Path() + "ok");
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.date, kDate);
    EXPECT_EQ(dir_.Read("ok"), body);
    // The saved file gets owner read and write only.
    EXPECT_EQ(std::filesystem::status(dir_.Path() + "ok").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    struct Case {
        const char* path;
        bool transportFailure;
    };
    // A cut or stalled body is a transport failure, while a 404 is a completed reply that is
    // refused. In every case no date is returned and no file remains.
    for (const Case& c : {Case{"/truncated.zip", true}, Case{"/missing.zip", false}, Case{"/stalled.zip", true}}) {
        SCOPED_TRACE(c.path);
        const THttpResult r = inet.Download(web_.Url(c.path), dir_.Path() + "file");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.transportFailure, c.transportFailure) << r.error;
        EXPECT_EQ(r.date, 0);
        EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "file"));
    }

    // Over the cap: refused, nothing kept.
    web_.Script("/big.zip", TReply::Ok(std::string(500'000, 'g'), kDate));
    EXPECT_FALSE(inet.Download(web_.Url("/big.zip"), dir_.Path() + "big").ok);
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "big"));

    // The target is never an existing file or link.
    std::filesystem::create_symlink(dir_.Path() + "ok", dir_.Path() + "link");
    // The link points at ok, which must keep its content, so Download neither follows nor replaces
    // an existing path.
    EXPECT_FALSE(inet.Download(web_.Url("/ok.zip"), dir_.Path() + "link").ok);
    EXPECT_EQ(dir_.Read("ok"), body);
    ExpectUserAgentOnEveryRequest();
}

TEST_F(WinInetTest, ACancelEndsASlowDownloadAtOnce)
{
    TReply slow = TReply::Ok(std::string(100'000, 's'), kDate);
    // 100-byte chunks every 50 ms make 100,000 bytes take about 50 seconds, so finishing within 5
    // seconds can only come from the cancel.
    slow.chunkBytes = 100;
    slow.chunkPauseMs = 50;
    web_.Script("/slow.zip", slow);
    std::atomic<bool> cancelled{false};
    std::thread canceller([&] {
        // The cancel is raised 200 ms after the request arrives, while the body is still arriving.
        web_.WaitForRequests(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancelled = true;
    });
    classWinInet inet(UserAgent);
    const auto start = std::chrono::steady_clock::now();
    const THttpResult r = inet.Download(web_.Url("/slow.zip"), dir_.Path() + "slow", &cancelled);
    canceller.join();
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.ok);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "slow"));
}

// A hostile server: a body dripped slowly, or a stall after the headers. Each transfer ends
// at its bound (low speed, deadline) with a transport failure, and a cancel ends a stalled
// one within a second.
TEST_F(WinInetTest, ADripOrAStallEndsAtItsBound)
{
    // 40 bytes at 2 bytes a second take 20 seconds, far below any low-speed limit, so the
    // one-second window ends it.
    TReply drip = TReply::Ok(std::string(40, 'd'), kDate);  // 2 bytes a second: 20 s
    drip.chunkBytes = 2;
    drip.chunkPauseMs = 1000;
    web_.Script("/drip.zip", drip);
    // 1000 bytes every 100 ms is 10 KB a second for 10 seconds, fast enough for the low-speed
    // check, so only the one-second deadline can end it.
    TReply steady = TReply::Ok(std::string(100'000, 's'), kDate);  // 10 KB a second: 10 s
    steady.chunkBytes = 1000;
    steady.chunkPauseMs = 100;
    web_.Script("/steady.zip", steady);
    TReply stalled = TReply::Ok(std::string(1000, 'x'), kDate);
    stalled.stallAt = 10;
    web_.Script("/stalled.zip", stalled);

    struct Case {
        const char* name;
        THttpLimits limits;
    } cases[] = {
        // The default low-speed limit, measured over one second.
        {"/drip.zip", [] { THttpLimits l; l.lowSpeedTimeS = 1; return l; }()},
        // Fast enough for the low-speed limit, but past the download's deadline.
        {"/steady.zip", [] { THttpLimits l; l.downloadDeadlineS = 1; return l; }()},
    };
    for (const Case& c : cases) {
        classWinInet inet(UserAgent, c.limits);
        const THttpResult r = inet.Download(web_.Url(c.name), dir_.Path() + "file", nullptr);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_TRUE(r.transportFailure) << c.name;
        EXPECT_TRUE(r.timedOut) << c.name << ": " << r.error;
        EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "file")) << c.name;
    }
    // The date check has its own deadline.
    {
        THttpLimits l;
        l.dateDeadlineS = 1;
        classWinInet inet(UserAgent, l);
        TReply headersOnlyLater = TReply::Ok("x", kDate);
        // stallAt 0 sends the headers and then no body byte at all.
        headersOnlyLater.stallAt = 0;
        web_.Script("/date-stall.zip", headersOnlyLater);
        const THttpResult r = inet.GetRemoteDate(web_.Url("/date-stall.zip"));
        // The first body byte never comes: the deadline ends the wait.
        EXPECT_TRUE(r.timedOut) << r.error;
        EXPECT_EQ(r.date, 0);
    }
    // A stall after the headers: a cancel is seen although no byte arrives.
    std::atomic<bool> cancelled{false};
    std::chrono::steady_clock::time_point cancelAt;
    // Waits for this download's own request, which is the next one after the count taken now.
    const std::size_t requests = web_.RequestCount() + 1;
    std::thread canceller([&] {
        web_.WaitForRequests(requests);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancelAt = std::chrono::steady_clock::now();
        cancelled = true;
    });
    classWinInet inet(UserAgent);
    const THttpResult r = inet.Download(web_.Url("/stalled.zip"), dir_.Path() + "stalled", &cancelled);
    const auto ended = std::chrono::steady_clock::now();
    canceller.join();
    EXPECT_TRUE(r.cancelled);
    // The stall sends no bytes, so the cancel must be noticed within a second without any data
    // arriving.
    EXPECT_LT(ended - cancelAt, std::chrono::seconds(1)) << "a cancel ends a stalled download within a second";
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "stalled"));
}

TEST(HttpDates, ReadAndWrittenAsRfc1123InUtc)
{
    // Written as RFC 1123 in GMT; time 0 gives an empty text.
    EXPECT_EQ(DateToInternetText(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(DateToInternetText(0), "");
    const std::pair<const char*, std::time_t> reads[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"", 0},
        {"not a date", 0},
    };
    for (const auto& [text, date] : reads)
        EXPECT_EQ(InternetTextToDate(text), date) << text;
    // Writing and reading again returns the same time, a leap day included.
    for (std::time_t t : {std::time_t{1}, kDate, std::time_t{951782400} /* 2000-02-29 */})
        EXPECT_EQ(InternetTextToDate(DateToInternetText(t)), t);
}

TEST(HttpDates, FileNameFromUrl)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://example.test/data/chip.lzh", "chip.lzh"},
        {"http://example.test/data/", ""},
        {"chip.lzh", "chip.lzh"},
        {"", ""},
    };
    for (const auto& [url, name] : cases)
        EXPECT_EQ(FileNameFromUrl(url), name) << url;
}

} // namespace
