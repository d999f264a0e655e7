// Numbered lists: paging, lists that are swallowed or dropped, the list shown in the log, and
// the export file with its check line.
#include "client/characters/CommonData.h"
#include "client/characters/ListMode.h"
#include "client/characters/ServerBounds.h"
#include "client/log/HtmlLog.h"
#include "client/characters/Neighbours.h"
#include "client/config/ConfigEx.h"
#include "foundation/SHA1.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "platform/Exception.h"
#include "platform/Fs.h"
#include "tests/client/ClientTestFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using Qor::classListMode;
using TestSupport::Sjis;
using Strings = std::vector<std::string>;

namespace {

class RecordingServices : public Qor::classCharacterServices {
public:
    int Send(const std::string&) override { return 0; }
    void CloseConnection() override {}
    void AddSystemMessage(const std::string&, bool, bool, bool) override {}
    void AddReceivedLine(const std::string& line) override { log.push_back(line); }
    void SendStatusBarMap(const std::string&) override {}
    Strings log;
};

// The list-selection window: its items and check marks, its "More" button, whether shown.
// What the markup list boxes measure: a text measured ahead is kept until the update bracket
// ends; a text added that was not measured ahead is measured then.
struct MeasureModel {
    std::set<std::string> ahead;
    long measured = 0;
    void Prepare(const std::string& text) { measured += ahead.insert(text).second ? 1 : 0; }
    void Add(const std::string& text) { measured += ahead.count(text) ? 0 : 1; }
    void End(int depth)
    {
        if (depth == 0)
            ahead.clear();
    }
};

class FakeListWindow : public Qor::classListSelectionWindow {
public:
    void BeginUpdate() override
    {
        ++depth;
        threads.push_back(std::this_thread::get_id());
    }
    void EndUpdate() override { measures.End(--depth); }
    int Count() const override { return static_cast<int>(items.size()); }
    void Clear() override
    {
        items.clear();
        checked.clear();
        widest = 0;
    }
    void ReplaceItem(int index, const std::string& text) override
    {
        measures.Add(text);
        items.at(static_cast<std::size_t>(index)) = text;
    }
    void AddItem(const std::string& text) override
    {
        measures.Add(text);
        items.push_back(text);
        checked.push_back(false);
        widest = std::max(widest, static_cast<int>(text.size()) + 20);
    }
    void PrepareItem(const std::string& text) override
    {
        measures.Prepare(text);
        prepared.push_back(text);
    }
    void SetChecked(int index, bool on) override { checked.at(static_cast<std::size_t>(index)) = on; }
    int WidestItemWidth() const override { return widest; }
    void FitWidth(int width) override { fittedWidth = width; }
    void SetTopIndex(int index) override { topIndex = index; }
    void Show() override { visible = true; }
    void Hide() override
    {
        visible = false;
        threads.push_back(std::this_thread::get_id());
    }
    void Redraw() override {}
    void SetMoreEnabled(bool enabled) override { moreEnabled = enabled; }
    int MoreTag() const override { return moreTag; }
    void SetMoreTag(int tag) override { moreTag = tag; }

    Strings items;
    Strings prepared;  // the texts measured ahead, in order
    MeasureModel measures;
    std::vector<bool> checked;
    int widest = 0;
    int fittedWidth = -1;
    int topIndex = -1;
    bool visible = false;
    bool moreEnabled = false;
    int moreTag = 0;
    int depth = 0;
    std::vector<std::thread::id> threads;  // of the calls that open and hide the window
};

class FakeNameListBox : public Qor::classNameListBox {
public:
    void BeginUpdate() override { ++depth; }
    void EndUpdate() override { measures.End(--depth); }
    int Count() const override { return static_cast<int>(items.size()); }
    void Clear() override { items.clear(); }
    void ReplaceItem(int index, const std::string& text) override
    {
        measures.Add(text);
        items.at(static_cast<std::size_t>(index)) = text;
    }
    void AddItem(const std::string& text) override
    {
        measures.Add(text);
        items.push_back(text);
    }
    void PrepareItem(const std::string& text) override { measures.Prepare(text); }
    void SetTag(int value) override { tag = value; }
    void SetTopIndex(int index) override { topIndex = index; }
    void Show() override { visible = true; }
    void Hide() override { visible = false; }
    void Redraw() override {}

    Strings items;
    MeasureModel measures;
    int tag = 0;
    int topIndex = -1;
    bool visible = false;
    int depth = 0;
};

class FakeMapWindow : public Qor::classMapWindowLink {
public:
    int CursorId() const override { return 0; }
    Qor::classNameListBox* NameListBox() override { return names; }
    Qor::classNameListBox* names = nullptr;
};

// An item line as the server sends it: the number in brackets, a blank, the text.
std::string Item(int number, const std::string& text)
{
    char head[16];
    std::snprintf(head, sizeof head, "[%2d] ", number);
    return head + text;
}

class ListModeTest : public TestSupport::ClientTestFixture {
protected:
    ListModeTest() : ClientTestFixture({.clock = true}) {}

    // These tests load no pattern library.
    static void SetUpTestSuite() {}

    void SetUp() override
    {
        ClientTestFixture::SetUp();
        common_ = std::make_unique<Qor::classCommonData>("", *config_);
        common_->flags->active = true;
        map_.names = &names_;
        Qor::Neighbours::InstallListWindow(&window_);
        Qor::Neighbours::InstallMapWindow(&map_);
        list_ = std::make_unique<classListMode>(common_.get(), &services_);
    }

    void TearDown() override
    {
        Qor::Neighbours::InstallMapWindow(nullptr);
        Qor::Neighbours::InstallListWindow(nullptr);
        list_.reset();
        common_.reset();
        ClientTestFixture::TearDown();
    }

    // "#list", item lines numbered from..to, "#end-list"; the last of a page is "next".
    void ReceiveList(int from, int to)
    {
        list_->Begin();
        for (int n = from; n <= to; ++n)
            list_->AddLine(Item(n, n == to && to - from == 8 ? "next page" : "item" + std::to_string(n)));
        list_->End();
    }

    std::unique_ptr<Qor::classCommonData> common_;
    RecordingServices services_;
    FakeListWindow window_;
    FakeNameListBox names_;
    FakeMapWindow map_;
    std::unique_ptr<classListMode> list_;
};

TEST_F(ListModeTest, PagesAreNumberedFromOneAndKeepThePreviousPageUnnumbered)
{
    ReceiveList(1, 9);
    EXPECT_TRUE(list_->IsActive());
    EXPECT_EQ(window_.items.front(), "[ 1](1) item1");
    EXPECT_EQ(window_.items.back(), "[ 9](9) next page");
    EXPECT_EQ(names_.items.front(), "item1");
    EXPECT_TRUE(window_.visible && names_.visible);
    EXPECT_TRUE(window_.moreEnabled);
    EXPECT_EQ(window_.moreTag, 9);
    EXPECT_EQ(names_.tag, 9);
    EXPECT_TRUE(list_->Page9());
    EXPECT_EQ(list_->LastNumber(), 9);

    // The player asks for the next page ("More" sends the ninth item's number): list mode
    // stays on, and the page starts with that number in place of the "next page" line.
    list_->UserTyped("9");
    ASSERT_TRUE(list_->IsActive());
    window_.checked.at(8) = true;
    ReceiveList(9, 14);

    EXPECT_EQ(list_->First(), 8);
    ASSERT_EQ(list_->Lines().size(), 14u);
    Strings expected;
    for (int n = 1; n <= 8; ++n)
        expected.push_back(Item(n, "item" + std::to_string(n)));
    for (int n = 9; n <= 14; ++n)
        expected.push_back("[" + std::to_string(n).insert(0, n < 10 ? " " : "") + "](" + std::to_string(n - 8) + ") item" +
                           std::to_string(n));
    EXPECT_EQ(window_.items, expected);
    EXPECT_FALSE(window_.checked.at(8));  // the new page's items are unchecked
    EXPECT_EQ(names_.items.size(), 14u);
    EXPECT_EQ(names_.items.at(8), "item9");
    EXPECT_EQ(window_.moreTag, 17);
    EXPECT_FALSE(window_.moreEnabled);  // a page of six: nothing more to fetch
    EXPECT_EQ(list_->LastNumber(), 6);
    EXPECT_EQ(window_.topIndex, 13);
    EXPECT_EQ(window_.fittedWidth, window_.widest);
    EXPECT_EQ(window_.depth, 0);
    EXPECT_EQ(names_.depth, 0);

    // A list that starts again at item 1 replaces everything.
    list_->UserTyped("17");
    ReceiveList(1, 2);
    EXPECT_EQ(window_.items, (Strings{"[ 1](1) item1", "[ 2](2) item2"}));
    EXPECT_EQ(names_.items, (Strings{"item1", "item2"}));
}

TEST_F(ListModeTest, AListForAnInactiveTabIsShownCompleteWhenItBecomesActive)
{
    ReceiveList(1, 9);
    list_->UserTyped("9");
    common_->flags->active = false;
    list_->HideList();
    EXPECT_FALSE(window_.visible || names_.visible);

    ReceiveList(9, 17);
    EXPECT_EQ(window_.items.size(), 9u);  // untouched while the tab is inactive
    EXPECT_FALSE(window_.visible);

    common_->flags->active = true;
    window_.moreEnabled = false;
    list_->ShowList();
    ASSERT_EQ(window_.items.size(), 17u);
    EXPECT_EQ(window_.items.at(7), Item(8, "item8"));
    EXPECT_EQ(window_.items.at(8), "[ 9](1) item9");
    EXPECT_EQ(window_.items.at(16), "[17](9) next page");
    EXPECT_EQ(names_.items.size(), 17u);
    EXPECT_TRUE(window_.visible && names_.visible);
    EXPECT_TRUE(window_.moreEnabled);
    EXPECT_EQ(names_.tag, window_.moreTag);
}

TEST_F(ListModeTest, ACancelCountSwallowsTheNextList)
{
    for (bool inLog : {false, true}) {
        config_->ListMode->ListDispCheckListBox = !inLog;
        list_->SetCancelCount(1);
        ReceiveList(1, 3);
        EXPECT_FALSE(list_->IsActive());
        EXPECT_TRUE(window_.items.empty());
        EXPECT_TRUE(services_.log.empty());
        EXPECT_EQ(list_->CancelCount(), 0);
    }
    // A list without items uses up a cancel too, and shows nothing.
    list_->SetCancelCount(2);
    list_->Begin();
    list_->End();
    EXPECT_EQ(list_->CancelCount(), 1);
    EXPECT_FALSE(list_->IsActive());

    list_->SetCancelCount(0);
    ReceiveList(1, 3);
    EXPECT_EQ(services_.log.size(), 5u);
}

TEST_F(ListModeTest, ALineTypedWhileAListIsExpectedDropsTheListThatFollows)
{
    struct Case {
        bool listShown;  // a list was on when the command was sent
        int typedAfter;  // ms after the command that expects a list
        int listAfter;   // ms after the typed line
        bool shown;
    };
    const Case cases[] = {
        {false, 400, 2900, false},  // typed while expected, list within 3000 ms: dropped
        {false, 400, 3100, true},   // the drop window has lapsed
        {false, 600, 100, true},    // typed after the expectation lapsed: nothing armed
        {true, 400, 100, true},     // list mode was on already: nothing armed
    };
    for (const Case& c : cases) {
        list_ = std::make_unique<classListMode>(common_.get(), &services_);
        if (c.listShown)
            ReceiveList(1, 5);
        window_.Clear();
        list_->ExpectList();
        EXPECT_TRUE(list_->IsActive());
        clock_.Advance(c.typedAfter);
        list_->UserTyped("look");
        EXPECT_FALSE(list_->IsActive());
        clock_.Advance(c.listAfter);
        ReceiveList(1, 3);
        EXPECT_EQ(list_->IsActive(), c.shown) << c.typedAfter << "/" << c.listAfter;
        EXPECT_EQ(window_.items.size(), c.shown ? 3u : 0u) << c.typedAfter << "/" << c.listAfter;
        if (!c.shown) {
            // Dropped once: the next list is shown.
            ReceiveList(1, 2);
            EXPECT_EQ(window_.items.size(), 2u);
        }
    }
}

TEST_F(ListModeTest, TypedLinesEndListModeUnlessTheyAskForTheNextPage)
{
    struct Case {
        const char* typed;
        bool stays;
    };
    const Case cases[] = {{"9", true}, {" 9 ", true}, {"09", true}, {"10", false}, {"8", false},
                          {".", false}, {"", false},  {"9a", false}, {"look", false}};
    for (const Case& c : cases) {
        ReceiveList(1, 9);
        ASSERT_TRUE(window_.visible);
        list_->UserTyped(c.typed);
        EXPECT_EQ(list_->IsActive(), c.stays) << '"' << c.typed << '"';
        EXPECT_EQ(window_.visible, c.stays) << '"' << c.typed << '"';
        list_->Reset();
    }
    // The server's end of list mode hides both displays.
    ReceiveList(1, 3);
    list_->Reset();
    EXPECT_FALSE(list_->IsActive());
    EXPECT_FALSE(window_.visible || names_.visible);
    // An expectation alone lapses after 500 ms.
    list_->ExpectList();
    clock_.Advance(500);
    EXPECT_TRUE(list_->IsActive());
    clock_.Advance(1);
    EXPECT_FALSE(list_->IsActive());
}

TEST_F(ListModeTest, WithoutTheListWindowAListGoesIntoTheLogWithPageNumbers)
{
    config_->ListMode->ListDispCheckListBox = false;
    const std::string top = "/*color=teal*/---- list ----/*.*/";
    const std::string bottom = "/*color=teal*/--------------/*.*/";
    ReceiveList(1, 9);
    list_->UserTyped("9");
    services_.log.clear();
    ReceiveList(9, 11);
    EXPECT_EQ(services_.log, (Strings{top, "[ 9](1) item9", "[10](2) item10", "[11](3) item11", bottom}));
    EXPECT_TRUE(window_.items.empty());
    EXPECT_TRUE(list_->IsActive());
}

// A list keeps its bounded number of items: the rest is dropped, told once, and the window
// shows the items kept; the next list starts afresh.
TEST_F(ListModeTest, AListKeepsItsBoundedNumberOfItemsAndTellsOnce)
{
    const auto told = [&] {
        int n = 0;
        for (const std::string& line : common_->htmlLog->BufferedLines())
            n += line.find(Sjis("リストが長すぎるため")) != std::string::npos;
        return n;
    };
    const int bound = static_cast<int>(Qor::ServerBounds::kMaxListItems);
    list_->Begin();
    for (int n = 1; n <= 3 * bound; ++n)
        list_->AddLine(Item(n, "item" + std::to_string(n)));
    list_->End();
    EXPECT_EQ(list_->Lines().size(), static_cast<std::size_t>(bound));
    EXPECT_EQ(list_->Lines().back(), Item(bound, "item" + std::to_string(bound)));
    EXPECT_EQ(window_.items.size(), static_cast<std::size_t>(bound));
    EXPECT_EQ(told(), 1);

    ReceiveList(1, 5);
    EXPECT_EQ(list_->Lines().size(), 5u);
    EXPECT_EQ(told(), 1);
}

TEST_F(ListModeTest, ItemNumbersAndTheTextsShownOfALine)
{
    struct Case {
        std::string line;
        int number;
        std::string numbered;  // page number 2
        std::string mapText;
    };
    const Case cases[] = {
        {"[ 3] herb", 3, "[ 3](2) herb", "herb"},
        {"no digits", 0, "(2)no digits", "o digits"},
        {Sjis("[ 1] 薬草"), 1, Sjis("[ 1](2) 薬草"), Sjis("薬草")},
        // No "]" (the trail byte of "ゾ" is 0x5D): the number goes to the front, the map
        // text starts at the second character.
        {Sjis("ゾンビ 12"), 12, Sjis("(2)ゾンビ 12"), Sjis("ンビ 12")},
        {"/*c=red*/[ 7] sword", 7, "/*c=red*/[ 7](2) sword", "sword"},
        {"[99999999999] huge", 1'000'000'000, "[99999999999](2) huge", "huge"},
        {"[ 4]", 4, "[ 4](2)", ""},
        {"", 0, "(2)", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classListMode::ItemNumber(c.line), c.number) << c.line;
        EXPECT_EQ(classListMode::Numbered(c.line, 2), c.numbered) << c.line;
        EXPECT_EQ(classListMode::MapText(c.line), c.mapText) << c.line;
    }

    // A first item line without a number leaves the page start open: the next line is taken
    // for the first item again.
    list_->Begin();
    list_->AddLine("header without number");
    EXPECT_EQ(list_->First(), -1);
    list_->AddLine(Item(1, "a"));
    list_->AddLine(Item(2, "b"));
    list_->End();
    EXPECT_EQ(list_->First(), 0);
    EXPECT_EQ(window_.items, (Strings{"[ 1](1) a", "[ 2](2) b"}));
}

TEST_F(ListModeTest, AListReceivedOnTheConnectionThreadIsShownOnTheMainThread)
{
    Platform::HeadlessDispatcher ui;  // this thread plays the main thread
    common_->synchronize->SetForwarder(Qor::classSynchronize::ForwarderOf(ui));
    ui.RunServing([&](std::stop_token) {
        ReceiveList(1, 3);
        list_->Reset();
    });
    common_->synchronize->SetForwarder({});

    EXPECT_EQ(window_.items.size(), 3u);
    EXPECT_FALSE(window_.visible);
    ASSERT_EQ(window_.threads.size(), 2u);  // shown, then hidden
    for (const std::thread::id id : window_.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

// The fill at "#end-list" is queued for the main thread: lists that end before it runs are
// shown by one fill, and a list the player left (or a tab left) meanwhile is not shown again.
TEST_F(ListModeTest, AQueuedFillShowsTheLatestListUnlessThePlayerLeftItMeanwhile)
{
    Platform::HeadlessDispatcher ui;  // this thread plays the main thread
    common_->synchronize->SetForwarder(Qor::classSynchronize::ForwarderOf(ui));
    common_->synchronize->SetPoster(Qor::classSynchronize::PosterOf(ui));
    const auto receive = [&](const std::function<void()>& lists) { std::thread(lists).join(); };

    receive([&] {
        ReceiveList(1, 3);
        ReceiveList(1, 2);
    });
    EXPECT_TRUE(window_.items.empty()) << "queued, not waited for";
    EXPECT_EQ(ui.ServePending(), 1u) << "one fill for both lists";
    EXPECT_TRUE(window_.visible);
    EXPECT_EQ(window_.items, (Strings{"[ 1](1) item1", "[ 2](2) item2"}));

    const struct {
        const char* what;
        std::function<void()> meanwhile;
    } cases[] = {
        {"the player typed a line", [&] { list_->UserTyped("."); }},
        {"the tab was left", [&] {
             common_->flags->active = false;
             list_->HideList();
         }},
    };
    for (const auto& c : cases) {
        common_->flags->active = true;
        window_.Clear();
        receive([&] { ReceiveList(1, 3); });
        c.meanwhile();
        ui.ServePending();
        EXPECT_FALSE(window_.visible) << c.what;
        EXPECT_TRUE(window_.items.empty()) << c.what;
    }
    // Back on the tab, its list shows complete.
    common_->flags->active = true;
    list_->ShowList();
    EXPECT_TRUE(window_.visible);
    EXPECT_EQ(window_.items.size(), 3u);

    common_->synchronize->SetPoster({});
    common_->synchronize->SetForwarder({});
}

// A long list is measured a few rows a turn of the main thread, then shown complete in one
// turn; the player who leaves list mode meanwhile stops it, and the window stays hidden.
TEST_F(ListModeTest, ALongListIsMeasuredAFewRowsATurnAndShownCompleteInOne)
{
    Platform::HeadlessDispatcher ui;  // this thread plays the main thread
    common_->synchronize->SetForwarder(Qor::classSynchronize::ForwarderOf(ui));
    common_->synchronize->SetPoster(Qor::classSynchronize::PosterOf(ui));
    const auto receive = [&] { std::thread([&] { ReceiveList(1, 100); }).join(); };
    const std::size_t perTurn = Qor::ServerBounds::kListRowsPerFillStep;

    receive();
    std::size_t turns = 0;
    for (std::size_t before = 0; ui.ServePending() > 0; before = window_.prepared.size()) {
        ++turns;
        EXPECT_LE(window_.prepared.size() - before, perTurn);
        if (list_->FillQueued()) {
            EXPECT_FALSE(window_.visible) << "not shown half filled";
            EXPECT_TRUE(window_.items.empty());
        }
    }
    EXPECT_EQ(turns, (100 + perTurn - 1) / perTurn);
    EXPECT_FALSE(list_->FillQueued());
    ASSERT_EQ(window_.items.size(), 100u);
    EXPECT_TRUE(window_.visible);
    EXPECT_EQ(window_.items.front(), "[ 1](1) item1");
    EXPECT_EQ(window_.items.back(), "[100](100) item100");
    EXPECT_EQ(window_.prepared, window_.items) << "each row measured ahead as it is shown";

    window_.Clear();
    window_.visible = false;
    receive();
    EXPECT_EQ(ui.ServePending(), 1u);
    list_->UserTyped(".");
    while (ui.ServePending() > 0) {
    }
    EXPECT_FALSE(window_.visible);
    EXPECT_TRUE(window_.items.empty());
    EXPECT_FALSE(list_->FillQueued());

    // Without the windows the fill numbers the list in one turn and ends.
    Qor::Neighbours::InstallListWindow(nullptr);
    Qor::Neighbours::InstallMapWindow(nullptr);
    receive();
    EXPECT_EQ(ui.ServePending(), 1u);
    EXPECT_EQ(ui.ServePending(), 0u);
    EXPECT_FALSE(list_->FillQueued());
    EXPECT_EQ(list_->LastNumber(), 100);

    common_->synchronize->SetPoster({});
    common_->synchronize->SetForwarder({});
}

// Two tabs share the list window and the map's list box. Over random orders of lists that
// arrive for either tab (whole, or begun and ended around other events), tab switches, list
// mode ended by the player or by the world, and turns of the main thread:
// - no turn measures more than two steps of rows (the list window's and the map's);
// - a window shown holds a complete list of the active tab, never part of one nor the other
//   tab's;
// - once the turns have run, the active tab in list mode shows its latest list, and a tab out
//   of list mode shows none.
class ListModeTabsTest : public ListModeTest {
protected:
    struct Tab {
        std::unique_ptr<Qor::classCommonData> common;
        std::unique_ptr<classListMode> list;
        std::vector<Strings> complete;  // the rows of every list that ended, in order
        Strings coming;                 // the items of a list begun and not ended
        std::size_t sent = 0;           // of `coming`
    };

    void SetUp() override
    {
        ListModeTest::SetUp();
        list_.reset();
        common_.reset();
        Fresh();
    }

    void TearDown() override
    {
        Drop();
        ListModeTest::TearDown();
    }

    void Drop()
    {
        ui_.ServePending();
        for (Tab& tab : tabs_) {
            tab.list.reset();
            tab.common.reset();
        }
    }

    // Two new tabs, the first active, and empty windows.
    void Fresh()
    {
        Drop();
        for (int t = 0; t < 2; ++t) {
            Tab& tab = tabs_[t];
            tab = Tab{};
            tab.common = std::make_unique<Qor::classCommonData>("", *config_);
            tab.common->flags->active = t == 0;
            tab.common->synchronize->SetForwarder(Qor::classSynchronize::ForwarderOf(ui_));
            tab.common->synchronize->SetPoster(Qor::classSynchronize::PosterOf(ui_));
            tab.list = std::make_unique<classListMode>(tab.common.get(), &services_);
        }
        active_ = 0;
        window_.Clear();
        window_.prepared.clear();
        window_.visible = false;
        window_.measures = {};
        names_.Clear();
        names_.visible = false;
        names_.measures = {};
    }

    long Measured() const { return window_.measures.measured + names_.measures.measured; }

    // Runs one event and checks the rows it measured and what the window shows.
    void Do(const std::string& what, const std::function<void()>& event)
    {
        const long before = Measured();
        event();
        EXPECT_LE(Measured() - before, 2 * static_cast<long>(Qor::ServerBounds::kListRowsPerFillStep)) << what;
        if (window_.visible) {
            const auto& lists = tabs_[active_].complete;
            EXPECT_TRUE(std::find(lists.begin(), lists.end(), window_.items) != lists.end())
                << what << ": the window shows a list tab " << active_ << " never completed ("
                << window_.items.size() << " rows)";
        }
    }

    // The items of a list of `count` for a tab: texts of their own.
    Strings NewList(int tab, int count)
    {
        Strings items;
        const std::string text = "t" + std::to_string(tab) + "-l" + std::to_string(++serial_) + "-";
        for (int n = 1; n <= count; ++n)
            items.push_back(Item(n, text + std::to_string(n)));
        return items;
    }
    void Begin(int t, Strings items)
    {
        Tab& tab = tabs_[t];
        tab.coming = std::move(items);
        tab.list->Begin();
        tab.sent = tab.coming.size() / 2;
        for (std::size_t i = 0; i < tab.sent; ++i)
            tab.list->AddLine(tab.coming[i]);
    }
    void End(int t)
    {
        Tab& tab = tabs_[t];
        for (std::size_t i = tab.sent; i < tab.coming.size(); ++i)
            tab.list->AddLine(tab.coming[i]);
        Strings rows;
        for (std::size_t i = 0; i < tab.coming.size(); ++i)
            rows.push_back(classListMode::Numbered(tab.coming[i], static_cast<int>(i) + 1));
        tab.complete.push_back(std::move(rows));
        tab.coming.clear();
        tab.list->End();
    }
    // What the character does when the player picks the other tab.
    void SwitchTab()
    {
        tabs_[active_].common->flags->active = false;
        active_ = 1 - active_;
        Tab& tab = tabs_[active_];
        if (tab.list->IsActive())
            tab.list->ShowList();
        else
            tab.list->HideList();
        tab.common->flags->active = true;
    }
    // One turn of the main thread: every call queued so far.
    std::size_t Turn(const std::string& what)
    {
        std::size_t ran = 0;
        Do(what, [&] { ran = ui_.ServePending(); });
        return ran;
    }
    // Serves the turns until none is queued, then checks what the windows show.
    void Settle(const std::string& what)
    {
        for (int turns = 0; turns < 1000; ++turns)
            if (Turn(what) == 0)
                break;
        const Tab& tab = tabs_[active_];
        if (!tab.coming.empty())
            return;
        if (tab.list->IsActive() && !tab.complete.empty()) {
            EXPECT_TRUE(window_.visible) << what;
            EXPECT_TRUE(window_.items == tab.complete.back())
                << what << ": tab " << active_ << " shows " << window_.items.size() << " rows, its list has "
                << tab.complete.back().size();
            EXPECT_EQ(names_.items.size(), window_.items.size()) << what;
        } else {
            EXPECT_FALSE(window_.visible) << what;
        }
        EXPECT_FALSE(tab.list->FillQueued()) << what;
    }

    // One random sequence of `events`; the events so far in the message of a failure.
    void RunSeed(unsigned seed, int events)
    {
        std::mt19937 random(seed);
        const int lengths[] = {3, 9, 31, 32, 33, 65, 130};
        std::ostringstream trail;
        trail << "seed " << seed << ":";
        for (int e = 0; e < events && !HasFailure(); ++e) {
            const int t = static_cast<int>(random() % 2);
            const int count = lengths[random() % std::size(lengths)];
            Tab& tab = tabs_[t];
            switch (random() % 10) {
            case 0:
                trail << " list" << t << "x" << count;
                if (tab.coming.empty())
                    Do(trail.str(), [&] {
                        Begin(t, NewList(t, count));
                        End(t);
                    });
                break;
            case 1:
                trail << " begin" << t << "x" << count;
                if (tab.coming.empty())
                    Do(trail.str(), [&] { Begin(t, NewList(t, count)); });
                break;
            case 2:
                trail << " end" << t;
                if (!tab.coming.empty())
                    Do(trail.str(), [&] { End(t); });
                break;
            case 3:
            case 4:
                trail << " switch";
                Do(trail.str(), [&] { SwitchTab(); });
                break;
            case 5:
                trail << " typed";
                Do(trail.str(), [&] { tabs_[active_].list->UserTyped("."); });
                break;
            case 6:
                trail << " reset" << t;
                Do(trail.str(), [&] { tab.list->Reset(); });
                break;
            case 7:
                trail << " settle";
                Settle(trail.str());
                break;
            default:
                trail << " turn";
                Turn(trail.str());
                break;
            }
        }
        for (Tab& open : tabs_)
            if (!open.coming.empty())
                End(static_cast<int>(&open - tabs_));
        trail << " (lists ended) settle";
        Settle(trail.str());
    }

    Platform::HeadlessDispatcher ui_;  // this thread plays the main thread
    Tab tabs_[2];
    int active_ = 0;
    int serial_ = 0;
};

// Sequences the random runs below failed on, kept as they were found: a tab made active while
// its list was coming in showed the part received (0); a tab made active again measured its
// whole list in one turn (288009510); a fill's turn during the next list's arrival showed the
// part received (3481453848).
TEST_F(ListModeTabsTest, FixedSequences)
{
    for (unsigned seed : {0u, 288009510u, 3481453848u}) {
        Fresh();
        RunSeed(seed, 80);
    }
}

// The world ends list mode on the other tab: the active tab's list stays shown.
TEST_F(ListModeTabsTest, ListModeEndingOnTheOtherTabLeavesTheActiveTabsList)
{
    Do("list0", [&] {
        Begin(0, NewList(0, 40));
        End(0);
    });
    Settle("list0");
    Do("list1", [&] {
        Begin(1, NewList(1, 3));
        End(1);
    });
    Do("reset1", [&] { tabs_[1].list->Reset(); });
    Settle("the other tab's list mode ended");
}

TEST_F(ListModeTabsTest, RandomSequencesOfListsTabSwitchesAndTurns)
{
    // Fewer under the sanitizers, which make each sequence some fifty times slower.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    const unsigned sequences = 25;
#else
    const unsigned sequences = 150;
#endif
    const unsigned base = std::random_device{}();
    for (unsigned i = 0; i < sequences && !HasFailure(); ++i) {
        Fresh();
        RunSeed(base + i, 80);
    }
}

// ---- the export file --------------------------------------------------------------------

// The file's lines (CR LF ends) and whether its "Hash:" line matches the rest.
bool HashMatches(const std::string& content)
{
    const std::size_t hashAt = content.rfind("Hash:");
    if (hashAt == std::string::npos || content.compare(content.size() - 2, 2, "\r\n") != 0)
        return false;
    const std::string body = content.substr(0, hashAt);
    const std::string hash = content.substr(hashAt + 5, content.size() - hashAt - 7);
    classSHA1 sha1;
    return sha1.HexDigest(body + classListMode::ExportCheckString) == hash;
}

TEST_F(ListModeTest, ExportWritesTheListWithACheckLineAndReplacesAnEarlierExport)
{
    setenv("TZ", "UTC", 1);
    tzset();
    clock_.SetWall(1'700'000'000);  // 2023/11/14 22:13:20 UTC
    common_->flags->SetLocation(Sjis("北の国"), Sjis("港町"));
    ReceiveList(1, 3);

    const std::string native = dir_.Path() + "リスト書きだし.txt";
    const std::string file = Platform::Fs::FromNative(native);
    list_->ExportList(file);
    const std::string content = dir_.Read("リスト書きだし.txt");
    const std::string ruler = "-----0--------1---------2---------3-";
    const std::string body = Sjis("北の国：港町") + "\r\n" + "2023/11/14 22:13:20\r\n" + ruler + "\r\n" +
                             Item(1, "item1") + "\r\n" + Item(2, "item2") + "\r\n" + Item(3, "item3") + "\r\n" + ruler +
                             "\r\n";
    ASSERT_EQ(content.substr(0, body.size()), body);
    const std::string hashLine = content.substr(body.size());
    ASSERT_EQ(hashLine.size(), 5u + 44u + 2u);
    EXPECT_EQ(hashLine.substr(0, 5), "Hash:");
    EXPECT_TRUE(HashMatches(content));
    EXPECT_EQ(std::string(classListMode::ExportCheckString).size(), 44u);

    struct stat info {};
    ASSERT_EQ(stat(native.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);

    // Any changed byte, a line end included, breaks the check line.
    std::string changed = content;
    changed[body.size() - 10] ^= 0x01;
    EXPECT_FALSE(HashMatches(changed));
    std::string lineEnd = content;
    lineEnd.erase(lineEnd.find("\r\n"), 1);
    EXPECT_FALSE(HashMatches(lineEnd));

    // A second export overwrites the read-only file of the first.
    list_->UserTyped(".");
    ReceiveList(1, 2);
    clock_.Advance(5000);
    list_->ExportList(file);
    const std::string second = dir_.Read("リスト書きだし.txt");
    EXPECT_NE(second, content);
    EXPECT_NE(second.find("2023/11/14 22:13:25"), std::string::npos);
    EXPECT_EQ(second.find(Item(3, "item3")), std::string::npos);
    EXPECT_TRUE(HashMatches(second));

    // A file that cannot be written is an error for the caller.
    EXPECT_THROW(list_->ExportList(Platform::Fs::FromNative(dir_.Path() + "missing/" + "list.txt")), Exception);
}

} // namespace
