// The tool bars through the real main window on Qt's offscreen platform: the start-up in a
// temporary program folder (KARVEL_ROOT), the bar menu's items, handles dragged with the mouse,
// and a second main window on the same folder that finds every bar where the first left it.
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/Docking.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "client/mainwindow/widgets/CommandActions.h"

#include "client/characters/SharedMemory.h"
#include "client/config/ConfigEx.h"
#include "client/config/PosMemory.h"
#include "client/log/widgets/IeViewWidget.h"
#include "client/mainwindow/DockingRules.h"
#include "client/mainwindow/Singletons.h"
#include "client/map/widgets/FormMap.h"
#include "client/map/widgets/MapCommands.h"
#include "controls/widgets/NewControlBar.h"
#include "platform/Dispatcher.h"
#include "platform/UiHooks.h"
#include "platform/qt/QtDispatcher.h"
#include "tests/client/ClientProgramFolder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/QtTestSupport.h"
#include "tools/skingen/SkinGen.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

using namespace Qor;
using namespace Qor::DockingRules;

namespace {

using QtTestSupport::WaitQt;

constexpr int Command = 1, Action = 2, Magic = 3;

class DockingTest : public testing::Test {
protected:
    void SetUp() override
    {
        env_ = std::make_unique<TestSupport::ClientTestEnvironment>(root_.Path(), "Karvel test docking");
    }

    void TearDown() override
    {
        env_.reset();
    }

    TFormMain& Start()
    {
        TFormMain* form = ClientStartUp::Start();
        EXPECT_TRUE(form);
        EXPECT_TRUE(DockingControl);
        QApplication::processEvents();
        return *form;
    }

    // A second main window on the same folder: the first one shuts down (the positions reach
    // their file) and a new one starts.
    TFormMain& Restart()
    {
        ClientStartUp::Finish();
        return Start();
    }

    // Positions written before the client starts.
    void WritePositions(const std::function<void(classPosMemory&)>& change)
    {
        classPosMemory positions;
        change(positions);
        positions.WriteIni();
        positions.SaveOnDestroy = false;
    }

    classDockingControl& Docking() { return *DockingControl; }

    // The bar menu's item as a player clicks it on a bar (or -1: a dock or the window).
    void Click(int openedOn, int item)
    {
        Docking().UpdateBarMenu(openedOn);
        QAction* action = Docking().BarMenuItem(item);
        ASSERT_TRUE(action && action->isEnabled()) << "item " << item;
        action->trigger();
        QApplication::processEvents();
    }

    int DockOf(int bar)
    {
        QToolBar* b = Docking().Bar(bar);
        if (!b || Docking().ToolBars().Floating(bar))
            return -1;
        for (int i = 0; i < DockCount; ++i)
            if (Docking().Dock(i) && b->parentWidget() == Docking().Dock(i))
                return i;
        return -2;
    }

    // Presses a widget at a point, drags to a screen point and lets go (the widget keeps the
    // mouse meanwhile, as a pressed one does).
    static void DragFrom(QWidget* widget, const QPoint& grip, const QPoint& to)
    {
        QTest::mousePress(widget, Qt::LeftButton, {}, grip);
        const QPoint from = widget->mapToGlobal(grip);
        for (int step = 1; step <= 4; ++step) {
            const QPoint at = from + (to - from) * step / 4;
            QMouseEvent move(QEvent::MouseMove, QPointF(widget->mapFromGlobal(at)), QPointF(at), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(widget, &move);
        }
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(widget->mapFromGlobal(to)), QPointF(to),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &release);
        QApplication::processEvents();
    }

    // Drags a bar's handle from its left edge to a screen point and lets go.
    static void DragHandle(QToolBar* bar, const QPoint& to) { DragFrom(bar, QPoint(3, bar->height() / 2), to); }

    TestSupport::TempDir root_;
    std::unique_ptr<TestSupport::ClientTestEnvironment> env_;
};

TEST_F(DockingTest, TheDefaultBarsStandInTheirDocksWithTheirButtons)
{
    TFormMain& form = Start();
    EXPECT_FALSE(form.findChild<QMenuBar*>()) << "the main menu shows only in the menu bar";
    EXPECT_EQ(DockOf(MenuBarIndex), 0);
    EXPECT_EQ(DockOf(Command), 0);
    EXPECT_EQ(DockOf(Action), 3);
    EXPECT_EQ(DockOf(Magic), 3);
    // The command bar stands in its own row below the menu bar. The map window's dock cannot
    // hold the action and magic bars side by side: the magic bar takes the row below.
    TNewControlBar* top = Docking().Dock(0);
    EXPECT_NE(top->RowOf(Docking().Bar(MenuBarIndex)), top->RowOf(Docking().Bar(Command)));
    EXPECT_GT(Docking().Bar(Command)->y(), Docking().Bar(MenuBarIndex)->y());
    EXPECT_GT(Docking().Bar(Magic)->y(), Docking().Bar(Action)->y());
    EXPECT_EQ(Docking().Bar(Action)->x(), 0);
    EXPECT_EQ(Docking().Bar(Magic)->x(), 0);
    // The fourth dock sits in the map window, between the map and its status panel.
    TFormMap* map = MapCommands::FormMap();
    ASSERT_TRUE(map);
    EXPECT_TRUE(map->isAncestorOf(Docking().Dock(3)));
    EXPECT_GE(Docking().Dock(3)->y(), map->Splitter()->geometry().bottom());
    EXPECT_LE(Docking().Dock(3)->geometry().bottom(), map->StatusView()->y());

    // The menu bar's buttons are the main menu's top items.
    TDockMenuBar* menu = Docking().MenuBar();
    ASSERT_EQ(menu->ButtonCount(), static_cast<int>(form.TopMenus().size()));
    EXPECT_EQ(menu->Button(0)->menu()->objectName(), QStringLiteral("MenuFile"));
    // The command bar's buttons carry the actions, left to right.
    auto* command = qobject_cast<TDockButtonBar*>(Docking().Bar(Command));
    ASSERT_TRUE(command);
    auto* first = qobject_cast<QToolButton*>(command->Items().front());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->defaultAction(), form.Commands()->Action(TActionId::Open));
    EXPECT_FALSE(first->icon().isNull());

    // The bar menu is the popup of the bars (with their looks), the docks and the window.
    struct Case {
        const char* what;
        QWidget* target;
        bool looksEnabled;
    };
    for (const Case& c : {Case{"a bar", Docking().Bar(Command), true}, Case{"a dock", Docking().Dock(3), false},
                          Case{"the window", &form, false}}) {
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(2, 2), c.target->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(c.target, &click);
        EXPECT_TRUE(WaitQt([&] { return Docking().BarMenu()->isVisible(); })) << c.what;
        EXPECT_EQ(Docking().BarMenuItem(ItemFlat)->isEnabled(), c.looksEnabled) << c.what;
        Docking().BarMenu()->hide();
    }

    // A right click on a greyed button (no character yet) opens it too.
    ASSERT_FALSE(first->isEnabled());
    QTest::mouseClick(first, Qt::RightButton, {}, QPoint(4, 4));
    EXPECT_TRUE(WaitQt([&] { return Docking().BarMenu()->isVisible(); })) << "a greyed button";
    EXPECT_TRUE(Docking().BarMenuItem(ItemFlat)->isEnabled());
    Docking().BarMenu()->hide();

    // A menu's mnemonic that is no game key opens it from the window, as a menu bar's would.
    QMenu* control = menu->Button(2)->menu();
    ASSERT_EQ(control->objectName(), QStringLiteral("MenuControl"));
    form.activateWindow();
    bool opened = false;
    // The button runs its menu in a loop of its own: a timer looks and closes it.
    QTimer::singleShot(200, control, [&] {
        opened = control->isVisible();
        control->hide();
    });
    QTest::keyClick(form.InputEditWidget(), Qt::Key_O, Qt::AltModifier);
    EXPECT_TRUE(WaitQt([&] { return opened; }, std::chrono::milliseconds(2000))) << "Alt+O";

    // Floating, the menu bar still answers its mnemonics from the main window.
    auto altO = [&] {
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        opened = false;
        QTimer::singleShot(200, control, [&] {
            opened = control->isVisible();
            control->hide();
        });
        QTest::keyClick(form.InputEditWidget(), Qt::Key_O, Qt::AltModifier);
        return WaitQt([&] { return opened; }, std::chrono::milliseconds(2000));
    };
    // Its handle is free of buttons: pressed there, the bar drags.
    const QPoint grip(TNewControlBar::HandleWidth - 2, menu->height() / 2);
    EXPECT_EQ(menu->childAt(grip), nullptr);
    DragFrom(menu, grip, menu->mapToGlobal(QPoint(0, 0)) + QPoint(60, 300));
    ASSERT_TRUE(Docking().ToolBars().Floating(MenuBarIndex));
    EXPECT_TRUE(altO()) << "floating";
    DragHandle(menu, Docking().Dock(0)->mapToGlobal(QPoint(40, 2)));
    EXPECT_TRUE(WaitQt([&] { return DockOf(MenuBarIndex) == 0; }));

    // 表示 > ツールバー carries the bar menu's items.
    QMenu* disp = Docking().DispMenu();
    ASSERT_TRUE(disp);
    EXPECT_EQ(disp->actions(), Docking().BarMenu()->actions());
    emit disp->aboutToShow();
    EXPECT_FALSE(Docking().BarMenuItem(ItemFlat)->isEnabled()) << "opened from the menu bar";
}

TEST_F(DockingTest, HiddenFloatedAndRestyledBarsComeBackInASecondWindow)
{
    Start();
    QApplication::processEvents();
    const QPoint commandPlace = Docking().Bar(Command)->pos();

    // Hide the command bar from the bar menu.
    Click(Command, ItemCommandBar);
    EXPECT_EQ(Docking().Bar(Command), nullptr);

    // Float the action bar by dragging its handle out of the map window's dock.
    QToolBar* action = Docking().Bar(Action);
    const QPoint drop = action->mapToGlobal(QPoint(0, 0)) + QPoint(40, -200);
    DragHandle(action, drop);
    ASSERT_TRUE(Docking().ToolBars().Floating(Action));
    TDockChildFloatingForm* floating = Docking().ToolBars().FloatingForm(Action);
    EXPECT_LE((floating->pos() - drop).manhattanLength(), action->height() + TNewControlBar::HandleWidth)
        << "it floats at the pointer";
    const QPoint floatPlace = floating->pos();

    // The magic bar: plain buttons, a size of its own, and buttons that wrap.
    Click(Magic, ItemFlat);
    Click(Magic, ItemWrapable);
    Click(Magic, ItemAutoSize);
    TDockLooks* looks = Docking().ToolBars().Looks(Magic);
    ASSERT_TRUE(looks);
    EXPECT_FALSE(looks->flat);
    EXPECT_TRUE(looks->wrapable);
    EXPECT_FALSE(looks->autoSize);
    const QSize magicSize = Docking().Bar(Magic)->size();
    EXPECT_FALSE(Docking().Bar(Magic)->findChild<QToolButton*>()->autoRaise());

    Restart();
    EXPECT_EQ(Docking().Bar(Command), nullptr) << "a hidden bar stays hidden";
    ASSERT_TRUE(Docking().ToolBars().Floating(Action)) << "a floated bar comes back floating";
    EXPECT_EQ(Docking().ToolBars().FloatingForm(Action)->pos(), floatPlace);
    EXPECT_TRUE(Docking().ToolBars().FloatingForm(Action)->isVisible());
    EXPECT_EQ(DockOf(Magic), 3);
    looks = Docking().ToolBars().Looks(Magic);
    EXPECT_FALSE(looks->flat);
    EXPECT_TRUE(looks->wrapable);
    EXPECT_FALSE(looks->autoSize);
    EXPECT_EQ(Docking().Bar(Magic)->size(), magicSize);
    EXPECT_TRUE(Docking().ToolBars().Looks(MenuBarIndex)->flat) << "the others keep theirs";

    // Shown again, the command bar returns to its place.
    Click(-1, ItemCommandBar);
    ASSERT_TRUE(Docking().Bar(Command));
    EXPECT_EQ(DockOf(Command), 0);
    EXPECT_EQ(Docking().Bar(Command)->pos(), commandPlace);

    // Closing a floating bar's window hides the bar.
    EXPECT_TRUE(Docking().ToolBars().FloatingForm(Action)->windowFlags() & Qt::WindowCloseButtonHint);
    Docking().ToolBars().FloatingForm(Action)->close();
    EXPECT_TRUE(WaitQt([&] { return Docking().Bar(Action) == nullptr; }));
    Restart();
    EXPECT_EQ(Docking().Bar(Action), nullptr);
}

TEST_F(DockingTest, AWrapableBarWithAKeptSizeWrapsItsButtons)
{
    Start();
    auto* magic = qobject_cast<TDockButtonBar*>(Docking().Bar(Magic));
    ASSERT_TRUE(magic);
    EXPECT_EQ(magic->ButtonRows(), 1);
    const QSize natural = magic->size();
    Click(Magic, ItemWrapable);
    Click(Magic, ItemAutoSize);
    // The player makes its floating window narrow and tall.
    DragHandle(magic, magic->mapToGlobal(QPoint(0, 0)) + QPoint(60, -250));
    TDockChildFloatingForm* form = Docking().ToolBars().FloatingForm(Magic);
    ASSERT_TRUE(form);
    form->resize(natural.width() / 2, natural.height() * 3);
    QApplication::processEvents();
    EXPECT_GE(magic->ButtonRows(), 2);
    Restart();
    magic = qobject_cast<TDockButtonBar*>(Docking().Bar(Magic));
    ASSERT_TRUE(magic);
    EXPECT_GE(magic->ButtonRows(), 2) << "the kept size and the wrapping come back";
    EXPECT_EQ(magic->size(), QSize(natural.width() / 2, natural.height() * 3));
}

// The shown buttons of the menu bar: how many rows they stand on, and whether each lies
// inside an area (screen coordinates).
struct TMenuButtons {
    int rows = 0;
    bool allInside = true;
};

TMenuButtons MenuButtonsIn(TDockMenuBar* menu, const QRect& area)
{
    TMenuButtons result;
    std::set<int> tops;
    for (int i = 0; i < menu->ButtonCount(); ++i) {
        QToolButton* b = menu->Button(i);
        if (!b->isVisibleTo(menu))
            continue;
        const QRect r(b->mapToGlobal(QPoint(0, 0)), b->size());
        tops.insert(r.top());
        result.allInside = result.allInside && area.contains(r);
    }
    result.rows = static_cast<int>(tops.size());
    return result;
}

QRect OnScreen(QWidget* w)
{
    return {w->mapToGlobal(QPoint(0, 0)), w->size()};
}

TEST_F(DockingTest, AWrapableMenuBarBreaksIntoRowsInANarrowWindowAndAfterARestart)
{
    TFormMain& form = Start();
    TDockMenuBar* menu = Docking().MenuBar();
    ASSERT_TRUE(menu);
    ASSERT_EQ(DockOf(MenuBarIndex), 0);
    const int oneRow = menu->height();
    const int natural = menu->sizeHint().width();
    EXPECT_EQ(MenuButtonsIn(menu, OnScreen(menu)).rows, 1);

    // A window narrower than the menu bar: the buttons break into rows inside the dock, and the
    // bar and its dock grow to hold them.
    Click(MenuBarIndex, ItemWrapable);
    EXPECT_TRUE(Docking().ToolBars().Looks(MenuBarIndex)->wrapable);
    form.resize(natural * 3 / 5, form.height());
    QApplication::processEvents();
    TNewControlBar* dock = Docking().Dock(0);
    ASSERT_LT(dock->width(), natural) << "the window could not be made narrow enough";
    auto checkWrapped = [&](const char* when) {
        const TMenuButtons b = MenuButtonsIn(menu, OnScreen(dock));
        EXPECT_GE(b.rows, 2) << when;
        EXPECT_TRUE(b.allInside) << when << ": no caption is cut off";
        EXPECT_GE(menu->height(), 2 * oneRow - 2) << when;
        EXPECT_GE(dock->height(), menu->height()) << when;
    };
    checkWrapped("wrapable");

    Restart();
    menu = Docking().MenuBar();
    dock = Docking().Dock(0);
    ASSERT_TRUE(menu && dock);
    EXPECT_TRUE(Docking().ToolBars().Looks(MenuBarIndex)->wrapable);
    QApplication::processEvents();
    checkWrapped("after a restart");

    // Wrapping off again: one row, as wide as its captions.
    Click(MenuBarIndex, ItemWrapable);
    EXPECT_EQ(MenuButtonsIn(menu, OnScreen(menu)).rows, 1);
    EXPECT_EQ(menu->height(), oneRow);

    // A size of its own (auto-size off) in a narrow, tall floating window: the rows fill it,
    // and the size and the wrapping come back.
    Click(MenuBarIndex, ItemWrapable);
    Click(MenuBarIndex, ItemAutoSize);
    DragHandle(menu, menu->mapToGlobal(QPoint(0, 0)) + QPoint(60, 250));
    TDockChildFloatingForm* floating = Docking().ToolBars().FloatingForm(MenuBarIndex);
    ASSERT_TRUE(floating);
    const QSize kept(natural / 2, oneRow * 4);
    floating->resize(kept);
    QApplication::processEvents();
    EXPECT_GE(MenuButtonsIn(menu, OnScreen(menu)).rows, 2);
    Restart();
    menu = Docking().MenuBar();
    ASSERT_TRUE(menu && Docking().ToolBars().Floating(MenuBarIndex));
    QApplication::processEvents();
    EXPECT_EQ(menu->size(), kept);
    EXPECT_EQ(PosMemory->BarMenu->Height, kept.height());
    const TMenuButtons b = MenuButtonsIn(menu, OnScreen(menu));
    EXPECT_GE(b.rows, 2);
    EXPECT_TRUE(b.allInside);
}

TEST_F(DockingTest, TheMapWindowGrowsAndShrinksWithItsDock)
{
    Start();
    TFormMap* map = MapCommands::FormMap();
    ASSERT_TRUE(map);
    TNewControlBar* dock = Docking().Dock(3);
    ASSERT_TRUE(dock);
    const int dockHeight = dock->height();
    ASSERT_GT(dockHeight, 0);
    const int windowHeight = map->height();
    const int mapHeight = map->MapView()->height();
    // Both bars of its dock hidden: the dock closes up and the window shrinks by as much.
    Click(Action, ItemActionBar);
    Click(Magic, ItemMagicBar);
    EXPECT_TRUE(WaitQt([&] { return map->height() == windowHeight - dockHeight; })) << map->height();
    EXPECT_EQ(dock->height(), 0);
    EXPECT_EQ(map->MapView()->height(), mapHeight) << "the map keeps its size";
    Click(-1, ItemActionBar);
    Click(-1, ItemMagicBar);
    EXPECT_TRUE(WaitQt([&] { return map->height() == windowHeight; })) << map->height();
    EXPECT_EQ(map->MapView()->height(), mapHeight);

    // The window stores its place without the dock's bars: the next one is as high again.
    Restart();
    map = MapCommands::FormMap();
    ASSERT_TRUE(map);
    EXPECT_TRUE(WaitQt([&] { return map->height() == windowHeight; })) << map->height();
    EXPECT_EQ(map->MapView()->height(), mapHeight);
}

TEST_F(DockingTest, AFloatingBarDroppedOnADockDocksThereUnlessItIsFixed)
{
    Start();
    QToolBar* action = Docking().Bar(Action);
    DragHandle(action, action->mapToGlobal(QPoint(0, 0)) + QPoint(30, -220));
    ASSERT_TRUE(Docking().ToolBars().Floating(Action));
    // Over the empty dock above the status bar.
    TNewControlBar* bottom = Docking().Dock(2);
    ASSERT_TRUE(bottom);
    EXPECT_EQ(bottom->height(), 0);
    DragHandle(action, bottom->mapToGlobal(QPoint(40, 0)));
    EXPECT_TRUE(WaitQt([&] { return DockOf(Action) == 2; }));
    EXPECT_GT(bottom->height(), 0);
    EXPECT_FALSE(Docking().ToolBars().FloatingForm(Action));

    // Fixed, a handle moves nothing out of its dock.
    Click(-1, ItemFixed);
    DragHandle(action, action->mapToGlobal(QPoint(0, 0)) + QPoint(30, -220));
    EXPECT_EQ(DockOf(Action), 2);
}

TEST_F(DockingTest, ABarDockedOverAnotherMovesItToTheRowBelowAtItsPlace)
{
    TFormMain& form = Start();
    form.resize(800, 600);
    ASSERT_TRUE(WaitQt([&] { return form.width() == 800; }));
    QToolBar* action = Docking().Bar(Action);
    QToolBar* magic = Docking().Bar(Magic);
    // Both bars into the main window's bottom dock, wide enough for the two in one row.
    TNewControlBar* dock = Docking().Dock(2);
    DragHandle(magic, dock->mapToGlobal(QPoint(300, 0)));
    ASSERT_TRUE(WaitQt([&] { return DockOf(Magic) == 2; }));
    DragHandle(action, action->mapToGlobal(QPoint(0, 0)) + QPoint(40, -250));
    ASSERT_TRUE(Docking().ToolBars().Floating(Action));
    const QPoint magicPlace = magic->pos();
    ASSERT_GT(magicPlace.x(), 10);
    // Dropped in the magic bar's row just left of it: the magic bar is not pushed right.
    DragHandle(action, dock->mapToGlobal(QPoint(magicPlace.x() - 5, magicPlace.y() + 3)));
    ASSERT_TRUE(WaitQt([&] { return DockOf(Action) == 2; }));
    EXPECT_EQ(magic->x(), magicPlace.x());
    EXPECT_GT(magic->y(), action->y());
    EXPECT_EQ(dock->RowCount(), 2);
}

TEST_F(DockingTest, FixedDropsEmptyDocksAndUnfixedMakesAllFour)
{
    Start();
    for (int i = 0; i < DockCount; ++i)
        EXPECT_TRUE(Docking().Dock(i)) << "unfixed: dock " << i;
    Click(-1, ItemFixed);
    EXPECT_TRUE(Docking().ControlBars().Fixed());
    EXPECT_TRUE(Docking().Dock(0) && Docking().Dock(3));
    EXPECT_FALSE(Docking().Dock(1) || Docking().Dock(2)) << "empty docks go";
    EXPECT_TRUE(Docking().Dock(0)->GetFixed());

    Restart();
    EXPECT_TRUE(Docking().ControlBars().Fixed());
    EXPECT_FALSE(Docking().Dock(1) || Docking().Dock(2));
    Docking().UpdateBarMenu(-1);
    EXPECT_TRUE(Docking().BarMenuItem(ItemFixed)->isChecked());

    // Hiding a bar and fixing again removes its now empty dock; a bar that was in it floats.
    Click(-1, ItemFixed);
    for (int i = 0; i < DockCount; ++i)
        EXPECT_TRUE(Docking().Dock(i)) << "unfixed again: dock " << i;
    EXPECT_FALSE(Docking().Dock(1)->GetFixed());
    Click(Action, ItemActionBar);
    Click(Magic, ItemMagicBar);
    Click(-1, ItemFixed);
    EXPECT_FALSE(Docking().Dock(3));
    // Shown while its dock is gone, the action bar floats.
    Click(-1, ItemActionBar);
    EXPECT_TRUE(Docking().ToolBars().Floating(Action));
}

TEST_F(DockingTest, TheMenuBarStaysUnlessHidingItIsAllowed)
{
    // Stored hidden and floating: shown all the same while hiding is not allowed.
    WritePositions([](classPosMemory& p) {
        p.BarMenu->Disp = false;
        p.BarMenu->Parent = FloatingParent;
        p.BarMenu->Left = 100;
        p.BarMenu->Top = 100;
    });
    Start();
    ASSERT_FALSE(Config->Advanced->HideMenuBarEnabled.load());
    ASSERT_TRUE(Docking().MenuBar());
    TDockChildFloatingForm* form = Docking().ToolBars().FloatingForm(MenuBarIndex);
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(form->close());
    QApplication::processEvents();
    EXPECT_TRUE(Docking().MenuBar()) << "its window cannot be closed";
    for (int on : {-1, Command, MenuBarIndex}) {
        Docking().UpdateBarMenu(on);
        EXPECT_FALSE(Docking().BarMenuItem(ItemMenuBar)->isEnabled()) << "opened on " << on;
        EXPECT_TRUE(Docking().BarMenuItem(ItemMenuBar)->isChecked());
    }

    // Allowed: the item hides it, and it stays hidden in the next window.
    Config->Advanced->HideMenuBarEnabled = true;
    Click(Command, ItemMenuBar);
    EXPECT_FALSE(Docking().MenuBar());
    Restart();
    EXPECT_FALSE(Docking().MenuBar());
    // Not allowed any more: back at start.
    Config->Advanced->HideMenuBarEnabled = false;
    Restart();
    EXPECT_TRUE(Docking().MenuBar());
}

TEST_F(DockingTest, AnOffScreenOrSizelessRecordLandsOnAScreen)
{
    WritePositions([](classPosMemory& p) {
        p.BarCommand->Parent = FloatingParent;
        p.BarCommand->Left = 40000;
        p.BarCommand->Top = -30000;
        p.BarCommand->AutoSize = false;
        p.BarCommand->Width = 0;
        p.BarCommand->Height = -4;
    });
    Start();
    TDockChildFloatingForm* form = Docking().ToolBars().FloatingForm(Command);
    ASSERT_TRUE(form);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.intersects(form->geometry())) << "at " << form->x() << "," << form->y();
    auto* bar = qobject_cast<TDockButtonBar*>(Docking().Bar(Command));
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->size(), bar->NaturalSize());
    EXPECT_GT(bar->width(), 0);
}

TEST_F(DockingTest, ConnectAllBlocksTheCommandBarAndTheFileAndCharacterButtons)
{
    Start();
    TDockMenuBar* menu = Docking().MenuBar();
    auto buttonFor = [&](const char* name) -> QToolButton* {
        for (int i = 0; i < menu->ButtonCount(); ++i)
            if (menu->Button(i)->menu() && menu->Button(i)->menu()->objectName() == QLatin1String(name))
                return menu->Button(i);
        return nullptr;
    };
    QToolButton* file = buttonFor("MenuFile");
    QToolButton* character = buttonFor("MenuCharacter");
    QToolButton* disp = buttonFor("MenuDisp");
    ASSERT_TRUE(file && character && disp);

    Docking().SetConnectAllRunning(true);
    EXPECT_FALSE(Docking().Bar(Command)->isEnabled());
    EXPECT_FALSE(file->isEnabled());
    EXPECT_FALSE(character->isEnabled());
    EXPECT_TRUE(disp->isEnabled());
    EXPECT_TRUE(Docking().Bar(Action)->isEnabled());
    // A command bar shown meanwhile is blocked too.
    Click(Command, ItemCommandBar);
    Click(-1, ItemCommandBar);
    EXPECT_FALSE(Docking().Bar(Command)->isEnabled());

    Docking().SetConnectAllRunning(false);
    EXPECT_TRUE(Docking().Bar(Command)->isEnabled());
    EXPECT_TRUE(file->isEnabled());
    EXPECT_TRUE(character->isEnabled());
}

TEST_F(DockingTest, ABarAboveTheInputLineTakesItsHeightFromTheLog)
{
    TFormMain& form = Start();
    TNewControlBar* aboveInput = Docking().Dock(1);
    ASSERT_TRUE(aboveInput);
    EXPECT_EQ(aboveInput->height(), 0);
    QToolBar* command = Docking().Bar(Command);
    DragHandle(command, command->mapToGlobal(QPoint(0, 0)) + QPoint(200, 300));
    ASSERT_TRUE(Docking().ToolBars().Floating(Command));
    QApplication::processEvents();
    const int input = form.InputEditWidget()->height();
    const int logBefore = form.LogViewWidget()->height();
    // Docked there, the bar takes its height from the log.
    DragHandle(command, aboveInput->mapToGlobal(QPoint(30, 0)));
    ASSERT_TRUE(WaitQt([&] { return DockOf(Command) == 1; }));
    QApplication::processEvents();
    EXPECT_GT(aboveInput->height(), 0);
    EXPECT_EQ(form.InputEditWidget()->height(), input);
    const int log = form.LogViewWidget()->height();
    EXPECT_EQ(log, logBefore - aboveInput->height());
    // Applying the settings gives the input line its stored height; the dock keeps its own and
    // the log takes the rest.
    const int dock = aboveInput->height();
    form.MainApplyConfig();
    QApplication::processEvents();
    EXPECT_EQ(form.InputEditWidget()->height(), PosMemory->FormEtc->FormMainSplitter);
    EXPECT_EQ(aboveInput->height(), dock);
    EXPECT_EQ(form.LogViewWidget()->height(), log + input - form.InputEditWidget()->height());
}

TEST_F(DockingTest, ApplyingTheSettingsShowsTheMenuBarsButtonsAsTheMenus)
{
    TFormMain& form = Start();
    TDockMenuBar* menu = Docking().MenuBar();
    int master = -1;
    for (int i = 0; i < menu->ButtonCount(); ++i)
        if (menu->Menu()[i] == form.MasterMagicMenu()->menuAction())
            master = i;
    ASSERT_GE(master, 0);
    EXPECT_FALSE(menu->Button(master)->isVisibleTo(menu));
    Config->MasterMagicMenu = true;
    form.MainApplyConfig();
    EXPECT_TRUE(menu->Button(master)->isVisibleTo(menu));
    Config->MasterMagicMenu = false;
    form.MainApplyConfig();
    EXPECT_FALSE(menu->Button(master)->isVisibleTo(menu));
}

} // namespace
