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
