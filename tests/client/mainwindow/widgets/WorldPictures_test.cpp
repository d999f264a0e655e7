// A world's pictures keep coming, whatever a few files or servers do: the real client on Qt's
// offscreen platform, one character connected to the demo world on loopback, and picture
// servers of the test's own on loopback (the real fetcher and the real decoder). A few files
// that decode to the largest pictures, pictures that found no room, and servers that claim much
// and send a byte at a time hold no view's pictures off.
//
// Nothing here is timed: a prompt picture is shown while the slow ones are still on their way
// (they cannot end for tens of seconds), and the waits are generous.
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/FormMain.h"

#include "client/characters/Character.h"
#include "client/characters/CommonData.h"
#include "client/characters/SelectCharacters.h"
#include "client/log/HtmlLog.h"
#include "client/log/LogBounds.h"
#include "client/log/PictureSource.h"
#include "client/log/PrivMessage.h"
#include "client/log/widgets/FormPriv.h"
#include "client/log/widgets/IeViewWidget.h"
#include "client/log/widgets/PictureDecode.h"
#include "client/log/widgets/PictureResources.h"
#include "tests/client/ClientProgramFolder.h"
#include "tests/client/DemoWorldClient.h"
#include "tests/support/Pictures.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/QtTestSupport.h"
#include "platform/Cp932.h"
#include "tools/demoworld/Play.h"
#include "tools/demoworld/Server.h"
#include "tools/webfixture/WebFixture.h"

#include <QApplication>
#include <QImage>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace Qor;
using QtTestSupport::WaitQt;

namespace {

// A picture of the largest size kept: 2048 x 2048 at 4 bytes a pixel.
constexpr std::size_t kLargest = LogBounds::kMaxPictureBytes;
constexpr auto kPatience = std::chrono::seconds(25);

// Counts the requests a web fixture got for one path (its query left out).
std::size_t RequestsFor(const WebFixture::TWebServer& web, const std::string& path)
{
    const auto requests = web.Requests();
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [&](const WebFixture::TRequest& r) {
        return r.target.substr(0, r.target.find('?')) == path;
    }));
}

class WorldPicturesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A PNG of 2048 x 2048 in one colour: some 15 KB of file, the largest picture kept.
        web_.Script("/big.png", WebFixture::TReply::Ok(TestSupport::Png(2048, 2048, Qt::darkCyan)));
        web_.Script("/small.png", WebFixture::TReply::Ok(TestSupport::Png(64, 64, Qt::darkRed)));
        env_ = std::make_unique<TestSupport::ClientTestEnvironment>(root_.Path(), "Karvel test world pictures");
        form_ = TestSupport::StartInTheDemoWorld(root_, server_);
        ASSERT_TRUE(form_);
        character_ = SelectCharacters->Get(0);
        ASSERT_TRUE(character_);
        ASSERT_TRUE(Send(""));
        EXPECT_EQ(TPictureResources::AllKeptBytes(), 0u);
    }

    void TearDown() override
    {
        env_.reset();
        server_.Stop();
        EXPECT_EQ(TPictureResources::AllKeptBytes(), 0u) << "every view's pictures went with it";
    }

    // The world sends `lines` and then a line of the log's own; true once that line is in the
    // log (every line before it has been handled).
    bool Send(const std::string& lines)
    {
        const std::string next = "next line " + std::to_string(++nextLine_);
        if (!server_.SendRaw(1, lines + "Bob > " + next + "\n"))
            return false;
        return WaitQt([&] {
            const auto log = character_->common->htmlLog->BufferedLines();
            return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(next) != std::string::npos; });
        }, kPatience);
    }

    TIeViewWidget& Log() { return *form_->LogViewWidget(); }
    classPrivMessage& Priv() { return static_cast<classPrivMessage&>(*character_->common->privMessage); }
    // The private window of `sender` (null while there is none).
    TFormPriv* PrivOf(const std::string& sender)
    {
        for (classPrivWindow* window : Priv().Windows()) {
            const auto& partners = window->Conversation().Partners();
            if (std::find(partners.begin(), partners.end(), sender) != partners.end())
                return static_cast<TFormPriv*>(window);
        }
        return nullptr;
    }
    std::vector<TIeViewWidget*> Views()
    {
        std::vector<TIeViewWidget*> views{&Log()};
        for (classPrivWindow* window : Priv().Windows())
            views.push_back(static_cast<TFormPriv*>(window)->View());
        return views;
    }

    // The picture `view` shows for `src` now (an empty image for none).
    static QImage Shown(TIeViewWidget& view, const std::string& src)
    {
        const QString name = view.Pictures().NameShown(src);
        if (name.isEmpty())
            return {};
        return view.document()->resource(QTextDocument::ImageResource, QUrl(name)).value<QImage>();
    }
    // Draws the views the screen shows (not those of minimised windows).
    void Draw()
    {
        for (TIeViewWidget* v : Views())
            if (!v->window()->isMinimized())
                v->viewport()->repaint();
    }
    // Draws the views until `view` shows the picture of `src`.
    bool ShowsWithin(TIeViewWidget& view, const std::string& src)
    {
        return WaitQt([&] {
            Draw();
            return !Shown(view, src).isNull();
        }, kPatience);
    }
    // Draws the views until no picture is on its way any more.
    bool Settle()
    {
        return WaitQt([&] {
            Draw();
            std::size_t pending = 0;
            for (TIeViewWidget* v : Views())
                pending += v->Pictures().Pending();
            return pending == 0 && !TPictureDecodeGate::AnyUnderWay();
        }, kPatience);
    }

    // Four private senders each name a file that decodes to the largest picture: together
    // they keep all the room there is, each in a window of its own, in sight.
    void FourLargestInFourWindows()
    {
        std::string lines;
        for (int i = 1; i <= 4; ++i)
            lines += "[P" + std::to_string(i) + "] > big" + std::to_string(i) + " /*img=" + Big(i) + "*/\n";
        ASSERT_TRUE(Send(lines));
        for (int i = 1; i <= 4; ++i) {
            // A private line reaches its window once its batch is handled.
            TFormPriv* window = nullptr;
            ASSERT_TRUE(WaitQt([&] { return (window = PrivOf("P" + std::to_string(i))) != nullptr; }, kPatience)) << i;
            ASSERT_TRUE(ShowsWithin(*window->View(), Big(i))) << i;
        }
        ASSERT_EQ(TPictureResources::AllKeptBytes(), 4 * kLargest);
    }
    std::string Big(int n) const { return web_.Url("/big.png?" + std::to_string(n)); }

    TestSupport::TempDir root_;
    WebFixture::TWebServer web_;
    std::unique_ptr<TestSupport::ClientTestEnvironment> env_;
    DemoWorld::Server server_;
    TFormMain* form_ = nullptr;
    classCharacter* character_ = nullptr;
    int nextLine_ = 0;
};

// A picture that found no room is asked for again once room is back, also when a line names
// its address again: no empty picture is kept for good.
TEST_F(WorldPicturesTest, APictureRefusedForWantOfRoomIsAskedForAgainOnceRoomIsBack)
{
    ASSERT_NO_FATAL_FAILURE(FourLargestInFourWindows());
    // The log's picture is as large: the windows keep all the room, in sight.
    const std::string src = Big(5);
    ASSERT_TRUE(Send("Bob > /*img=" + src + "*/\n"));
    ASSERT_TRUE(WaitQt([&] {
        Draw();
        return RequestsFor(web_, "/big.png") == 5;
    }, kPatience));
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(Shown(Log(), src).isNull()) << "no room for it yet";
    EXPECT_EQ(TPictureResources::AllKeptBytes(), 4 * kLargest);
    const std::size_t asked = RequestsFor(web_, "/big.png");

    // A window closes: its room is back, and a line names the address again.
    PrivOf("P1")->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(Send("Bob > again /*img=" + src + "*/\n"));
    ASSERT_TRUE(ShowsWithin(Log(), src));
    EXPECT_EQ(Shown(Log(), src).size(), QSize(2048, 2048));
    EXPECT_EQ(RequestsFor(web_, "/big.png"), asked + 1) << "the server was asked again, once";
    EXPECT_LE(TPictureResources::AllKeptBytes(), LogBounds::kMaxPicturesBytes);
}

// A few small files that decode to the largest pictures, in windows that stay, hold no other
// view's picture off: a smaller picture takes the room of the view that keeps the most, and a
// picture is kept at the size its line shows it at.
TEST_F(WorldPicturesTest, AFewFilesOfTheLargestPicturesHoldNoOtherViewOff)
{
    ASSERT_NO_FATAL_FAILURE(FourLargestInFourWindows());
    const std::string small = web_.Url("/small.png"), shrunk = Big(6);
    ASSERT_TRUE(Send("Bob > /*img=" + small + "*/\nBob > /*img=" + shrunk + " width=32 height=32*/\n"));
    ASSERT_TRUE(ShowsWithin(Log(), small));
    EXPECT_EQ(Shown(Log(), small).size(), QSize(64, 64));
    ASSERT_TRUE(ShowsWithin(Log(), shrunk));
    EXPECT_EQ(Shown(Log(), shrunk).size(), QSize(32, 32)) << "kept at the size it is shown";
    EXPECT_EQ(Log().Pictures().KeptBytes(), (64u * 64 + 32u * 32) * 4);
    // One window gave its picture for them; the others keep theirs.
    std::size_t windowsShowing = 0;
    for (int i = 1; i <= 4; ++i)
        windowsShowing += Shown(*PrivOf("P" + std::to_string(i))->View(), Big(i)).isNull() ? 0 : 1;
    EXPECT_EQ(windowsShowing, 3u);
    EXPECT_LE(TPictureResources::AllKeptBytes(), LogBounds::kMaxPicturesBytes);
}

// Pictures out of sight give their room to a picture a view shows, and are decoded again when
// they are seen again: in a window minimised and restored, and in the log once its lines
// scrolled the picture away.
TEST_F(WorldPicturesTest, PicturesOutOfSightGiveTheirRoomAndComeBackWhenSeenAgain)
{
    ASSERT_NO_FATAL_FAILURE(FourLargestInFourWindows());
    TFormPriv* first = PrivOf("P1");
    TFormPriv* second = PrivOf("P2");
    first->showMinimized();
    QApplication::processEvents();

    // The log's picture as large: the minimised window's picture gives its room.
    const std::string logPicture = Big(5);
    ASSERT_TRUE(Send("Bob > /*img=" + logPicture + "*/\n"));
    ASSERT_TRUE(ShowsWithin(Log(), logPicture));
    EXPECT_TRUE(Shown(*first->View(), Big(1)).isNull());
    EXPECT_EQ(TPictureResources::AllKeptBytes(), 4 * kLargest);

    // Seen again: decoded again, in the room of another window minimised meanwhile.
    second->showMinimized();
    first->showNormal();
    ASSERT_TRUE(ShowsWithin(*first->View(), Big(1)));
    EXPECT_TRUE(Shown(*second->View(), Big(2)).isNull());
    EXPECT_EQ(RequestsFor(web_, "/big.png"), 6u) << "asked for again";

    // The log goes on for 1,100 lines: its picture scrolls out of sight and gives its room to
    // the window seen again.
    std::string lines;
    for (int i = 0; i < 1100; ++i)
        lines += "Bob > line " + std::to_string(i) + "\n";
    ASSERT_TRUE(Send(lines));
    second->showNormal();
    ASSERT_TRUE(ShowsWithin(*second->View(), Big(2)));
    EXPECT_FALSE(Shown(*first->View(), Big(1)).isNull());
    EXPECT_LE(TPictureResources::AllKeptBytes(), LogBounds::kMaxPicturesBytes);
}

// Slow servers on four ports of one host, each claiming the largest files and sending a byte a
// second, hold at most that host's share of the room for files on their way: a prompt server's
// picture in another view shows while the slow ones are still coming.
TEST_F(WorldPicturesTest, SlowServersOnManyPortsOfOneHostHoldOnlyItsShareOfTheRoomForFiles)
{
    WebFixture::TReply trickle = WebFixture::TReply::Ok(std::string(LogBounds::kMaxPictureBytes, 'x'));
    trickle.chunkBytes = 1;
    trickle.chunkPauseMs = 1000;
    std::vector<std::unique_ptr<WebFixture::TWebServer>> slow;
    std::vector<std::string> slowSrc;
    std::string lines;
    for (int i = 1; i <= 4; ++i) {
        slow.push_back(std::make_unique<WebFixture::TWebServer>());
        slow.back()->Script("/claims.png", trickle);
        // The same loopback servers by another name than the prompt one's: another host.
        slowSrc.push_back("http://localhost:" + std::to_string(slow.back()->Port()) + "/claims.png");
        lines += "[S" + std::to_string(i) + "] > slow" + std::to_string(i) + " /*img=" + slowSrc.back() + "*/\n";
    }
    const auto slowRequests = [&] {
        std::size_t count = 0;
        for (const auto& server : slow)
            count += server->RequestCount();
        return count;
    };
    ASSERT_TRUE(Send(lines));
    // Each window has asked for its picture, and the first download has taken its room.
    ASSERT_TRUE(WaitQt([&] {
        Draw();
        return slowRequests() >= 1 && PictureSource::TFileRoom::Taken() >= LogBounds::kMaxPictureBytes;
    }, kPatience));

    const std::string prompt = web_.Url("/small.png");
    ASSERT_NE(PictureSource::HostOf(prompt), PictureSource::HostOf(slowSrc[0]));
    ASSERT_TRUE(Send("Bob > /*img=" + prompt + "*/\n"));
    ASSERT_TRUE(ShowsWithin(Log(), prompt));
    std::size_t slowOnTheirWay = 0;
    for (int i = 1; i <= 4; ++i)
        slowOnTheirWay += PrivOf("S" + std::to_string(i))->View()->Pictures().Pending();
    EXPECT_GE(slowOnTheirWay, 1u) << "shown while the slow ones were still coming";
    const std::string slowHost = PictureSource::HostOf(slowSrc[0]);
    EXPECT_LE(PictureSource::TFileRoom::Taken(slowHost), LogBounds::kMaxPictureFilesBytesPerHost);
    EXPECT_LE(PictureSource::TFileRoom::Taken(), LogBounds::kMaxPictureFilesBytes - LogBounds::kMaxPictureFilesBytesPerHost)
        << "the other hosts' room is left to them";
    // The windows go, and their downloads with them.
    for (int i = 1; i <= 4; ++i)
        PrivOf("S" + std::to_string(i))->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(PictureSource::TFileRoom::Taken(slowHost), 0u);
}

// Pictures whose server sends a byte every two seconds do not hold a prompt server's picture
// behind them in the same view: a view loads a few pictures at once.
TEST_F(WorldPicturesTest, APromptPictureIsNotQueuedBehindSlowOnesInTheSameView)
{
    WebFixture::TWebServer slow;
    WebFixture::TReply trickle = WebFixture::TReply::Ok(TestSupport::Png(8, 8));
    trickle.chunkBytes = 1;
    trickle.chunkPauseMs = 2000;
    slow.Script("/trickle.png", trickle);
    ASSERT_TRUE(Send("Bob > /*img=" + slow.Url("/trickle.png?1") + "*/\nBob > /*img=" + slow.Url("/trickle.png?2") +
                     "*/\n"));
    ASSERT_TRUE(WaitQt([&] {
        Draw();
        return slow.RequestCount() >= 1;
    }, kPatience));
    // Then the prompt server's picture.
    const std::string prompt = web_.Url("/small.png");
    ASSERT_TRUE(Send("Bob > /*img=" + prompt + "*/\n"));
    ASSERT_TRUE(ShowsWithin(Log(), prompt));
    EXPECT_EQ(slow.RequestCount(), 2u) << "both slow pictures asked for at once";
    EXPECT_GE(Log().Pictures().Pending(), 2u) << "shown while both slow ones were still coming";
}

// A decoder that cannot start is told in the log of the character in front when a picture of
// the world finds it so, also when the client met it first before any character was open (the
// start-up's own pictures).
TEST(WorldPicturesNoDecoder, ADecoderThatCannotStartIsToldInTheLogOnceACharacterIsOpen)
{
    TestSupport::TempDir root;
    WebFixture::TWebServer web;
    web.Script("/small.png", WebFixture::TReply::Ok(TestSupport::Png(64, 64, Qt::darkRed)));
    TestSupport::ClientTestEnvironment env(root.Path(), "Karvel test world pictures without a decoder");
    SetPictureDecoderProgram(root.Path() + "no-such-decoder");
    struct TBack {
        ~TBack() { SetPictureDecoderProgram(""); }
    } back;
    const std::string missing = Platform::Cp932::FromUtf8OrThrow("画像を展開するプログラム");
    const auto toldInLog = [&missing](classCharacter& character) {
        const auto log = character.common->htmlLog->BufferedLines();
        return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(missing) != std::string::npos; });
    };

    DemoWorld::Server server;
    DemoWorld::InstallPlay(server);
    server.Start(0);
    TestSupport::RegisterCharacter(root, "a", server.Port());

    // Before any character is open, a picture meets the missing decoder.
    const std::size_t missingBefore = TPictureDecodeGate::Instance().Missing();
    TFormMain* form = ClientStartUp::Start();
    ASSERT_TRUE(form);
    ASSERT_EQ(SelectCharacters->Active(), nullptr);
    TPictureResources& pictures = form->LogViewWidget()->Pictures();
    pictures.Resource(QTextDocument::ImageResource, QUrl(pictures.NameOf(web.Url("/small.png?before"))));
    ASSERT_TRUE(WaitQt([&] { return TPictureDecodeGate::Instance().Missing() > missingBefore; }, kPatience));
    QApplication::processEvents();

    // Then the character, and the world's pictures.
    form->CharacterMenuClick(0);
    ASSERT_TRUE(WaitQt([&] {
        const auto state = server.State(1);
        return state && state->connected && state->stage == DemoWorld::Stage::InWorld;
    }, kPatience));
    classCharacter& character = *SelectCharacters->Get(0);
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(server.SendRaw(1, "Bob > /*img=" + web.Url("/small.png?" + std::to_string(i)) + "*/\n"));
    EXPECT_TRUE(WaitQt([&] { return toldInLog(character) > 0; }, kPatience)) << "the player is told";
    ASSERT_TRUE(server.SendRaw(1, "Bob > last\n"));
    ASSERT_TRUE(WaitQt([&] {
        const auto log = character.common->htmlLog->BufferedLines();
        return std::any_of(log.begin(), log.end(), [](const std::string& l) { return l.find("last") != std::string::npos; });
    }, kPatience));
    EXPECT_TRUE(WaitQt([] { return !TPictureDecodeGate::AnyUnderWay(); }, kPatience));
    QApplication::processEvents();
    EXPECT_EQ(toldInLog(character), 1) << "once";
    server.Stop();
}

} // namespace
