// The picture window on the offscreen platform, and the download of web pictures from a
// loopback HTTP server of the test's own.
#include "client/log/widgets/FormImage.h"

#include "client/characters/MainWindowHooks.h"
#include "client/config/ConfigEx.h"
#include "client/config/PosMemory.h"
#include "client/log/IeView.h"
#include "client/log/widgets/IeViewWidget.h"
#include "client/log/widgets/PictureDecode.h"
#include "platform/Fs.h"
#include "tests/client/ClientTestFixture.h"
#include "tests/client/StubMainWindow.h"
#include "tests/client/log/widgets/ServeUntil.h"
#include "tests/support/Pictures.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QImage>
#include <QPointer>
#include <QTextDocument>
#include <QWindow>
#include <QUrl>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

using namespace Qor;

namespace {

// The longest any wait here spends before it counts as failed; Until, Shown and the fetch loop
// near the end all use it.
constexpr auto Patience = std::chrono::milliseconds(5000);

// A small HTTP server on 127.0.0.1: one answer per path, one request per connection.
class LoopbackHttp {
public:
    // Binds to loopback with port 0 from the zeroed address, so the kernel picks a free port,
    // which getsockname then reads back; any failing step throws, and the serving thread starts
    // only after port_ is known.
    explicit LoopbackHttp(std::map<std::string, std::string> answers) : answers_(std::move(answers))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no loopback port");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    // Shutting the listening socket down makes the blocked accept4 in Run fail, so Run returns and
    // join cannot hang; the socket is closed only after join, so the thread never uses a closed
    // descriptor.
    ~LoopbackHttp()
    {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }

    // The path is appended as given, so a caller may add a query, as the web picture test does
    // with "?a=1&b=2".
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int Requests() const { return requests_.load(); }

    // Content-Length is taken from the body and the connection is closed after it, so a client
    // reads exactly the body: a 5000-byte body announces 5000.
    static std::string Ok(const std::string& body)
    {
        return "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }

private:
    // Serves at most 50 connections, one request each, in order. The request is read until the
    // blank line ending its head or until the client stops. The path lies between the first and
    // second space of the request line, with any query cut off, so "GET /p.png?a=1 HTTP/1.1" looks
    // up "/p.png". A path with no answer gets a 404, and the answer "SLOW" is a marker that is
    // never sent.
    void Run()
    {
        for (int served = 0; served < 50; ++served) {
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            // Counted before the answer is chosen, so 404s and stalled answers count as requests
            // too.
            ++requests_;
            // With no space at all (an empty read), find gives npos and npos + 1 wraps to 0, so
            // the path comes out empty and gets the 404.
            const std::size_t start = request.find(' ') + 1;
            std::string path = request.substr(start, request.find(' ', start) - start);
            path = path.substr(0, path.find('?'));
            const auto found = answers_.find(path);
            if (found != answers_.end() && found->second == "SLOW") {
                Stall(client);
                continue;
            }
            const std::string answer = found != answers_.end()
                                           ? found->second
                                           : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            // Loops because send may take only part of the answer; MSG_NOSIGNAL keeps a client
            // that has gone from raising SIGPIPE in the test process.
            for (std::size_t sent = 0; sent < answer.size();) {
                const ssize_t n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
            ::shutdown(client, SHUT_WR);
            // After shutting its side for writing, the server reads until the client closes.
            // Closing with unread request bytes could make the kernel reset the connection and
            // lose the answer.
            while (::recv(client, buffer, sizeof buffer, 0) > 0) {
            }
            ::close(client);
        }
    }

    // Sends the head of an answer, then waits (up to 3 s) until the client goes.
    static void Stall(int client)
    {
        // Announces 100 bytes and sends none of them, so the client waits on the body. There are
        // 60 polls of 50 ms, 3 s in all, and the loop stops early once the socket reads as closed.
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n";
        ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
        char buffer[256];
        for (int i = 0; i < 60; ++i) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && ::recv(client, buffer, sizeof buffer, 0) <= 0)
                break;
        }
        ::close(client);
    }

    // Keyed by path without its query; each value is either a whole raw HTTP answer or the marker
    // "SLOW".
    std::map<std::string, std::string> answers_;
    int fd_ = -1;
    int port_ = 0;
    // Atomic because the serving thread raises it while the test thread reads it.
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// A main window that says the application is minimised, or not.
using FakeMainWindow = TestSupport::StubMainWindow;

// Gives each test a position store that never saves, the fake main window through the hooks, and
// an active player window, so focus checks start from the player having it.
class FormImageTest : public TestSupport::ClientTestFixture {
protected:
    void SetUp() override
    {
        ClientTestFixture::SetUp();
        positions_ = std::make_unique<classPosMemory>();
        positions_->SaveOnDestroy = false;
        services_.positions = positions_.get();
        MainWindowHooks::Install(&mainWindow_);
        player_.show();
        player_.activateWindow();
        ASSERT_TRUE(Until([&] { return QApplication::activeWindow() == &player_; }));
    }

    // Deleting the window must clear the global FormImage. Posted deferred deletes run while the
    // hooks and the position store still exist, and only then are both removed.
    void TearDown() override
    {
        delete FormImage;
        EXPECT_EQ(FormImage, nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MainWindowHooks::Install(nullptr);
        positions_.reset();
        ClientTestFixture::TearDown();
    }

    // Serves events with no dispatcher until done holds or Patience ends; it returns false on
    // timeout.
    static bool Until(const std::function<bool()>& done) { return LogTest::ServeUntil(nullptr, done, Patience); }

    // Ten passes of event processing let posted show, move and resize work run; it does not wait
    // for any condition.
    static void Settle()
    {
        for (int i = 0; i < 10; ++i)
            QApplication::processEvents();
    }

    // ShowPicture either opens a window or, while one is open, gives back that same window with
    // the new picture, as the focus test checks.
    TFormImage* Show(const std::string& src, int width, int height)
    {
        TFormImage* w = ShowPicture(*config_, services_, src, width, height);
        Settle();
        return w;
    }

    std::unique_ptr<classPosMemory> positions_;
    TTextWindowServices services_;
    FakeMainWindow mainWindow_;
    QWidget player_;  // the window the player works in
};

// The picture the view holds for a source once loading has ended (an empty image for none).
QImage Shown(TFormImage* w, const std::string& src)
{
    // The first resource() call starts the load as drawing would. Shown then waits until nothing
    // is pending and reads the resource again. A source with nothing to show gives a null image,
    // whose size is 0 x 0.
    TIeViewWidget* view = w->View();
    // The name the document gives it at the size the window shows it at, or asked for now.
    const QString shown = view->Pictures().NameShown(src);
    // When the document has no name at the shown size yet, the plain name of the source is asked
    // for.
    const QUrl name(shown.isEmpty() ? view->Pictures().NameOf(src) : shown);
    view->document()->resource(QTextDocument::ImageResource, name);  // asks for it, as drawing does
    LogTest::ServeUntil(nullptr, [&] { return view->Pictures().Pending() == 0; }, Patience);
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
    return view->document()->resource(QTextDocument::ImageResource, name).value<QImage>();
}

// The window's size is the tag's size plus a border of 4, and a side of -1 or 0 falls back to 100:
// 0 x 30 gives 100 x 34. The source is escaped in the HTML, quotes and angle brackets included.
TEST_F(FormImageTest, TheWindowTakesThePicturesSizeAndItsHtml)
{
    dir_.Write("pics/pic.png", TestSupport::Png(8, 8));
    struct Case {
        std::string src;
        int width, height;
        int clientWidth, clientHeight;
        std::string html;
    };
    const std::vector<Case> cases = {
        {"pics/pic.png", 200, 150, 204, 154, "<img src=\"pics/pic.png\" width=\"200\" height=\"150\">"},
        {"pics/pic.png", -1, -1, 100, 100, "<img src=\"pics/pic.png\">"},
        {"pics/pic.png", 0, 30, 100, 34, "<img src=\"pics/pic.png\" height=\"30\">"},
        {"pics/rel.png", 40, 0, 44, 100, "<img src=\"pics/rel.png\" width=\"40\">"},  // nothing to load
        {"x\"><script>a&b</script>", -1, -1, 100, 100,
         "<img src=\"x&quot;&gt;&lt;script&gt;a&amp;b&lt;/script&gt;\">"},
    };
    for (const Case& c : cases) {
        TFormImage* w = Show(c.src, c.width, c.height);
        EXPECT_EQ(w->size(), QSize(c.clientWidth, c.clientHeight)) << c.src;
        EXPECT_EQ(w->Html(), c.html) << c.src;
        EXPECT_EQ(w->View()->View().GetBodyHtml(), c.html) << c.src;
    }
    // The 8 x 8 file comes back at its own size, since the view keeps pictures by source.
    EXPECT_EQ(Shown(FormImage, "pics/pic.png").size(), QSize(8, 8)) << "a file of the program folder is shown";
    EXPECT_EQ(FormImage->View()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff) << "the body hides overflow";
}

// A tag larger than the screen gives a window that fits the screen's available area, with
// the picture scaled down in the tag's shape, and so is what the window stores.
TEST_F(FormImageTest, ATagLargerThanTheScreenGivesAWindowThatFitsIt)
{
    // On the offscreen platform this is the primary screen's area less any reserved parts.
    const QSize area = QGuiApplication::primaryScreen()->availableGeometry().size();
    struct Case {
        int width, height;
        double shape;  // width / height of the picture shown; 0: one side not given
    };
    // 2147483644 plus the border of 4 is 2147483648, one past the int maximum, so these cases
    // check that the border does not overflow. The last case adds up to exactly the area, the
    // largest tag that fits.
    const Case cases[] = {{16000, 16000, 1.0}, {24000, 6000, 4.0}, {2147483644, 2147483644, 1.0},
                          {2147483644, -1, 0}, {-1, 2147483644, 0}, {area.width() - 4, area.height() - 4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        TFormImage* w = Show("none", c.width, c.height);
        EXPECT_LE(w->size().width(), area.width());
        EXPECT_LE(w->size().height(), area.height());
        // The img element's size is the window's, less its border of 4.
        const std::string& html = w->Html();
        if (c.width > 0) {
            EXPECT_NE(html.find(" width=\"" + std::to_string(w->size().width() - 4) + "\""), std::string::npos) << html;
        }
        if (c.height > 0) {
            EXPECT_NE(html.find(" height=\"" + std::to_string(w->size().height() - 4) + "\""), std::string::npos) << html;
        }
        // For 24000 x 6000 the shown picture keeps a width four times its height, within 0.05.
        if (c.shape > 0) {
            EXPECT_NEAR(static_cast<double>(w->size().width() - 4) / (w->size().height() - 4), c.shape, 0.05) << html;
        }
    }
    // Closing stores the window's size, so the stored size must fit the area too.
    FormImage->close();
    Settle();
    EXPECT_LE(positions_->FormImage->Width, area.width());
    EXPECT_LE(positions_->FormImage->Height, area.height());
}

// A picture named again while its first decode is under way (shown, replaced, shown again
// in quick turns) is counted once in the pictures the process keeps.
TEST_F(FormImageTest, APictureNamedAgainWhileItDecodesIsCountedOnce)
{
    dir_.Write("big.png", TestSupport::Png(4000, 4000));
    dir_.Write("small.png", TestSupport::Png(8, 8));
    TPictureDecodeGate& gate = TPictureDecodeGate::Instance();
    // Each of four rounds shows and loads the small picture, then shows the big one and asks for
    // it. Once the gate reports a decode under way, small and big are shown again in turn and big
    // is asked for again while its first decode still runs.
    for (int round = 0; round < 4; ++round) {
        Shown(Show("small.png", -1, -1), "small.png");
        TFormImage* w = Show("big.png", -1, -1);
        w->View()->document()->resource(QTextDocument::ImageResource, QUrl(w->View()->Pictures().NameOf("big.png")));
        ASSERT_TRUE(Until([&] { return gate.Decoding() > 0; }));
        Show("small.png", -1, -1);
        Show("big.png", -1, -1);
        w->View()->document()->resource(QTextDocument::ImageResource, QUrl(w->View()->Pictures().NameOf("big.png")));
    }
    EXPECT_FALSE(Shown(FormImage, "big.png").isNull());
    ASSERT_TRUE(Until([&] { return gate.Decoding() == 0; }));
    Settle();
    EXPECT_EQ(gate.KeptBytes(), FormImage->View()->Pictures().KeptBytes());
    // 2048 x 2048 pixels at 4 bytes is 16777216 bytes, plus 256 for the 8 x 8 picture: the most
    // both kept pictures may count.
    EXPECT_LE(gate.KeptBytes(), 2048u * 2048 * 4 + 8 * 8 * 4);
    delete FormImage;
    // Once the last view is gone the gate must count nothing.
    EXPECT_EQ(gate.KeptBytes(), 0u) << "nothing counted that no view keeps";
}

TEST_F(FormImageTest, OnlyRegularFilesOfTheProgramFolderAreShown)
{
    dir_.Write("pic.png", TestSupport::Png(8, 8));
    dir_.Write("sub/inner.png", TestSupport::Png(3, 3));
    const std::string fifo = dir_.Path() + "fifo.png";
    // A named pipe; opening it for reading would wait for a writer.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir_.Path() + "zero.png").c_str()), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), (dir_.Path() + "fifolink.png").c_str()), 0);
    // 16 MiB plus one byte, the smallest file above the limit.
    dir_.Write("big.png", std::string((16u << 20) + 1, 'x'));
    const std::string absolute = dir_.Path() + "pic.png";
    TestSupport::TempDir other;
    other.Write("pic.png", TestSupport::Png(8, 8));
    struct Case {
        std::string src;
        QSize size;
    };
    const QSize none(0, 0);  // nothing shown
    const std::vector<Case> cases = {
        {"pic.png", {8, 8}},
        {"sub\\inner.png", {3, 3}},
        {"./sub/inner.png", {3, 3}},
        {absolute, none},                                  // absolute paths never
        {classIeView::FileUrl(Platform::Fs::FromNative(absolute)), {8, 8}},  // a file URL inside
        {"file://localhost" + dir_.Path() + "sub/inner.png", {3, 3}},
        {"file://" + dir_.Path() + "sub/../pic.png", none},
        {"file://" + dir_.Path() + "sub%2F..%2Fpic.png", none},  // nor when percent-encoded
        {"file://" + dir_.Path() + "fifo.png", none},
        {"file://" + dir_.Path(), none},                   // the folder itself
        {"file://" + other.Path() + "pic.png", none},     // a file URL outside
        {"file://elsewhere" + dir_.Path() + "pic.png", none},
        {"sub/../pic.png", none},
        {"../pic.png", none},
        {"/dev/zero", none},
        {"zero.png", none},      // a link to a device
        {"fifo.png", none},      // would block an open() for good
        {"fifolink.png", none},
        {"sub", none},           // a folder
        {"big.png", none},       // above 16 MiB
        {"data:image/png;base64,AAAA", none},
        {"C:\\pic.png", none},
        {"", none},
    };
    // One window is opened first, and each case replaces its picture before asking for it.
    TFormImage* w = Show("pic.png", -1, -1);
    for (const Case& c : cases) {
        Show(c.src, -1, -1);
        EXPECT_EQ(Shown(w, c.src).size(), c.size) << c.src;
    }
    // Repainting asks the view for this source. Pending staying at zero shows that no read of
    // /dev/zero was started.
    Show("/dev/zero", -1, -1);
    w->View()->viewport()->repaint();  // drawing asks for the picture: nothing is read
    EXPECT_EQ(w->View()->Pictures().Pending(), 0u);
}

TEST_F(FormImageTest, ItOpensAndChangesWithoutTakingTheFocus)
{
    dir_.Write("pic.png", TestSupport::Png(8, 8));
    const std::string path = dir_.Path() + "pic.png";

    // With the player's window as main window, the picture window is made transient for it.
    services_.mainWindow = &player_;
    TFormImage* w = Show(path, 20, 10);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(QApplication::activeWindow(), &player_) << "the player's window keeps the focus";
    // Above the main window: X11 window managers keep a window over the one it is transient
    // for, and Qt writes WM_TRANSIENT_FOR only for dialog-type windows.
    ASSERT_NE(w->windowHandle(), nullptr);
    EXPECT_EQ(w->windowHandle()->transientParent(), player_.windowHandle());
    EXPECT_EQ(w->windowHandle()->type(), Qt::Dialog);
    EXPECT_FALSE(w->isModal());

    // A second picture: the same window, a new size, the focus where it was.
    EXPECT_EQ(Show(path, 30, 40), w);
    // 30 x 40 plus the border of 4 on each side is 34 x 44.
    EXPECT_EQ(w->size(), QSize(34, 44));
    EXPECT_EQ(QApplication::activeWindow(), &player_);

    // Minimised: shown in the normal state again, the focus still with the player.
    w->showMinimized();
    Settle();
    // The player's window is made active again, so the next check sees whether showing the picture
    // takes the focus away.
    player_.activateWindow();
    ASSERT_TRUE(Until([&] { return QApplication::activeWindow() == &player_; }));
    Show(path, 20, 10);
    EXPECT_FALSE(w->isMinimized());
    EXPECT_EQ(QApplication::activeWindow(), &player_);

    // While the whole application is minimised a new window gets the picture but is not shown.
    w->close();
    // Closing deletes the window later, so the wait is for the global FormImage to become null.
    ASSERT_TRUE(Until([&] { return FormImage == nullptr; }));
    // The hooks report this flag as the application being minimised.
    mainWindow_.minimized = true;
    TFormImage* hidden = Show(path, 20, 10);
    EXPECT_FALSE(hidden->isVisible());
    // A hidden window still holds the HTML of its picture.
    EXPECT_EQ(hidden->Html(), "<img src=\"" + path + "\" width=\"20\" height=\"10\">");
}

TEST_F(FormImageTest, ANewWindowOpensWhereTheLastOneWasClosed)
{
    TFormImage* w = Show("none", 20, 10);
    w->move(123, 45);
    Settle();
    // The guard turns null when the deferred delete runs, which is what the wait below looks for.
    const QPointer<TFormImage> gone(w);
    w->close();
    ASSERT_TRUE(Until([&] { return gone.isNull(); }));
    EXPECT_EQ(FormImage, nullptr);
    // Closing stored the window's position, and the next window opens with its frame at that
    // point.
    EXPECT_EQ(positions_->FormImage->Left, 123);
    EXPECT_EQ(positions_->FormImage->Top, 45);

    TFormImage* next = Show("none", -1, -1);
    EXPECT_NE(next, nullptr);
    EXPECT_EQ(next->frameGeometry().topLeft(), QPoint(123, 45));
}

TEST_F(FormImageTest, AWebPictureIsDownloadedOffTheUiThreadAndShown)
{
    const std::string png = TestSupport::Png(12, 6);
    LoopbackHttp http({{"/p.png", LoopbackHttp::Ok(png)}});
    // The server drops the query, so the request still finds "/p.png". The window's HTML writes
    // the & as &amp;.
    const std::string src = http.Url("/p.png") + "?a=1&b=2";

    TFormImage* w = Show(src, 12, 6);
    EXPECT_EQ(w->Html(), "<img src=\"" + http.Url("/p.png") + "?a=1&amp;b=2\" width=\"12\" height=\"6\">")
        << "the address escaped";
    EXPECT_EQ(Shown(w, src).size(), QSize(12, 6)) << "the view holds the picture";
    // The picture was fetched once, even though Shown asked the document for it twice.
    EXPECT_EQ(http.Requests(), 1);

    // A newer picture replaces it.
    Show("none", -1, -1);
    EXPECT_EQ(w->Html(), "<img src=\"none\">");
    EXPECT_TRUE(Shown(w, "none").isNull());
}

TEST(PictureFetcher, OnlyWebAddressesWithinTheLimits)
{
    const std::string png = TestSupport::Png(4, 4);
    LoopbackHttp http({
        {"/p.png", LoopbackHttp::Ok(png)},
        {"/big", LoopbackHttp::Ok(std::string(5000, 'x'))},
        {"/unsized", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(5000, 'y')},
        {"/to-file", "HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\nContent-Length: 0\r\n\r\n"},
        {"/to-picture", "HTTP/1.1 302 Found\r\nLocation: /p.png\r\nContent-Length: 0\r\n\r\n"},
        {"/slow", "SLOW"},
    });
    TPictureFetchLimits limits;
    limits.maxBytes = 1000;
    struct Case {
        std::string url;
        bool ok;
    };
    // The limit is 1000 bytes. "/big" announces 5000, and "/unsized" announces nothing but streams
    // 5000. "/to-file" redirects away from http, and "/to-picture" redirects within the server.
    const std::vector<Case> cases = {
        {http.Url("/p.png"), true},
        {http.Url("/to-picture"), true},
        {http.Url("/big"), false},       // announced larger than the limit
        {http.Url("/unsized"), false},   // grows beyond it
        {http.Url("/to-file"), false},   // a redirect away from the web
        {http.Url("/missing"), false},
        {"file:///etc/hostname", false},
        {"ftp://127.0.0.1/p.png", false},
    };
    for (const Case& c : cases) {
        const TPictureFetchResult result = classPictureFetcher::Fetch(c.url, limits);
        EXPECT_EQ(result.ok, c.ok) << c.url << ": " << result.error;
        if (c.ok)
            EXPECT_EQ(result.bytes, png) << c.url;
        else
            EXPECT_TRUE(result.bytes.empty()) << c.url;
    }
    // One request each for p.png, big, unsized, to-file and missing, plus two for to-picture with
    // its redirect, makes 7. The file and ftp addresses are never requested.
    EXPECT_EQ(http.Requests(), 7) << "nothing but the web addresses was asked for";

    // A stop ends a fetch, and a cancelled fetch never reports.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(classPictureFetcher::Fetch(http.Url("/p.png"), limits, stop.get_token()).error, "cancelled");
    // The cancelled fetch would add 100, a second fetch with the wrong bytes 10, and one with the
    // PNG 1, so only a total of 1 proves the right result.
    std::atomic<int> reports{0};
    {
        classPictureFetcher fetcher(limits);
        fetcher.Start(http.Url("/slow"), [&](const TPictureFetchResult&) { reports += 100; });
        // The pause lets the slow fetch reach the server and get its stalled head before it is
        // cancelled.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fetcher.Cancel();
        fetcher.Start(http.Url("/p.png"), [&](const TPictureFetchResult& r) { reports += r.bytes == png ? 1 : 10; });
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (reports.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Checked after the fetcher's scope has ended, so a late report from the cancelled fetch would
    // show up here as 101.
    EXPECT_EQ(reports.load(), 1);
}

} // namespace
