// The multi-line editor window on the offscreen platform: the signboard against the demo world
// server, the statement mode, the preview and the edit actions.
#include "client/log/widgets/FormMEdit.h"

#include "client/characters/CommonData.h"
#include "client/config/ConfigEx.h"
#include "client/config/PosMemory.h"
#include "client/log/widgets/IeViewWidget.h"
#include "controls/widgets/SEdit.h"
#include "platform/Dispatcher.h"
#include "tests/client/ClientTestFixture.h"
#include "tests/client/log/WorldReader.h"
#include "tests/client/log/widgets/ServeUntil.h"
#include "tests/support/TestSupport.h"
#include "tools/demoworld/Server.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace Qor;
using TestSupport::Sjis;

namespace {

using Names = std::vector<std::string>;
// The longest any wait here spends, for the dispatcher serving and the server's waits alike.
constexpr auto Patience = std::chrono::milliseconds(5000);

class FormMEditTest : public TestSupport::ClientTestFixture {
protected:
    FormMEditTest() : ClientTestFixture({.clock = true}) {}

    // Sets up the editor store for "Carol" shown as "UserC", whose name appears in the window
    // titles. Windows are made through a factory that keeps their places in the test's store. The
    // client connects to a demo world server on a port it picks, and client_ stays 0 if no client
    // shows within Patience. Every line the server sends goes to the editor and is counted.
    void SetUp() override
    {
        ClientTestFixture::SetUp();
        positions_ = std::make_unique<classPosMemory>();
        positions_->SaveOnDestroy = false;
        common_ = std::make_unique<classCommonData>("Carol", *config_);
        common_->medit.reset(new classMEdit(common_.get()));
        common_->flags->SetDisplayName("UserC");
        common_->synchronize->SetForwarder(classSynchronize::ForwarderOf(dispatcher_));
        TTextWindowServices services;
        services.positions = positions_.get();
        classMEdit::SetWindowFactory(TFormMEdit::Factory(services));

        server_.Start(0);
        ASSERT_TRUE(common_->connection->Open("127.0.0.1", server_.Port()));
        client_ = server_.WaitForClient(Patience).value_or(0);
        reader_.Start(*common_, dispatcher_, [this](const std::string& line) {
            LogTest::ReadEditorLine(Edit(), line);
            ++linesRead_;
        });
    }

    // The reader stops first, while the dispatcher is still being served, and then the server
    // stops and the client's data is dropped.
    void TearDown() override
    {
        reader_.Stop([this](const std::function<bool()>& done) { Until(done); });
        server_.Stop();
        common_.reset();
        // Windows closed by the test go now, while the stores they write to are still there.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        classMEdit::SetWindowFactory({});
        positions_.reset();
        ClientTestFixture::TearDown();
    }

    classMEdit& Edit() { return static_cast<classMEdit&>(*common_->medit); }
    bool Blocked() const { return common_->flags->blocked.load(); }
    TFormMEdit* Window() { return static_cast<TFormMEdit*>(Edit().Window()); }

    // Unlike the picture tests, this also serves dispatcher_, so work forwarded to it runs while
    // waiting.
    bool Until(const std::function<bool()>& done) { return LogTest::ServeUntil(&dispatcher_, done, Patience); }

    // Returns once the reader has counted at least one more line, so the editor has handled the
    // line when the test goes on.
    void FromServer(const std::string& line)
    {
        const int before = linesRead_.load();
        ASSERT_TRUE(server_.Send(client_, line));
        ASSERT_TRUE(Until([&] { return linesRead_.load() > before; }));
    }

    // Waits until the server has `count` lines and a moment more, then answers all of them.
    Names ServerLines(std::size_t count)
    {
        // The extra 50 ms lets a line sent after the expected ones arrive, so the comparison also
        // catches too many lines.
        server_.WaitUntil([&](const std::vector<DemoWorld::Received>& r) { return r.size() >= count; }, Patience);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Names lines;
        for (const DemoWorld::Received& r : server_.Lines())
            lines.push_back(r.line);
        return lines;
    }

    // Only the key press is sent; there is no release.
    static void Key(QWidget* to, int key, Qt::KeyboardModifiers mods, const QString& text = {})
    {
        QKeyEvent press(QEvent::KeyPress, key, mods, text);
        QApplication::sendEvent(to, &press);
    }

    // Closes the window and processes events until it is gone.
    bool CloseAndWait(TFormMEdit* w)
    {
        const QPointer<TFormMEdit> gone(w);
        w->close();
        return Until([&] { return gone.isNull(); });
    }

    Platform::HeadlessDispatcher dispatcher_;
    std::unique_ptr<classPosMemory> positions_;
    std::unique_ptr<classCommonData> common_;
    DemoWorld::Server server_;
    int client_ = 0;
    std::atomic<int> linesRead_{0};
    LogTest::WorldReader reader_;
};

TEST_F(FormMEditTest, ShiftEnterSendsTheSignboardWithItsEndLine)
{
    // The server's "#m-edit" opens the signboard editor, which keeps the client blocked while it
    // is open.
    FromServer("#m-edit");
    TFormMEdit* w = Window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle().toStdString(), "看板エディッタ（UserC）");
    EXPECT_TRUE(Blocked());

    w->resize(520, 390);
    w->InputEdit()->SetText("first\r\n\r\nthird");
    const QPointer<TFormMEdit> gone(w);
    Key(w->InputEdit(), Qt::Key_Return, Qt::ShiftModifier, "\r");
    ASSERT_TRUE(Until([&] { return gone.isNull(); }));
    // The empty middle line goes out as " ", and the end line "." follows the text.
    EXPECT_EQ(ServerLines(4), (Names{"first", " ", "third", "."})) << "no abort line after a send";
    EXPECT_FALSE(Blocked());
    EXPECT_FALSE(Edit().IsOpen());
    // Closing kept the window's size in the position store.
    EXPECT_EQ(positions_->FormMEdit->Width, 520) << "the place is kept for the next editor";
    EXPECT_EQ(positions_->FormMEdit->Height, 390);
}

TEST_F(FormMEditTest, ClosingWithoutSendingAbortsExactlyOnce)
{
    struct Case {
        const char* how;
        std::function<void(TFormMEdit*)> close;
    };
    // Closing twice still aborts once.
    const std::vector<Case> cases = {
        {"close box, twice", [](TFormMEdit* w) { w->close(); w->close(); }},
        {"Esc", [](TFormMEdit* w) { Key(w->InputEdit(), Qt::Key_Escape, Qt::NoModifier); }},
        {"Cancel", [](TFormMEdit* w) { w->Cancel->trigger(); }},
    };
    std::size_t expected = 0;
    for (const Case& c : cases) {
        FromServer("#m-edit");
        TFormMEdit* w = Window();
        ASSERT_NE(w, nullptr) << c.how;
        w->show();
        w->activateWindow();
        Until([&] { return QApplication::activeWindow() == w; });
        const QPointer<TFormMEdit> gone(w);
        c.close(w);
        ASSERT_TRUE(Until([&] { return gone.isNull(); })) << c.how;
        EXPECT_FALSE(Blocked()) << c.how;
        ++expected;
        // The server keeps every line, so after the n-th case it holds n abort lines ".!".
        EXPECT_EQ(ServerLines(expected), Names(expected, ".!")) << c.how;
        // The server's "#." answers the abort before the next case opens the editor again.
        FromServer("#.");  // the server takes the abort
    }

    // The server's "#." closes an open editor without a word to the server.
    FromServer("#m-edit");
    const QPointer<TFormMEdit> gone(Window());
    ASSERT_FALSE(gone.isNull());
    // The server's "#." closes the editor, and the count of ".!" lines stays where it was.
    FromServer("#.");
    EXPECT_TRUE(gone.isNull());
    EXPECT_FALSE(Blocked());
    EXPECT_EQ(ServerLines(expected), Names(expected, ".!"));
}

TEST_F(FormMEditTest, ALineThatWouldEndTheSignboardKeepsTheEditorOpen)
{
    FromServer("#m-edit");
    TFormMEdit* w = Window();
    ASSERT_NE(w, nullptr);
    // A lone "." line would end the signboard early, so sending is refused.
    w->InputEdit()->SetText("ok\r\n.\r\nhidden command");
    Key(w->InputEdit(), Qt::Key_Return, Qt::ShiftModifier, "\r");
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
    EXPECT_EQ(Window(), w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->InputEdit()->GetText(), "ok\r\n.\r\nhidden command") << "Shift+Enter typed no line break";
    EXPECT_EQ(w->InputEdit()->GetCaretPosY(), 1);
    EXPECT_EQ(TextWindows::Bytes(w->MessageLabel()->text()), classMEdit::StoppingLineMessage(2, "."));
    EXPECT_TRUE(ServerLines(0).empty());

    // ". fine" is not a lone ".", so it is sent, followed by the end line.
    w->InputEdit()->SetText("ok\r\n. fine");
    EXPECT_TRUE(w->MessageLabel()->text().isEmpty()) << "an edit clears the message";
    w->Send->trigger();
    EXPECT_EQ(ServerLines(3), (Names{"ok", ". fine", "."}));
}

TEST_F(FormMEditTest, StatementModePreviewAndTagCancel)
{
    // In statement mode the client is not blocked, and sending ends with no "." line.
    auto* w = static_cast<TFormMEdit*>(Edit().OpenStatementEditor());
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->Signboard());
    EXPECT_EQ(w->windowTitle().toStdString(), "複数発言エディッタ（UserC）");
    EXPECT_FALSE(Blocked());

    // The preview follows the text once the application is idle; no header in this mode.
    w->InputEdit()->SetText("/*b*/one");
    EXPECT_TRUE(w->PreviewDirty());
    // The preview is marked dirty on each edit and is redrawn only when the application is idle.
    ASSERT_TRUE(Until([&] { return !w->PreviewDirty(); }));
    const std::string body = w->PreviewView()->View().GetBodyHtml();
    EXPECT_NE(body.find("one"), std::string::npos);
    EXPECT_EQ(body.find("/*b*/"), std::string::npos) << "the markup is shown as it will be";
    // The 46-dash line belongs to the signboard's header, which this mode does not have.
    EXPECT_EQ(body.find(std::string(46, '-')), std::string::npos);

    w->TagCancel->trigger();
    EXPECT_EQ(w->InputEdit()->GetText(), Sjis("/＊b*/one"));

    w->InputEdit()->SetText("one\r\n\r\nthree");
    w->Send->trigger();
    EXPECT_EQ(ServerLines(3), (Names{"one", " ", "three"}));
    EXPECT_TRUE(Edit().Window() == nullptr);
}

TEST_F(FormMEditTest, TheSignboardPreviewHasItsHeader)
{
    FromServer("#m-edit");
    TFormMEdit* w = Window();
    ASSERT_NE(w, nullptr);
    w->InputEdit()->SetText("board text");
    ASSERT_TRUE(Until([&] { return !w->PreviewDirty(); }));
    const std::string body = w->PreviewView()->View().GetBodyHtml();
    EXPECT_NE(body.find("UserC"), std::string::npos);
    EXPECT_NE(body.find(std::string(46, '-')), std::string::npos);
    // The header, with the display name and dashes, comes before the text in the preview.
    EXPECT_LT(body.find(std::string(46, '-')), body.find("board text"));
    ASSERT_TRUE(CloseAndWait(w));
}

} // namespace
