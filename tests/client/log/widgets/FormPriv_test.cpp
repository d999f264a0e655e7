// The private-message window on the offscreen platform, talking to the demo world server.
#include "client/log/widgets/FormPriv.h"

#include "client/characters/CommonData.h"
#include "client/config/ConfigEx.h"
#include "client/config/PosMemory.h"
#include "client/log/widgets/IeViewWidget.h"
#include "controls/widgets/SEdit.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "platform/UiHooks.h"
#include "tests/client/ClientTestFixture.h"
#include "tests/client/log/WorldReader.h"
#include "tests/client/log/widgets/ServeUntil.h"
#include "tests/support/TestSupport.h"
#include "tools/demoworld/Server.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QStatusBar>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace Qor;
using TestSupport::Sjis;

namespace {

using Names = std::vector<std::string>;
// Upper bound for each Until wait and for WaitForClient; a wait that reaches it returns false and
// fails the assertion around it.
constexpr auto Patience = std::chrono::milliseconds(5000);

// Character Carol connected to a demo world server, with a reader that hands every private line
// and the end of each user list to the classPrivMessage the tests drive.
class FormPrivTest : public TestSupport::ClientTestFixture {
protected:
    // With the clock option the fixture gives clock_, which the tests advance by hand to pass the
    // 50 ms and refresh limits.
    FormPrivTest() : ClientTestFixture({.clock = true}) {}

    void SetUp() override
    {
        ClientTestFixture::SetUp();
        // Static times kept across conversations are reset, so the last Enter or list of an
        // earlier test does not hold back this one.
        classPrivConversation::ResetProgramTimes();
        positions_ = std::make_unique<classPosMemory>();
        // Places are kept only in memory; the second test reads positions_->FormPriv after a
        // close.
        positions_->SaveOnDestroy = false;
        common_ = std::make_unique<classCommonData>("Carol", *config_);
        // Priv() static_casts this member, so it must hold a classPrivMessage.
        common_->privMessage.reset(new classPrivMessage(common_.get()));
        common_->flags->SetDisplayName("UserC");
        // Hand-offs go to dispatcher_, which only Until serves.
        common_->synchronize->SetForwarder(classSynchronize::ForwarderOf(dispatcher_));
        TTextWindowServices services;
        services.positions = positions_.get();
        // Windows opened by OpenPrivForm or by a received line are TFormPriv windows that store
        // their places in positions_.
        classPrivMessage::SetWindowFactory(TFormPriv::Factory(services));

        // Each #ulist request is answered with users 0003, 0007 and 0005 in that order, which is
        // why sends come out as priv 3, 7, 5; while answerUserList_ is false nothing is sent and
        // the list never completes.
        server_.On("#ulist", [this](DemoWorld::Session& s, const std::string&) {
            if (answerUserList_)
                for (const char* row : {"#user 0003 UserA", "#user 0007 UserB", "#user 0005 UserC"})
                    s.Send(row);
        });
        // Port 0 lets the server pick a free port, read back through Port().
        server_.Start(0);
        ASSERT_TRUE(common_->connection->Open("127.0.0.1", server_.Port()));
        // Private lines go to ReadPrivLine and the end of a user list to UserListDone, which is
        // what UserListComplete waits on.
        reader_.Start(
            *common_, dispatcher_, [this](const std::string& line) { LogTest::ReadPrivLine(Priv(), line); },
            [this] { Priv().UserListDone(); });
    }

    void TearDown() override
    {
        // The reader stops first, with events served until it is done, so nothing reads from the
        // server after it stops.
        reader_.Stop([this](const std::function<bool()>& done) { Until(done); });
        server_.Stop();
        common_.reset();
        // Windows closed by the test go now, while the stores they write to are still there.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Later tests must not get windows that write to the positions_ freed next.
        classPrivMessage::SetWindowFactory({});
        positions_.reset();
        ClientTestFixture::TearDown();
    }

    classPrivMessage& Priv() { return static_cast<classPrivMessage&>(*common_->privMessage); }

    // Serves the hand-offs and the Qt events (the windows' timers included) until `done`.
    bool Until(const std::function<bool()>& done) { return LogTest::ServeUntil(&dispatcher_, done, Patience); }

    // rfind(..., 0) == 0 is a prefix test: only lines starting with "priv " are kept, in the order
    // the server received them.
    Names PrivLines() const
    {
        Names lines;
        for (const DemoWorld::Received& r : server_.Lines())
            if (r.line.rfind("priv ", 0) == 0)
                lines.push_back(r.line);
        return lines;
    }

    // Waiting for the list means the recipient rows are filled when the window is returned.
    TFormPriv* Open(const Names& partners)
    {
        // The partners are passed by address and used only during this call.
        auto* window = static_cast<TFormPriv*>(Priv().OpenPrivForm(&partners, false));
        EXPECT_TRUE(Until([&] { return Priv().UserListComplete(); }));
        return window;
    }

    static void Enter(TSEdit* edit)
    {
        // The key carries the text "\r" as a real Return would, and sendEvent delivers it at once.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
        QApplication::sendEvent(edit, &press);
    }

    // One row per recipient, its name followed by "+" when checked and "-" when not, e.g.
    // {"UserA+", "UserB-"}.
    static Names Recipients(TFormPriv* w)
    {
        Names rows;
        for (int i = 0; i < w->RecipientCount(); ++i)
            rows.push_back(w->RecipientName(i) + (w->RecipientChecked(i) ? "+" : "-"));
        return rows;
    }

    Platform::HeadlessDispatcher dispatcher_;
    std::unique_ptr<classPosMemory> positions_;
    std::unique_ptr<classCommonData> common_;
    // Atomic because the #ulist handler reads it while the tests set it.
    std::atomic<bool> answerUserList_{true};
    DemoWorld::Server server_;
    LogTest::WorldReader reader_;
    QWidget player_;  // the main window the player types in; it outlives the windows it owns
};

TEST_F(FormPrivTest, EnterSendsTheLineToTheCheckedRecipientsOnceIn50Ms)
{
    TFormPriv* w = Open({"UserA"});
    // The partner is checked and the other user is listed unchecked; the player's own name, UserC,
    // is not a row.
    EXPECT_EQ(Recipients(w), (Names{"UserA+", "UserB-"}));
    EXPECT_EQ(w->windowTitle().toStdString(), "Carol から UserA さん への個人宛回線");

    // Checking UserB makes both partners.
    w->SetRecipientChecked(1, true);
    EXPECT_EQ(w->Conversation().Partners(), (Names{"UserA", "UserB"}));

    TSEdit* edit = w->InputEdit();
    // Two lines with the caret at the start of the first, so Enter sends only "hi".
    edit->SetText("hi\r\nsecond");
    edit->SetCaret(0, 0);
    Enter(edit);  // asks for a new list and sends once it is there
    // The line goes once to every user in the list, the player included, each copy naming both
    // partners in its to= tags.
    ASSERT_TRUE(Until([&] { return !w->Conversation().Sending() && PrivLines().size() >= 3; }));
    EXPECT_EQ(PrivLines(), (Names{"priv 3 /*to=UserB*//*to=UserA*/hi", "priv 7 /*to=UserB*//*to=UserA*/hi",
                                  "priv 5 /*to=UserB*//*to=UserA*/hi"}));
    EXPECT_EQ(edit->GetCaretPosY(), 1) << "the caret went on to the next line";
    EXPECT_EQ(w->StatusBar()->currentMessage().toStdString(), "UserB さんに送信中です");

    Enter(edit);  // within 50 ms of the last Enter: nothing
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(PrivLines().size(), 3u);
    EXPECT_EQ(edit->GetCaretPosY(), 1);

    // Now 50 ms after the last Enter, so the next one is taken.
    clock_.Advance(50);
    Enter(edit);  // within 10 s of the last list: sent without asking again
    ASSERT_TRUE(Until([&] { return PrivLines().size() == 6; }));
    EXPECT_EQ(PrivLines()[3], "priv 3 /*to=UserB*//*to=UserA*/second");
    // "second" was the last line, so a third, empty line is added and the caret moves onto it.
    EXPECT_EQ(edit->GetLinesCount(), 3) << "an empty line was added for the next text";
    EXPECT_EQ(edit->GetCaretPosY(), 2);
}

TEST_F(FormPrivTest, ReceivedLinesShowInTheirWindowWhichOpensWithoutTakingTheFocus)
{
    QWidget& player = player_;
    player.show();
    player.activateWindow();
    ASSERT_TRUE(Until([&] { return QApplication::activeWindow() == &player; }));
    TTextWindowServices services;
    services.positions = positions_.get();
    services.mainWindow = &player;
    // With mainWindow set, new windows are made transient for the player's window.
    classPrivMessage::SetWindowFactory(TFormPriv::Factory(services));

    // The server side of the connection is needed to send a line to the client unasked.
    const std::optional<int> client = server_.WaitForClient(std::chrono::milliseconds(Patience));
    ASSERT_TRUE(client);
    // A line from UserB arrives with no window open; one is made for it.
    server_.Send(*client, "[UserB] > hello there");
    ASSERT_TRUE(Until([&] { return Priv().Windows().size() == 1; }));
    auto* w = static_cast<TFormPriv*>(Priv().Windows()[0]);
    EXPECT_NE(w->View()->View().GetBodyHtml().find("hello there"), std::string::npos);
    EXPECT_TRUE(w->isVisible());
    // The window sits where Placement puts that rect on the default monitor.
    EXPECT_EQ(w->Rect(), classPrivMessage::Placement(nullptr, {447, 0, 400, 300}, TextWindows::MonitorOf(nullptr)))
        << "the stored place, on the monitor";
    // Several passes give any activation time to take effect before the focus is checked.
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), &player) << "the player's window keeps the focus";
    // Above the main window: X11 window managers keep a window over the one it is transient
    // for, and Qt writes WM_TRANSIENT_FOR only for dialog-type windows.
    ASSERT_NE(w->windowHandle(), nullptr);
    EXPECT_EQ(w->windowHandle()->transientParent(), player.windowHandle());
    EXPECT_EQ(w->windowHandle()->type(), Qt::Dialog);
    EXPECT_FALSE(w->isModal());

    // A second window cascades; closing stores its place for the next first window.
    TFormPriv* second = Open({"UserA"});
    // The second window is placed 100 pixels right of and below the first.
    EXPECT_EQ(second->Rect().left, w->Rect().left + 100);
    EXPECT_EQ(second->Rect().top, w->Rect().top + 100);
    // QPointer turns null once the closed window is deleted, which happens while Until serves
    // events.
    const QPointer<TFormPriv> gone(second);
    second->close();
    ASSERT_TRUE(Until([&] { return gone.isNull(); }));
    // Closing stored the closed window's left edge, not the first window's.
    EXPECT_EQ(positions_->FormPriv->Left, w->Rect().left + 100);
    EXPECT_EQ(Priv().Windows().size(), 1u);
}

TEST_F(FormPrivTest, AWindowClosedWhileItsSendWaitsIsLeftAlone)
{
    TFormPriv* w = Open({"UserA"});
    // Set before the refresh interval passes, so the list the next Enter asks for never comes.
    answerUserList_ = false;  // the next list never comes: the send waits
    // The last list is now as old as the refresh interval, so Enter asks for a new one.
    clock_.Advance(classPrivConversation::RefreshIntervalMs);
    w->InputEdit()->SetText("never");
    Enter(w->InputEdit());
    ASSERT_TRUE(w->Conversation().Sending());
    for (int i = 0; i < 15; ++i) {  // a few of the 100 ms polls
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    const QPointer<TFormPriv> gone(w);
    w->close();
    ASSERT_TRUE(Until([&] { return gone.isNull(); }));
    answerUserList_ = true;
    Priv().RequestUserList();  // the list completes now; no window is waiting for it any more
    ASSERT_TRUE(Until([&] { return Priv().UserListComplete(); }));
    for (int i = 0; i < 15; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The late list sends nothing, and the closed window is gone from the window list.
    EXPECT_TRUE(PrivLines().empty());
    EXPECT_TRUE(Priv().Windows().empty());
}

TEST_F(FormPrivTest, CopyingTheSelectionFollowsTheCopyOptions)
{
    // Without the time and without deleting tags on cut and copy, Copy keeps the tags.
    config_->Log->LogDispTime = false;
    config_->LogEdit->LogTagDeleteCutCopy = false;
    TFormPriv* w = Open({"UserB"});
    w->AddReceived("[UserB] > /*b*/bold/*.*/ /**/word");
    classIeView& view = w->View()->View();
    view.SetSelection(0, view.Document().Length());
    ASSERT_TRUE(view.IsTextSelected());

    w->LogCopy->trigger();
    auto& ui = dynamic_cast<Platform::HeadlessUiHooks&>(Platform::Ui());
    EXPECT_EQ(ui.clipboard, "[UserB] > /*b*/bold/*.*/ word") << "tags kept, empty tags removed";
    // Copying also clears the selection.
    EXPECT_FALSE(view.IsTextSelected());

    view.SetSelection(0, view.Document().Length());
    // Name deletion takes off "[UserB] > " and CopyNoTag takes off the tags, leaving "bold word".
    w->LogNameDelete->setChecked(true);
    w->LogCopyNoTag->trigger();
    EXPECT_EQ(ui.clipboard, "bold word");

    view.SetSelection(0, view.Document().Length());
    // Deleting the selection over the whole text leaves an empty document.
    w->LogDelete->trigger();
    EXPECT_EQ(view.Document().Length(), 0u);

    // Always deleting tags takes the cut-and-copy choice with it.
    w->LogTagDeleteAlways->setChecked(false);
    // trigger toggles a checkable action, so it ends checked, as after a click.
    w->LogTagDeleteAlways->trigger();
    EXPECT_TRUE(w->LogTagDeleteCutCopy->isChecked());
    EXPECT_FALSE(w->LogTagDeleteCutCopy->isEnabled());
}

} // namespace
