// Where the real main window keeps its bars, tabs and windows, on Qt's offscreen platform: the
// tab side moves only the tabs, restarts keep every bar in its dock and row, a start and an
// exit with nothing moved write the positions they started from, the default bars show all
// their buttons, a hidden action has no button, and the menu bar's captions follow a reload.
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/CommandActions.h"
#include "client/mainwindow/widgets/Docking.h"
#include "client/mainwindow/widgets/FormMain.h"

#include "client/config/ConfigEx.h"
#include "client/config/PosMemory.h"
#include "client/mainwindow/DockingRules.h"
#include "client/mainwindow/Singletons.h"
#include "client/map/widgets/FormMap.h"
#include "client/map/widgets/MapCommands.h"
#include "controls/widgets/NewControlBar.h"
#include "platform/Cp932.h"
#include "platform/qt/DesktopOpener.h"
#include "tests/client/ClientProgramFolder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/QtTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace Qor;
using namespace Qor::DockingRules;
using TestSupport::Sjis;

namespace {

using QtTestSupport::WaitQt;

// Where a bar stands: its dock (-1 floating, -2 hidden), its row and its place in the dock.
struct TBarPlace {
    int dock = -2;
    int row = -1;
    QPoint place;
    bool operator==(const TBarPlace&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TBarPlace& p)
{
    return out << "dock " << p.dock << " row " << p.row << " at " << p.place.x() << "," << p.place.y();
}

class MainWindowPlacesTest : public testing::Test {
protected:
    void SetUp() override
    {
        env_ = std::make_unique<TestSupport::ClientTestEnvironment>(root_.Path(), "Karvel test places");
    }

    void TearDown() override { env_.reset(); }

    TFormMain& Start()
    {
        TFormMain* form = ClientStartUp::Start();
        EXPECT_TRUE(form && DockingControl);
        QApplication::processEvents();
        return *form;
    }

    TFormMain& Restart()
    {
        ClientStartUp::Finish();
        return Start();
    }

    static TBarPlace PlaceOf(int bar)
    {
        QToolBar* b = DockingControl->Bar(bar);
        if (!b)
            return {};
        for (int i = 0; i < DockCount; ++i)
            if (TNewControlBar* dock = DockingControl->Dock(i); dock && b->parentWidget() == dock)
                return {i, dock->RowOf(b), b->pos()};
        return {-1, -1, DockingControl->ToolBars().FloatingForm(bar)->pos()};
    }

    static std::array<TBarPlace, BarCount> Places()
    {
        std::array<TBarPlace, BarCount> places;
        for (int i = 0; i < BarCount; ++i)
            places[static_cast<std::size_t>(i)] = PlaceOf(i);
        return places;
    }

    std::string PositionsFile() const
    {
        std::ifstream in(root_.Path() + "Config/PosMemory.ini", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The settings file written and read again by the window (the ReadConfigFile command).
    void Settings(TFormMain& form, const std::string& lines)
    {
        root_.Write("Config/Karvel.ini", lines);
        form.Commands()->Action(TActionId::ReadConfigFile)->trigger();
        QApplication::processEvents();
    }

    // Alt + the letter opens the menu whose object name is given (its menu-bar button's).
    static bool AltOpens(TFormMain& form, Qt::Key letter, const char* menuName)
    {
        QMenu* menu = form.findChild<QMenu*>(QString::fromLatin1(menuName));
        if (!menu)
            return false;
        form.activateWindow();
        if (!QTest::qWaitForWindowActive(&form))
            return false;
        bool opened = false;
        QTimer::singleShot(200, menu, [&] {
            opened = menu->isVisible();
            menu->hide();
        });
        QTest::keyClick(form.InputEditWidget(), letter, Qt::AltModifier);
        return WaitQt([&] { return opened; }, std::chrono::milliseconds(2000));
    }

    TestSupport::TempDir root_;
    std::unique_ptr<TestSupport::ClientTestEnvironment> env_;
};

TEST_F(MainWindowPlacesTest, EveryTabSideMovesOnlyTheTabs)
{
    TestSupport::RegisterCharacter(root_, "a", 1);
    TFormMain& form = Start();
    form.resize(800, 600);
    ASSERT_TRUE(WaitQt([&] { return form.width() == 800; }));
    Settings(form, "[Tab]\r\nConnectIfAddCharacter=off\r\n");
    form.CharacterMenuClick(0);
    ASSERT_EQ(form.SelectCharacterTab()->count(), 1);
    QApplication::processEvents();
    const auto before = Places();
    ASSERT_EQ(before[MenuBarIndex].dock, 0);
    ASSERT_EQ(before[CommandBarIndex].dock, 0);
    for (int side : {1, 2, 3, 0, 3, 1, 0}) {
        SCOPED_TRACE(side);
        Settings(form, "[Tab]\r\nConnectIfAddCharacter=off\r\nFormMainTabPosition=" + std::to_string(side) + "\r\n");
        QApplication::processEvents();
        EXPECT_EQ(Places(), before) << "every bar keeps its dock, row and place";
        // The top dock above the tab control, the bottom one below it, both as wide as the
        // window's client area.
        TNewControlBar* top = DockingControl->Dock(0);
        TNewControlBar* bottom = DockingControl->Dock(2);
        ASSERT_TRUE(top && bottom);
        QWidget* tabs = form.TabControl();
        const QRect tabsRect(tabs->mapTo(&form, QPoint(0, 0)), tabs->size());
        const QRect topRect(top->mapTo(&form, QPoint(0, 0)), top->size());
        const QRect bottomRect(bottom->mapTo(&form, QPoint(0, 0)), bottom->size());
        EXPECT_TRUE(top->isVisible());
        EXPECT_GT(top->height(), 0);
        EXPECT_LE(topRect.bottom(), tabsRect.top());
        EXPECT_GE(bottomRect.top(), tabsRect.bottom());
        EXPECT_EQ(topRect.width(), tabsRect.width());
        EXPECT_TRUE(DockingControl->Bar(MenuBarIndex)->isVisible());
        // The bar menu still lists what is shown, and Alt still reaches the menus.
        DockingControl->UpdateBarMenu(-1);
        EXPECT_TRUE(DockingControl->BarMenuItem(ItemMenuBar)->isChecked());
        EXPECT_TRUE(AltOpens(form, Qt::Key_O, "MenuControl")) << "Alt+O";
    }
}

TEST_F(MainWindowPlacesTest, RestartsKeepEveryBarsDockAndRow)
{
    Start();
    const auto first = Places();
    TNewControlBar* top = DockingControl->Dock(0);
    ASSERT_NE(top->RowOf(DockingControl->Bar(CommandBarIndex)), top->RowOf(DockingControl->Bar(MenuBarIndex)))
        << "the command bar starts on a row of its own";
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        Restart();
        const auto again = Places();
        for (int bar = 0; bar < BarCount; ++bar)
            EXPECT_EQ(again[static_cast<std::size_t>(bar)], first[static_cast<std::size_t>(bar)]) << "bar " << bar;
    }
}

TEST_F(MainWindowPlacesTest, AStartAndAnExitWithNothingMovedWriteThePositionsTheyStartedFrom)
{
    ASSERT_FALSE(std::filesystem::exists(root_.Path() + "Config"));
    Start();
    ClientStartUp::Finish();
    const std::string written = PositionsFile();
    ASSERT_FALSE(written.empty());
    {
        const auto screenWidth = [] { return QGuiApplication::primaryScreen()->geometry().width(); };
        classPosMemory read(screenWidth);
        read.SaveOnDestroy = false;
        classPosMemory defaults(screenWidth);
        defaults.SaveOnDestroy = false;
        defaults.SetDefaults();
        struct Window {
            const char* name;
            const classPosMemory::TFormPos& read;
            const classPosMemory::TFormPos& wanted;
        };
        for (const Window& w : {Window{"FormMain", *read.FormMain, *defaults.FormMain},
                                Window{"FormMap", *read.FormMap, *defaults.FormMap},
                                Window{"FormPriv", *read.FormPriv, *defaults.FormPriv},
                                Window{"FormEagleEye", *read.FormEagleEye, *defaults.FormEagleEye},
                                Window{"FormMEdit", *read.FormMEdit, *defaults.FormMEdit},
                                Window{"FormImage", *read.FormImage, *defaults.FormImage}}) {
            SCOPED_TRACE(w.name);
            EXPECT_EQ(w.read.Left, w.wanted.Left);
            EXPECT_EQ(w.read.Top, w.wanted.Top);
            EXPECT_EQ(w.read.Width, w.wanted.Width);
            EXPECT_EQ(w.read.Height, w.wanted.Height);
        }
        EXPECT_EQ(read.FormEtc->FormMainSplitter, defaults.FormEtc->FormMainSplitter);
        EXPECT_EQ(read.FormEtc->FormMapSplitter, defaults.FormEtc->FormMapSplitter);
        EXPECT_EQ(read.ToolBarEtc->ToolBarFixed, defaults.ToolBarEtc->ToolBarFixed);
        // The bars keep what they were given; their places are stored as they stand (a
        // row's place, the natural size), which the next start reads back unchanged.
        const std::array<std::pair<const classPosMemory::TToolBarPos*, const classPosMemory::TToolBarPos*>, 4> bars{
            {{read.BarMenu.get(), defaults.BarMenu.get()},
             {read.BarCommand.get(), defaults.BarCommand.get()},
             {read.BarAction.get(), defaults.BarAction.get()},
             {read.BarMagic.get(), defaults.BarMagic.get()}}};
        for (std::size_t i = 0; i < bars.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(bars[i].first->Disp, bars[i].second->Disp);
            EXPECT_EQ(bars[i].first->Parent, bars[i].second->Parent);
            EXPECT_EQ(bars[i].first->Flat, bars[i].second->Flat);
            EXPECT_EQ(bars[i].first->AutoSize, bars[i].second->AutoSize);
            EXPECT_EQ(bars[i].first->Wrapable, bars[i].second->Wrapable);
        }
    }
    // A second start and exit with nothing moved writes the same file again.
    Start();
    ClientStartUp::Finish();
    EXPECT_EQ(PositionsFile(), written);
}

TEST_F(MainWindowPlacesTest, TheDefaultBarsShowEveryButtonInsideTheirWindows)
{
    Start();
    for (int bar : {CommandBarIndex, 2, 3}) {
        SCOPED_TRACE(bar);
        auto* buttons = qobject_cast<TDockButtonBar*>(DockingControl->Bar(bar));
        ASSERT_TRUE(buttons);
        QWidget* window = buttons->window();
        for (QWidget* item : buttons->Items()) {
            if (item->isHidden())
                continue;
            const QRect inWindow(item->mapTo(window, QPoint(0, 0)), item->size());
            EXPECT_TRUE(window->rect().contains(inWindow))
                << "an item at " << inWindow.x() << "," << inWindow.y() << " in a window " << window->width() << " wide";
        }
    }
}

TEST_F(MainWindowPlacesTest, AHiddenActionLeavesNoButton)
{
    TFormMain& form = Start();
    auto* command = qobject_cast<TDockButtonBar*>(DockingControl->Bar(CommandBarIndex));
    ASSERT_TRUE(command);
    QAction* update = form.Commands()->Action(TActionId::KarvelUpdate);
    QToolButton* updateButton = nullptr;
    for (QWidget* item : command->Items())
        if (auto* button = qobject_cast<QToolButton*>(item); button && button->defaultAction() == update)
            updateButton = button;
    ASSERT_TRUE(updateButton);
    auto shownButtons = [&] {
        int n = 0;
        for (QWidget* item : command->Items())
            n += item->isVisible() ? 1 : 0;
        return n;
    };
    // A fresh start: the update action is hidden, and so is its button.
    EXPECT_FALSE(update->isVisible());
    EXPECT_FALSE(updateButton->isVisible());
    const int without = command->width();
    const int shownWithout = shownButtons();
    // An update found: the button appears and the bar makes room for it.
    form.KarvelDdeServerExecuteMacro({"Command=UpdateExists"});
    QApplication::processEvents();
    EXPECT_TRUE(updateButton->isVisible());
    EXPECT_EQ(shownButtons(), shownWithout + 1);
    EXPECT_TRUE(WaitQt([&] { return command->width() > without; })) << command->width();
    // The update run complete: gone again, and the bar as narrow as before.
    form.KarvelDdeServerExecuteMacro({"Command=UpdateComplete"});
    QApplication::processEvents();
    EXPECT_FALSE(updateButton->isVisible());
    EXPECT_TRUE(WaitQt([&] { return command->width() == without; })) << command->width();
    // A bar made while the action is shown has the button; hidden again, it goes.
    form.KarvelDdeServerExecuteMacro({"Command=UpdateCancel"});
    DockingControl->SetBarVisible(CommandBarIndex, false);
    DockingControl->SetBarVisible(CommandBarIndex, true);
    command = qobject_cast<TDockButtonBar*>(DockingControl->Bar(CommandBarIndex));
    ASSERT_TRUE(command);
    EXPECT_EQ(shownButtons(), shownWithout + 1);
    form.KarvelDdeServerExecuteMacro({"Command=UpdateNotExists"});
    EXPECT_EQ(shownButtons(), shownWithout);
}

TEST_F(MainWindowPlacesTest, TheMenuBarsCaptionsFollowTheMenuFileReadAgain)
{
    TFormMain& form = Start();
    auto master = [] {
        TDockMenuBar* bar = DockingControl->MenuBar();
        for (int i = 0; i < bar->ButtonCount(); ++i)
            if (bar->Menu()[i]->menu() && bar->Menu()[i]->menu()->objectName() == QLatin1String("MasterMagicMenu"))
                return bar->Button(i);
        return static_cast<QToolButton*>(nullptr);
    };
    ASSERT_TRUE(master());
    root_.Write("Config/MasterMagicMenu.xml",
                Sjis("<mastermagic caption=\"魔法集(&amp;Q)\" hint=\"集\"><item caption=\"一\"><send>a</send></item>"
                     "</mastermagic>"));
    Config->MasterMagicMenu = true;
    form.Commands()->Action(TActionId::ReadConfigFile)->trigger();
    QApplication::processEvents();
    EXPECT_EQ(form.MasterMagicMenu()->menuAction()->text(), QString::fromUtf8("魔法集(&Q)"));
    EXPECT_EQ(master()->text(), QString::fromUtf8("魔法集(&Q)"));
    EXPECT_TRUE(master()->isVisibleTo(DockingControl->MenuBar()));
    // Its new mnemonic opens it from the window.
    EXPECT_TRUE(AltOpens(form, Qt::Key_Q, "MasterMagicMenu"));
}

TEST_F(MainWindowPlacesTest, WhatCannotBeOpenedIsNamedWithTheSystemsPath)
{
    // No opener and no companions: every launch fails (the environment's launcher).
    TFormMain& form = Start();
    env_->Boxes()->shown.clear();
    struct Case {
        TActionId action;
        std::string named;  // the end of the path the message names
    };
    const std::string root = root_.Path();
    for (const Case& c : {Case{TActionId::EditConfigFile, "Config/Karvel.ini"}, Case{TActionId::OpenConfigFolder, "Config/"},
                          Case{TActionId::OpenFolder, root.substr(root.rfind('/', root.size() - 2) + 1)},
                          Case{TActionId::ShowDatabase, "bin/Datrova"}, Case{TActionId::CreateCharacter,
                                                                            "bin/KarvelNewCharacter"}}) {
        SCOPED_TRACE(c.named);
        const std::size_t before = env_->Boxes()->shown.size();
        form.Commands()->Action(c.action)->trigger();
        QApplication::processEvents();
        ASSERT_EQ(env_->Boxes()->shown.size(), before + 1) << "one message";
        const std::string text = env_->Boxes()->shown.back().text;
        const std::string path = text.substr(text.rfind('\n') + 1);
        EXPECT_EQ(path.substr(0, root.size()), root) << text;
        EXPECT_NE(path.find(c.named), std::string::npos) << text;
        EXPECT_EQ(path.find('\\'), std::string::npos) << "no backslash: " << text;
    }
}

TEST_F(MainWindowPlacesTest, AnOpenerThatStartsAndThenFailsNamesThePathAndASucceedingOneNothing)
{
    TFormMain& form = Start();
    TFormMain::SetProgramLauncher(nullptr);  // the real opener, found on PATH
    const std::string root = root_.Path();
    struct Case {
        TActionId action;
        std::string path;  // what the message names, as the system writes it
    };
    const Case cases[] = {{TActionId::EditConfigFile, root + "Config/Karvel.ini"},
                          {TActionId::OpenConfigFolder, root + "Config/"},
                          {TActionId::OpenFolder, root}};
    for (const int exitCode : {3, 0}) {
        TestSupport::FakeDesktopOpener opener(exitCode);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path + " exit " + std::to_string(exitCode));
            env_->Boxes()->shown.clear();
            form.Commands()->Action(c.action)->trigger();
            // The command returns while the opener may still run; its end is watched.
            ASSERT_TRUE(WaitQt([] { return Platform::WatchedOpeners() == 0; }, std::chrono::seconds(60)));
            QApplication::processEvents();
            if (exitCode == 0) {
                EXPECT_TRUE(env_->Boxes()->shown.empty());
                continue;
            }
            ASSERT_EQ(env_->Boxes()->shown.size(), 1u);
            EXPECT_EQ(env_->Boxes()->shown[0].text, Platform::Cp932::FromUtf8OrThrow("開けませんでした。\n") + c.path);
            EXPECT_EQ(env_->Boxes()->shown[0].caption, "Karvel");
        }
        // Each run had the file or folder as its one argument.
        std::string runs = opener.Runs();
        for (const Case& c : cases)
            EXPECT_NE(runs.find(std::filesystem::path(c.path).lexically_normal().string()), std::string::npos) << runs;
    }
}

} // namespace
