// The wizard's window on the offscreen platform: the worlds and the help, the world page from
// the web fixture, the hand-over to a listening client, the failures, and the new character
// created on the demo world from what the client was handed.
#include "newcharacter/widgets/Form1.h"

#include "client/characters/CommonData.h"
#include "client/characters/NewCharacter.h"
#include "client/config/ConfigEx.h"
#include "client/characters/SaveData.h"
#include "controls/widgets/WindowDockVcl.h"
#include "foundation/BRegexp.h"
#include "foundation/MacroSocket.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"
#include "platform/MacroSender.h"
#include "platform/UiHooks.h"
#include "platform/qt/DesktopOpener.h"
#include "tests/support/IpcListener.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/QtTestSupport.h"
#include "tools/demoworld/NewCharacterDialog.h"
#include "tools/demoworld/Server.h"
#include "tools/webfixture/WebFixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>

using namespace KarvelNewCharacter;
using TestSupport::Sjis;
using TestSupport::TempDir;

namespace {

// Casts the platform's UI hooks to the headless kind. A dynamic_cast on a reference throws
// std::bad_cast if other hooks are installed, so every test that reads `shown` relies on the
// offscreen platform installing HeadlessUiHooks.
Platform::HeadlessUiHooks& Desktop()
{
    return dynamic_cast<Platform::HeadlessUiHooks&>(Platform::Ui());
}

std::string Utf8(const QString& s)
{
    return s.toStdString();
}

// Gives the view's whole plain text as UTF-8, so tests can check what a page drew with find or
// with equality.
std::string ViewText(const TForm1& form)
{
    return Utf8(form.View->toPlainText());
}

// Each test gets a fresh temporary program folder and a copy of the form's services. The browser
// opener and the random source are replaced, so opened pages and generated passwords are
// repeatable.
class FormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The recorded message boxes live in the process-wide hooks, so they are cleared or the
        // previous test's messages would show up here.
        Desktop().shown.clear();
        // The program folder is the temporary directory in native form; TearDown sets it back to
        // empty so no later test sees this folder.
        root = Platform::Fs::FromNative(dir.Path());
        Platform::Fs::SetProgramFolder(root);
        ::mkdir((dir.Path() + "bin").c_str(), 0755);
        // Starts from the default services and overrides only the opener and the random source;
        // tests may change more fields before calling Open.
        services = TForm1::TServices::Default();
        // Records each URL and never calls the failure callback, so a click on the browser button
        // counts as a success that tests can inspect through `opened`.
        services.openBrowser = [this](const std::string& url, const std::function<void()>&) { opened.push_back(url); };
        // Yields 0, 1, 2, … modulo 62. The first six bytes are 0 to 5, which is why the hand-over
        // test expects Password=012345.
        services.randomByte = [n = 0]() mutable { return static_cast<unsigned char>(n++ % 62); };
    }
    void TearDown() override
    {
        // The form is destroyed first, while the program folder still points at the temporary
        // directory it was built over.
        form.reset();
        Platform::Fs::SetProgramFolder("");
    }

    // Building a new form through make_unique destroys any earlier one. FormCreate must succeed
    // here; tests that expect it to fail build the form themselves.
    TForm1& Open()
    {
        form = std::make_unique<TForm1>(root, services);
        EXPECT_TRUE(form->FormCreate());
        form->show();
        return *form;
    }

    // Types the fields and presses キャラクター作成.
    void Register(const QString& name, const QString& mail = {})
    {
        form->CharacterName->setText(name);
        form->MailAddress->setText(mail);
        QTest::mouseClick(form->MakeCharacter, Qt::LeftButton);
    }

    // The spy only sees emissions after it is made, so this relies on SendFinished arriving later
    // through the event loop, not during the click. It gives false if nothing comes within 10 s.
    bool WaitForSend()
    {
        QSignalSpy finished(form.get(), &TForm1::SendFinished);
        return finished.count() > 0 || finished.wait(10000);
    }

    // Message texts are stored in CP932, so each is converted for display before it is compared
    // with the UTF-8 literals below.
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> texts;
        for (const auto& shown : Desktop().shown)
            texts.push_back(Platform::Cp932::ToDisplay(shown.text));
        return texts;
    }

    TempDir dir;
    std::string root;
    TForm1::TServices services;
    std::vector<std::string> opened;
    // Declared last so it is destroyed before the services, the root string and the directory it
    // was built with.
    std::unique_ptr<TForm1> form;
};

TEST_F(FormTest, TheFirstWorldIsSelectedAndTheHelpFollowsTheFocus)
{
    // A single section gives one world. The form adds the custom-address entry after it, which is
    // why the count is 2.
    dir.Write("resist.ini", Sjis("[デモの世界]\r\nAddress=127.0.0.2\r\nPort=4000\r\nLine1=デモの説明\r\n"));
    TForm1& f = Open();
    ASSERT_EQ(f.WorldSelect->count(), 2);
    EXPECT_EQ(f.WorldSelect->currentIndex(), 0);
    EXPECT_EQ(Utf8(f.WorldSelect->itemText(1)), "指定したアドレスの世界に登録");
    // A listed world shows its Address and Port joined with a colon, and the field is locked.
    EXPECT_EQ(Utf8(f.Address->text()), "127.0.0.2:4000");
    EXPECT_FALSE(f.Address->isEnabled());
    EXPECT_TRUE(f.Address->isReadOnly());

    // The focus starts in the name; its help is shown.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    EXPECT_EQ(QApplication::focusWidget(), f.CharacterName);
    EXPECT_TRUE(Utf8(f.Memo1->toPlainText()).starts_with("ゲーム内のキャラクターの名前です。"));
    f.MailAddress->setFocus();
    EXPECT_TRUE(Utf8(f.Memo1->toPlainText()).starts_with("メールアドレスを入力します。"));
    f.WorldSelect->setFocus();
    // The world selector's help is the selected section's Line1 text, taken as it stands.
    EXPECT_EQ(Utf8(f.Memo1->toPlainText()), "デモの説明");

    f.WorldSelect->setCurrentIndex(1);
    EXPECT_TRUE(f.Address->isEnabled());
    EXPECT_FALSE(f.Address->isReadOnly());
    EXPECT_EQ(Utf8(f.Address->text()), "127.0.0.1:20017");
    EXPECT_TRUE(Utf8(f.Memo1->toPlainText()).starts_with("指定したアドレスの世界に登録します。"));
    f.Address->setFocus();
    EXPECT_TRUE(Utf8(f.Memo1->toPlainText()).starts_with("世界のIPアドレス、ポート番号を入力します。"));
    EXPECT_EQ(f.size(), QSize(800, 550));
    EXPECT_NE(f.findChild<TWindowDockVcl*>("WindowDockVcl1"), nullptr);
}

TEST_F(FormTest, TwentyCharactersGiveTheWarningAndNoWindow)
{
    // Makes twenty folders named 11_c.chara through 30_c.chara. Twenty character folders hit the
    // limit, so FormCreate fails before anything is shown.
    for (int n = 1; n <= 20; ++n)
        ::mkdir((dir.Path() + std::to_string(n + 10) + "_c.chara").c_str(), 0700);
    // Built on the stack instead of through Open, because Open expects FormCreate to succeed.
    TForm1 f(root, services);
    EXPECT_FALSE(f.FormCreate());
    EXPECT_FALSE(f.isVisible());
    ASSERT_EQ(Desktop().shown.size(), 1u);
    EXPECT_EQ(Desktop().shown[0].text, Sjis("Karvelで管理できるキャラクターの上限をこえています。"));
    EXPECT_EQ(Desktop().shown[0].caption, "Karvel");
    EXPECT_EQ(Desktop().shown[0].icon, Platform::MessageIcon::Warning);
}

TEST_F(FormTest, BadInputShowsTheMessageAndKeepsTheForm)
{
    TForm1& f = Open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    // The full-width mail address is refused. Focus moves to the field at fault and the button
    // stays enabled.
    Register("ab", QString::fromUtf8("ｍａｉｌ"));
    EXPECT_EQ(Messages(), std::vector<std::string>{"メールアドレスに全角文字が含まれています。\nメールアドレスは半角の英数のみを使うことができます"});
    EXPECT_EQ(Desktop().shown[0].caption, Sjis("QORキャラクターの新規作成"));
    EXPECT_EQ(QApplication::focusWidget(), f.MailAddress);
    EXPECT_TRUE(f.MakeCharacter->isEnabled());
    EXPECT_TRUE(f.isVisible());

    Desktop().shown.clear();
    // Both the address and the name are now bad. Only the name's message appears, so the name is
    // checked before the address; with the name "ab" the address message follows.
    f.Address->setText("host.example");
    Register(QString::fromUtf8("é!"));
    EXPECT_EQ(Messages(), std::vector<std::string>{"名前に全角文字が含まれています。\n名前には半角の英数のみを使うことができます"});
    EXPECT_EQ(QApplication::focusWidget(), f.CharacterName);

    Desktop().shown.clear();
    Register("ab");
    EXPECT_EQ(Messages(), std::vector<std::string>{"IP アドレスが不正です。"});
    EXPECT_EQ(QApplication::focusWidget(), f.Address);
}

// A name ending in a dot makes a display name that the client cannot make a folder of: the
// wizard refuses it with its own message and stays open, and nothing reaches the client.
TEST_F(FormTest, ANameTheClientCannotMakeAFolderOfIsRefusedHere)
{
    // The runtime folder gives the socket path a private home, and the listener plays the part of
    // a running client on that path.
    TestSupport::PrivateRuntimeDir runtime;
    TestSupport::IpcListener client(MacroSocket::SocketPath(root));
    TForm1& f = Open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    // Both names end in a dot, and both get the same refusal without any send.
    for (const char* name : {"Mr.", ".."}) {
        SCOPED_TRACE(name);
        Desktop().shown.clear();
        Register(name);
        EXPECT_EQ(Messages(), std::vector<std::string>{"名前の最後の文字が「.」だとフォルダー名に使えません。\n入力しなおして下さい。"});
        EXPECT_EQ(QApplication::focusWidget(), f.CharacterName);
        EXPECT_TRUE(f.MakeCharacter->isEnabled());
        EXPECT_TRUE(f.isVisible());
    }
    // A dot inside the name is no folder's end: that one goes.
    Desktop().shown.clear();
    Register("Mr.X");
    ASSERT_TRUE(WaitForSend());
    ASSERT_TRUE(client.WaitForMacros(1));
    // With no .chara folders present, the display name is 01_ followed by the name; the inner dot
    // passes.
    EXPECT_NE(client.Macros()[0].find("DisplayName=01_Mr.X\r\n"), std::string::npos);
    // Exactly one macro arrives, so neither refused name reached the client.
    EXPECT_EQ(client.Macros().size(), 1u);
}

TEST_F(FormTest, TheCharacterGoesToTheListeningClientAndTheFormCloses)
{
    TestSupport::PrivateRuntimeDir runtime;
    TestSupport::IpcListener client(MacroSocket::SocketPath(root));
    TForm1& f = Open();
    Register("ab");
    ASSERT_TRUE(WaitForSend());
    ASSERT_TRUE(client.WaitForMacros(1));
    // With no mail given, the Mail line is "@". The password comes from the counting random bytes.
    // The default address is split into IP and Port, and every line ends in CRLF.
    EXPECT_EQ(client.Macros()[0], "Command=NewCharacter\r\nName=ab\r\nMail=@\r\nPassword=012345\r\nIP=127.0.0.1\r\n"
                                  "Port=20017\r\nDisplayName=01_ab\r\nNew=true\r\n");
    // On success no message is shown and the window is hidden.
    EXPECT_TRUE(Desktop().shown.empty());
    EXPECT_FALSE(f.isVisible());
}

TEST_F(FormTest, TheButtonIsOffWhileSendingAndOnAgainAfterAFailure)
{
    // Holding the answer in a promise keeps the send open, so the test can watch the button while
    // the send is under way.
    std::promise<Platform::Macro::SendResult> answer;
    std::shared_future<Platform::Macro::SendResult> result = answer.get_future().share();
    std::vector<std::string> sent;
    std::string socket;
    // Blocks in result.get() until the test answers. The click returns and the test goes on
    // meanwhile, so the form calls send away from the GUI thread. The captured values are read
    // only after WaitForSend.
    services.send = [&sent, &socket, result](const std::string& path, const std::vector<std::string>& lines) {
        socket = path;
        sent = lines;
        return result.get();
    };
    TForm1& f = Open();
    Register("ab");
    // The button turns off as soon as the click starts the send, and it stays off for as long as
    // the answer is held back.
    EXPECT_FALSE(f.MakeCharacter->isEnabled());
    QTest::qWait(50);
    EXPECT_FALSE(f.MakeCharacter->isEnabled());
    // A NotTaken answer is reported with the same message as a missing client, and the form stays
    // open with the button enabled again.
    answer.set_value(Platform::Macro::SendResult::NotTaken);
    ASSERT_TRUE(WaitForSend());
    // Eight lines, the same count as the macro in the hand-over test.
    EXPECT_EQ(sent.size(), 8u);
    EXPECT_EQ(socket, MacroSocket::SocketPath(root));
    EXPECT_TRUE(f.MakeCharacter->isEnabled());
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(Messages(), std::vector<std::string>{"Karvel.exe が見つかりません。\nキャラクターを作成できません。"});
}

// Two cases must end the same way: there is no listener, or the socket's folder has group
// permission bits. Either way the user gets the missing-client message and no client program is
// started.
TEST_F(FormTest, NoClientOrAnUnsafeFolderGivesTheMessageAndStartsNothing)
{
    // A stand-in client in the program folder that leaves a mark when started.
    const std::string mark = dir.Path() + "started";
    // Executable scripts in the program folder and in bin leave the mark file if anything runs
    // them; the final check proves nothing did.
    dir.Write("Karvel", "#!/bin/sh\ntouch '" + mark + "'\n");
    ::chmod((dir.Path() + "Karvel").c_str(), 0755);
    dir.Write("bin/Karvel", "#!/bin/sh\ntouch '" + mark + "'\n");
    ::chmod((dir.Path() + "bin/Karvel").c_str(), 0755);

    for (const bool unsafeFolder : {false, true}) {
        SCOPED_TRACE(unsafeFolder ? "folder with group bits" : "no listener");
        Desktop().shown.clear();
        TestSupport::PrivateRuntimeDir runtime;
        std::unique_ptr<TestSupport::IpcListener> listener;
        if (unsafeFolder) {
            // The mode given to mkdir is masked by the umask, so chmod sets 0750 exactly.
            ASSERT_EQ(::mkdir((runtime.Path() + "karvel").c_str(), 0750), 0);
            ::chmod((runtime.Path() + "karvel").c_str(), 0750);
            // A listener is present, yet the form must not use a socket in a folder with group
            // bits, so it receives no macro.
            listener = std::make_unique<TestSupport::IpcListener>(MacroSocket::SocketPath(root));
        }
        TForm1& f = Open();
        Register("ab");
        ASSERT_TRUE(WaitForSend());
        EXPECT_EQ(Messages(), std::vector<std::string>{"Karvel.exe が見つかりません。\nキャラクターを作成できません。"});
        EXPECT_EQ(Desktop().shown[0].caption, Sjis("QORキャラクターの新規作成"));
        EXPECT_EQ(Desktop().shown[0].icon, Platform::MessageIcon::Warning);
        EXPECT_TRUE(f.isVisible());
        EXPECT_TRUE(f.MakeCharacter->isEnabled());
        if (listener) {
            EXPECT_TRUE(listener->Macros().empty());
        }
    }
    // Gives any started program time to run and leave its mark before the absence is checked.
    QTest::qWait(200);
    EXPECT_FALSE(std::filesystem::exists(mark));
}

// ---- the world page -----------------------------------------------------------------------

class WorldPageTest : public FormTest {
protected:
    // Scripts four worlds in order: sjis, utf8, gone and stall. Nothing is scripted for gone.html,
    // and the fixture answers it with 404.
    void SetUp() override
    {
        FormTest::SetUp();
        WebFixture::TReply sjis = WebFixture::TReply::Ok(
            Sjis("<html><head><title>x</title></head><body><p>シフトJISの世界</p>"
                 "<a href=\"next.html\">次へ</a> <a href=\"file:///etc/hostname\">local</a>"
                 "<img src=\"/x.png\"><img src=\"") + picture + "\"></body></html>");
        sjis.headers.push_back({"Content-Type", "text/html; charset=Shift_JIS"});
        web.Script("/sjis/home.html", sjis);
        web.Script("/sjis/next.html", WebFixture::TReply::Ok("<body><p>次のページ</p></body>"));
        web.Script("/utf8.html", WebFixture::TReply::Ok("<body><p>UTF-8の世界</p></body>"));
        WebFixture::TReply stall = WebFixture::TReply::Ok(std::string(1000, 'x'));
        // The reply stalls partway, so this load does not finish on its own.
        stall.stallAt = 1;
        web.Script("/stall.html", stall);
        dir.Write("x.png", "not read");
        dir.Write("resist.ini", "[sjis]\r\nAddress=127.0.0.1\r\nURL=" + web.Url("/sjis/home.html") +
                                    "\r\n[utf8]\r\nAddress=127.0.0.1\r\nURL=" + web.Url("/utf8.html") +
                                    "\r\n[gone]\r\nAddress=127.0.0.1\r\nURL=" + web.Url("/gone.html") +
                                    "\r\n[stall]\r\nAddress=127.0.0.1\r\nURL=" + web.Url("/stall.html") + "\r\n");
    }

    // Waits until the page of the latest load is handled.
    bool WaitForPage()
    {
        // Counts only a PageShown whose argument equals the current generation, so pages from
        // older, superseded loads do not satisfy the wait. The ceiling is 60 s.
        QSignalSpy shown(form.get(), &TForm1::PageShown);
        return QTest::qWaitFor([&] {
            for (const auto& args : shown)
                if (args.at(0).toULongLong() == form->PageGeneration())
                    return true;
            return false;
        }, 60000);
    }

    std::vector<std::string> Targets() const
    {
        std::vector<std::string> targets;
        for (const auto& request : web.Requests())
            targets.push_back(request.target);
        return targets;
    }

    WebFixture::TWebServer web;
    // Uses dir from the base fixture, which is fully built before this member is initialised.
    std::string picture = "file://" + dir.Path() + "x.png";
};

TEST_F(WorldPageTest, PagesShowTheirTextAndLinksLoadIntoTheViewButNothingLocal)
{
    TForm1& f = Open();
    ASSERT_TRUE(WaitForPage());
    EXPECT_NE(ViewText(f).find("シフトJISの世界"), std::string::npos) << ViewText(f);

    // Nothing local is read or followed: the pictures name nothing to load, and local links
    // change nothing.
    int pictures = 0;
    // Walks every text fragment. Each image takes one character, so the lengths count the
    // pictures, and an empty image name means nothing will be loaded for it.
    for (QTextBlock block = f.View->document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat()) {
                pictures += it.fragment().length();
                EXPECT_TRUE(it.fragment().charFormat().toImageFormat().name().isEmpty());
            }
    EXPECT_EQ(pictures, 2);
    // Local and script links are refused with false, and the page stays as it was.
    EXPECT_FALSE(f.View->View().ClickLink("file:///etc/hostname"));
    EXPECT_FALSE(f.View->View().ClickLink("javascript:alert(1)"));
    EXPECT_NE(ViewText(f).find("シフトJISの世界"), std::string::npos);

    // A relative link resolves against the page's address and loads into the view.
    emit f.View->anchorClicked(QUrl("next.html"));
    ASSERT_TRUE(WaitForPage());
    EXPECT_NE(ViewText(f).find("次のページ"), std::string::npos) << ViewText(f);
    EXPECT_TRUE(opened.empty());

    f.WorldSelect->setCurrentIndex(1);
    ASSERT_TRUE(WaitForPage());
    EXPECT_NE(ViewText(f).find("UTF-8の世界"), std::string::npos) << ViewText(f);
    // Only the three pages reached the server, so the /x.png picture was not fetched either.
    EXPECT_EQ(Targets(), (std::vector<std::string>{"/sjis/home.html", "/sjis/next.html", "/utf8.html"}));
}

TEST_F(WorldPageTest, AMissingOrStalledPageSaysWhyAndTheLastChangeWins)
{
    TForm1& f = Open();
    ASSERT_TRUE(WaitForPage());
    // A 404 is reported as a line in the view; no message box appears.
    f.WorldSelect->setCurrentIndex(2);  // 404
    ASSERT_TRUE(WaitForPage());
    EXPECT_EQ(ViewText(f), "ホームページを表示できません（HTTP 404）。\n");
    EXPECT_TRUE(Desktop().shown.empty());

    f.WorldSelect->setCurrentIndex(3);  // stalls
    // While the stall lasts, the view holds nothing, not even the earlier 404 line.
    QTest::qWait(300);
    EXPECT_EQ(ViewText(f), "");

    // Quick changes: the stalled load and the ones in between never show.
    f.WorldSelect->setCurrentIndex(0);
    f.WorldSelect->setCurrentIndex(3);
    f.WorldSelect->setCurrentIndex(0);
    f.WorldSelect->setCurrentIndex(1);
    ASSERT_TRUE(WaitForPage());
    QTest::qWait(300);
    EXPECT_NE(ViewText(f).find("UTF-8の世界"), std::string::npos) << ViewText(f);
    EXPECT_EQ(ViewText(f).find("シフトJIS"), std::string::npos);
}

// A page that is not shown leaves a line in the view that says why.
TEST_F(WorldPageTest, APageThatIsNotShownSaysWhy)
{
    // A body of 2 MiB plus one byte, one past the limit the message names.
    web.Script("/huge.html", WebFixture::TReply::Ok(std::string((2u << 20) + 1, 'x')));
    // A PNG signature served as image/png is refused as not being a page.
    WebFixture::TReply picture = WebFixture::TReply::Ok("\x89PNG\r\n\x1a\n");
    picture.headers.push_back({"Content-Type", "image/png"});
    web.Script("/picture.png", picture);
    std::string ini;
    for (const char* page : {"/huge.html", "/stall.html", "/gone.html", "/picture.png"})
        ini += std::string("[") + page + "]\r\nAddress=127.0.0.1\r\nURL=" + web.Url(page) + "\r\n";
    dir.Write("resist.ini", ini);
    // The stalled load times out after 2 s, well inside WaitForPage's ceiling.
    services.pageLimits.totalTimeoutMs = 2000;  // the stalled server's time-out comes sooner
    TForm1& f = Open();
    const char* lines[] = {
        "ホームページが大きすぎるため表示しません（2 MiB まで）。",
        "ホームページのサーバーから時間内に応答がありませんでした。",
        "ホームページを表示できません（HTTP 404）。",
        "ホームページの内容がページではないため表示しません。",
    };
    // World 0 loads on opening and the others on selection, each expecting its one-line reason
    // from the table in the same order.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        if (i > 0)
            f.WorldSelect->setCurrentIndex(i);
        ASSERT_TRUE(WaitForPage());
        EXPECT_EQ(ViewText(f), std::string(lines[i]) + "\n");
    }
    EXPECT_TRUE(Desktop().shown.empty());
}

// A page of many lines comes into the view a slice at a time: the window keeps answering while
// it does, the page ends up whole, and a change of world in the middle leaves nothing of it.
TEST_F(WorldPageTest, ALargePageIsDrawnInPiecesWholeAndAChangeInTheMiddleDropsIt)
{
    // Ten thousand paragraphs, enough for the view to draw the page in several slices.
    std::string large = "<body>";
    for (int n = 1; n <= 10000; ++n)
        large += "<p>line " + std::to_string(n) + "</p>";
    web.Script("/large.html", WebFixture::TReply::Ok(large + "</body>"));
    dir.Write("resist.ini", "[large]\r\nAddress=127.0.0.1\r\nURL=" + web.Url("/large.html") +
                                "\r\n[utf8]\r\nAddress=127.0.0.1\r\nURL=" + web.Url("/utf8.html") + "\r\n");
    TForm1& f = Open();
    // The events of the window go on between the slices.
    int ticks = 0, ticksWhileDrawing = 0;
    QTimer tick;
    // A zero-interval timer runs whenever the event loop gets control. Ticks seen while Drawing()
    // is true prove the loop ran between slices.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++ticks;
        ticksWhileDrawing += f.View->Drawing();
    });
    tick.start(0);
    ASSERT_TRUE(WaitForPage());
    tick.stop();
    EXPECT_GT(ticksWhileDrawing, 0);
    EXPECT_FALSE(f.View->Drawing());
    const QString text = f.View->toPlainText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("line 1\nline 2\n"))) << text.left(40).toStdString();
    EXPECT_TRUE(text.trimmed().endsWith(QStringLiteral("line 9999\nline 10000"))) << text.right(40).toStdString();
    // characterCount includes the document's final paragraph separator, hence the minus one before
    // it is compared with the model's length.
    EXPECT_EQ(static_cast<std::size_t>(f.View->document()->characterCount() - 1), f.View->View().Document().Length());

    // Away while the page is drawn again, to a small one: nothing of the large page follows.
    f.WorldSelect->setCurrentIndex(1);
    ASSERT_TRUE(WaitForPage());
    // Returns to the large page and waits until drawing has begun, so the next change lands in the
    // middle of it.
    f.WorldSelect->setCurrentIndex(0);
    // Loading and parsing the large page again takes seconds under the race detector on busy cores.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.View->Drawing(); }, 60000));
    f.WorldSelect->setCurrentIndex(1);
    ASSERT_TRUE(WaitForPage());
    // Leaves time for any leftover slice to arrive before checking that only the small page
    // remains.
    QTest::qWait(100);
    EXPECT_EQ(f.View->toPlainText().trimmed(), QStringLiteral("UTF-8の世界"));
    EXPECT_FALSE(f.View->Drawing());
}

TEST_F(WorldPageTest, TheBrowserButtonHandsOnlyWebAddressesOn)
{
    TForm1& f = Open();
    // The first click opens the sjis world's page. The second, on the custom world, passes
    // nothing, because about:blank is not a web address.
    QTest::mouseClick(f.DispBrowser, Qt::LeftButton);
    f.WorldSelect->setCurrentIndex(f.WorldSelect->count() - 1);  // the custom world: about:blank
    QTest::mouseClick(f.DispBrowser, Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<std::string>{web.Url("/sjis/home.html")});
    EXPECT_TRUE(Desktop().shown.empty());
    // The desktop's opener missing or failing: a message names the page.
    form->close();
    // Each open now fails at once. Open replaces the closed form with one that uses this opener.
    services.openBrowser = [](const std::string&, const std::function<void()>& failed) { failed(); };
    TForm1& g = Open();
    QTest::mouseClick(g.DispBrowser, Qt::LeftButton);
    ASSERT_EQ(Desktop().shown.size(), 1u);
    EXPECT_NE(Desktop().shown[0].text.find(web.Url("/sjis/home.html")), std::string::npos);
    EXPECT_EQ(Desktop().shown[0].icon, Platform::MessageIcon::Warning);
    // Also refused directly: the static opener returns false for about:blank and file URLs.
    EXPECT_FALSE(Qor::TIeViewWidget::OpenWithDesktop("about:blank"));
    EXPECT_FALSE(Qor::TIeViewWidget::OpenWithDesktop("file:///etc/passwd"));
}

TEST_F(WorldPageTest, ABrowserOpenerThatEndsInFailureNamesThePageAfterwards)
{
    // The default opener runs a program found on PATH; the fake opener fixes its exit code, first
    // 3 and then 0.
    services.openBrowser = TForm1::TServices::Default().openBrowser;  // the real opener, found on PATH
    const std::string page = web.Url("/sjis/home.html");
    for (const int exitCode : {3, 0}) {
        SCOPED_TRACE(exitCode);
        TestSupport::FakeDesktopOpener opener(exitCode);
        Desktop().shown.clear();
        form.reset();
        TForm1& f = Open();
        QTest::mouseClick(f.DispBrowser, Qt::LeftButton);
        // The form is gone before the opener ends, yet a failing exit code must still produce the
        // message.
        form.reset();  // the message does not need the window
        // Waits until no opener process is still watched, so the message, if any, has already been
        // posted.
        ASSERT_TRUE(QtTestSupport::WaitQt([] { return Platform::WatchedOpeners() == 0; }, std::chrono::seconds(60)));
        EXPECT_EQ(opener.Runs(), page + "\n");
        if (exitCode == 0) {
            EXPECT_TRUE(Desktop().shown.empty());
            continue;
        }
        ASSERT_EQ(Desktop().shown.size(), 1u);
        EXPECT_EQ(Desktop().shown[0].text, Platform::Cp932::FromUtf8OrThrow("ホームページを開けませんでした。\n") + page);
        EXPECT_EQ(Desktop().shown[0].caption, KarvelNewCharacter::MessageCaption());
    }
}

// ---- the hand-over end to end ---------------------------------------------------------------

// The character's surroundings on the client's side, as the creation needs them.
class QuietSite : public Qor::classProtocolSite, public Qor::classSendTrace {
public:
    // The connection is built over the common data and reports its sends to this site, which drops
    // them.
    explicit QuietSite(Qor::classCommonData* common) : connection_(std::make_shared<Qor::classConnection>(common))
    {
        connection_->SetSendTrace(this);
    }
    std::shared_ptr<Qor::classConnection> Connection() override { return connection_; }
    std::shared_ptr<Qor::classConnection> NewConnection() override { return nullptr; }
    std::shared_ptr<Qor::classConnection> ReplaceConnection(std::shared_ptr<Qor::classConnection>) override
    {
        return nullptr;
    }
    void AddSystemMessage(const std::string&, bool, bool, bool) override {}
    void AddReceivedLine(const std::string&) override {}
    void FlushLog() override {}
    void TraceRecvBlockStart() override {}
    void TraceRecvLine(const std::string&) override {}
    void ClearSpriteSizes() override {}
    void ClearExMoveRecv() override {}
    void StopBgm() override {}
    void TraceSend(const std::string&) override {}
    void TraceSendSecret(const std::string&) override {}

private:
    std::shared_ptr<Qor::classConnection> connection_;
};

TEST_F(FormTest, TheHandedOverCharacterIsCreatedOnTheDemoWorld)
{
    // Port 0 lets the world pick its own port, which is read back through Port() for the custom
    // address.
    DemoWorld::Server world;
    DemoWorld::NewCharacterRules rules;
    rules.id = "demo-id-1";
    DemoWorld::InstallNewCharacterDialog(world, rules);
    world.Start(0);

    TestSupport::PrivateRuntimeDir runtime;
    TestSupport::IpcListener client(MacroSocket::SocketPath(root));
    TForm1& f = Open();
    // The custom world is the last entry, the only one whose address can be edited.
    f.WorldSelect->setCurrentIndex(f.WorldSelect->count() - 1);
    f.Address->setText(QString::fromStdString("127.0.0.1:" + std::to_string(world.Port())));
    Register("ab", "ab@example.com");
    ASSERT_TRUE(WaitForSend());
    ASSERT_TRUE(client.WaitForMacros(1));

    // What the client's macro server does with the lines: a character named by DisplayName
    // runs the dialogue with the rest.
    std::vector<std::string> lines = Qor::SplitTextLines(client.Macros()[0]);
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "Command=NewCharacter");
    ASSERT_EQ(lines[6], "DisplayName=01_ab");
    // Everything after the Command line is what the creation takes.
    const std::vector<std::string> values(lines.begin() + 1, lines.end());

    static classBRegexp keeper;
    Qor::classConfigEx config;
    // Keeps the configuration from being written out when it is destroyed.
    config.SaveOnDestroy = false;
    // Named by the display name, so the creation writes into 01_ab.chara in the program folder.
    Qor::classCommonData common("01_ab", config);
    QuietSite site(&common);
    Qor::classNewCharacter creation(&common, site);
    ASSERT_TRUE(creation.Run(values));
    // The settings file holds the id the world assigned, then the address and port.
    EXPECT_EQ(dir.Read("01_ab.chara/.qorrc"), "demo-id-1\r\n127.0.0.1 " + std::to_string(world.Port()) + "\r\n \r\n");
    // Waits up to 5 s for the world's first player to reach the world itself.
    ASSERT_TRUE(world.WaitUntil([&](const auto&) { return world.State(1)->stage == DemoWorld::Stage::InWorld; },
                                DemoWorld::Ms{5000}));
    EXPECT_EQ(world.State(1)->character.name, "ab");
    // Closes the connection while the world is still running, before the locals are destroyed.
    site.Connection()->Close();
}

} // namespace
