// The open characters: adding, activating, moving and removing tabs, the tab session file,
// the send entry, and connecting and stopping against the demo world server.
#include "client/characters/SelectCharacters.h"

#include "client/characters/Character.h"
#include "client/characters/CommonData.h"
#include "client/characters/MainWindowHooks.h"
#include "client/characters/PersonalThread.h"
#include "client/characters/SharedMemory.h"
#include "client/config/ConfigEx.h"
#include "client/log/HtmlLog.h"
#include "client/log/IeView.h"
#include "platform/Dispatcher.h"
#include "tests/client/ClientTestFixture.h"
#include "tests/client/StubMainWindow.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThreadState.h"
#include "tools/demoworld/NewCharacterDialog.h"
#include "tools/demoworld/Server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Qor;
using TestSupport::Sjis;
using Events = std::vector<std::string>;

namespace {

// The main window as the open characters use it: records what was done to it.
class FakeWindow : public classOpenCharactersWindow, public TestSupport::StubMainWindow {
public:
    // classOpenCharactersWindow
    void UncheckSendModes() override { events.push_back("uncheck"); }
    // InputText is const but records a "save:" event, hence the const_cast; that event is how the
    // tests see when the outgoing character's typed line is read off the window.
    std::string InputText() const override
    {
        const_cast<FakeWindow*>(this)->events.push_back("save:" + input);
        return input;
    }
    // Records the text and makes it the window's input, so a later InputText reads back exactly
    // what was restored.
    void RestoreInputText(const std::string& text) override
    {
        events.push_back("restore:" + text);
        input = text;
    }
    void ClearInput() override
    {
        events.push_back("clear input");
        input.clear();
    }
    void SetLogAutoSaveChecked(bool) override {}
    void DeleteTab(int index) override { events.push_back("delete tab " + std::to_string(index)); }
    void SelectTab(int index) override { events.push_back("select tab " + std::to_string(index)); }
    void ClearMap() override { events.push_back("clear map"); }

    classIeView* LogView() override { return &view; }

    // Swaps the recorded events out and leaves the list empty, so each check sees only the calls
    // made since the previous Take.
    Events Take()
    {
        Events taken;
        taken.swap(events);
        return taken;
    }

    Events events;
    std::string input;
    classIeView view;
};

class SelectCharactersTest : public TestSupport::ClientTestFixture {
protected:
    // These tests load no pattern library.
    static void SetUpTestSuite() {}

    // The dispatcher and both window hooks are installed after the base set-up so that every list
    // built by Open finds them; AutoChatMode is switched off for all these tests.
    void SetUp() override
    {
        ClientTestFixture::SetUp();
        Platform::Dispatcher::Install(&dispatcher_);
        config_->Automation->AutoChatMode = false;
        classOpenCharactersWindow::Install(&window_);
        MainWindowHooks::Install(&window_);
    }
    void TearDown() override
    {
        // The list is destroyed first, while the window and dispatcher are still installed, so
        // anything it does while being torn down still reaches the fakes.
        characters_.reset();
        MainWindowHooks::Install(nullptr);
        classOpenCharactersWindow::Install(nullptr);
        Platform::Dispatcher::Install(nullptr);
        ClientTestFixture::TearDown();
    }

    // Replaces any earlier list with one of at most maxCount tabs and adds each name, expecting 0
    // for each, which is what Add returns for a name it accepted.
    classSelectCharacters& Open(const std::vector<std::string>& names, int maxCount = 32)
    {
        characters_ = std::make_unique<classSelectCharacters>(maxCount, *config_);
        for (const std::string& name : names)
            EXPECT_EQ(characters_->Add(name), 0);
        return *characters_;
    }

    // The list rewrites this file itself, one name per line ending in CRLF; for tabs a and b it
    // reads "a\r\nb\r\n".
    std::string Session() { return dir_.Read("Config/TabSession.ini"); }

    // Collects each character's active flag in tab order; after SetActive(1) on three tabs this
    // gives {false, true, false}.
    std::vector<bool> ActiveFlags()
    {
        std::vector<bool> flags;
        for (int i = 0; i < characters_->Count(); ++i)
            flags.push_back(characters_->Get(i)->common->flags->active.load());
        return flags;
    }

    // Runs the calls that other threads hand to the dispatcher on this thread until done holds or
    // 10 seconds pass, and returns whether done held.
    bool WaitServing(const std::function<bool()>& done)
    {
        return dispatcher_.ServeWhileWaitingFor(done, std::chrono::seconds(10));
    }

    Platform::HeadlessDispatcher dispatcher_;
    FakeWindow window_;
    std::unique_ptr<classSelectCharacters> characters_;
};

} // namespace

TEST_F(SelectCharactersTest, AddAndMoveKeepTheTabSessionFile)
{
    auto& list = Open({"a", "b"}, 3);
    EXPECT_EQ(Session(), "a\r\nb\r\n");
    // A name that is already open is refused with 1, and the session file stays as it was.
    EXPECT_EQ(list.Add("a"), 1);
    EXPECT_EQ(Session(), "a\r\nb\r\n");
    EXPECT_EQ(list.Add(Sjis("旅人")), 0);
    // With three of at most 3 tabs open, a further name is refused with 2.
    EXPECT_EQ(list.Add("d"), 2);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.IndexOf(Sjis("旅人")), 2);
    EXPECT_EQ(list.IndexOf("A"), -1) << "names compare exactly";

    // Moving the tab at 2 to the front rewrites the session file in the new order.
    EXPECT_TRUE(list.Move(2, 0));
    EXPECT_EQ(Session(), Sjis("旅人") + "\r\na\r\nb\r\n");
    // A target equal to Count, and a move onto the same index, are both refused.
    EXPECT_FALSE(list.Move(0, 3));
    EXPECT_FALSE(list.Move(1, 1));
    EXPECT_EQ(list.ActiveIndex(), -1) << "adding activates nothing";

    while (list.Count() > 0)
        list.Remove(0);
    EXPECT_EQ(Session(), "");
    // Removing from an empty list returns -1.
    EXPECT_EQ(list.Remove(0), -1);
}

TEST_F(SelectCharactersTest, SetActiveSwapsTheInputLineAndIgnoresNoChange)
{
    auto& list = Open({"a", "b", "c"});
    // The first activation has no previous character, so there is no "save:" event, only "uncheck"
    // and the restore of the new character's empty line.
    list.SetActive(0);
    EXPECT_EQ(window_.Take(), (Events{"uncheck", "restore:"}));
    window_.input = "typed in a";

    // Activating the one already active, or an index outside 0..2, records nothing at all.
    list.SetActive(0);
    list.SetActive(3);
    list.SetActive(-1);
    EXPECT_TRUE(window_.Take().empty()) << "no change: nothing unchecked, nothing (de)activated";

    list.SetActive(1);
    // A switch unchecks the send modes, stores the outgoing character's line, then restores the
    // incoming one's, which is empty for b.
    EXPECT_EQ(window_.Take(), (Events{"uncheck", "save:typed in a", "restore:"}));
    EXPECT_EQ(ActiveFlags(), (std::vector<bool>{false, true, false}));
    window_.input = "typed in b";
    // Each character keeps its own line: returning to a brings back "typed in a", and going to b
    // again brings back "typed in b".
    list.SetActive(0);
    EXPECT_EQ(window_.input, "typed in a");
    list.SetActive(1);
    EXPECT_EQ(window_.input, "typed in b");
    EXPECT_EQ(list.Active(), list.Get(1));
}

TEST_F(SelectCharactersTest, RemoveActivatesTheRightNeighbour)
{
    struct Case {
        const char* name;
        int active, remove;
        std::vector<std::string> left;
        std::string nowActive;
        bool activation;  // the removal activated another character
    };
    // Each case gives the active index, the removed index, the names left and the name that ends
    // up active. Removing the active tab activates its right neighbour, or its left one when it
    // was last (active 2, remove 2 leaves b active). Removing any other tab keeps the active one
    // unchanged.
    const Case cases[] = {
        {"the active last of several", 2, 2, {"a", "b"}, "b", true},
        {"the active from the middle", 1, 1, {"a", "c"}, "c", true},
        {"left of the active", 2, 0, {"b", "c"}, "c", false},
        {"right of the active", 0, 2, {"a", "b"}, "a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& list = Open({"a", "b", "c"});
        list.SetActive(c.active);
        window_.Take();
        EXPECT_EQ(list.Remove(c.remove), c.remove);
        const Events events = window_.Take();
        ASSERT_EQ(list.Count(), 2);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(list.Get(i)->Name(), c.left[i]);
        EXPECT_EQ(list.Active()->Name(), c.nowActive);
        EXPECT_EQ(list.Get(list.ActiveIndex()), list.Active());
        EXPECT_TRUE(list.Active()->common->flags->active.load());
        EXPECT_EQ(events.front(), "delete tab " + std::to_string(c.remove));
        // A "restore:" event only appears when another character was activated. In "left of the
        // active", c moves from index 2 to 1 but stays active, so nothing is restored.
        const bool restored = std::count(events.begin(), events.end(), "restore:") > 0;
        EXPECT_EQ(restored, c.activation);
        if (c.activation) {
            EXPECT_NE(std::find(events.begin(), events.end(), "select tab " + std::to_string(list.ActiveIndex())),
                      events.end());
        }
        // Every removal begins with deleting the tab and ends with unchecking the send modes.
        EXPECT_EQ(events.back(), "uncheck");
    }
}

TEST_F(SelectCharactersTest, RemovingTheLastTabEmptiesTheWindowsAndShowsTheTitle)
{
    // The title picture is written under the program folder so that the removal has a picture to
    // show.
    dir_.Write("Skins/Default/Title.bmp", "BM");
    auto& list = Open({"a"});
    list.SetActive(0);
    window_.view.SetBodyHtml("<b>log</b>");
    window_.Take();
    list.Remove(0);
    // Removing the last tab also empties the input line and the map; no tab is selected and
    // nothing is restored.
    EXPECT_EQ(window_.Take(), (Events{"delete tab 0", "clear input", "clear map", "uncheck"}));
    EXPECT_EQ(list.Active(), nullptr);
    EXPECT_EQ(list.ActiveIndex(), -1);
    const std::string body = window_.view.GetBodyHtml();
    EXPECT_EQ(body.find("log"), std::string::npos);
    // rfind with position 0 only matches at the start, so this checks that the body begins with
    // the image tag.
    EXPECT_EQ(body.rfind("<img width=100 height=100 src=\"Skins/Default/Title.bmp\"", 0), 0u)
        << "named relative to the program folder, the only place the view takes local pictures from";

    // Without DispTitle the view stays empty.
    config_->Disp->DispTitle = false;
    list.Add("b");
    list.SetActive(0);
    list.Remove(0);
    EXPECT_EQ(window_.view.GetBodyHtml(), "");
}

TEST_F(SelectCharactersTest, AMovedTabIsDeactivatedAndActivatedAgain)
{
    auto& list = Open({"a", "b"});
    list.SetActive(0);
    window_.input = "kept";
    window_.Take();
    // Moving the active tab a from 0 to 1 leaves the list's active index at 0. The window's own
    // SetActive(1) then deactivates and reactivates a, so its line "kept" is stored and restored.
    ASSERT_TRUE(list.Move(0, 1));
    EXPECT_EQ(list.ActiveIndex(), 0) << "the window follows with SetActive";
    list.SetActive(1);
    EXPECT_EQ(window_.Take(), (Events{"uncheck", "save:kept", "restore:kept"}));
    EXPECT_EQ(list.Active()->Name(), "a");
}

TEST_F(SelectCharactersTest, TheTabChangeWaitsForABatchThatWaitsForTheUiThread)
{
    auto& list = Open({"a", "b"});
    list.SetActive(0);
    std::atomic<bool> batchDone{false};
    std::atomic<bool> activatedEarly{false};
    std::latch holding(1);
    std::atomic<bool> changing{false};
    // The UI thread's id lets the batch thread see when this thread has blocked in a futex on b's
    // lock.
    const pid_t uiTid = TestSupport::CurrentTid();
    // A connection thread in the middle of a batch: it holds b's activation lock and hands a
    // call to the UI thread before it lets go.
    std::jthread batch([&] {
        // Holding b's activation lock keeps SetActive(1) from activating b until the batch lets
        // go.
        std::lock_guard lock(*list.Get(1)->common->flags->activationLock);
        holding.count_down();
        // Once the tab change has begun, the call is handed over while the UI thread waits.
        while (!changing)
            std::this_thread::yield();
        // The call is handed over only once the UI thread is blocked inside SetActive, so serving
        // it must happen while SetActive waits.
        TestSupport::WaitUntilInSyscall(uiTid, {SYS_futex});
        // Invoke blocks until the UI thread runs the call. If SetActive did not serve handed-over
        // calls while it waited for the lock, both threads would wait forever.
        dispatcher_.Invoke([&] { activatedEarly = list.Get(1)->common->flags->active.load(); });
        batchDone = true;
    });
    holding.wait();
    changing = true;
    // It returns only after the batch released the lock, so batchDone is already true when it is
    // checked.
    list.SetActive(1);  // must serve the batch's call, or it never returns
    EXPECT_TRUE(batchDone.load());
    EXPECT_FALSE(activatedEarly.load()) << "b was activated while its batch ran";
    EXPECT_TRUE(list.Get(1)->common->flags->active.load());
}

TEST_F(SelectCharactersTest, SendResults)
{
    auto& list = Open({"a", "b"});
    // With no active character, and with index 2 of two tabs, sending gives -1.
    EXPECT_EQ(list.SendToActive("x\n"), -1);
    EXPECT_EQ(list.SendTo("x\n", 2), -1);
    list.SetActive(0);
    // An active but unconnected character gives -2, through SendToActive, SendTo and MoveKeyDown
    // alike.
    EXPECT_EQ(list.SendToActive("x\n"), -2);
    EXPECT_EQ(list.SendTo("x\n", 1), -2);
    EXPECT_EQ(list.MoveKeyDown(8, 0, false), -2);
    // An empty text, or a blocked character, is refused with -1 even before the connection is
    // looked at.
    EXPECT_EQ(list.Active()->Send(""), -1);
    list.Active()->common->flags->blocked = true;
    EXPECT_EQ(list.Active()->Send("x\n"), -1);
}

namespace {

class ConnectedTest : public SelectCharactersTest {
protected:
    // The demo server listens on a free port, and each of a, b and c gets a connection file naming
    // that port on the loopback address.
    void SetUp() override
    {
        SelectCharactersTest::SetUp();
        server_.Start(0);
        for (const char* name : {"a", "b", "c"})
            dir_.Write(std::string(name) + ".chara/.qorrc", "ID\r\n127.0.0.1 " + std::to_string(server_.Port()) + "\r\n");
    }
    void TearDown() override
    {
        // The characters are destroyed before the shared counter and the server go, so their
        // connections end against a live server.
        characters_.reset();
        SharedMemory.reset();
        server_.Stop();
        SelectCharactersTest::TearDown();
    }

    // Clients are numbered by the order in which they reached the server, 1 for the first. This
    // waits for that client to be connected and in the world.
    bool LoggedIn(int client)
    {
        return WaitServing([&] {
            auto state = server_.State(client);
            return state && state->connected && state->stage == DemoWorld::Stage::InWorld;
        });
    }

    // Searches the character's buffered log lines for text anywhere within a line.
    bool LogHolds(classCharacter& character, const std::string& text)
    {
        for (const std::string& line : character.common->htmlLog->BufferedLines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    DemoWorld::Server server_;
};

} // namespace

TEST_F(ConnectedTest, ReconnectDisposesOfTheOldThreadAndStopAllEndsEveryConnection)
{
    auto& list = Open({"a", "b", "c"});
    list.SetActive(0);
    ASSERT_TRUE(list.ConnectActive());
    ASSERT_TRUE(LoggedIn(1));
    // The first thread is kept so that the test can wait for it to finish after the server closes
    // it.
    classPersonalThread* first = list.Active()->Thread();
    EXPECT_EQ(list.Active()->Connect(), 0) << "connected already";

    // The server ends the connection; a new connect replaces the finished thread.
    server_.Close(1);
    ASSERT_TRUE(WaitServing([&] { return !list.Active()->Connected() && first->Finished(); }));
    // Connecting again after the old thread finished starts a new thread, and the server sees a
    // second client.
    ASSERT_TRUE(list.ConnectActive());
    ASSERT_TRUE(LoggedIn(2)) << "a second log-in on a new thread";
    EXPECT_FALSE(list.Active()->Thread()->Finished());

    list.Connect(1);
    ASSERT_TRUE(LoggedIn(3));
    list.Connect(2);
    ASSERT_TRUE(LoggedIn(4));
    // Text keeps coming while everything stops.
    for (int i = 0; i < 200; ++i)
        server_.Send(3, "flood " + std::to_string(i));

    // StopAll must end all three connections, including client 3, which is still receiving the 200
    // flood lines.
    list.StopAll();
    for (int client = 2; client <= 4; ++client)
        EXPECT_TRUE(server_.WaitForDisconnect(client, std::chrono::seconds(5)));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(list.Get(i)->Connected());
        EXPECT_TRUE(list.Get(i)->Thread()->Finished());
    }
    // After StopAll nothing connects any more.
    list.Connect(0);
    EXPECT_FALSE(list.Get(0)->Connected());
    EXPECT_FALSE(server_.WaitForClient(std::chrono::milliseconds(300), 5).has_value());
}

TEST_F(ConnectedTest, RemovingAConnectedTabStopsItsConnection)
{
    auto& list = Open({"a", "b"});
    list.SetActive(1);
    ASSERT_TRUE(list.ConnectActive());
    ASSERT_TRUE(LoggedIn(1));
    for (int i = 0; i < 100; ++i)
        server_.Send(1, "line " + std::to_string(i));
    // The tab is removed while the 100 lines are still arriving, and the server sees the
    // connection end.
    EXPECT_EQ(list.Remove(1), 1);
    EXPECT_TRUE(server_.WaitForDisconnect(1, std::chrono::seconds(5)));
    // b was active and last, so its left neighbour a becomes active.
    EXPECT_EQ(list.Active()->Name(), "a");
}

TEST_F(ConnectedTest, TheConnectionLimitOfAllProcessesRefusesWithTwoLines)
{
    // The counter is named after this process id, so separate test processes do not share one
    // count.
    SharedMemory.reset(new classSharedMemory("Karvel test counter " + std::to_string(::getpid())));
    config_->MaxConnectionCount = 1;
    auto& list = Open({"a", "b"});
    list.SetActive(0);
    // With a limit of 1, the first Connect returns 1 and the shared count reaches 1 once the
    // character is in the world.
    ASSERT_EQ(list.Active()->Connect(), 1);
    ASSERT_TRUE(LoggedIn(1));
    ASSERT_TRUE(WaitServing([] { return SharedMemory->Count() == 1; }));
    classCharacter& second = *list.Get(1);
    // The second connect is refused with 0, starts no thread, and writes the two refusal lines
    // into b's log.
    EXPECT_EQ(second.Connect(), 0);
    EXPECT_EQ(second.Thread(), nullptr);
    EXPECT_TRUE(LogHolds(second, Sjis("接続数が制限を越えています。")));
    EXPECT_TRUE(LogHolds(second, Sjis("限界接続数は 1 です。")));

    // A forced disconnection tells the player once.
    list.ForceDisconnect(0);
    EXPECT_TRUE(LogHolds(*list.Get(0), Sjis("--- 強制切断します ---")));
    ASSERT_TRUE(WaitServing([&] { return list.Get(0)->Thread()->Finished(); }));
    // The forced disconnection ends a's thread, and the shared count drops back to 0.
    EXPECT_EQ(SharedMemory->Count(), 0);
}

// ---- creating a new character on its world ---------------------------------------------

namespace {

// The creation request as key=value strings. DisplayName matches the tab "Newbie", and IP and Port
// point at the world under test.
std::vector<std::string> NewCharacterValues(int port)
{
    return {"Command=NewCharacter", "Name=" + Sjis("ボブ"), "Mail=bob@example.com", "Password=pw1234",
            "IP=127.0.0.1", "Port=" + std::to_string(port), "DisplayName=Newbie", "New=false"};
}

} // namespace

TEST_F(ConnectedTest, ANewCharacterIsCreatedOnItsWorldAndThenItsThreadTakesOver)
{
    DemoWorld::Server world;
    DemoWorld::InstallNewCharacterDialog(world);
    world.Start(0);
    auto& list = Open({"Newbie"});
    // Before any character is active the request is refused with 0.
    EXPECT_EQ(list.ConnectNewCharacter(NewCharacterValues(world.Port())), 0) << "no active character";
    list.SetActive(0);
    classCharacter& character = *list.Active();

    EXPECT_EQ(list.ConnectNewCharacter(NewCharacterValues(world.Port())), 1);
    // While the creation runs, the character counts as opening; this ends once its thread exists
    // and has taken over.
    EXPECT_TRUE(character.Opening()) << "the creation counts as opening";
    ASSERT_TRUE(WaitServing([&] { return character.Thread() && !character.Opening(); }));
    ASSERT_TRUE(WaitServing([&] {
        auto state = world.State(1);
        return state && state->stage == DemoWorld::Stage::InWorld;
    }));
    EXPECT_TRUE(character.Connected());
    // The creation and the later play share one connection: the world's first line from client 1
    // is "#open newuser" and no second client comes.
    EXPECT_EQ(world.LinesOf(1).front(), "#open newuser");
    EXPECT_FALSE(world.WaitForClient(std::chrono::milliseconds(100), 2)) << "one connection throughout";
    // The ID the world handed out, "new-0001", is written as the first line of the character's
    // connection file.
    EXPECT_EQ(dir_.Read("Newbie.chara/.qorrc").substr(0, 10), "new-0001\r\n");

    list.StopAll();
    EXPECT_TRUE(world.WaitForDisconnect(1, std::chrono::seconds(5)));
    world.Stop();
}

TEST_F(ConnectedTest, StopAllEndsACreationThatWaitsForItsWorld)
{
    DemoWorld::Server world;
    DemoWorld::NewCharacterRules rules;
    // With no ID handed out, the creation keeps waiting on its world.
    rules.handOutId = false;
    DemoWorld::InstallNewCharacterDialog(world, rules);
    world.Start(0);
    auto& list = Open({"Newbie"});
    list.SetActive(0);
    classCharacter& character = *list.Active();
    ASSERT_EQ(list.ConnectNewCharacter(NewCharacterValues(world.Port())), 1);
    // The dialogue's log lines reach the character through this (the UI) thread.
    ASSERT_TRUE(WaitServing([&] { return world.WaitForLine("y", std::chrono::milliseconds(1)).has_value(); }));
    EXPECT_TRUE(character.Opening());

    const auto stopping = std::chrono::steady_clock::now();
    list.StopAll();
    // StopAll must end the waiting creation within 2 seconds rather than wait on the world.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(2));
    EXPECT_TRUE(world.WaitForDisconnect(1, std::chrono::seconds(5)));
    EXPECT_TRUE(WaitServing([&] { return !character.Opening(); })) << "the stopped creation ends";
    EXPECT_EQ(character.Thread(), nullptr) << "no thread after a stopped creation";
    // After StopAll a new creation is refused with 0.
    EXPECT_EQ(list.ConnectNewCharacter(NewCharacterValues(world.Port())), 0) << "nothing starts after StopAll";
    world.Stop();
}
