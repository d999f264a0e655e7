/*
 * Tests how classSendToUI passes a character's notices to the main window: new-text and damage
 * marks on the character's tabs, task-bar flashes chosen by the config and the window's state,
 * forced disconnection on damage while out of view, status-bar texts, and notice batches.
 * FakeMainWindow records each request and whether any arrived on a thread other than the one that
 * built it. The fixture gives the character a forwarder into its headless dispatcher.
 * FromConnectionThread runs a call on a new thread while the test thread serves the calls handed
 * to it, so every window call should land on the test thread.
 */
#include "client/characters/SendToUI.h"

#include "client/characters/CommonData.h"
#include "client/characters/Connection.h"
#include "client/characters/MainWindowHooks.h"
#include "client/config/ConfigEx.h"
#include "client/log/HtmlLog.h"
#include "platform/Dispatcher.h"
#include "tests/client/ClientTestFixture.h"
#include "tests/client/StubMainWindow.h"
#include "tests/client/characters/LoopbackPeer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Qor::classSendToUI;
using TestSupport::Sjis;

namespace {

// The main window, recording what the character asks of it and on which thread.
class FakeMainWindow : public TestSupport::StubMainWindow {
public:
    // When set, both status-bar setters throw before recording, to check that the exception never
    // reaches the caller.
    bool failStatusBar = false;

    // what happened
    std::vector<int> redrawn;
    std::vector<std::string> mapTexts;
    std::vector<std::pair<std::string, int>> mainTexts;
    int flashes = 0;
    // Set by Note as soon as any recorded call runs on a thread other than mainThread.
    bool offMainThread = false;

    void RedrawTab(int index) override
    {
        Note();
        redrawn.push_back(index);
    }
    void SetMapStatusText(const std::string& text) override
    {
        Note();
        if (failStatusBar)
            throw std::runtime_error("status bar gone");
        mapTexts.push_back(text);
    }
    void SetMainStatusTextTimed(const std::string& text, int ms) override
    {
        Note();
        if (failStatusBar)
            throw std::runtime_error("status bar gone");
        mainTexts.emplace_back(text, ms);
    }
    void FlashTaskBar() override
    {
        Note();
        ++flashes;
    }

    // Taken when the window is built, which happens on the test thread as part of the fixture.
    std::thread::id mainThread = std::this_thread::get_id();

private:
    void Note()
    {
        if (std::this_thread::get_id() != mainThread)
            offMainThread = true;
    }
};

class SendToUITest : public TestSupport::ClientTestFixture {
protected:
    void SetUp() override
    {
        ClientTestFixture::SetUp();
        config_->Log->LogDispTime = false;
        // The character's name fills tabs 0 and 2 with "Other" between them, so a redraw of the
        // character's tabs is expected as {0, 2}.
        window_.tabs = {name_, "Other", name_};
        Qor::MainWindowHooks::Install(&window_);
        common_ = MakeCharacter();
        // The forwarder routes the character's hand-offs to ui_, which only runs them while the
        // test thread serves it.
        common_->synchronize->SetForwarder(Qor::classSynchronize::ForwarderOf(ui_));
    }

    void TearDown() override
    {
        // The character goes before the window hook is removed, so anything it does while being
        // destroyed still finds the window.
        common_.reset();
        Qor::MainWindowHooks::Install(nullptr);
        ClientTestFixture::TearDown();
    }

    // A character as the program builds it: the aggregate makes its log and notifications.
    std::unique_ptr<Qor::classCommonData> MakeCharacter()
    {
        return std::make_unique<Qor::classCommonData>(name_, *config_);
    }

    classSendToUI& Ui() { return *common_->sendToUI; }

    // Runs the call on a connection thread while this thread serves the hand-offs.
    void FromConnectionThread(const std::function<void()>& call)
    {
        // The connection thread sets done after the call; ServeWhileWaiting runs the handed-over
        // calls on this thread until then, and the jthread joins at the end of the scope.
        std::atomic<bool> done{false};
        std::jthread connection([&] {
            call();
            done = true;
        });
        ui_.ServeWhileWaiting([&] { return done.load(); });
    }

    const std::string name_ = Sjis("ソ表");
    Platform::HeadlessDispatcher ui_;
    FakeMainWindow window_;
    std::unique_ptr<Qor::classCommonData> common_;
};

enum class Notice { NewText, Priv, Damage };

// What a notice from the connection thread does to the tab marks and the task-bar button.
TEST_F(SendToUITest, NoticesMarkTheTabAndFlashTheTaskBar)
{
    // Shown is an active, foreground window; Background is neither active nor foreground;
    // Minimized is active and foreground but minimised.
    enum Client { Shown, Background, Minimized };
    struct Case {
        const char* name;
        Notice notice;
        bool characterActive;
        Client client;
        bool flashEnabled = true, privOnly = false, exclamationWhenPriv = true;
        // expected
        bool newTextMark = false, damageMark = false;
        int flashes = 0;
    };
    // The trailing fields are, in order, flashEnabled, privOnly, exclamationWhenPriv, newTextMark,
    // damageMark and flashes. Cases that give only four values keep the defaults: flashing on, no
    // marks, no flash. For example, "new text, inactive, minimised" expects the new-text mark and
    // one flash.
    const Case cases[] = {
        {"new text, active, shown", Notice::NewText, true, Shown},
        {"new text, active, in the background", Notice::NewText, true, Background, true, false, true, false, false, 1},
        {"new text, inactive, shown", Notice::NewText, false, Shown, true, false, true, true, false, 0},
        {"new text, inactive, minimised", Notice::NewText, false, Minimized, true, false, true, true, false, 1},
        {"new text, flashing kept for private messages", Notice::NewText, false, Background, true, true, true, true, false, 0},
        {"new text, flashing off", Notice::NewText, true, Background, false, false, true, false, false, 0},
        {"private message, flashing kept for them", Notice::Priv, false, Background, true, true, true, true, false, 1},
        {"private message, no exclamation", Notice::Priv, false, Background, true, false, false, false, false, 1},
        {"private message, active", Notice::Priv, true, Shown, true, false, true, false, false, 0},
        {"private message, flashing off", Notice::Priv, false, Background, false, false, true, true, false, 0},
        {"damage, active, shown", Notice::Damage, true, Shown},
        {"damage, active, minimised", Notice::Damage, true, Minimized, true, false, true, false, true, 1},
        {"damage, inactive, shown", Notice::Damage, false, Shown, true, false, true, false, true, 0},
        {"damage, active, in the background", Notice::Damage, true, Background, true, false, true, false, true, 1},
        {"damage, flashing kept for private messages", Notice::Damage, false, Background, true, true, true, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh character with its own forwarder, so marks from one case do not
        // carry over into the next.
        common_ = MakeCharacter();
        common_->synchronize->SetForwarder(Qor::classSynchronize::ForwarderOf(ui_));
        window_.redrawn.clear();
        window_.flashes = 0;
        common_->flags->active = c.characterActive;
        window_.active = c.client != Background;
        window_.foreground = c.client != Background;
        window_.minimized = c.client == Minimized;
        config_->TaskBarFlash->Enabled = c.flashEnabled;
        config_->TaskBarFlash->PrivOnly = c.privOnly;
        config_->Priv->ExclamationWhenPriv = c.exclamationWhenPriv;

        FromConnectionThread([&] {
            switch (c.notice) {
            case Notice::NewText: Ui().NotifyNewText(); break;
            case Notice::Priv: Ui().NotifyPriv(); break;
            case Notice::Damage: Ui().NotifyDamage(); break;
            }
        });

        EXPECT_EQ(Ui().NewTextMark(), c.newTextMark);
        EXPECT_EQ(Ui().DamageMark(), c.damageMark);
        EXPECT_EQ(window_.flashes, c.flashes);
        // A mark that was set redraws exactly the character's own tabs.
        const bool marked = c.newTextMark || c.damageMark;
        // Marks only redraw the tabs carrying the character's name, 0 and 2, never "Other" at 1.
        EXPECT_EQ(window_.redrawn, (marked ? std::vector<int>{0, 2} : std::vector<int>{}));
        EXPECT_FALSE(window_.offMainThread);
    }
}

TEST_F(SendToUITest, MarksRedrawTheTabOnlyWhenTheyChange)
{
    common_->flags->active = false;
    // An inactive character gets the new-text mark, which redraws tabs 0 and 2 once.
    Ui().NotifyNewText();
    Ui().NotifyNewText();  // already set: nothing on screen changes
    EXPECT_EQ(window_.redrawn, (std::vector<int>{0, 2}));

    Ui().SyncSetDamageMark();
    Ui().SyncSetDamageMark();  // the damage mark redraws every time
    // Two damage marks add four redraws to the earlier two, making 6.
    EXPECT_EQ(window_.redrawn.size(), 6u);

    window_.redrawn.clear();
    // Refreshing clears both marks and redraws the character's tabs once; with no marks left, a
    // second refresh redraws nothing.
    Ui().RefreshTab();
    EXPECT_FALSE(Ui().NewTextMark());
    EXPECT_FALSE(Ui().DamageMark());
    EXPECT_EQ(window_.redrawn, (std::vector<int>{0, 2}));
    Ui().RefreshTab();  // no marks: no redraw
    EXPECT_EQ(window_.redrawn.size(), 2u);
}

TEST_F(SendToUITest, FlashNowFlashesEvenWhenShown)
{
    // Flashing is switched off in the config, yet FlashNow still flashes once.
    config_->TaskBarFlash->Enabled = false;
    FromConnectionThread([&] { Ui().FlashNow(); });
    EXPECT_EQ(window_.flashes, 1);
}

// Damage with ForceCloseWhenDeactivateDamage on closes the connection of a character that is
// not in view, and says so in its log once.
TEST_F(SendToUITest, DamageForcesAnInactiveCharacterOffline)
{
    const std::string forced = Sjis("--- 非アクティブ状態でダメージを受けたので強制切断します ---");
    struct Case {
        const char* name;
        bool forceClose, characterActive, clientShown, blocked, connected;
        bool closes;
    };
    // The connection closes only when the setting is on, the character is connected and not
    // blocked, and it is either inactive or its window is minimised.
    const Case cases[] = {
        {"inactive, connected", true, false, true, false, true, true},
        {"active but minimised", true, true, false, false, true, true},
        {"active and shown", true, true, true, false, true, false},
        {"signboard editor open", true, false, true, true, true, false},
        {"setting off", false, false, true, false, true, false},
        {"not connected", true, false, true, false, false, false},
    };
    CharacterTest::LoopbackPeer server;  // connects succeed without an accept
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        common_ = MakeCharacter();
        common_->synchronize->SetForwarder(Qor::classSynchronize::ForwarderOf(ui_));
        config_->ForceCloseWhenDeactivateDamage = c.forceClose;
        common_->flags->active = c.characterActive;
        common_->flags->blocked = c.blocked;
        window_.minimized = !c.clientShown;
        if (c.connected) {
            ASSERT_TRUE(common_->connection->Open("127.0.0.1", server.Port()));
        }

        // Counts the log lines that carry the forced-disconnection text styled as class_system_ng.
        auto forcedLines = [&] {
            int count = 0;
            for (const std::string& line : common_->htmlLog->BufferedLines())
                if (line.find(forced) != std::string::npos && line.find("class_system_ng") != std::string::npos)
                    ++count;
            return count;
        };
        FromConnectionThread([&] { Ui().NotifyDamage(); });
        EXPECT_EQ(common_->connection->Active(), c.connected && !c.closes);
        EXPECT_EQ(forcedLines(), c.closes ? 1 : 0);

        // The second damage finds the connection already closed, so no second line is written.
        FromConnectionThread([&] { Ui().NotifyDamage(); });  // finds the connection closed
        EXPECT_EQ(forcedLines(), c.closes ? 1 : 0);
    }
}

TEST_F(SendToUITest, StatusBarTexts)
{
    struct Case {
        const char* name;
        bool fromConnection, forwarder, failing;
        bool shown;
    };
    const Case cases[] = {
        {"main thread", false, true, false, true},
        {"connection thread", true, true, false, true},
        {"connection thread before it installed its hand-off", true, false, false, false},
        {"a failing status bar never reaches the connection thread", true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window_.mapTexts.clear();
        window_.mainTexts.clear();
        window_.failStatusBar = c.failing;
        // A default Forwarder gives no hand-off, so texts sent from the connection thread are not
        // shown.
        common_->synchronize->SetForwarder(c.forwarder ? Qor::classSynchronize::ForwarderOf(ui_)
                                                       : Qor::classSynchronize::Forwarder());
        bool threw = false;
        // Any exception from the status-bar calls would be caught here; every case expects none,
        // including the failing status bar.
        auto call = [&] {
            try {
                Ui().SendStatusBarMap(Sjis("移動"));
                Ui().SendStatusBarMainTimer("gone", 3000);
            } catch (...) {
                threw = true;
            }
        };
        if (c.fromConnection)
            FromConnectionThread(call);
        else
            call();
        EXPECT_FALSE(threw);
        EXPECT_EQ(window_.mapTexts, (c.shown ? std::vector<std::string>{Sjis("移動")} : std::vector<std::string>{}));
        using Timed = std::vector<std::pair<std::string, int>>;
        EXPECT_EQ(window_.mainTexts, (c.shown ? Timed{{"gone", 3000}} : Timed{}));
    }
    // Across every case, no window call ran on a thread other than the test thread.
    EXPECT_FALSE(window_.offMainThread);
}

TEST_F(SendToUITest, WithoutAMainWindowNothingIsShownAndNothingFails)
{
    // Without a main window installed, the client counts as not shown.
    Qor::MainWindowHooks::Install(nullptr);
    common_->flags->active = false;
    EXPECT_FALSE(classSendToUI::ClientShown());
    FromConnectionThread([&] {
        Ui().NotifyNewText();
        Ui().NotifyDamage();
        Ui().SendStatusBarMap("x");
    });
    // The marks are still set on the character even though no window is there to draw them.
    EXPECT_TRUE(Ui().NewTextMark());
    EXPECT_TRUE(Ui().DamageMark());
    EXPECT_EQ(window_.flashes, 0);
}

} // namespace

// The notices of a received batch reach the main thread once, at its end; a notice of
// another thread meanwhile goes on at once.
TEST_F(SendToUITest, ABatchOfNoticesIsHandedOverOnce)
{
    common_->synchronize->SetForwarder(Qor::classSynchronize::ForwarderOf(ui_));
    common_->flags->active = false;
    // With an inactive character and a background window, every notice would flash on its own.
    window_.active = window_.foreground = false;  // every notice flashes
    unsigned long long handOffsInBatch = 0;
    FromConnectionThread([&] {
        Ui().BeginNoticeBatch();
        // WakeCount counts how often the dispatcher was woken to serve, so an unchanged count
        // means nothing was handed over.
        const unsigned long long before = ui_.WakeCount();
        for (int i = 0; i < 50; ++i) {
            Ui().NotifyNewText();
            Ui().NotifyPriv();  // a private line among them
        }
        handOffsInBatch = ui_.WakeCount() - before;
        Ui().EndNoticeBatch();
    });
    EXPECT_EQ(handOffsInBatch, 0u) << "nothing was handed over during the batch";
    // The 50 new-text and 50 private notices end in a single flash when the batch ends.
    EXPECT_EQ(window_.flashes, 1);
    EXPECT_TRUE(Ui().NewTextMark());

    // Outside a batch, and from the main thread during one, every notice goes on at once.
    FromConnectionThread([&] { Ui().NotifyNewText(); });
    EXPECT_EQ(window_.flashes, 2);
    Ui().NotifyNewText();
    EXPECT_EQ(window_.flashes, 3);
}

// A fight: every status line of a received batch lowers the hit points. The damage of the
// batch reaches the main thread once, at its end, not with one wait for every line.
TEST_F(SendToUITest, TheDamageOfABatchIsHandedOverOnceAtItsEnd)
{
    common_->synchronize->SetForwarder(Qor::classSynchronize::ForwarderOf(ui_));
    common_->flags->active = false;
    window_.active = window_.foreground = false;  // the damage flashes
    unsigned long long handOffsInBatch = 0;
    bool markedInBatch = true;
    FromConnectionThread([&] {
        Ui().BeginNoticeBatch();
        const unsigned long long before = ui_.WakeCount();
        for (int i = 0; i < 50; ++i)
            Ui().NotifyDamage();
        handOffsInBatch = ui_.WakeCount() - before;
        // Read inside the batch, the damage mark is still unset; it appears only once
        // EndNoticeBatch hands the damage over.
        markedInBatch = Ui().DamageMark();
        Ui().EndNoticeBatch();
    });
    EXPECT_EQ(handOffsInBatch, 0u) << "nothing was handed over during the batch";
    EXPECT_FALSE(markedInBatch);
    EXPECT_TRUE(Ui().DamageMark());
    EXPECT_EQ(window_.flashes, 1);
}
