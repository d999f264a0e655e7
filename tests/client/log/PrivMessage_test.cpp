// Private messages without their windows: the user list, the routing of received lines, the
// send of a typed text (against the demo world server), and the waits of a send.
#include "client/log/PrivMessage.h"

#include "client/characters/CommonData.h"
#include "client/characters/ServerBounds.h"
#include "client/log/HtmlLog.h"
#include "client/config/ConfigEx.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "platform/UiHooks.h"
#include "tests/client/ClientTestFixture.h"
#include "tests/client/log/WorldReader.h"
#include "tests/support/TestSupport.h"
#include "tools/demoworld/Server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Qor;
using TestSupport::Sjis;

namespace {

using Names = std::vector<std::string>;
constexpr DemoWorld::Ms Patience{5000};

// The timers the windows asked for, run by the test; each advances the clock by its time.
struct Timers {
    struct Timer {
        int ms;
        std::function<void()> then;
    };
    std::deque<Timer> queue;
    int run = 0;

    // Runs the timers due one after the other until none is left (or `limit` ran).
    void RunAll(Platform::ManualClock& clock, int limit = 100000)
    {
        while (!queue.empty() && run < limit) {
            Timer t = std::move(queue.front());
            queue.pop_front();
            clock.Advance(t.ms);
            ++run;
            t.then();
        }
    }
};

class FakeWindow;

// What the windows share with the test.
struct Desk {
    Timers timers;
    std::vector<FakeWindow*> alive;  // the windows not yet freed, in the order they opened
    std::vector<Names> stored;       // the partners of each window that stored its place
};

// A window as the private messages see it: it records what it is told.
class FakeWindow : public classPrivWindow, public classPrivConversation::Host {
public:
    FakeWindow(classPrivMessage& owner, Desk& desk) : conversation(owner, *this), desk(desk)
    {
        desk.alive.push_back(this);
    }
    ~FakeWindow() override { std::erase(desk.alive, this); }

    classPrivConversation& Conversation() override { return conversation; }
    void AddReceived(const std::string& text) override { received.push_back(text); }
    void SetStatusText(const std::string& text) override { statuses.push_back(text); }
    void SetRecipientsFromUserList(const TUserNames& names) override { recipients = conversation.Recipients(*names); }
    void Present(classPrivWindow* last, bool focus) override
    {
        rect = classPrivMessage::Placement(last ? &static_cast<FakeWindow*>(last)->rect : nullptr, {447, 0, 400, 300},
                                           {0, 0, 1920, 1080});
    }
    TWindowRect Rect() const override { return rect; }
    void StorePosition() override { desk.stored.push_back(conversation.Partners()); }
    void Dispose() override { delete this; }

    void AppendHtml(const std::string& text) override { html.push_back(text); }
    void PartnersChanged(const std::string*) override { caption = conversation.Caption(); }
    void After(int ms, std::function<void()> then) override { desk.timers.queue.push_back({ms, std::move(then)}); }

    classPrivConversation conversation;
    Names received, statuses, html;
    std::vector<std::pair<std::string, bool>> recipients;
    std::string caption;
    TWindowRect rect;

private:
    Desk& desk;
};

class PrivMessageTest : public TestSupport::ClientTestFixture {
protected:
    PrivMessageTest() : ClientTestFixture({.clock = true}) {}

    void SetUp() override
    {
        ClientTestFixture::SetUp();
        classPrivConversation::ResetProgramTimes();
        common_ = std::make_unique<classCommonData>("Carol", *config_);
        common_->privMessage.reset(new classPrivMessage(common_.get()));
        common_->flags->SetDisplayName("UserC");
        common_->synchronize->SetForwarder(classSynchronize::ForwarderOf(dispatcher_));
        classPrivMessage::SetWindowFactory([this](classPrivMessage& owner) -> classPrivWindow* {
            return new FakeWindow(owner, desk_);
        });
    }

    void TearDown() override
    {
        StopReader();
        server_.Stop();
        common_.reset();
        EXPECT_TRUE(desk_.alive.empty()) << "the character freed its windows";
        classPrivMessage::SetWindowFactory({});
        ClientTestFixture::TearDown();
    }

    classPrivMessage& Priv() { return static_cast<classPrivMessage&>(*common_->privMessage); }

    // Connects the character to the demo world and reads what it sends as the connection
    // thread would: "#user" rows to the user list, "[NAME] > ..." lines as private lines, the
    // end of each batch to UserListDone.
    void Connect()
    {
        server_.On("#ulist", [this](DemoWorld::Session& s, const std::string&) {
            for (const std::string& row : userRows_)
                s.Send(row);
        });
        server_.Start(0);
        ASSERT_TRUE(common_->connection->Open("127.0.0.1", server_.Port()));
        reader_.Start(
            *common_, dispatcher_, [this](const std::string& line) { LogTest::ReadPrivLine(Priv(), line); },
            [this] { Priv().UserListDone(); });
    }

    void StopReader()
    {
        reader_.Stop([this](const std::function<bool()>& done) { dispatcher_.ServeWhileWaiting(done); });
    }

    // Serves the hand-offs and runs the windows' timers until `done` holds (or time is up).
    // A timer runs after 20 ms of real time, so that the server's answers keep up with them.
    bool Until(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            dispatcher_.ServeWhileWaitingFor(done, std::chrono::milliseconds(20));
            if (!done() && !desk_.timers.queue.empty()) {
                Timers::Timer t = std::move(desk_.timers.queue.front());
                desk_.timers.queue.pop_front();
                clock_.Advance(t.ms);
                t.then();
            }
        }
        return true;
    }

    // The "priv" lines the server got, in order.
    Names PrivLines() const
    {
        Names lines;
        for (const DemoWorld::Received& r : server_.Lines())
            if (r.line.rfind("priv ", 0) == 0)
                lines.push_back(r.line);
        return lines;
    }

    FakeWindow* Open(const Names& partners)
    {
        return static_cast<FakeWindow*>(Priv().OpenPrivForm(&partners, false));
    }

    Platform::HeadlessDispatcher dispatcher_;
    std::unique_ptr<classCommonData> common_;
    Names userRows_ = {"#user 0003 UserA", "#user 0007 UserB", "#user 0005 UserC"};
    DemoWorld::Server server_;  // after what its handlers read
    Desk desk_;
    LogTest::WorldReader reader_;
};

// ---- the user list ------------------------------------------------------------------------------

TEST(Ulist, RowsGiveNamesAndNumbers)
{
    struct Case {
        std::string row;
        std::string name;
        int number;
    };
    const std::vector<Case> cases = {
        {"#user 1234 UserA", "UserA", 1234},
        {"#user abcd UserB", "UserB", -1},                       // listed, but cannot be sent to
        {"#user   12 UserC", "UserC", 12},                       // a number written right-aligned
        {"#user 1234   " + Sjis("太郎") + "      ", Sjis("太郎"), 1234},
        {"#user 0042 " + std::string(31, 'n') + "TAIL", std::string(31, 'n'), 42},  // bytes 12 to 42
        {"#user 12", "", 12},
        {"#user", "", -1},
    };
    for (const Case& c : cases) {
        const classUlist::TRow row = classUlist::ParseRow(c.row);
        EXPECT_EQ(row.name, c.name) << c.row;
        EXPECT_EQ(row.number, c.number) << c.row;
    }
}

TEST(Ulist, NumbersStayBesideTheirSortedNames)
{
    classUlist list;
    list.Add("Mia", 1);
    list.Add("Bob", 2);
    list.Add("Zed", 3);
    list.Add("Bob", 4);  // a name twice: listed once, with the later number
    list.Add("Amy", 5);
    EXPECT_EQ(list.Names(), (Names{"Amy", "Bob", "Mia", "Zed"}));
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list.NumberOf("Amy"), 5);
    EXPECT_EQ(list.NumberOf("Bob"), 4);
    EXPECT_EQ(list.NumberOf("Mia"), 1);
    EXPECT_EQ(list.NumberOf("Zed"), 3);
    EXPECT_EQ(list.NumberOf("Nobody"), -1);
}

// A list of any length arrives in n log n: 300,000 rows, newest names first, each name twice.
TEST(Ulist, AHugeListStaysSortedWithItsNumbers)
{
    classUlist list;
    constexpr int n = 300000;
    for (int pass = 0; pass < 2; ++pass)
        for (int i = n; i-- > 0;) {
            char row[64];
            std::snprintf(row, sizeof row, "#user %4d u%07d", i % 10000, i);
            const classUlist::TRow parsed = classUlist::ParseRow(row);
            list.Add(parsed.name, parsed.number + pass);
        }
    ASSERT_EQ(list.Count(), n);
    const Names names = list.Names();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.front(), "u0000000");
    EXPECT_EQ(list.NumberOf("u0123456"), 3456 + 1);
}

// ---- routing --------------------------------------------------------------------------------------

TEST_F(PrivMessageTest, PrivateLinesGoToTheWindowWhosePartnersMatch)
{
    Connect();
    FakeWindow* bd = Open({"UserD", "UserB"});
    FakeWindow* b = Open({"UserB"});
    FakeWindow* e = Open({"UserE"});
    const std::string tagged = "[UserB] > /*to=UserC*//*to=UserD*/hello";

    // The tags name the conversation: UserB wrote to UserC (us) and UserD.
    Priv().SyncAddPrivLog(tagged, "UserB");
    EXPECT_EQ(bd->received, Names{tagged});
    EXPECT_TRUE(b->received.empty());

    // Without tags: every window that has the partner.
    Priv().SyncAddPrivLog("[UserB] > hello", "UserB");
    EXPECT_EQ(bd->received, (Names{tagged, "[UserB] > hello"}));
    EXPECT_EQ(b->received, Names{"[UserB] > hello"});
    EXPECT_TRUE(e->received.empty());
    ASSERT_EQ(desk_.alive.size(), 3u);

    // A tagged line for a set without a window: a new one only with PopupPrivForm on.
    config_->Priv->PopupPrivForm = false;
    Priv().SyncAddPrivLog("[UserB] > /*to=UserC*//*to=UserF*/hi", "UserB");
    EXPECT_EQ(desk_.alive.size(), 3u);
    config_->Priv->PopupPrivForm = true;
    Priv().SyncAddPrivLog("[UserB] > /*to=UserC*//*to=UserF*/hi", "UserB");
    ASSERT_EQ(desk_.alive.size(), 4u);
    EXPECT_EQ(desk_.alive.back()->Conversation().Partners(), (Names{"UserB", "UserF"}));
    EXPECT_EQ(desk_.alive.back()->received, Names{"[UserB] > /*to=UserC*//*to=UserF*/hi"});

    // An untagged line from someone without a window opens one, whatever PopupPrivForm says.
    config_->Priv->PopupPrivForm = false;
    Priv().SyncAddPrivLog("[UserG] > yo", "UserG");
    ASSERT_EQ(desk_.alive.size(), 5u);
    EXPECT_EQ(desk_.alive.back()->Conversation().Partners(), Names{"UserG"});
    EXPECT_EQ(desk_.alive.back()->received, Names{"[UserG] > yo"});
    EXPECT_EQ(desk_.alive.back()->rect, (TWindowRect{847, 400, 400, 300})) << "100 right of and below the last";

    // A confirmation shows in the status bar of each window with that partner.
    Priv().SyncRecvSendLog("sent to UserB", "UserB");
    EXPECT_EQ(bd->statuses, Names{"sent to UserB"});
    EXPECT_EQ(b->statuses, Names{"sent to UserB"});
    EXPECT_TRUE(e->statuses.empty());

    // Not connected: dropped.
    common_->connection->Close();
    Priv().SyncAddPrivLog("[UserB] > late", "UserB");
    EXPECT_EQ(b->received.size(), 1u);
}

// A flood of new senders opens windows up to their bound; beyond it the window opened
// longest ago takes the next conversation, and no further user-list request goes out.
TEST_F(PrivMessageTest, NewSendersBeyondTheBoundReuseTheOldestWindow)
{
    Connect();
    const std::size_t bound = ServerBounds::kMaxPrivWindows;
    for (int i = 0; i < 2000; ++i) {
        const std::string name = "Sender" + std::to_string(i);
        Priv().SyncAddPrivLog("[" + name + "] > hi", name);
    }
    ASSERT_EQ(desk_.alive.size(), bound);
    std::size_t requests = 0;
    ASSERT_TRUE(Until([&] {
        requests = 0;
        for (const DemoWorld::Received& r : server_.Lines())
            requests += r.line == "#ulist";
        return requests >= bound;
    }));
    EXPECT_EQ(requests, bound);
    // The newest sender talks in a window of their own, which shows their line.
    int showing = 0;
    for (FakeWindow* window : desk_.alive)
        if (window->Conversation().Partners() == Names{"Sender1999"}) {
            ++showing;
            EXPECT_EQ(window->received.back(), "[Sender1999] > hi");
        }
    EXPECT_EQ(showing, 1);
    int told = 0;
    for (const std::string& line : common_->htmlLog->BufferedLines())
        told += line.find(Sjis("古いウィンドウ")) != std::string::npos;
    EXPECT_EQ(told, 1);
}

TEST_F(PrivMessageTest, LinesFromTheConnectionThreadReachTheirWindow)
{
    Connect();
    FakeWindow* b = Open({"UserB"});
    ASSERT_TRUE(Until([&] { return Priv().UserListComplete(); }));
    EXPECT_EQ(b->recipients, (std::vector<std::pair<std::string, bool>>{{"UserB", true}, {"UserA", false}}))
        << "partners first, checked; the character's own name left out";

    const std::optional<int> client = server_.WaitForClient(Patience);
    ASSERT_TRUE(client);
    server_.Send(*client, "[UserB] > over the wire");
    ASSERT_TRUE(Until([&] { return !b->received.empty(); }));
    EXPECT_EQ(b->received, Names{"[UserB] > over the wire"});
}

// ---- sending --------------------------------------------------------------------------------------

TEST_F(PrivMessageTest, ATextGoesToEachPartnerAndACopyToTheCharacter)
{
    Connect();
    FakeWindow* w = Open({"UserA", "UserB"});
    ASSERT_TRUE(Until([&] { return Priv().UserListComplete(); }));

    w->conversation.SendInput("hi");
    ASSERT_TRUE(Until([&] { return !w->conversation.Sending() && PrivLines().size() == 3; }));
    EXPECT_EQ(PrivLines(), (Names{"priv 3 /*to=UserB*//*to=UserA*/hi", "priv 7 /*to=UserB*//*to=UserA*/hi",
                                  "priv 5 /*to=UserB*//*to=UserA*/hi"}));
    EXPECT_EQ(w->statuses, (Names{"UserA" + Sjis(" さんに送信中です"), "UserB" + Sjis(" さんに送信中です")}));
    EXPECT_TRUE(w->html.empty());
    EXPECT_EQ(w->caption, Sjis("Carol から UserA さん UserB さん への個人宛回線"));
}

TEST_F(PrivMessageTest, APartnerWhoseSendFailsIsDropped)
{
    Connect();
    FakeWindow* w = Open({"UserA", "Ghost"});
    ASSERT_TRUE(Until([&] { return Priv().UserListComplete(); }));

    w->conversation.SendInput("hi");
    ASSERT_TRUE(Until([&] { return !w->conversation.Sending() && PrivLines().size() == 2; }));
    EXPECT_EQ(PrivLines(), (Names{"priv 3 /*to=UserA*/hi", "priv 5 /*to=UserA*/hi"}))
        << "no tag and no line for the unknown partner; the copy still goes";
    EXPECT_EQ(w->conversation.Partners(), Names{"UserA"});
    EXPECT_EQ(w->html, Names{classPrivConversation::RedLine(Sjis("「Ghost」さんに送信できませんでした。"))});
    EXPECT_EQ(w->statuses, (Names{"Ghost" + Sjis(" さんに送信中です"), "Ghost" + Sjis(" さんに送信できませんでした"),
                                  "UserA" + Sjis(" さんに送信中です")}));
    EXPECT_EQ(w->caption, Sjis("Carol から UserA さん への個人宛回線"));

    // Once the connection is gone every send fails: the last partner goes, and no copy is sent.
    common_->connection->Close();
    w->conversation.SendInput("again");
    ASSERT_TRUE(Until([&] { return !w->conversation.Sending(); }));
    EXPECT_TRUE(w->conversation.Partners().empty());
    EXPECT_EQ(w->caption, Sjis("宛先がありません"));
    EXPECT_EQ(PrivLines().size(), 2u);

    w->conversation.SendInput("nobody");
    EXPECT_EQ(w->html.back(), classPrivConversation::RedLine(Sjis("宛先がありません")));
}

TEST_F(PrivMessageTest, EnterSendsTheCaretLineAtMostOnceIn50Ms)
{
    using E = classPrivConversation::TEnter;
    struct Case {
        std::string line;
        bool lastLine;
        bool sendNullLine;
        E result;
    };
    const std::vector<Case> cases = {
        {"hello", true, true, E::Sent},
        {"", true, true, E::Nothing},   // the empty last line
        {"", false, true, E::Sent},     // an empty line above it, as "/**/"
        {"", false, false, E::Nothing},
    };
    for (const Case& c : cases) {
        config_->Edit->EditSendNullLine = c.sendNullLine;
        clock_.Advance(classPrivConversation::RefreshIntervalMs);
        FakeWindow* w = Open({"UserA"});
        EXPECT_EQ(w->conversation.Enter(c.line, c.lastLine), c.result) << c.line;
        EXPECT_EQ(w->conversation.Sending(), c.result == E::Sent) << "it waits for the user list";
    }

    // Two Enters within 50 ms send once; a send under way keeps Enter from sending.
    clock_.Advance(classPrivConversation::RefreshIntervalMs);
    FakeWindow* w = Open({"UserA"});
    EXPECT_EQ(w->conversation.Enter("one", true), E::Sent);
    FakeWindow* other = Open({"UserB"});
    clock_.Advance(49);
    EXPECT_EQ(other->conversation.Enter("two", true), E::TooSoon) << "the interval is the program's";
    clock_.Advance(1);
    EXPECT_EQ(w->conversation.Enter("three", true), E::Busy);
    EXPECT_FALSE(other->conversation.Sending());

    // In list mode nothing is sent and the view says why.
    common_->listMode->ExpectList();
    EXPECT_EQ(other->conversation.Enter("four", true), E::ListMode);
    EXPECT_EQ(other->html.back(), classPrivConversation::RedLine(Sjis("ガス化中なので送信できません。")));
    EXPECT_FALSE(other->conversation.Sending());
}

TEST_F(PrivMessageTest, ALineThatBeginsWithABlankOrIsEmptyGoesOutBehindAnEmptyTag)
{
    Connect();
    FakeWindow* w = Open({"UserA"});
    ASSERT_TRUE(Until([&] { return Priv().UserListComplete(); }));
    clock_.Advance(classPrivConversation::RefreshIntervalMs);
    EXPECT_EQ(w->conversation.Enter(" indented", true), classPrivConversation::TEnter::Sent);
    ASSERT_TRUE(Until([&] { return !w->conversation.Sending(); }));
    clock_.Advance(classPrivConversation::EnterIntervalMs);
    EXPECT_EQ(w->conversation.Enter("", false), classPrivConversation::TEnter::Sent);
    ASSERT_TRUE(Until([&] { return PrivLines().size() == 4; }));
    EXPECT_EQ(PrivLines(), (Names{"priv 3 /*to=UserA*//**/ indented", "priv 5 /*to=UserA*//**/ indented",
                                  "priv 3 /*to=UserA*//**/", "priv 5 /*to=UserA*//**/"}));
}

TEST_F(PrivMessageTest, AListWithoutRowsMakesTheNextSendWaitItsFullTimeOnce)
{
    FakeWindow* a = Open({"UserA"});
    FakeWindow* b = Open({"UserB"});
    Priv().UserListDone();  // a reply without rows: nothing changed, so the list stays incomplete
    EXPECT_FALSE(Priv().UserListComplete());

    // The first send asks for a list and waits for it; a send of another window meanwhile
    // asks for none and goes at once.
    const long long start = clock_.NowMs();
    a->conversation.SendInput("x");
    EXPECT_TRUE(a->conversation.Sending());
    clock_.Advance(classPrivConversation::RefreshIntervalMs - 1);
    b->conversation.SendInput("y");
    EXPECT_FALSE(b->conversation.Sending());
    EXPECT_EQ(desk_.timers.queue.size(), 1u);

    desk_.timers.RunAll(clock_);
    EXPECT_FALSE(a->conversation.Sending());
    EXPECT_EQ(desk_.timers.run, classPrivConversation::UserListWaitMs / classPrivConversation::UserListPollMs);
    EXPECT_EQ(clock_.NowMs() - start, classPrivConversation::UserListWaitMs + classPrivConversation::RefreshIntervalMs - 1);

    // The list never came: the sends failed, and the next one (over 10 s later) waits again.
    EXPECT_TRUE(a->conversation.Partners().empty());
    a->conversation.AddPartner("UserA");
    a->conversation.SendInput("z");
    EXPECT_TRUE(a->conversation.Sending());
}

// ---- windows ----------------------------------------------------------------------------------------

TEST(PrivMessagePlacement, NewWindowsCascadeOnTheMonitor)
{
    const TWindowRect monitor{0, 0, 1920, 1080};
    const TWindowRect stored{447, 0, 400, 300};
    struct Case {
        std::optional<TWindowRect> last;
        TWindowRect stored;
        TWindowRect expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, stored, stored},
        {TWindowRect{10, 20, 500, 350}, stored, {110, 120, 500, 350}},
        {TWindowRect{1500, 900, 500, 350}, stored, {0, 0, 500, 350}},  // off the right and bottom edges
        {std::nullopt, {-50, -5, 400, 300}, {0, 0, 400, 300}},
        {std::nullopt, {1600, 100, 400, 300}, {0, 100, 400, 300}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classPrivMessage::Placement(c.last ? &*c.last : nullptr, c.stored, monitor), c.expected);
    EXPECT_EQ(classPrivMessage::Placement(nullptr, stored, {1920, 0, 1280, 1024}), (TWindowRect{1920, 0, 400, 300}))
        << "a second monitor to the right";
}

TEST_F(PrivMessageTest, ClosingAndTheCharactersEndLetGoOfTheWindows)
{
    FakeWindow* first = Open({"UserA"});
    FakeWindow* second = Open({"UserB"});
    EXPECT_EQ(classPrivMessage::LastPrivForm(), second);
    Priv().PrivFormClose(second);
    delete second;
    EXPECT_EQ(classPrivMessage::LastPrivForm(), nullptr);
    EXPECT_EQ(Priv().Windows(), std::vector<classPrivWindow*>{first});

    FakeWindow* third = Open({"UserD"});
    EXPECT_EQ(third->rect, (TWindowRect{447, 0, 400, 300})) << "no last window: the stored place";
    common_->privMessage.reset();
    EXPECT_TRUE(desk_.alive.empty());
    EXPECT_EQ(desk_.stored, std::vector<Names>{Names{"UserA"}}) << "the first window's place is kept";
    EXPECT_EQ(classPrivMessage::LastPrivForm(), nullptr);
}

// ---- copying --------------------------------------------------------------------------------------

TEST_F(PrivMessageTest, ACopiedLineBecomesMarkupAgain)
{
    FakeWindow* w = Open({"UserB"});
    config_->Log->LogDispTime = true;
    const std::string html = w->conversation.ReceivedHtml("[UserB] > /*b*/hi");
    ASSERT_NE(html.find("class_time"), std::string::npos);
    ASSERT_NE(html.find("class_name"), std::string::npos);

    struct Case {
        bool timeDelete, nameDelete, tagCancel, noTags;
        std::string text;
    };
    const std::vector<Case> cases = {
        {true, false, false, false, "[UserB] > /*b*/hi"},
        {true, true, false, false, "/*b*/hi"},
        {true, true, true, false, Sjis("/＊b*/hi")},
        {true, false, false, true, "[UserB] > hi"},
    };
    for (const Case& c : cases) {
        classPrivConversation::TCopyOptions options;
        options.timeDelete = c.timeDelete;
        options.nameDelete = c.nameDelete;
        options.tagCancel = c.tagCancel;
        EXPECT_EQ(classPrivConversation::FilterCopiedText(*config_, html, c.noTags, options), c.text);
    }
    EXPECT_EQ(classPrivConversation::RemoveEmptyTags("/**/a/**//*b*/"), "a/*b*/");
    EXPECT_EQ(classPrivConversation::SplitLines("a\r\nb\rc\n\nd"), (Names{"a", "b", "c", "", "d"}));
}

} // namespace
