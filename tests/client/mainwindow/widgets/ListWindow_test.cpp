// The list window as a player reaches it in the real main window on Qt's offscreen platform:
// the demo world's numbered bag arrives in it, and its buttons, a double click and the Enter
// key answer the server, checked by what the server receives.
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/CommandActions.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "client/mainwindow/widgets/ListWindow.h"

#include "client/characters/SelectCharacters.h"
#include "client/characters/Character.h"
#include "client/characters/CommonData.h"
#include "client/characters/ListMode.h"
#include "client/characters/ServerBounds.h"
#include "client/characters/Synchronize.h"
#include "client/characters/SharedMemory.h"
#include "client/mainwindow/Singletons.h"
#include "platform/Cp932.h"
#include "platform/UiHooks.h"
#include "platform/qt/QtDispatcher.h"
#include "tests/client/ClientProgramFolder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/QtTestSupport.h"
#include "tools/demoworld/Play.h"
#include "tools/demoworld/Server.h"
#include "tools/skingen/SkinGen.h"

#include <QApplication>
#include <QListWidget>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

using namespace Qor;
using DemoWorld::Server;

namespace {

using QtTestSupport::WaitQt;

using Lines = std::vector<std::string>;

class ListWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        env_ = std::make_unique<TestSupport::ClientTestEnvironment>(root_.Path(), "Karvel test list window");
        DemoWorld::InstallPlay(server_);
        server_.Start(0);
        TestSupport::RegisterCharacter(root_, "a", server_.Port());
        form_ = ClientStartUp::Start();
        ASSERT_TRUE(form_);
        form_->activateWindow();
        form_->CharacterMenuClick(0);
        ASSERT_TRUE(WaitQt([&] {
            auto state = server_.State(1);
            return state && state->connected && state->stage == DemoWorld::Stage::InWorld;
        }));
        ASSERT_TRUE(form_->ListWindow);
        Received();
    }

    void TearDown() override
    {
        env_.reset();
        server_.Stop();
    }

    // The lines the client sent since the last call, once a marker has arrived after them.
    Lines Received()
    {
        const std::string mark = "#mark-" + std::to_string(++marker_);
        SelectCharacters->SendTo(mark + "\n", 0);
        EXPECT_TRUE(WaitQt([&] {
            const auto lines = server_.LinesOf(1);
            return !lines.empty() && lines.back() == mark;
        }));
        const Lines all = server_.LinesOf(1);
        Lines since(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end() - 1);
        seen_ = all.size();
        return since;
    }

    // Asks for the bag and waits until its first page (8 items and the next-page entry) shows.
    TListWindow& Bag()
    {
        TListWindow& window = *form_->ListWindow;
        window.Hide();
        SelectCharacters->SendToActive("items\n");
        EXPECT_TRUE(WaitQt([&] { return window.Visible() && window.Count() == 9; }));
        EXPECT_EQ(Received(), (Lines{"items"}));
        return window;
    }

    TestSupport::TempDir root_;
    std::unique_ptr<TestSupport::ClientTestEnvironment> env_;
    Server server_;
    TFormMain* form_ = nullptr;
    std::size_t seen_ = 0;
    int marker_ = 0;
};

TEST_F(ListWindowTest, TheBagShowsWithItsMoreEntry)
{
    TListWindow& window = Bag();
    EXPECT_EQ(Neighbours::ListWindow(), &window);
    EXPECT_EQ(window.parentWidget()->objectName(), QStringLiteral("SelectCharacterTab"));
    EXPECT_EQ(window.geometry().right(), window.parentWidget()->width() - 1) << "against the right edge";
    EXPECT_GE(window.width(), 300);
    EXPECT_EQ(window.height(), form_->findChild<QWidget*>(QStringLiteral("LogArea"))->height())
        << "as high as the log";
    form_->resize(form_->width() + 120, form_->height());
    EXPECT_TRUE(WaitQt([&] { return window.geometry().right() == window.parentWidget()->width() - 1; }))
        << "still there when the main window widens";
    EXPECT_EQ(window.List->ItemText(0).substr(0, 4), "[ 1]");
    EXPECT_EQ(window.MoreTag(), 9);
    EXPECT_TRUE(window.MoreButton()->isEnabled());
    for (int i = 0; i < window.Count(); ++i)
        EXPECT_FALSE(window.IsChecked(i)) << i;
}

TEST_F(ListWindowTest, OkSendsTheTickedNumbers)
{
    struct Case {
        std::set<int> ticked;  // list numbers
        std::string sent;
        bool staysOpen;
    };
    const Case cases[] = {
        {{2, 5}, "2 5 ", false},
        {{}, ".", false},
        {{1, 8}, "1 8 ", false},
        {{3, 9}, "9", true},  // the More entry alone; the 3 waits for the next page
    };
    for (const Case& c : cases) {
        TListWindow& window = Bag();
        for (int n : c.ticked)
            window.SetChecked(n - 1, true);
        QTest::mouseClick(window.OkButton(), Qt::LeftButton);
        EXPECT_EQ(Received(), (Lines{c.sent})) << c.sent;
        EXPECT_EQ(window.Visible(), c.staysOpen) << c.sent;
    }
}

TEST_F(ListWindowTest, CancelAndMoreButtons)
{
    TListWindow& window = Bag();
    QTest::mouseClick(window.CancelButton(), Qt::LeftButton);
    EXPECT_EQ(Received(), (Lines{"."}));
    EXPECT_FALSE(window.Visible());

    Bag();
    QTest::mouseClick(window.MoreButton(), Qt::LeftButton);
    EXPECT_FALSE(window.MoreButton()->isEnabled()) << "until the next page comes";
    EXPECT_EQ(Received(), (Lines{"9"}));
    EXPECT_TRUE(window.Visible());
    // The second page takes the next-page entry's place, behind the first page's eight.
    ASSERT_TRUE(WaitQt([&] { return window.MoreTag() == 17; }));
    EXPECT_EQ(window.List->ItemText(8).find(Platform::Cp932::FromUtf8OrThrow("次のページ")), std::string::npos);
    EXPECT_EQ(window.List->ItemText(0).substr(0, 4), "[ 1]");

    // Ticking the first page's last entry (8, More tag - 9) with one of the second page asks
    // for the first page again, swallows the list it brings, and answers both numbers.
    window.SetChecked(7, true);
    window.SetChecked(9, true);
    QTest::mouseClick(window.OkButton(), Qt::LeftButton);
    EXPECT_EQ(Received(), (Lines{"8", "8 10 "}));
    EXPECT_EQ(SelectCharacters->Active()->common->listMode->CancelCount(), 1);
    EXPECT_FALSE(window.Visible());
}

TEST_F(ListWindowTest, WriteOutSavesTheListInTheProgramFolderAndSendsNothing)
{
    TListWindow& window = Bag();
    // Whatever the current folder is, the list goes into the program folder.
    TestSupport::TempDir elsewhere;
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(elsewhere.Path());
    QTest::mouseClick(window.ExportButton(), Qt::LeftButton);
    std::filesystem::current_path(before);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(elsewhere.Path()) / "リスト書きだし.txt"));
    const std::string file = root_.Read("リスト書きだし.txt");
    EXPECT_NE(file.find(Platform::Cp932::FromUtf8OrThrow("毒消し")), std::string::npos) << file;
    EXPECT_EQ(Received(), Lines{});
    EXPECT_TRUE(window.Visible());
}

TEST_F(ListWindowTest, DoubleClickAndEnterAnswerLikeOk)
{
    TListWindow& window = Bag();
    window.SetChecked(1, true);
    QListWidget* box = window.List;
    // A double click on an item's text ticks it, then answers.
    const QPoint onFourth = box->visualItemRect(box->item(3)).center();
    // As the window system delivers it: a click, then the double click.
    QTest::mouseClick(box->viewport(), Qt::LeftButton, Qt::NoModifier, onFourth);
    QTest::mouseDClick(box->viewport(), Qt::LeftButton, Qt::NoModifier, onFourth);
    ASSERT_TRUE(WaitQt([&] { return !window.Visible(); }));
    EXPECT_EQ(Received(), (Lines{"2 4 "}));

    // Enter on the box goes through the game keys to OK.
    Bag();
    window.SetChecked(6, true);
    window.FocusBox();
    ASSERT_TRUE(WaitQt([&] { return QApplication::focusWidget() == box; }));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(Received(), (Lines{"7 "}));
    EXPECT_FALSE(window.Visible());
}

}  // namespace

// A world that sends one list of 20,000 items: the window is filled on the main thread in one
// go, so it keeps no more rows than it fills within a frame or two (bench/Flood_bench
// BM_Hostile/mode:3 measures that fill); the first items are the ones kept.
TEST_F(ListWindowTest, AHugeListFillsTheWindowWithABoundedNumberOfRows)
{
    std::string list = "#list\n";
    for (int n = 1; n <= 20000; ++n)
        list += "[" + std::to_string(n) + "] item " + std::to_string(n) + "\n";
    list += "#end-list\n";
    TListWindow& window = *form_->ListWindow;
    ASSERT_TRUE(server_.SendRaw(1, list));
    ASSERT_TRUE(WaitQt([&] { return window.Visible() && window.Count() > 0; }));
    EXPECT_LE(window.Count(), 1000);
    EXPECT_GE(window.Count(), 100);
    EXPECT_EQ(window.List->ItemText(0).substr(0, 3), "[1]");
}

// Two characters on the demo world, each with a long list, and the player switching between
// their tabs with the tab bar while a list fills or a new one comes in: no turn of the UI
// thread measures more than a few rows, the window never shows part of a list or the other
// tab's list, and it ends with the active tab's latest list.
class ListWindowTabsTest : public testing::Test {
protected:
    static constexpr int kItems = 300;

    void SetUp() override
    {
        env_ = std::make_unique<TestSupport::ClientTestEnvironment>(root_.Path(), "Karvel test list tabs");
        DemoWorld::InstallPlay(server_);
        server_.Start(0);
        TestSupport::RegisterCharacter(root_, "a", server_.Port());
        TestSupport::RegisterCharacter(root_, "b", server_.Port());
        form_ = ClientStartUp::Start();
        ASSERT_TRUE(form_);
        form_->activateWindow();
        for (int n = 0; n < 2; ++n) {
            form_->CharacterMenuClick(n);
            ASSERT_TRUE(WaitQt([&] {
                auto state = server_.State(n + 1);
                return state && state->connected && state->stage == DemoWorld::Stage::InWorld;
            }));
        }
        ASSERT_EQ(SelectCharacters->Count(), 2);
        for (int n = 0; n < 2; ++n) {
            // The list rows each queued call measures (it runs on the UI thread).
            classSynchronize& sync = *SelectCharacters->Get(n)->common->synchronize;
            const auto post = classSynchronize::PosterOf(env_->Dispatcher());
            sync.SetPoster([this, post](const classSynchronize::Method& method) {
                post([this, method] {
                    const long before = TMarkupListBase::MeasureCount();
                    method();
                    const long measured = TMarkupListBase::MeasureCount() - before;
                    maxPerTurn_ = std::max(maxPerTurn_, measured);
                    inPosts_ += measured;
                });
            });
        }
    }

    void TearDown() override
    {
        env_.reset();
        server_.Stop();
    }

    // A list of kItems of some 200 bytes for tab `tab` (0: a, 1: b), named by `name`.
    static std::string List(const std::string& name)
    {
        std::string list = "#list\n";
        for (int n = 1; n <= kItems; ++n)
            list += "[" + std::to_string(n) + "] " + name + " " + std::to_string(n) + " " + std::string(200, 'x') + "\n";
        return list + "#end-list\n";
    }
    // The rows of the list window, when it is shown.
    std::vector<std::string> Shown() const
    {
        std::vector<std::string> rows;
        if (form_->ListWindow->Visible())
            for (int i = 0; i < form_->ListWindow->Count(); ++i)
                rows.push_back(form_->ListWindow->List->ItemText(i));
        return rows;
    }
    // The window shows the list `name` complete (each row numbered, the last one last).
    static bool Complete(const std::vector<std::string>& rows, const std::string& name)
    {
        if (rows.size() != static_cast<std::size_t>(kItems))
            return false;
        for (int n = 1; n <= kItems; ++n) {
            const std::string head = "[" + std::to_string(n) + "](" + std::to_string(n) + ") " + name + " " +
                                     std::to_string(n) + " ";
            if (rows[static_cast<std::size_t>(n - 1)].rfind(head, 0) != 0)
                return false;
        }
        return true;
    }
    // Waits until the window shows `name`; meanwhile it shows nothing or a complete list of
    // the active tab (one of `names`).
    bool WaitShown(const std::string& name, const std::vector<std::string>& names)
    {
        return WaitQt([&] {
            const auto rows = Shown();
            if (!rows.empty()) {
                EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const auto& n) { return Complete(rows, n); }))
                    << rows.size() << " rows, the first " << rows.front().substr(0, 24);
            }
            return Complete(rows, name);
        });
    }
    // A click on the tab of character `index`; the rows measured by the click itself (the
    // queued calls that the click's event handling runs count as their own turns).
    long ClickTab(int index)
    {
        QTabBar* tabs = form_->SelectCharacterTab();
        const long before = TMarkupListBase::MeasureCount() - inPosts_;
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
        EXPECT_EQ(tabs->currentIndex(), index);
        return TMarkupListBase::MeasureCount() - inPosts_ - before;
    }

    TestSupport::TempDir root_;
    std::unique_ptr<TestSupport::ClientTestEnvironment> env_;
    Server server_;
    TFormMain* form_ = nullptr;
    long maxPerTurn_ = 0;  // UI thread only: the most rows a queued call measured
    long inPosts_ = 0;     // and the rows they measured in all
};

TEST_F(ListWindowTabsTest, SwitchingTabsDuringAndAfterLongListsShowsTheActiveTabsListAFewRowsATurn)
{
    const long perTurn = 2 * static_cast<long>(ServerBounds::kListRowsPerFillStep);
    classListMode& listA = *SelectCharacters->Get(0)->common->listMode;
    // b is the active tab; a's list waits for its tab.
    ASSERT_TRUE(server_.SendRaw(1, List("a1")));
    ASSERT_TRUE(server_.SendRaw(2, List("b1")));
    ASSERT_TRUE(WaitShown("b1", {"b1"}));
    ASSERT_TRUE(WaitQt([&] { return !listA.InList() && listA.Lines().size() == static_cast<std::size_t>(kItems); }));

    // Back on a: its list is filled a few rows a turn, shown complete.
    EXPECT_LE(ClickTab(0), perTurn);
    EXPECT_TRUE(WaitShown("a1", {"a1"}));

    // Back and forth while the lists fill.
    EXPECT_LE(ClickTab(1), perTurn);
    QApplication::processEvents();
    EXPECT_LE(ClickTab(0), perTurn);
    EXPECT_LE(ClickTab(1), perTurn);
    EXPECT_TRUE(WaitShown("b1", {"b1"}));

    // A new list for a while a's list fills: the new one is measured from its first row.
    EXPECT_LE(ClickTab(0), perTurn);
    EXPECT_TRUE(WaitShown("a1", {"a1"}));
    const long before = TMarkupListBase::MeasureCount();
    ASSERT_TRUE(server_.SendRaw(1, List("a2")));
    // A few turns of its fill, one pass of the event loop at a time.
    const auto fillStarted = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(listA.FillQueued() && TMarkupListBase::MeasureCount() - before >= 3 * perTurn) &&
           std::chrono::steady_clock::now() < fillStarted) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(listA.FillQueued()) << "a2 is filling";
    ASSERT_TRUE(server_.SendRaw(1, List("a3")));
    // The list arrives whole before the UI thread takes its next turn.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(!listA.InList() && listA.Lines().back().find("a3 300 ") != std::string::npos) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(WaitShown("a3", {"a1", "a3"}));
    EXPECT_LE(maxPerTurn_, perTurn);
}
