// The client's windows on a real X server with a window manager (Xvfb and openbox, started by
// this program; every test is skipped without them): the map window's frame is on the screen
// at the first start and when the window manager frames it late, the captions the window
// manager shows are the windows' own texts, the map window stays above the main window while
// the settings make the main window its owner, and a flat caption of the menu bar is flat again
// after its menu closed, and the keyboard's 終了 ends the staged client cleanly with the places
// stored. With the demo world on loopback: where the keys go after the player's clicks, menus
// and windows, and the main window's menus reached by Alt from the map window.
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/CommandActions.h"
#include "client/mainwindow/widgets/Docking.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "client/mainwindow/widgets/ListWindow.h"
#include "client/characters/Character.h"
#include "client/characters/CommonData.h"
#include "client/characters/KeyState.h"
#include "client/characters/ListMode.h"
#include "client/characters/SelectCharacters.h"
#include "controls/widgets/SEdit.h"
#include "tools/demoworld/Play.h"
#include "tools/demoworld/Server.h"
#include "client/config/ConfigEx.h"
#include "client/log/widgets/FormMEdit.h"
#include "client/log/widgets/FormPriv.h"
#include "client/log/widgets/IeViewWidget.h"
#include "client/config/PosMemory.h"
#include "client/mainwindow/Singletons.h"
#include "client/map/widgets/FormEagleEye.h"
#include "client/map/widgets/FormMap.h"
#include "client/map/widgets/MapCommands.h"
#include "platform/Cp932.h"
#include "platform/UiHooks.h"
#include "platform/qt/QtUiHooks.h"
#include "tests/client/ClientProgramFolder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/DesktopSession.h"
#include "tests/support/qt/QtTestSupport.h"
#include "controls/widgets/QorListBox.h"
#include "controls/widgets/WhenFramed.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QMenu>
#include <QMessageBox>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <cstdio>
#include <optional>
#include <set>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Qor;

namespace {

using QtTestSupport::WaitQt;
using Lines = std::vector<std::string>;

using namespace DesktopSession;

// The window manager's name for a window: _NET_WM_NAME as openbox shows it.
std::string ShownTitle(const QWidget& window)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return {};
    }
    const auto atom = [c](const char* name) {
        auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                        nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    };
    const xcb_atom_t netName = atom("_NET_WM_NAME"), utf8 = atom("UTF8_STRING");
    auto* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, static_cast<xcb_window_t>(window.winId()), netName, utf8, 0, 1024), nullptr);
    std::string title;
    if (r) {
        title.assign(static_cast<const char*>(xcb_get_property_value(r)),
                     static_cast<std::size_t>(xcb_get_property_value_length(r)));
        std::free(r);
    }
    xcb_disconnect(c);
    return title;
}

// The window the window manager keeps `window` above (WM_TRANSIENT_FOR), 0 for none.
xcb_window_t TransientFor(const QWidget& window)
{
    const auto v = Property32(static_cast<xcb_window_t>(window.winId()), "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW);
    return v.empty() ? 0 : v.front();
}

// Whether the window manager stacks `upper` above `lower` (_NET_CLIENT_LIST_STACKING lists
// its windows bottom first).
bool StackedAbove(const QWidget& upper, const QWidget& lower)
{
    const auto list = Property32(Root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
    const auto at = [&](const QWidget& w) {
        return std::find(list.begin(), list.end(), static_cast<std::uint32_t>(w.winId())) - list.begin();
    };
    const auto u = at(upper), l = at(lower);
    return u < static_cast<long>(list.size()) && l < static_cast<long>(list.size()) && u > l;
}

std::string StackingText(const QWidget& map, const QWidget& form)
{
    std::string t = "map " + std::to_string(map.winId()) + " main " + std::to_string(form.winId()) + ":";
    for (auto w : Property32(Root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW))
        t += " " + std::to_string(w);
    return t;
}

class DesktopTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!Running())
            GTEST_SKIP() << "no Xvfb and openbox";
        env_ = std::make_unique<TestSupport::ClientTestEnvironment>(root_.Path(), "Karvel test desktop");
        // A registered character: no wizard at start.
        TestSupport::RegisterCharacter(root_, "a", 1);
    }
    void TearDown() override { env_.reset(); }

    TestSupport::TempDir root_;
    std::unique_ptr<TestSupport::ClientTestEnvironment> env_;
};

TEST_F(DesktopTest, TheMapWindowsFrameIsOnTheScreenAtTheFirstStart)
{
    TFormMain* form = ClientStartUp::Start();
    ASSERT_TRUE(form);
    TFormMap* map = MapCommands::FormMap();
    ASSERT_TRUE(map);
    // The window manager has framed both windows (a title bar above the client area).
    ASSERT_TRUE(WaitQt([&] { return map->frameGeometry().top() < map->geometry().top(); },
                       std::chrono::milliseconds(30000)));
    ASSERT_TRUE(WaitQt([&] { return form->frameGeometry().top() < form->geometry().top(); },
                       std::chrono::milliseconds(30000)));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The stored places are the frames' (map 0,0; main window 417,0).
    EXPECT_TRUE(WaitQt([&] { return map->frameGeometry().topLeft() == QPoint(0, 0); }, std::chrono::milliseconds(30000)))
        << "map frame at " << map->frameGeometry().x() << "," << map->frameGeometry().y();
    EXPECT_TRUE(screen.contains(map->frameGeometry().topLeft()));
    EXPECT_EQ(form->frameGeometry().topLeft(), QPoint(417, 0));

    // The captions as the window manager shows them: the windows' own texts, nothing added.
    EXPECT_EQ(ShownTitle(*form), "Karvel");
    EXPECT_EQ(ShownTitle(*map), "Area Name （World Name）");

    // An exit with nothing moved stores the frames' places.
    ClientStartUp::Finish();
    classPosMemory positions;
    positions.SaveOnDestroy = false;
    EXPECT_EQ(positions.FormMap->Left, 0);
    EXPECT_EQ(positions.FormMap->Top, 0);
    EXPECT_EQ(positions.FormMain->Left, 417);
    EXPECT_EQ(positions.FormMain->Top, 0);
}

// The map window keeps its stored size through start and exit wherever the pointer happens to
// be (the size rule would turn a size the window manager or the docks set by the pointer's
// place); a drag of its frame is the player's resize: the rule keeps the map's proportions, and
// the size is stored.
TEST_F(DesktopTest, TheMapWindowsStoredSizeChangesOnlyWhenThePlayerResizesIt)
{
    if (::access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "no xdotool";
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QPoint pointers[] = {{5, 470}, {410, 5}, {200, 300}, {416, 458}, {30, 440}, {screen.width() - 5, 5}};
    for (const QPoint& pointer : pointers) {
        SCOPED_TRACE(std::to_string(pointer.x()) + "," + std::to_string(pointer.y()));
        ASSERT_TRUE(PointerTo(pointer));
        TFormMain* form = ClientStartUp::Start();
        ASSERT_TRUE(form);
        TFormMap* map = MapCommands::FormMap();
        ASSERT_TRUE(map);
        ASSERT_TRUE(WaitQt([&] { return Managed(*map) && Managed(*form); }, std::chrono::milliseconds(10000)));
        ASSERT_TRUE(Settle());
        EXPECT_EQ(map->width(), 417);
        ClientStartUp::Finish();
        classPosMemory positions;
        positions.SaveOnDestroy = false;
        EXPECT_EQ(positions.FormMap->Width, 417);
        EXPECT_EQ(positions.FormMap->Height, 459);
    }

    // The player drags the frame's lower right corner.
    TFormMain* form = ClientStartUp::Start();
    ASSERT_TRUE(form);
    TFormMap* map = MapCommands::FormMap();
    ASSERT_TRUE(map);
    ASSERT_TRUE(WaitQt([&] { return Managed(*map) && Managed(*form); }, std::chrono::milliseconds(10000)));
    // The window manager's answers to the start's resizes are read first: the corner is where
    // the frame stands.
    ASSERT_TRUE(Settle());
    const QPoint corner = TWhenFramed::FrameOf(map).bottomRight() - QPoint(1, 1);
    ASSERT_TRUE(PointerTo(corner));
    ASSERT_TRUE(Xdo({"mousedown", "1"}));
    for (int step = 1; step <= 6; ++step) {
        EXPECT_TRUE(Xdo({"mousemove", "--sync", std::to_string(corner.x() + 20 * step), std::to_string(corner.y() + 4 * step)}));
        QTest::qWait(60);
    }
    ASSERT_TRUE(Xdo({"mouseup", "1"}));
    // The size rule answers once the button is up: the map keeps its proportions.
    const auto proportional = [map] {
        const QSize picture = map->MapView()->size();
        return std::abs(picture.height() - picture.width() * 15.0 / 14.0) <= 1.0;
    };
    EXPECT_TRUE(WaitQt([&] { return map->width() > 417 && proportional(); }, std::chrono::milliseconds(30000)))
        << map->width();
    ASSERT_TRUE(Settle());
    const QSize picture = map->MapView()->size();
    EXPECT_NEAR(picture.height(), picture.width() * 15.0 / 14.0, 1.0) << picture.width() << "x" << picture.height();
    const int dragged = map->width();
    ClientStartUp::Finish();
    classPosMemory positions;
    positions.SaveOnDestroy = false;
    EXPECT_EQ(positions.FormMap->Width, dragged);
    EXPECT_GT(positions.FormMap->Height, 459);
}

// What a busy window manager does while it frames a window that the program resized twice (the
// bars of the map window's dock): a ConfigureNotify with the size of an older request, after
// the newer one's.
void ReportLateSize(const QWidget& window, QSize size)
{
    DesktopSession::ReportLateConfigure(window, QRect(window.geometry().topLeft(), size));
}

// A late answer of the window system to an older request of the program's is no size of the
// map window's: the window keeps the newest size it asked for, and the size stored at exit is
// the one it started with. A size the window manager sets of its own (a keyboard resize; here
// another client's request, which the window manager carries out) is the window's, and stored.
TEST_F(DesktopTest, TheMapWindowKeepsItsSizeWhenTheWindowManagerAnswersLate)
{
    if (::access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "no xdotool";
    struct Case {
        const char* name;
        bool late;  // a late answer, else the window manager's own size
    };
    const Case cases[] = {
        {"the size with one row of bars, answered after the newest", true},
        {"the window manager's own size", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFormMain* form = ClientStartUp::Start();
        ASSERT_TRUE(form);
        TFormMap* map = MapCommands::FormMap();
        ASSERT_TRUE(map);
        ASSERT_TRUE(WaitQt([&] { return Managed(*map) && Managed(*form); }, std::chrono::milliseconds(10000)));
        ASSERT_TRUE(Settle());
        const QSize framed = map->size();
        const QSize picture = map->MapView()->size();
        ASSERT_GT(framed.height(), 459) << "the dock's bars grow the window";
        auto* dock = map->findChild<QWidget*>(QStringLiteral("ControlBar3"));
        ASSERT_TRUE(dock);
        const QList<QToolBar*> bars = dock->findChildren<QToolBar*>();
        ASSERT_EQ(bars.size(), 2);
        const int oneRow = bars.first()->height();
        const int reported = c.late ? 459 + oneRow : 600;
        if (c.late) {
            // The window asked for 459 (its stored size), then one row of bars more, then two.
            ReportLateSize(*map, QSize(framed.width(), reported));
            ReportLateSize(*map, framed);
            ReportLateSize(*map, QSize(framed.width(), reported));
        } else {
            ASSERT_TRUE(Xdo({"windowsize", "--sync", std::to_string(map->winId()), std::to_string(framed.width()),
                             std::to_string(reported)}));
        }
        ASSERT_TRUE(Settle());
        if (c.late) {
            EXPECT_EQ(map->size(), framed);
            EXPECT_EQ(map->MapView()->size(), picture) << "the map picture keeps its size";
        } else {
            EXPECT_TRUE(WaitQt([&] { return map->height() == reported; }, std::chrono::milliseconds(30000)))
                << map->height();
        }
        const int docked = dock->height();
        ClientStartUp::Finish();
        classPosMemory positions;
        positions.SaveOnDestroy = false;
        EXPECT_EQ(positions.FormMap->Width, 417);
        EXPECT_EQ(positions.FormMap->Height, c.late ? 459 : reported - docked);
    }
}

// Calls `seen` with each event that reaches `watched`, before the object's own handler.
class TEventWatch : public QObject {
public:
    TEventWatch(QObject* watched, std::function<void(QEvent*)> seen) : watched_(watched), seen_(std::move(seen))
    {
        watched->installEventFilter(this);
    }
    ~TEventWatch() override
    {
        if (watched_)
            watched_->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        seen_(e);
        return false;
    }

private:
    QPointer<QObject> watched_;
    std::function<void(QEvent*)> seen_;
};

// The exit takes the dock's bars out of the map window (two resizes) and hides the windows; a
// late answer to the first resize can come just before the event loop ends, when nothing asks
// again any more, and the places are stored from what the window knows then.
TEST_F(DesktopTest, ALateAnswerInTheExitIsNotTheMapWindowsStoredSize)
{
    TFormMain* form = ClientStartUp::Start();
    ASSERT_TRUE(form);
    TFormMap* map = MapCommands::FormMap();
    ASSERT_TRUE(map);
    ASSERT_TRUE(WaitQt([&] { return Managed(*map) && Managed(*form); }, std::chrono::milliseconds(10000)));
    ASSERT_TRUE(Settle());
    auto* dock = map->findChild<QWidget*>(QStringLiteral("ControlBar3"));
    ASSERT_TRUE(dock);
    const QList<QToolBar*> bars = dock->findChildren<QToolBar*>();
    ASSERT_EQ(bars.size(), 2);
    const QSize oneRow(417, 459 + bars.first()->height());
    DockingControl.reset();  // the exit's first step: the bars go
    ASSERT_EQ(map->size(), QSize(417, 459));
    // The window manager's answers in their order first (Qt takes a report only when it differs
    // from the last one).
    ASSERT_TRUE(WaitQt([&] { return map->windowHandle()->geometry().size() == QSize(417, 459); },
                       std::chrono::milliseconds(30000)));
    ASSERT_EQ(map->size(), QSize(417, 459));
    std::optional<QSize> stored;
    TEventWatch watch(map, [&](QEvent* e) {
        // The store as the end of the exit runs it, the moment the late answer is the window's.
        if (e->type() == QEvent::Resize && map->size() == oneRow && !stored) {
            map->StoreAndAllowClose();
            stored = QSize(PosMemory->FormMap->Width, PosMemory->FormMap->Height);
        }
    });
    // (Sent again while Qt has not taken it: a busy server may deliver it before the last real
    // answer, which Qt then takes as no change.)
    for (int tries = 0; tries < 5 && !stored; ++tries) {
        ReportLateSize(*map, oneRow);
        WaitQt([&] { return stored.has_value(); }, std::chrono::milliseconds(1000));
    }
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, QSize(417, 459));
    ClientStartUp::Finish();
}

// The map window's place and size change only when the player moves or resizes it: a hidden
// window (hidden by the map toggle, or by the exit before the places are stored) is no longer
// framed by the window manager, and its place is still the frame's place it had while shown;
// the toggle shows it there again. The exit takes the dock's bars out of a hidden window too.
TEST_F(DesktopTest, TheMapWindowsPlaceStaysThroughHidingShowingAndTheExit)
{
    struct Case {
        const char* name;
        int toggles;  // the map toggle off, then on and off again while more are left
    };
    const Case cases[] = {
        {"the exit", 0},
        {"hidden by the toggle, then the exit", 1},
        {"hidden, shown again and hidden, then the exit", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFormMain* form = ClientStartUp::Start();
        ASSERT_TRUE(form);
        TFormMap* map = MapCommands::FormMap();
        ASSERT_TRUE(map);
        QAction* toggle = form->Commands()->Action(TActionId::DispMap);
        ASSERT_TRUE(toggle);
        // (Qt may not read the frame's extents again for a window framed anew.)
        const auto frame = [map] { return TWhenFramed::FrameOf(map); };
        const auto framed = [&] { return frame() != map->geometry(); };
        ASSERT_TRUE(WaitQt([&] { return framed() && frame().topLeft() == QPoint(0, 0); },
                           std::chrono::milliseconds(30000)));
        for (int i = 0; i < c.toggles; ++i) {
            toggle->trigger();  // off
            ASSERT_FALSE(map->isVisible());
            ASSERT_TRUE(Settle());
            if (i + 1 < c.toggles) {
                toggle->trigger();  // on
                ASSERT_TRUE(map->isVisible());
                EXPECT_TRUE(WaitQt(framed, std::chrono::milliseconds(30000)));
                ASSERT_TRUE(Settle());
                EXPECT_EQ(frame().topLeft(), QPoint(0, 0));
            }
        }
        // The exit as the player's close runs it: the windows are hidden, the window manager's
        // answers are read, then the places are stored. The exit's close of the hidden map
        // window is no player's close: it never shows the window again.
        int shownInTheExit = 0;
        {
            TEventWatch watch(map, [&](QEvent* e) { shownInTheExit += e->type() == QEvent::Show; });
            form->FormCloseQuery();
            ASSERT_TRUE(Settle());
        }
        EXPECT_EQ(shownInTheExit, 0);
        EXPECT_FALSE(map->isVisible());
        ClientStartUp::Finish();
        classPosMemory positions;
        positions.SaveOnDestroy = false;
        EXPECT_EQ(positions.FormMap->Left, 0);
        EXPECT_EQ(positions.FormMap->Top, 0);
        EXPECT_EQ(positions.FormMain->Left, 417);
        EXPECT_EQ(positions.FormMain->Top, 0);
        // Nor does its size change (the bars leave a hidden window without a resize).
        EXPECT_EQ(positions.FormMap->Width, 417);
        EXPECT_EQ(positions.FormMap->Height, 459);
    }
}

// A flat caption of the menu bar is flat again once its menu has closed, whether the menu was
// opened by the mouse or by keys and closed by a pick or by Esc, and the mouse went elsewhere.
// The menu bar's caption of a menu, by the menu's name; null without one.
QToolButton* Caption(TDockMenuBar& bar, const char* menu)
{
    for (int i = 0; i < bar.ButtonCount(); ++i)
        if (bar.Button(i)->menu()->objectName() == QLatin1String(menu))
            return bar.Button(i);
    return nullptr;
}

TEST_F(DesktopTest, AFlatCaptionOfTheMenuBarComesBackFlatWhenItsMenuCloses)
{
    if (::access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "no xdotool";
    TFormMain* form = ClientStartUp::Start();
    ASSERT_TRUE(form);
    form->raise();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    TDockMenuBar* menu = DockingControl->MenuBar();
    ASSERT_TRUE(menu && DockingControl->ToolBars().Looks(0)->flat);
    QToolButton* disp = Caption(*menu, "MenuDisp");
    ASSERT_TRUE(disp);
    QMenu* dispMenu = disp->menu();
    QAction* toggleMap = form->Commands()->Action(TActionId::DispMap);
    ASSERT_TRUE(toggleMap && dispMenu->actions().contains(toggleMap));
    QWidget* away = form->LogViewWidget();

    const auto pointTo = [](QWidget* w) {
        return PointerTo(w->mapToGlobal(w->rect().center())) &&
               WaitQt([w] { return w->underMouse(); }, std::chrono::milliseconds(3000));
    };
    ASSERT_TRUE(pointTo(away));
    const QImage flat = disp->grab().toImage();
    ASSERT_TRUE(pointTo(disp));
    ASSERT_NE(disp->grab().toImage(), flat) << "a caption under the mouse is raised";
    ASSERT_TRUE(pointTo(away));
    ASSERT_EQ(disp->grab().toImage(), flat);

    // What the player does in the open menu: a pick with the mouse, a pick with keys, or Esc.
    const auto pickByMouse = [&] {
        PointerTo(dispMenu->mapToGlobal(dispMenu->actionGeometry(toggleMap).center()));
        Xdo({"click", "1"});
    };
    const auto pickByKeys = [&] {
        dispMenu->setActiveAction(toggleMap);
        Xdo({"key", "Return"});
    };
    const auto escape = [] { Xdo({"key", "Escape"}); };
    // How it was opened: a click on the caption, or a lone Alt and its mnemonic.
    const auto openByMouse = [&] {
        EXPECT_TRUE(pointTo(disp));
        Xdo({"click", "1"});
    };
    const auto openByKeys = [&] {
        Xdo({"key", "alt"});
        EXPECT_TRUE(WaitQt([&] { return menu->Navigating(); }));
        Xdo({"key", "d"});
    };
    struct Case {
        const char* name;
        std::function<void()> open;
        std::function<void()> close;
    };
    const Case cases[] = {
        {"opened by the mouse, picked by the mouse", openByMouse, pickByMouse},
        {"opened by the mouse, picked by keys", openByMouse, pickByKeys},
        {"opened by the mouse, closed by Esc", openByMouse, escape},
        {"opened by keys, picked by keys", openByKeys, pickByKeys},
        {"opened by keys, picked by the mouse", openByKeys, pickByMouse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form));
        form->InputEditWidget()->setFocus(Qt::OtherFocusReason);
        // The caption runs its menu in a loop of its own: a timer acts in it once it is open.
        bool acted = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (acted || !dispMenu->isVisible())
                return;
            acted = true;
            c.close();
        });
        poll.start(20);
        c.open();
        EXPECT_TRUE(WaitQt([&] { return acted && !dispMenu->isVisible(); }, std::chrono::milliseconds(30000)));
        poll.stop();
        dispMenu->hide();
        ASSERT_TRUE(acted) << "the menu opened";
        ASSERT_TRUE(pointTo(away));
        EXPECT_EQ(disp->grab().toImage(), flat);
        EXPECT_FALSE(disp->underMouse());
    }
    ClientStartUp::Finish();
}

// The player moves the main window over the map window, then works in it (which raises it).
void MoveMainOverMap(QWidget& form, QWidget& map)
{
    const QPoint to = map.frameGeometry().topLeft() + QPoint(150, 20);
    form.move(to);
    EXPECT_TRUE(WaitQt([&] { return form.frameGeometry().topLeft() == to; }, std::chrono::milliseconds(30000)));
    QApplication::processEvents();
}

void RaiseMain(QWidget& form)
{
    form.raise();
    form.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
}

// A menu item's hint, shown in the map window's status bar too, is cut to the bar: the map
// window keeps the size the player gave it, also the size stored at the exit.
TEST_F(DesktopTest, AMenuHintDoesNotWidenTheMapWindow)
{
    TFormMain* form = ClientStartUp::Start();
    ASSERT_TRUE(form);
    TFormMap* map = MapCommands::FormMap();
    ASSERT_TRUE(map);
    RaiseMain(*form);
    ASSERT_TRUE(WaitQt([&] { return map->frameGeometry() != map->geometry(); }, std::chrono::milliseconds(30000)));
    // Once framed, the window may still take its size from the tool-bar dock and its own rules
    // (a busy machine showed 417 x 459, then 409 x 483): the size kept is the one it settles at,
    // unchanged for a second.
    QSize size = map->size();
    auto settledSince = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitQt(
        [&] {
            if (map->size() != size) {
                size = map->size();
                settledSince = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - settledSince >= std::chrono::seconds(1);
        },
        std::chrono::milliseconds(15000)));
    QAction* edit = form->Commands()->Action(TActionId::EditConfigFile);
    TDockMenuBar* menu = DockingControl->MenuBar();
    ASSERT_TRUE(edit && menu);
    QToolButton* caption = nullptr;
    for (int i = 0; i < menu->ButtonCount(); ++i)
        if (menu->Button(i)->menu()->actions().contains(edit))
            caption = menu->Button(i);
    ASSERT_TRUE(caption);
    QMenu* file = caption->menu();

    // The caption runs its menu in a loop of its own: a timer points at the item once it is
    // open, and closes the menu once the hint is in the map window's status bar.
    bool hinted = false, opened = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!file->isVisible())
            return;
        opened = true;
        if (map->MapStatusText() == edit->statusTip()) {
            hinted = true;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            file->hide();
            return;
        }
        PointerTo(file->mapToGlobal(file->actionGeometry(edit).center()));
    });
    poll.start(50);
    // (The window manager may still be placing the window: the pointer is over the caption
    // once Qt says so.)
    ASSERT_TRUE(WaitQt([&] { return PointerTo(caption->mapToGlobal(caption->rect().center())) && caption->underMouse(); },
                       std::chrono::milliseconds(30000)));
    ASSERT_TRUE(Xdo({"click", "1"}));
    EXPECT_TRUE(WaitQt([&] { return hinted && !file->isVisible(); }, std::chrono::milliseconds(10000)));
    poll.stop();
    file->hide();
    ASSERT_TRUE(hinted) << "the hint came to the map window; the menu opened: " << opened << "; map text: "
                        << map->MapStatusText().toStdString() << "; active action: "
                        << (file->activeAction() ? file->activeAction()->text().toStdString() : "none");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(map->size(), size);
    ClientStartUp::Finish();
    classPosMemory positions;
    positions.SaveOnDestroy = false;
    EXPECT_EQ(positions.FormMap->Width, size.width());
}

TEST_F(DesktopTest, TheMapWindowStaysAboveTheMainWindowWhileTheSettingsMakeItsOwner)
{
    TFormMain* form = ClientStartUp::Start();
    ASSERT_TRUE(form);
    TFormMap* map = MapCommands::FormMap();
    ASSERT_TRUE(map);
    ASSERT_TRUE(Config->Disp->MapOverlapMain.load()) << "on by default";
    ASSERT_TRUE(WaitQt([&] { return map->frameGeometry() != map->geometry() && form->frameGeometry() != form->geometry(); },
                       std::chrono::milliseconds(30000)));

    // The main window is the map window's owner: moved over it, and raised, it stays below.
    EXPECT_EQ(TransientFor(*map), static_cast<xcb_window_t>(form->winId()));
    MoveMainOverMap(*form, *map);
    EXPECT_TRUE(WaitQt([&] { return StackedAbove(*map, *form); }, std::chrono::milliseconds(10000)))
        << "the map window is covered by the main window: " << StackingText(*map, *form);
    RaiseMain(*form);
    EXPECT_TRUE(WaitQt([&] { return StackedAbove(*map, *form); }, std::chrono::milliseconds(10000)))
        << "raised, the main window covers the map window: " << StackingText(*map, *form);

    // Off, read again from the file: the map window is one of its own, which the main window
    // covers when raised; on again, it is owned again.
    struct Case {
        const char* setting;
        bool owned;
    };
    for (const Case& c : {Case{"off", false}, Case{"on", true}}) {
        SCOPED_TRACE(c.setting);
        root_.Write("Config/Karvel.ini", std::string("[Disp]\r\nMapOverlapMain=") + c.setting + "\r\n");
        form->Commands()->Action(TActionId::ReadConfigFile)->trigger();
        ASSERT_EQ(Config->Disp->MapOverlapMain.load(), c.owned);
        EXPECT_TRUE(map->isVisible());
        EXPECT_TRUE(WaitQt([&] { return map->frameGeometry() != map->geometry(); }, std::chrono::milliseconds(30000)));
        EXPECT_EQ(TransientFor(*map), c.owned ? static_cast<xcb_window_t>(form->winId()) : 0u);
        // A change of owner maps the window again: the window manager takes a moment to list it,
        // seconds on busy cores.
        EXPECT_TRUE(WaitQt([&] { return Managed(*map) && Managed(*form); }, std::chrono::milliseconds(10000)))
            << StackingText(*map, *form);
        MoveMainOverMap(*form, *map);
        RaiseMain(*form);
        EXPECT_TRUE(WaitQt([&] { return StackedAbove(*map, *form) == c.owned; }, std::chrono::milliseconds(10000)))
            << StackingText(*map, *form);
    }
    ClientStartUp::Finish();
}

// The window manager frames the map window late (it was held for longer than any fixed wait
// of the client): the window is placed on its monitor once the frame comes, and an exit never
// stores a place whose title bar is off every screen.
TEST_F(DesktopTest, TheMapWindowIsPlacedWhenItsFrameComesLate)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Stored in the corner at its client area's size: with the frame it would reach past the
    // screen's right and bottom edges.
    {
        classPosMemory positions;
        positions.FormMap->Width = 417;
        positions.FormMap->Height = 459;
        positions.FormMap->Left = screen.width() - 417;
        positions.FormMap->Top = screen.height() - 459;
        positions.WriteIni();
        positions.SaveOnDestroy = false;
    }
    ASSERT_EQ(::kill(WindowManager(), SIGSTOP), 0);
    TFormMain* form = ClientStartUp::Start();
    TFormMap* map = MapCommands::FormMap();
    bool held = form && map;
    // The window manager is held well past two seconds.
    QTest::qWait(3000);
    held = held && map->frameGeometry() == map->geometry();
    ::kill(WindowManager(), SIGCONT);
    ASSERT_TRUE(form && map);
    ASSERT_TRUE(held) << "the frame came while the window manager was held";
    ASSERT_TRUE(WaitQt([&] { return map->frameGeometry() != map->geometry(); }, std::chrono::milliseconds(10000)));
    EXPECT_TRUE(WaitQt([&] { return screen.contains(map->frameGeometry()); }, std::chrono::milliseconds(30000)))
        << "frame " << map->frameGeometry().x() << "," << map->frameGeometry().y() << " "
        << map->frameGeometry().width() << "x" << map->frameGeometry().height();

    // The window system puts the frame up with its title bar off the screen (no button held):
    // it comes back, and an exit stores a place on the screen.
    ASSERT_TRUE(Xdo({"windowmove", std::to_string(map->winId()), std::to_string(map->frameGeometry().x()), "-300"}));
    EXPECT_TRUE(WaitQt([&] { return map->frameGeometry().top() >= screen.top(); }, std::chrono::milliseconds(30000)))
        << "frame at " << map->frameGeometry().x() << "," << map->frameGeometry().y();
    ClientStartUp::Finish();
    classPosMemory positions;
    positions.SaveOnDestroy = false;
    EXPECT_GE(positions.FormMap->Top, screen.top());
    EXPECT_GE(positions.FormMap->Left, screen.left());
}

// A top-level window's frame on the root window, as the X server and the window manager's
// extents give it; nullopt while the window is not framed (no title bar above it).
std::optional<QRect> FrameOnRoot(xcb_connection_t* c, xcb_window_t window)
{
    const char* name = "_NET_FRAME_EXTENTS";
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    if (!atom)
        return std::nullopt;
    std::optional<QRect> frame;
    auto* extents = xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto* at = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, screen->root, 0, 0), nullptr);
    auto* size = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (extents && at && size && extents->format == 32 && xcb_get_property_value_length(extents) >= 16) {
        const auto* e = static_cast<const std::uint32_t*>(xcb_get_property_value(extents));
        if (e[2] > 0)
            frame = QRect(at->dst_x, at->dst_y, size->width, size->height)
                        .adjusted(-static_cast<int>(e[0]), -static_cast<int>(e[2]), static_cast<int>(e[1]),
                                  static_cast<int>(e[3]));
    }
    std::free(size);
    std::free(at);
    std::free(extents);
    std::free(atom);
    return frame;
}

std::optional<int> FrameTopOnRoot(xcb_connection_t* c, xcb_window_t window)
{
    const std::optional<QRect> frame = FrameOnRoot(c, window);
    return frame ? std::optional<int>(frame->top()) : std::nullopt;
}

// The size of a window's client area, as the X server has it.
QSize ClientSize(xcb_connection_t* c, xcb_window_t window)
{
    auto* size = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    const QSize s = size ? QSize(size->width, size->height) : QSize();
    std::free(size);
    return s;
}

// A desktop whose window manager comes up after the client (a session that starts it late): the
// map window, shown without a frame at its stored place (0,0), has its title bar on the screen
// once the manager frames it, whatever the manager did with it.
TEST_F(DesktopTest, TheMapWindowsTitleBarIsOnTheScreenWhenTheWindowManagerStartsLate)
{
    const std::string karvel = TestSupport::StagedProgram("Karvel");
    if (karvel.empty() || ::access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "no staged client or xdotool";
    const std::string display = std::getenv("DISPLAY");
    ::kill(WindowManager(), SIGTERM);
    ::waitpid(WindowManager(), nullptr, 0);
    WindowManager() = -1;

    TestSupport::TempDir runtime;
    ::chmod(runtime.Path().c_str(), 0700);
    const std::string oldRuntime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    const pid_t client = Spawn(karvel.c_str(), {}, display.c_str());
    if (oldRuntime.empty())
        ::unsetenv("XDG_RUNTIME_DIR");
    else
        ::setenv("XDG_RUNTIME_DIR", oldRuntime.c_str(), 1);

    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    // The map window, by the caption it has without a character.
    auto mapWindow = [&]() -> xcb_window_t {
        FILE* out = ::popen(("DISPLAY=" + display + " /usr/bin/xdotool search --onlyvisible --name 'Area Name' 2>/dev/null").c_str(), "r");
        if (!out)
            return 0;
        unsigned long id = 0;
        if (std::fscanf(out, "%lu", &id) != 1)
            id = 0;
        ::pclose(out);
        return static_cast<xcb_window_t>(id);
    };
    xcb_window_t map = 0;
    const bool shown = WaitQt([&] { return (map = mapWindow()) != 0; }, std::chrono::milliseconds(30000));
    WindowManager() = Spawn("/usr/bin/openbox", {}, display.c_str());
    std::optional<int> top;
    const bool framed = shown && WaitQt([&] { return (top = FrameTopOnRoot(c, map)).has_value(); },
                                        std::chrono::milliseconds(20000));
    const bool onScreen = framed && WaitQt([&] { top = FrameTopOnRoot(c, map); return top && *top >= 0; },
                                           std::chrono::milliseconds(10000));
    ::kill(client, SIGTERM);
    ::waitpid(client, nullptr, 0);
    xcb_disconnect(c);
    ASSERT_TRUE(shown) << "the client showed no map window";
    ASSERT_TRUE(framed) << "the window manager framed no map window";
    EXPECT_TRUE(onScreen) << "the map window's frame starts at y " << (top ? *top : -9999);
}

// The shown windows of a process whose title matches `name` (xdotool's search).
std::vector<xcb_window_t> WindowsOf(pid_t pid, const char* name)
{
    std::vector<xcb_window_t> found;
    const std::string command = "/usr/bin/xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name '" +
                                name + "' 2>/dev/null";
    if (FILE* out = ::popen(command.c_str(), "r")) {
        unsigned long id = 0;
        while (std::fscanf(out, "%lu", &id) == 1)
            found.push_back(static_cast<xcb_window_t>(id));
        ::pclose(out);
    }
    return found;
}

// A program started with its standard output and errors going to `log`.
pid_t SpawnLogged(const std::string& program, const std::string& log)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// A press of the left button at `from`, moved in steps to `to`, released there.
bool DragWithTheMouse(const QPoint& from, const QPoint& to)
{
    if (!PointerTo(from) || !Xdo({"mousedown", "1"}))
        return false;
    for (int step = 1; step <= 6; ++step) {
        const QPoint at = from + (to - from) * step / 6;
        Xdo({"mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y())});
        QTest::qWait(60);
    }
    return Xdo({"mouseup", "1"});
}

// Waits until a window's frame has not changed for half a second (the window manager and the
// window's own size rule have answered a drag); the frame then.
std::optional<QRect> SettledFrame(xcb_connection_t* c, xcb_window_t window)
{
    std::optional<QRect> last = FrameOnRoot(c, window);
    auto since = std::chrono::steady_clock::now();
    const bool settled = WaitQt([&] {
        const std::optional<QRect> now = FrameOnRoot(c, window);
        if (now != last) {
            last = now;
            since = std::chrono::steady_clock::now();
        }
        return last && std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(500);
    }, std::chrono::milliseconds(10000));
    return settled ? last : std::nullopt;
}

// The keyboard's roads through the menu bar's menus (a test program of their own in the test
// list, so that neither takes half its time-out under the address checker).
class DesktopMenuKeysTest : public DesktopTest {};

// 終了 from the keyboard as a player types it (a lone Alt, F for ファイル, X for 終了) ends the
// program on its own with status 0, with no report of the address checker in a sanitizer
// build; the places it stores at the exit are in the positions file: the main window's frame
// where the player dragged it by its title bar, the map window's width after a drag of its
// corner. The next start keeps them, and its keyboard exit is as clean.
TEST_F(DesktopMenuKeysTest, TheKeyboardsExitEndsTheProgramAndStoresThePlaces)
{
    const std::string karvel = TestSupport::StagedProgram("Karvel");
    if (karvel.empty() || ::access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "no staged client or xdotool";
    const std::string display = std::getenv("DISPLAY");
    TestSupport::TempDir runtime;
    ::chmod(runtime.Path().c_str(), 0700);
    const std::string oldRuntime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    std::optional<QPoint> mainPlace;
    std::optional<int> mapWidth;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the player moves the windows" : "started again");
        const std::string log = root_.Path() + "client.log";
        const pid_t client = SpawnLogged(karvel, log);
        xcb_window_t main = 0, map = 0;
        const bool shown = WaitQt([&] {
            const auto mains = WindowsOf(client, "^Karvel$");
            const auto maps = WindowsOf(client, "^Area Name");
            main = mains.size() == 1 ? mains.front() : 0;
            map = maps.size() == 1 ? maps.front() : 0;
            return main && map && FrameOnRoot(c, main) && FrameOnRoot(c, map);
        }, std::chrono::milliseconds(60000));
        std::optional<QRect> mainFrame = shown ? SettledFrame(c, main) : std::nullopt;
        std::optional<QRect> mapFrame = shown ? SettledFrame(c, map) : std::nullopt;
        if (shown && mainFrame && mapFrame && round == 0) {
            // The map window's lower right corner 120 pixels to the right, then the main
            // window by its title bar (which gives it the keyboard again).
            const QPoint corner = mapFrame->bottomRight() - QPoint(1, 1);
            EXPECT_TRUE(DragWithTheMouse(corner, corner + QPoint(120, 20)));
            mapFrame = SettledFrame(c, map);
            const QPoint title(mainFrame->center().x(), mainFrame->top() + 8);
            EXPECT_TRUE(DragWithTheMouse(title, title + QPoint(60, 90)));
            mainFrame = SettledFrame(c, main);
        }
        pid_t keys = -1;
        if (shown && mainFrame && mapFrame) {
            if (round == 0)
                mainPlace = mainFrame->topLeft();
            keys = Spawn("/usr/bin/xdotool", {"key", "--delay", "250", "Alt_L", "f", "x"}, display.c_str());
        }
        // The map window's width as the player last saw it, read while the keys go in and up to
        // the client's end (the exit takes only the dock's bars out: the height changes, the
        // width not).
        int lastWidth = 0;
        int status = 0;
        const bool ended = WaitQt([&] {
            if (const QSize now = ClientSize(c, map); now.isValid())
                lastWidth = now.width();
            return ::waitpid(client, &status, WNOHANG) == client;
        }, std::chrono::milliseconds(60000));
        if (keys > 0) {
            int keysStatus = 0;
            ::waitpid(keys, &keysStatus, 0);
            EXPECT_TRUE(WIFEXITED(keysStatus) && WEXITSTATUS(keysStatus) == 0) << "xdotool's keys";
        }
        if (round == 0 && lastWidth > 0)
            mapWidth = lastWidth;
        if (!ended) {
            ::kill(client, SIGKILL);
            ::waitpid(client, nullptr, 0);
        }
        const std::string output = root_.Read("client.log");
        ASSERT_TRUE(shown && mainFrame && mapFrame) << "the client's windows did not come: " << output;
        ASSERT_TRUE(ended) << "the client did not end: " << output;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                    : "status " + std::to_string(WEXITSTATUS(status)))
            << ": " << output;
        EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos) << output;
        EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
        EXPECT_EQ(output.find("deleted directly"), std::string::npos) << output;
        classPosMemory positions;
        positions.SaveOnDestroy = false;
        ASSERT_TRUE(mainPlace && mapWidth);
        EXPECT_EQ(positions.FormMain->Left, mainPlace->x());
        EXPECT_EQ(positions.FormMain->Top, mainPlace->y());
        EXPECT_EQ(positions.FormMap->Width, *mapWidth);
        // (A window manager that waits for a busy client's redraw can end the drag short of
        // the pointer: the frame it leaves is the window's size, one cell wider or more.)
        EXPECT_GT(positions.FormMap->Width, 417) << "the drag widened the map window";
    }
    xcb_disconnect(c);
    if (oldRuntime.empty())
        ::unsetenv("XDG_RUNTIME_DIR");
    else
        ::setenv("XDG_RUNTIME_DIR", oldRuntime.c_str(), 1);
}

// The last lines of a list, each in brackets.
std::string LastLines(const Lines& lines, std::size_t count = 8)
{
    std::string text;
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        text += "[" + lines[i] + "]";
    return text;
}

// The window manager shows the window: mapped, in the normal state.
bool ShownNormal(const QWidget& w)
{
    return Viewable(w) && WmState(w) == 1;
}

// A request to the window manager, asked again until it is answered (a busy window manager may
// drop a request that comes while it maps or unmaps another window).
bool AskUntil(const std::function<bool()>& request, const std::function<bool()>& answered)
{
    return WaitQt([&] { return request() && WaitQt(answered, std::chrono::milliseconds(2000)); },
                  std::chrono::milliseconds(30000));
}

// The demo world on loopback, one registered character in it, and the client on the desktop:
// the player's keys and clicks come through the X server (xdotool), and what counts is what
// the world receives.
class DesktopPlayTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!Running() || ::access("/usr/bin/xdotool", X_OK) != 0)
            GTEST_SKIP() << "no Xvfb, openbox and xdotool";
        env_ = std::make_unique<TestSupport::ClientTestEnvironment>(root_.Path(), "Karvel test desktop play");
        DemoWorld::InstallPlay(server_);
        server_.Start(0);
        TestSupport::RegisterCharacter(root_, "a", server_.Port());
    }
    void TearDown() override
    {
        env_.reset();
        server_.Stop();
    }

    // The client with the character's tab connected, the main window active.
    TFormMain* StartInWorld()
    {
        TFormMain* form = ClientStartUp::Start();
        if (!form)
            return nullptr;
        form->raise();
        form->activateWindow();
        // (A busy window manager may come to the program's request late: the task bar asks too.)
        EXPECT_TRUE(QTest::qWaitForWindowActive(form) ||
                    AskUntil([&] { return ActivateFromTaskBar(*form); }, [&] { return QApplication::activeWindow() == form; }));
        // (Each start is the world's next connection.)
        ++client_;
        seen_ = 0;
        form->CharacterMenuClick(0);
        EXPECT_TRUE(WaitQt([&] {
            auto state = server_.State(client_);
            return state && state->connected && state->stage == DemoWorld::Stage::InWorld;
        }));
        Received();
        return form;
    }

    // The lines the client sent since the last call, once a marker has arrived after them.
    Lines Received()
    {
        const std::string mark = "#mark-" + std::to_string(++marker_);
        SelectCharacters->SendTo(mark + "\n", 0);
        EXPECT_TRUE(WaitQt([&] {
            const auto lines = server_.LinesOf(client_);
            return !lines.empty() && lines.back() == mark;
        }, std::chrono::milliseconds(10000))) << "the world's last lines: " << LastLines(server_.LinesOf(client_));
        const Lines all = server_.LinesOf(client_);
        Lines since(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end() - 1);
        seen_ = all.size();
        return since;
    }

    // Waits until the client has sent `expected` since the last call (a spell's number goes
    // out once the world's list has come), and returns what it sent.
    Lines Sent(const Lines& expected)
    {
        Lines since;
        WaitQt([&] {
            const Lines all = server_.LinesOf(client_);
            since.assign(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
            return since.size() >= expected.size();
        }, std::chrono::milliseconds(10000));
        seen_ += since.size();
        return since;
    }

    // Keys as the player types them, to the window that has the keyboard.
    static void Keys(std::initializer_list<const char*> keys)
    {
        std::vector<std::string> args{"key", "--delay", "20"};
        args.insert(args.end(), keys.begin(), keys.end());
        EXPECT_TRUE(Xdo(args));
    }
    static void ClickAt(const QPoint& global, bool twice = false)
    {
        EXPECT_TRUE(PointerTo(global));
        EXPECT_TRUE(Xdo(twice ? std::vector<std::string>{"click", "--repeat", "2", "--delay", "80", "1"}
                              : std::vector<std::string>{"click", "1"}));
    }
    static QPoint Centre(const QWidget* w) { return w->mapToGlobal(w->rect().center()); }

    TestSupport::TempDir root_;
    std::unique_ptr<TestSupport::ClientTestEnvironment> env_;
    DemoWorld::Server server_;
    int client_ = 0;  // the world's number of the client's connection
    std::size_t seen_ = 0;
    int marker_ = 0;
};

std::string FocusName()
{
    QWidget* w = QApplication::focusWidget();
    std::string t;
    for (; w; w = w->parentWidget())
        t += w->objectName().toStdString() + " (" + w->metaObject()->className() + ") < ";
    return t.empty() ? "none" : t;
}

// The list window closed by the mouse (O K, Cancel, a double click on an entry) leaves the
// keyboard to the game keys: a plain letter, an arrow and a function key give their commands,
// and Tab reaches the input line.
TEST_F(DesktopPlayTest, KeysAreGameKeysAfterTheListWindowIsClosedByTheMouse)
{
    TFormMain* form = StartInWorld();
    ASSERT_TRUE(form);
    TListWindow& list = *form->ListWindow;
    QListWidget* box = list.List;
    const auto row = [&](int i) { return box->viewport()->mapToGlobal(box->visualItemRect(box->item(i)).center()); };
    struct Case {
        const char* name;
        std::function<void()> close;
        Lines answer;
    };
    const Case cases[] = {
        {"O K", [&] { ClickAt(row(0)); ClickAt(row(1)); ClickAt(Centre(list.OkButton())); }, {"1 2 "}},
        {"Cancel", [&] { ClickAt(row(0)); ClickAt(Centre(list.CancelButton())); }, {"."}},
        {"a double click", [&] { ClickAt(row(2), true); }, {"3 "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClickAt(Centre(form->InputEditWidget()));
        ASSERT_TRUE(WaitQt([&] { return QApplication::focusWidget() == form->InputEditWidget(); }));
        form->InputEdit()->SetText("");
        Keys({"p", "u", "t", "Return"});
        ASSERT_TRUE(WaitQt([&] { return list.Visible() && list.Count() == 9; }, std::chrono::milliseconds(10000)));
        EXPECT_EQ(Received(), Lines{"put"});
        c.close();
        ASSERT_TRUE(WaitQt([&] { return !list.Visible(); }, std::chrono::milliseconds(10000)));
        EXPECT_EQ(Received(), c.answer);
        Keys({"h", "Up", "F2"});
        EXPECT_EQ(Sent({"hi", "go N", "cast", "2"}), (Lines{"hi", "go N", "cast", "2"})) << "focus in " << FocusName();
        EXPECT_EQ(Received(), Lines{});
        Keys({"Tab"});
        EXPECT_TRUE(WaitQt([&] { return QApplication::focusWidget() == form->InputEditWidget(); }))
            << "focus in " << FocusName();
    }
    ClientStartUp::Finish();
}

// The faces a row of the list box is drawn in: the fonts its segments are drawn with, laid out
// as the painter lays out a text (each script of the row finds its face in the font's families).
std::set<std::string> FacesOfRow(classQorCheckListBox& box, int row)
{
    std::set<std::string> faces;
    for (const Controls::TMarkupSegment& segment : box.Drawer.Segments(box.ItemText(row), false)) {
        QTextLayout layout(QString::fromStdString(Platform::Cp932::ToDisplay(segment.text)),
                           box.Drawer.FontOf(segment.font));
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns())
            faces.insert(run.rawFont().familyName().toStdString());
    }
    return faces;
}

// Where the number column of a drawn row ends: the right edge of the ink before the first
// blank of at least `blank` pixels after the column's closing ")" ("[ 3](3) パン").
std::optional<int> NumberColumnEnd(const QImage& row, int left, int blank)
{
    const QRgb background = row.pixel(row.width() - 1, row.height() / 2);
    std::vector<bool> ink(static_cast<std::size_t>(row.width()), false);
    // (The top and bottom pixels may hold the focus frame.)
    for (int x = left; x < row.width(); ++x)
        for (int y = 2; y < row.height() - 2; ++y)
            if (row.pixel(x, y) != background)
                ink[static_cast<std::size_t>(x)] = true;
    // The column holds two inked runs separated by blanks: "[" and "3](3)".
    int runs = 0;
    for (int x = left; x < row.width();) {
        if (!ink[static_cast<std::size_t>(x)]) {
            ++x;
            continue;
        }
        int end = x;
        for (;;) {
            while (end < row.width() && ink[static_cast<std::size_t>(end)])
                ++end;
            int gap = end;
            while (gap < row.width() && !ink[static_cast<std::size_t>(gap)])
                ++gap;
            if (gap - end >= blank || gap == row.width())
                break;
            end = gap;
        }
        if (++runs == 2)
            return end;
        x = end;
    }
    return std::nullopt;
}

// The world's numbered list in the list window: a row whose item is katakana alone ("パン",
// "ロープ") is drawn in the face of every other row, and its number column ends where theirs do.
TEST_F(DesktopPlayTest, EveryRowOfTheListWindowIsDrawnInTheListsFace)
{
    TFormMain* form = StartInWorld();
    ASSERT_TRUE(form);
    TListWindow& list = *form->ListWindow;
    ClickAt(Centre(form->InputEditWidget()));
    ASSERT_TRUE(WaitQt([&] { return QApplication::focusWidget() == form->InputEditWidget(); }));
    Keys({"p", "u", "t", "Return"});
    ASSERT_TRUE(WaitQt([&] { return list.Visible() && list.Count() == 9; }, std::chrono::milliseconds(10000)));
    classQorCheckListBox& box = *list.List;
    const std::string face = QFontInfo(box.font()).family().toStdString();
    const int katakana[] = {2, 5};  // [ 3] パン, [ 6] ロープ
    for (int row : katakana)
        ASSERT_NE(box.ItemText(row).find(Platform::Cp932::FromUtf8OrThrow(row == 2 ? "パン" : "ロープ")),
                  std::string::npos)
            << box.ItemText(row);

    const QImage shown = box.viewport()->grab().toImage();
    std::optional<int> columnEnd;
    const int blank = QFontMetrics(box.font()).horizontalAdvance(QLatin1Char(' '));
    for (int row = 0; row < box.count(); ++row) {
        SCOPED_TRACE(Platform::Cp932::ToDisplay(box.ItemText(row)));
        EXPECT_EQ(FacesOfRow(box, row), std::set<std::string>{face});
        const QRect rect = box.visualItemRect(box.item(row));
        const std::optional<int> end =
            NumberColumnEnd(shown.copy(rect), box.TextLeft(), std::max(2, blank - 1));
        EXPECT_TRUE(end) << "no number column";
        if (!columnEnd)
            columnEnd = end;
        EXPECT_EQ(end, columnEnd) << "the number column ends elsewhere";
    }
    ClientStartUp::Finish();
}

// Reading the settings again with the map window's owner changed makes the window anew: the
// keyboard stays where it was (the input line), so the typed words are speech, not game keys
// of the map window.
TEST_F(DesktopPlayTest, ASettingsReloadLeavesTheKeyboardWhereItWas)
{
    TFormMain* form = StartInWorld();
    ASSERT_TRUE(form);
    TFormMap* map = MapCommands::FormMap();
    ASSERT_TRUE(map);
    ASSERT_TRUE(WaitQt([&] { return Managed(*map) && Managed(*form); }, std::chrono::milliseconds(10000)));
    for (const char* setting : {"off", "on"}) {
        SCOPED_TRACE(setting);
        ClickAt(Centre(form->InputEditWidget()));
        ASSERT_TRUE(WaitQt([&] { return QApplication::focusWidget() == form->InputEditWidget(); }));
        form->InputEdit()->SetText("");
        root_.Write("Config/Karvel.ini", std::string("[Disp]\r\nMapOverlapMain=") + setting + "\r\n");
        form->Commands()->Action(TActionId::ReadConfigFile)->trigger();
        // The window manager has taken the window shown again (and given it the keyboard if it
        // would).
        ASSERT_TRUE(WindowManagerRoundTrip());
        Received();  // the settings the reload tells the world
        Keys({"h", "e", "l", "l", "o", "Return"});
        EXPECT_EQ(Sent({"hello"}), Lines{"hello"}) << "focus in " << FocusName();
        EXPECT_EQ(Received(), Lines{});
        EXPECT_TRUE(form->isActiveWindow());
        EXPECT_EQ(QApplication::focusWidget(), form->InputEditWidget());
    }
    ClientStartUp::Finish();
}

// Tab in the input line gives the keyboard back to the game keys, or to the list's box while a
// list is shown; the menu bar's captions are never reached by Tab, so the game keys that follow
// (Space, a letter) cannot open a menu and run its items.
TEST_F(DesktopPlayTest, TabInTheInputLineGivesTheKeyboardToTheGameKeys)
{
    TFormMain* form = StartInWorld();
    ASSERT_TRUE(form);
    QWidget* input = form->InputEditWidget();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ClickAt(Centre(input));
        ASSERT_TRUE(WaitQt([&] { return QApplication::focusWidget() == input; }));
        Keys({"Tab"});
        EXPECT_TRUE(WaitQt([&] { return QApplication::focusWidget() == form->EditDummy(); }))
            << "focus in " << FocusName();
        Keys({"h", "Up", "F2"});
        EXPECT_EQ(Sent({"hi", "go N", "cast", "2"}), (Lines{"hi", "go N", "cast", "2"})) << "focus in " << FocusName();
        EXPECT_EQ(Received(), Lines{});
        Keys({"Tab"});
        EXPECT_TRUE(WaitQt([&] { return QApplication::focusWidget() == input; })) << "focus in " << FocusName();
    }

    // A list shown while the input line has the keyboard: Tab reaches the list's box.
    TListWindow& list = *form->ListWindow;
    form->InputEdit()->SetText("");
    Keys({"p", "u", "t", "Return"});
    ASSERT_TRUE(WaitQt([&] { return list.Visible() && list.Count() == 9; }, std::chrono::milliseconds(10000)));
    EXPECT_EQ(Received(), Lines{"put"});
    ASSERT_EQ(QApplication::focusWidget(), input);
    Keys({"Tab"});
    EXPECT_TRUE(WaitQt([&] { return QApplication::focusWidget() == list.List; })) << "focus in " << FocusName();
    Keys({"Escape"});
    EXPECT_TRUE(WaitQt([&] { return !list.Visible(); }));
    EXPECT_EQ(Received(), Lines{"."});
    ClientStartUp::Finish();
}

// xdotool typing keys at a player's pace while the test goes on (a menu opened by a key runs
// its own loop until it closes); Finish waits for it.
class PlayerKeys {
public:
    explicit PlayerKeys(std::initializer_list<const char*> keys, int delayMs = 250)
    {
        std::vector<std::string> args{"/usr/bin/xdotool", "key", "--delay", std::to_string(delayMs)};
        args.insert(args.end(), keys.begin(), keys.end());
        pid_ = StartProgram(args, nullptr, false);
    }
    ~PlayerKeys() { Finished(); }
    // Waits (turning Qt's loop) until xdotool is done; true when it typed everything.
    bool Finished()
    {
        if (pid_ <= 0)
            return ok_;
        int status = 0;
        WaitQt([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::milliseconds(20000));
        ok_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        pid_ = -1;
        return ok_;
    }

private:
    pid_t pid_ = -1;
    bool ok_ = false;
};

// Alt opens the menu bar's navigation, O the 操作 menu; a second Alt closes that menu and the
// letter after it reaches the game keys, which had the keyboard before.
TEST_F(DesktopPlayTest, ALetterAfterAnAltThatClosedAMenuReachesTheGameKeys)
{
    TFormMain* form = StartInWorld();
    ASSERT_TRUE(form);
    QMenu* control = form->findChild<QMenu*>(QStringLiteral("MenuControl"));
    ASSERT_TRUE(control);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        form->EditDummy()->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(WaitQt([&] { return QApplication::focusWidget() == form->EditDummy(); }));
        bool opened = false;
        QMetaObject::Connection seen = QObject::connect(control, &QMenu::aboutToShow, [&] { opened = true; });
        PlayerKeys keys({"Alt_L", "o", "Alt_L", "h"});
        EXPECT_TRUE(keys.Finished());
        QObject::disconnect(seen);
        EXPECT_TRUE(opened) << "the 操作 menu opened";
        EXPECT_TRUE(WaitQt([&] { return !control->isVisible() && !QApplication::activePopupWidget(); }));
        EXPECT_EQ(Sent({"hi"}), Lines{"hi"}) << "focus in " << FocusName();
        EXPECT_EQ(Received(), Lines{});
        EXPECT_EQ(QApplication::focusWidget(), form->EditDummy()) << "focus in " << FocusName();
    }
    ClientStartUp::Finish();
}

// The signboard editor sent and closed with Shift+Enter: the Shift released after the editor
// has gone is no longer held for the game keys, so Up walks forward, not to the front.
TEST_F(DesktopPlayTest, ShiftReleasedAfterTheSignboardEditorClosedIsNotHeld)
{
    TFormMain* form = StartInWorld();
    ASSERT_TRUE(form);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        form->EditDummy()->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(WaitQt([&] { return QApplication::focusWidget() == form->EditDummy(); }));
        Keys({"s"});
        QWidget* editor = nullptr;
        ASSERT_TRUE(WaitQt([&] {
            editor = QApplication::activeWindow();
            return editor && editor != form && editor->isVisible() && QApplication::focusWidget() &&
                   QApplication::focusWidget()->window() == editor;
        }, std::chrono::milliseconds(10000))) << "focus in " << FocusName();
        Keys({"a", "b", "shift+Return"});
        ASSERT_TRUE(WaitQt([&] { return QApplication::activeWindow() == form; }, std::chrono::milliseconds(10000)));
        // The window manager has given the keyboard back to the main window (the player's next
        // key comes after that).
        ASSERT_TRUE(WindowManagerRoundTrip());
        Received();  // the signboard's lines
        ASSERT_EQ(QApplication::focusWidget(), form->EditDummy()) << "focus in " << FocusName();
        Keys({"Up"});
        EXPECT_EQ(Sent({"go N"}), Lines{"go N"}) << "focus in " << FocusName();
        EXPECT_EQ(Received(), Lines{});
        EXPECT_FALSE(classKeyState::Global().IsDown(TKey::Shift));
    }
    ClientStartUp::Finish();
}

// A map window shown quietly again by a settings reload (its owner changed) is activated as
// before when the player shows it again: hidden and shown from the map toggle.
TEST_F(DesktopPlayTest, TheMapWindowShownAgainAfterASettingsReloadIsActivated)
{
    TFormMain* form = StartInWorld();
    ASSERT_TRUE(form);
    TFormMap* map = MapCommands::FormMap();
    QAction* dispMap = form->Commands()->Action(TActionId::DispMap);
    ASSERT_TRUE(map && dispMap);
    ASSERT_TRUE(WaitQt([&] { return Managed(*map) && Managed(*form); }, std::chrono::milliseconds(10000)));
    const auto hideAndShow = [&] {
        form->activateWindow();
        EXPECT_TRUE(WaitQt([&] { return QApplication::activeWindow() == form; }));
        dispMap->trigger();
        EXPECT_TRUE(WaitQt([&] { return !map->isVisible(); }));
        ASSERT_TRUE(WindowManagerRoundTrip());
        dispMap->trigger();
        EXPECT_TRUE(WaitQt([&] { return QApplication::activeWindow() == map; }, std::chrono::milliseconds(30000)))
            << "active: " << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none");
    };
    {
        SCOPED_TRACE("before any reload");
        hideAndShow();
    }
    for (const char* setting : {"off", "on"}) {
        SCOPED_TRACE(setting);
        form->activateWindow();
        ASSERT_TRUE(WaitQt([&] { return QApplication::activeWindow() == form; }));
        root_.Write("Config/Karvel.ini", std::string("[Disp]\r\nMapOverlapMain=") + setting + "\r\n");
        form->Commands()->Action(TActionId::ReadConfigFile)->trigger();
        ASSERT_TRUE(WindowManagerRoundTrip());
        EXPECT_TRUE(form->isActiveWindow()) << "the reload leaves the keyboard where it was";
        hideAndShow();
    }
    ClientStartUp::Finish();
}

// Which of `windows` has the X server's keyboard, and which one the window manager says is active.
std::string KeyboardText(const std::vector<std::pair<const char*, QWidget*>>& windows)
{
    const auto nameOf = [&](std::uint32_t id) -> std::string {
        for (const auto& [name, w] : windows)
            if (w && static_cast<std::uint32_t>(w->winId()) == id)
                return name;
        return id ? std::to_string(id) : "none";
    };
    std::uint32_t focus = 0;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(c))
        if (auto* r = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)) {
            focus = r->focus;
            std::free(r);
        }
    xcb_disconnect(c);
    const auto active = Property32(Root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    int status = 0;
    const bool managerRuns = WindowManager() > 0 && ::waitpid(WindowManager(), &status, WNOHANG) == 0;
    std::string manager = managerRuns ? "runs" : "ended";
    if (!managerRuns && WindowManager() > 0) {
        manager += WIFSIGNALED(status) ? " by signal " + std::to_string(WTERMSIG(status)) : " with status " + std::to_string(WEXITSTATUS(status));
        WindowManager() = -1;
    }
    return "X keyboard: " + nameOf(focus) + ", manager's active: " + nameOf(active.empty() ? 0 : active.front()) +
           ", window manager " + manager;
}

std::string ActiveName()
{
    QWidget* active = QApplication::activeWindow();
    return active ? active->metaObject()->className() : "none";
}

// The player clicks the map window's title bar: the window manager gives it the keyboard.
void ActivateByTitleBar(QWidget& window)
{
    const QRect frame = TWhenFramed::FrameOf(&window);
    EXPECT_TRUE(PointerTo(QPoint(frame.center().x(), frame.top() + (window.geometry().top() - frame.top()) / 2)));
    EXPECT_TRUE(Xdo({"click", "1"}));
    EXPECT_TRUE(WaitQt([&] { return QApplication::activeWindow() == &window; }, std::chrono::milliseconds(30000)))
        << "active: " << ActiveName();
}

// The menu of the main window's menu bar that is open, by its name ("" for none).
std::string OpenMenuName()
{
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return menu ? menu->objectName().toStdString() : std::string();
}

class DesktopMenuKeysPlayTest : public DesktopPlayTest {
protected:
    // H, typed now, is the game key "hi" of the window that has the keyboard.
    void ExpectTheGameKeys()
    {
        Keys({"h"});
        EXPECT_EQ(Sent({"hi"}), Lines{"hi"}) << "focus in " << FocusName();
        EXPECT_EQ(Received(), Lines{});
    }
};

// With the map window active, Alt and a letter open the main window's menu as they do in the
// main window, whether Alt is tapped alone before the letter or held with it: never a game key
// of the map window. Esc closes the menu, and the keys are the map window's again.
TEST_F(DesktopMenuKeysPlayTest, AltAndALetterInTheMapWindowOpenTheMainWindowsMenu)
{
    TFormMain* form = StartInWorld();
    ASSERT_TRUE(form);
    TFormMap* map = MapCommands::FormMap();
    ASSERT_TRUE(map);
    ASSERT_TRUE(WaitQt([&] { return Managed(*map) && Managed(*form); }, std::chrono::milliseconds(10000)));
    struct Case {
        std::initializer_list<const char*> keys;
        const char* menu;
    };
    const Case cases[] = {
        {{"Alt_L", "d"}, "MenuDisp"},    {{"Alt_L", "f"}, "MenuFile"},    {{"Alt_L", "a"}, "MenuAction"},
        {{"Alt_L", "c"}, "MenuCharacter"}, {{"Alt_L", "o"}, "MenuControl"}, {{"Alt_L", "t"}, "MenuTool"},
        {{"Alt_L", "m"}, "MenuMagic"},   {{"alt+o"}, "MenuControl"},      {{"alt+m"}, "MenuMagic"},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const char* key : c.keys)
            name += std::string(name.empty() ? "" : ", ") + key;
        SCOPED_TRACE(name);
        ActivateByTitleBar(*map);
        PlayerKeys keys(c.keys);
        EXPECT_TRUE(keys.Finished());
        EXPECT_TRUE(WaitQt([&] { return OpenMenuName() == c.menu; }, std::chrono::milliseconds(30000)))
            << "open: " << OpenMenuName() << "; focus in " << FocusName();
        EXPECT_EQ(Received(), Lines{});
        Keys({"Escape"});
        EXPECT_TRUE(WaitQt([&] { return !QApplication::activePopupWidget(); }));
        EXPECT_TRUE(WaitQt([&] { return QApplication::activeWindow() == map; }, std::chrono::milliseconds(30000)));
        ExpectTheGameKeys();
    }

    // A lone Alt, and the player goes back to the map window with the mouse instead of a
    // letter: the menu bar's keys are over, the map window's keys are its game keys.
    ActivateByTitleBar(*map);
    PlayerKeys alt({"Alt_L"});
    EXPECT_TRUE(alt.Finished());
    EXPECT_TRUE(WaitQt([&] { return QApplication::activeWindow() == form; }, std::chrono::milliseconds(30000)));
    ActivateByTitleBar(*map);
    ExpectTheGameKeys();
    ClientStartUp::Finish();
}

// The map window shown by マップ of the keyboard's menu gets the keyboard, as it does when
// Shift+F5 or the mouse shows it. The keyboard's road is a lone Alt, D for 表示 and Return: the
// menu opens with its first item, マップ, highlighted.
TEST_F(DesktopMenuKeysPlayTest, TheMapWindowShownByEveryRoadGetsTheKeyboard)
{
    TFormMain* form = StartInWorld();
    ASSERT_TRUE(form);
    TFormMap* map = MapCommands::FormMap();
    QAction* dispMap = form->Commands()->Action(TActionId::DispMap);
    TDockMenuBar* bar = DockingControl->MenuBar();
    ASSERT_TRUE(map && dispMap && bar);
    QToolButton* disp = Caption(*bar, "MenuDisp");
    ASSERT_TRUE(disp);
    QMenu* dispMenu = disp->menu();
    ASSERT_TRUE(WaitQt([&] { return Managed(*map) && Managed(*form); }, std::chrono::milliseconds(10000)));
    struct Case {
        const char* name;
        std::function<void()> show;
    };
    const Case cases[] = {
        {"Shift+F5", [] { Keys({"shift+F5"}); }},
        {"a lone Alt, D, Return",
         [] {
             // (A menu left open would hold the test in its loop for good: it closes after a
             // while.)
             QTimer stray;
             stray.setSingleShot(true);
             QObject::connect(&stray, &QTimer::timeout, [] {
                 if (QWidget* popup = QApplication::activePopupWidget())
                     popup->close();
             });
             stray.start(8000);
             PlayerKeys keys({"Alt_L", "d", "Return"});
             EXPECT_TRUE(keys.Finished());
         }},
        {"the mouse: 表示, マップ",
         [&] {
             // The caption runs its menu in a loop of its own: a timer clicks the item once it
             // is open.
             QTimer poll;
             QObject::connect(&poll, &QTimer::timeout, [&] {
                 if (!dispMenu->isVisible())
                     return;
                 poll.stop();
                 ClickAt(dispMenu->mapToGlobal(dispMenu->actionGeometry(dispMap).center()));
             });
             poll.start(20);
             ClickAt(Centre(disp));
             EXPECT_TRUE(WaitQt([&] { return !poll.isActive() && !dispMenu->isVisible(); }));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RaiseMain(*form);
        form->EditDummy()->setFocus(Qt::OtherFocusReason);
        if (dispMap->isChecked())
            dispMap->trigger();  // hidden
        ASSERT_TRUE(WaitQt([&] { return !map->isVisible(); }));
        ASSERT_TRUE(WindowManagerRoundTrip());
        Received();
        c.show();
        EXPECT_TRUE(WaitQt([&] { return map->isVisible() && QApplication::activeWindow() == map; },
                           std::chrono::milliseconds(30000)))
            << "shown " << map->isVisible() << "; active: " << ActiveName();
        EXPECT_EQ(Received(), (Lines{"#enter-win", "#map"}));
        ExpectTheGameKeys();
    }
    ClientStartUp::Finish();
}

// The main status bar's mode panel says what the keys do: 発言 while the signboard editor is
// the active window (the keys type its text), 移動 once it is not (closed, or the player went
// back to the main window's game keys).
TEST_F(DesktopPlayTest, TheModePanelSaysSpeakWhileTheSignboardEditorIsActive)
{
    TFormMain* form = StartInWorld();
    ASSERT_TRUE(form);
    const std::string speak = TestSupport::Sjis("発言"), move = TestSupport::Sjis("移動");
    const auto mode = [&] { return form->StatusPanelText(1); };
    for (const char* leave : {"shift+Return", "main window"}) {
        SCOPED_TRACE(leave);
        form->EditDummy()->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(WaitQt([&] { return QApplication::focusWidget() == form->EditDummy(); }));
        ASSERT_TRUE(WindowManagerRoundTrip());
        EXPECT_EQ(mode(), move);
        Keys({"s"});
        QWidget* editor = nullptr;
        ASSERT_TRUE(WaitQt([&] {
            editor = QApplication::activeWindow();
            return editor && editor != form && editor->isVisible();
        }, std::chrono::milliseconds(10000))) << "active: " << ActiveName();
        ASSERT_TRUE(WindowManagerRoundTrip());
        EXPECT_EQ(mode(), speak) << "the editor is active";
        if (std::string(leave) == "main window") {
            ASSERT_TRUE(WaitQt([&] {
                return ActivateFromTaskBar(*form) &&
                       WaitQt([&] { return QApplication::activeWindow() == form; }, std::chrono::milliseconds(1000));
            }, std::chrono::milliseconds(10000))) << "active: " << ActiveName();
            ASSERT_TRUE(WindowManagerRoundTrip());
            EXPECT_EQ(mode(), move) << "the main window is active, focus in " << FocusName();
            editor->activateWindow();
            ASSERT_TRUE(WaitQt([&] { return QApplication::activeWindow() == editor; }, std::chrono::milliseconds(30000)));
            ASSERT_TRUE(WindowManagerRoundTrip());
            EXPECT_EQ(mode(), speak) << "the editor is active again";
        }
        Keys({"a", "shift+Return"});
        ASSERT_TRUE(WaitQt([&] { return QApplication::activeWindow() == form; }, std::chrono::milliseconds(10000)));
        ASSERT_TRUE(WindowManagerRoundTrip());
        EXPECT_EQ(mode(), move) << "the editor closed, focus in " << FocusName();
        Received();
    }
    ClientStartUp::Finish();
}

// Every window of the game the player minimises, by the window manager as its title bar's
// button does, leaves the game reachable: the task bar's activation of the main window brings it
// back and it stays, the windows shown before are shown again, and the keyboard is in the main
// window's game keys where the player left it (a key typed next is the game's key, and Alt+F4
// would close the main window, not another).
TEST_F(DesktopPlayTest, TheGameComesBackFromTheTaskBarAfterAMinimiseOfAnyOfItsWindows)
{
    TFormMain* form = StartInWorld();
    ASSERT_TRUE(form);
    TFormMap* map = MapCommands::FormMap();
    ASSERT_TRUE(map);
    // A private window and the eagle-eye window open beside the main and the map window.
    for (TActionId id : {TActionId::NewPrivWindow, TActionId::EagleEye}) {
        QAction* action = form->Commands()->Action(id);
        ASSERT_TRUE(WaitQt([&] { return action->isEnabled(); })) << action->text().toStdString();
        action->trigger();
    }
    QWidget* priv = nullptr;
    TEagleEyeWindows* eagleEyes = MapCommands::EagleEyeWindows();
    ASSERT_TRUE(eagleEyes);
    ASSERT_TRUE(WaitQt([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (dynamic_cast<TFormPriv*>(w) && w->isVisible())
                priv = w;
        return priv && eagleEyes->Window() && eagleEyes->Window()->isVisible();
    }, std::chrono::milliseconds(10000))) << "private window " << (priv != nullptr) << ", eagle-eye window "
                                            << (eagleEyes->Window() != nullptr) << "; the world's last lines: "
                                            << LastLines(server_.LinesOf(client_));
    QWidget* eagleEye = eagleEyes->Window();
    const std::vector<std::pair<const char*, QWidget*>> windows{
        {"private window", priv}, {"eagle-eye window", eagleEye}, {"map window", map}, {"main window", form}};
    // The main window's minimises and restores and the application's activations as the client saw
    // them (for a failure's message).
    std::string history;
    const auto started = std::chrono::steady_clock::now();
    const auto stamp = [&] {
        return " " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()) + " ms ";
    };
    TEventWatch stateWatch(form, [&](QEvent* e) {
        if (e->type() == QEvent::WindowStateChange)
            history += stamp() + (form->isMinimized() ? "minimised;" : "normal;");
    });
    const QMetaObject::Connection activation = QObject::connect(qApp, &QGuiApplication::applicationStateChanged, [&](Qt::ApplicationState state) {
        history += stamp() + (state == Qt::ApplicationActive ? "application active;" : "application inactive;");
    });
    const QMetaObject::Connection keyboard = QObject::connect(qApp, &QGuiApplication::focusWindowChanged, [&](QWindow* focus) {
        std::string name = focus ? "another window" : "none";
        for (QWidget* w : QApplication::topLevelWidgets())
            if (focus && w->windowHandle() == focus)
                name = w->metaObject()->className() + std::string(dynamic_cast<TFormPriv*>(w) ? " (private)" : "");
        history += stamp() + "keyboard to " + name + ";";
    });
    const auto shownNormal = [](const QWidget& w) { return Viewable(w) && WmState(w) == 1; };
    const auto states = [&] {
        std::string t;
        for (const auto& [name, w] : windows)
            t += std::string(name) + ": state " + std::to_string(WmState(*w)) + (Viewable(*w) ? " shown; " : " not shown; ");
        return t + "active: " + ActiveName() + "; " + KeyboardText(windows) + "; the main window's states:" + history;
    };
    // A request of the window manager's, asked again until it is answered (openbox may drop a
    // request that comes while it maps or unmaps another window; on two busy cores it can take
    // many seconds to come to it).
    const auto ask = [](const std::function<bool()>& request, const std::function<bool()>& answered) {
        return WaitQt([&] { return request() && WaitQt(answered, std::chrono::milliseconds(2000)); },
                      std::chrono::milliseconds(30000));
    };
    for (int round = 0; round < 2; ++round)
        for (const auto& [name, minimised] : windows) {
            SCOPED_TRACE(std::string(name) + ", round " + std::to_string(round));
            history.clear();
            // Every window shown, the keyboard in the main window's game keys.
            for (const auto& [other, w] : windows)
                ASSERT_TRUE(ask([&, w = w] { return shownNormal(*w) || ActivateFromTaskBar(*w); },
                                [&, w = w] { return shownNormal(*w); }))
                    << other << "; " << states();
            // (A window's own activation can go out late: Qt sends the private window's, asked when
            // it opened with the keyboard, once it reads the window's map, and on a busy machine
            // that read can come after the task bar's activation of the main window and take the
            // keyboard from it. The main window is asked again until it keeps the keyboard once
            // the client has read every event.)
            ASSERT_TRUE(ask([&] { return ActivateFromTaskBar(*form); },
                            [&] { return QApplication::activeWindow() == form && Settle() && QApplication::activeWindow() == form; }))
                << states();
            form->EditDummy()->setFocus(Qt::OtherFocusReason);
            ASSERT_TRUE(Settle());

            ASSERT_TRUE(ask([&] { return MinimizeByWindowManager(*minimised); }, [&] { return !Viewable(*minimised); }))
                << states();
            ASSERT_TRUE(Settle());

            EXPECT_TRUE(ask([&] { return ActivateFromTaskBar(*form); },
                            [&] { return shownNormal(*form) && QApplication::activeWindow() == form; }))
                << states();
            ASSERT_TRUE(Settle());
            // It stays, with every window shown before (the minimised one may stay minimised
            // alone), and the keyboard where it was.
            EXPECT_TRUE(shownNormal(*form)) << states();
            for (const auto& [other, w] : windows)
                if (w != minimised || minimised == form) {
                    EXPECT_TRUE(shownNormal(*w)) << other << " is shown again; " << states();
                }
            EXPECT_EQ(QApplication::activeWindow(), form) << states();
            EXPECT_EQ(QApplication::focusWidget(), form->EditDummy()) << "focus in " << FocusName();
            Received();
            Keys({"h"});
            const Lines sent = Sent({"hi"});
            EXPECT_TRUE(!sent.empty() && sent.back() == "hi") << "focus in " << FocusName() << "; sent " << LastLines(sent);
        }
    QObject::disconnect(activation);
    QObject::disconnect(keyboard);
    ClientStartUp::Finish();
}

// The player's steps while a question is open, each run from a tick of the event loop that is
// running (the question's own loop while it is open), so that the loop runs between them as it
// does for the player: a question that a step ends (a hide ends a dialog's exec) is gone at the
// next step. A step's action is taken, and taken again every two seconds (a busy window manager
// may drop a request), until its condition holds; the script fails at a step whose condition
// does not hold within 30 seconds.
class TPlayerScript : public QObject {
public:
    struct Step {
        std::string name;
        std::function<void()> action;
        std::function<bool()> done;
    };

    explicit TPlayerScript(std::vector<Step> steps, std::function<std::string()> states)
        : steps_(std::move(steps)), states_(std::move(states))
    {
        timer_.setInterval(20);
        connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
        timer_.start();
    }

    bool Finished() const { return at_ >= steps_.size() || !failure.empty(); }
    // Turns Qt's loop until the script has finished and no dialog is open (a question left open
    // after it is cancelled, so that the test goes on); false when that takes over 3 minutes.
    bool WaitFinished()
    {
        return WaitQt([this] {
            if (Finished())
                if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                    dialog->reject();
            return Finished() && !QApplication::activeModalWidget();
        }, std::chrono::milliseconds(180000));
    }
    std::string failure;  // the step that did not come about, with the windows' states then

private:
    void Tick()
    {
        if (Finished() || ticking_)
            return;
        ticking_ = true;
        Step& step = steps_[at_];
        const auto now = std::chrono::steady_clock::now();
        if (!started_) {
            started_ = true;
            stepStart_ = now;
            asked_ = now;
            if (step.action)
                step.action();
        } else if (step.done()) {
            ++at_;
            started_ = false;
        } else if (now - stepStart_ > std::chrono::seconds(30)) {
            failure = step.name + ": " + states_();
            timer_.stop();
        } else if (step.action && now - asked_ > std::chrono::seconds(2)) {
            asked_ = now;
            step.action();
        }
        ticking_ = false;
    }

    std::vector<Step> steps_;
    std::function<std::string()> states_;
    QTimer timer_;
    std::size_t at_ = 0;
    bool started_ = false;
    bool ticking_ = false;
    std::chrono::steady_clock::time_point stepStart_, asked_;
};

// The centre of `w` where the X server shows it (a window manager that framed its window again
// may have moved it without Qt hearing of it).
QPoint OnScreen(const QWidget* w)
{
    const QPoint inWindow = w->mapTo(w->window(), w->rect().center());
    const auto shown = XGeometry(*w->window());
    return shown ? shown->client.topLeft() + inWindow : w->mapToGlobal(w->rect().center());
}

std::vector<TFormPriv*> PrivateWindows()
{
    std::vector<TFormPriv*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* priv = dynamic_cast<TFormPriv*>(w))
            found.push_back(priv);
    return found;
}

TFormPriv* PrivateWindowOf(const std::string& partner)
{
    for (TFormPriv* w : PrivateWindows())
        if (w->windowTitle().contains(QString::fromStdString(partner)))
            return w;
    return nullptr;
}

std::string StateOf(const char* name, const QWidget* w)
{
    if (!w)
        return std::string(name) + ": none; ";
    return std::string(name) + ": state " + std::to_string(WmState(*w)) + (Viewable(*w) ? " shown" : " not shown") +
           (w->isVisible() ? "" : " (hidden)") + "; ";
}

// The game minimised and brought back from the task bar with what arrives or waits meanwhile.
// The cases of a second window manager run under icewm where it is installed.
class DesktopMinimiseTest : public DesktopPlayTest {
protected:
    void TearDown() override
    {
        DesktopPlayTest::TearDown();
        if (switched_) {
            EXPECT_TRUE(SwitchWindowManager("/usr/bin/openbox")) << "openbox again";
        }
    }

    // The rest of the test runs under the window manager `program` (the client starts after);
    // false when it is not installed.
    bool Under(const std::string& program)
    {
        if (program == "/usr/bin/openbox")
            return true;
        if (::access(program.c_str(), X_OK) != 0)
            return false;
        switched_ = true;
        EXPECT_TRUE(SwitchWindowManager(program)) << program << " did not announce itself";
        return true;
    }

    // The player minimises `window` by its title bar's button; the game goes away.
    static bool Minimise(QWidget& window, const TFormMain& form)
    {
        return AskUntil([&] { return MinimizeByWindowManager(window); },
                        [&] { return form.isMinimized() && !Viewable(window) && !Viewable(form); });
    }

    // The task bar's activation of the main window; `back` says when the game is back.
    static bool RestoreFromTaskBar(TFormMain& form, const std::function<bool()>& back)
    {
        return AskUntil([&] { return ActivateFromTaskBar(form); }, [&] { return ShownNormal(form) && back(); });
    }

    // Message boxes of the desktop for the questions (the Call question asks through them).
    void RealMessageBoxes()
    {
        previousUi_ = Platform::InstallUiHooks(std::make_unique<Platform::QtUiHooks>(env_->Dispatcher()));
    }
    void HeadlessMessageBoxes()
    {
        if (previousUi_)
            Platform::InstallUiHooks(std::move(previousUi_));
    }

    bool switched_ = false;
    std::unique_ptr<Platform::UiHooks> previousUi_;
};

// The window managers the minimise's cases run under; a case of one that is not installed is
// skipped.
const char* const WindowManagers[] = {"/usr/bin/openbox", "/usr/bin/icewm"};

std::string ManagerName(const testing::TestParamInfo<const char*>& info)
{
    return std::filesystem::path(info.param).filename().string();
}

class DesktopMinimiseWmTest : public DesktopMinimiseTest, public testing::WithParamInterface<const char*> {};

// Private lines from three new senders arrive while the game is minimised: the windows made for
// them wait for the game, and the task bar's restore shows the three, each with its sender's
// lines (a later line of a sender goes into its window); the keyboard stays in the main window.
TEST_P(DesktopMinimiseWmTest, PrivateWindowsOpenedWhileMinimisedComeBackWithTheRestore)
{
    if (!Under(GetParam()))
        GTEST_SKIP() << GetParam() << " is not installed";
    TFormMain* form = StartInWorld();
    ASSERT_TRUE(form);
    form->EditDummy()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(Minimise(*form, *form)) << StateOf("main window", form);
    for (const char* name : {"Aki", "Ben", "Cat"})
        ASSERT_TRUE(server_.Send(client_, std::string("[") + name + "] > hello from " + name));
    ASSERT_TRUE(server_.Send(client_, "[Aki] > again"));
    ASSERT_TRUE(WaitQt([&] {
        TFormPriv* aki = PrivateWindowOf("Aki");
        return PrivateWindows().size() == 3 && aki && aki->View()->View().GetBodyHtml().find("again") != std::string::npos;
    }, std::chrono::milliseconds(20000))) << PrivateWindows().size() << " private windows";
    ASSERT_TRUE(WindowManagerRoundTrip());
    for (TFormPriv* w : PrivateWindows())
        EXPECT_FALSE(Viewable(*w)) << "shown while the game is minimised";

    const auto states = [&] {
        std::string t = StateOf("main window", form);
        for (const char* name : {"Aki", "Ben", "Cat"})
            t += StateOf(name, PrivateWindowOf(name));
        return t + "active: " + ActiveName();
    };
    EXPECT_TRUE(RestoreFromTaskBar(*form, [&] {
        const auto all = PrivateWindows();
        return std::all_of(all.begin(), all.end(), [](QWidget* w) { return ShownNormal(*w); });
    })) << states();
    ASSERT_TRUE(Settle());
    for (const char* name : {"Aki", "Ben", "Cat"}) {
        TFormPriv* w = PrivateWindowOf(name);
        ASSERT_TRUE(w) << name;
        EXPECT_TRUE(ShownNormal(*w)) << name << "; " << states();
        EXPECT_NE(w->View()->View().GetBodyHtml().find(std::string("hello from ") + name), std::string::npos) << name;
    }
    EXPECT_NE(PrivateWindowOf("Aki")->View()->View().GetBodyHtml().find("again"), std::string::npos);
    EXPECT_TRUE(WaitQt([&] { return QApplication::activeWindow() == form; })) << states();
    ClientStartUp::Finish();
}

INSTANTIATE_TEST_SUITE_P(DesktopMinimise, DesktopMinimiseWmTest, testing::ValuesIn(WindowManagers), ManagerName);

// A question open when the game is minimised: the player's road to it, what is typed into it,
// whose minimise, and what its answer sends.
struct TQuestionCase {
    const char* id;
    const char* wm;
    const char* opener;         // xdotool's keys, or "" for the menu item 追加発言
    std::vector<const char*> typed;
    bool minimiseTheQuestion;  // its own button, else the main window's
    Lines sent;                // what the answer sends to the world (nothing for 追加発言)
};

void PrintTo(const TQuestionCase& c, std::ostream* out)
{
    *out << c.id;
}

class DesktopMinimiseQuestionTest : public DesktopMinimiseTest, public testing::WithParamInterface<TQuestionCase> {};

// A question open when the game is minimised (by the main window's button or the question's
// own) comes back with the task bar's restore as it was, with the keyboard and what was typed,
// and its answer does what it would have done.
TEST_P(DesktopMinimiseQuestionTest, AQuestionOpenAtTheMinimiseComesBackWithItsText)
{
    const TQuestionCase& c = GetParam();
    if (!Under(c.wm))
        GTEST_SKIP() << c.wm << " is not installed";
    TFormMain* form = StartInWorld();
    ASSERT_TRUE(form);
    RealMessageBoxes();
    form->EditDummy()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(WaitQt([&] { return QApplication::activeWindow() == form; }));
    ASSERT_TRUE(Settle());
    std::string typed;
    for (const char* k : c.typed)
        typed += k;
    QPointer<QWidget> question;
    QLineEdit* field = nullptr;
    const auto states = [&] {
        return StateOf("main window", form) + StateOf("question", question) + "active: " + ActiveName();
    };
    const auto minimised = [&] { return form->isMinimized() && question && !Viewable(*question) && !Viewable(*form); };
    TPlayerScript player(
        {{"the question opens with the keyboard", nullptr,
          [&] {
              question = QApplication::activeModalWidget();
              field = question ? question->findChild<QLineEdit*>() : nullptr;
              return question && QApplication::activeWindow() == question;
          }},
         {"the player types", [&] {
              if (!c.typed.empty()) {
                  std::vector<std::string> args{"key", "--delay", "20"};
                  args.insert(args.end(), c.typed.begin(), c.typed.end());
                  Xdo(args);
              }
          },
          [&] { return c.typed.empty() || (question && field && field->text().toStdString() == typed); }},
         {"the game is minimised", [&] { MinimizeByWindowManager(c.minimiseTheQuestion ? *question : *form); }, minimised},
         {"the task bar brings the game back with the question", [&] { ActivateFromTaskBar(*form); },
          [&] {
              return ShownNormal(*form) && question && ShownNormal(*question) &&
                     QApplication::activeWindow() == question && (!field || field->text().toStdString() == typed);
          }},
         {"the answer closes it", [&] {
              // As the player gives it: Return in a text, Yes clicked in a question.
              if (auto* box = qobject_cast<QMessageBox*>(question.data()))
                  ClickAt(OnScreen(box->button(QMessageBox::Yes)));
              else
                  Keys({"Return"});
          },
          [&] { return !question || !question->isVisible(); }}},
        states);
    if (*c.opener) {
        Keys({c.opener});
    } else {
        // (From the loop, as the menu item's click runs it.)
        QAction* talkAdd = form->Commands()->Action(TActionId::EditTalkAdd);
        ASSERT_TRUE(WaitQt([&] { return talkAdd->isEnabled(); }));
        QTimer::singleShot(0, talkAdd, &QAction::trigger);
    }
    ASSERT_TRUE(player.WaitFinished()) << states();
    EXPECT_EQ(player.failure, "");
    HeadlessMessageBoxes();
    if (c.sent.empty()) {
        EXPECT_EQ(Received(), Lines{});
        EXPECT_EQ(form->InputEdit()->GetCaretLine(), typed) << "the words before speech are in the input line";
    } else {
        EXPECT_EQ(Sent(c.sent), c.sent);
    }
    ClientStartUp::Finish();
}

INSTANTIATE_TEST_SUITE_P(
    DesktopMinimise, DesktopMinimiseQuestionTest,
    testing::Values(
        TQuestionCase{"PayAmount", "/usr/bin/openbox", "p", {"1", "2", "3"}, false, {"pay 123"}},
        TQuestionCase{"SignboardSearchMinimisedItself", "/usr/bin/openbox", "alt+s", {"k", "e", "p", "t"}, true,
                      {"cast", "search", "kept"}},
        TQuestionCase{"WordsBeforeSpeech", "/usr/bin/openbox", "", {"h", "e", "y"}, false, {}},
        TQuestionCase{"CallQuestionMinimisedItself", "/usr/bin/openbox", "alt+b", {}, true, {"cast", "call"}},
        // (icewm gives a question no minimise of its own.)
        TQuestionCase{"PayAmountUnderIcewm", "/usr/bin/icewm", "p", {"1", "2", "3"}, false, {"pay 123"}},
        TQuestionCase{"CallQuestionUnderIcewm", "/usr/bin/icewm", "alt+b", {}, false, {"cast", "call"}}),
    [](const testing::TestParamInfo<TQuestionCase>& info) { return std::string(info.param.id); });

// A question of the private window (its owner is the window that had the keyboard) comes back on
// the screen with the task bar's restore, whichever window the player minimised, and is
// answered: the game is never locked behind a window the player cannot see.
struct TPrivateQuestionCase {
    const char* id;
    const char* wm;
    bool minimiseTheQuestion;
};

void PrintTo(const TPrivateQuestionCase& c, std::ostream* out)
{
    *out << c.id;
}

class DesktopMinimisePrivateQuestionTest : public DesktopMinimiseTest,
                                           public testing::WithParamInterface<TPrivateQuestionCase> {};

TEST_P(DesktopMinimisePrivateQuestionTest, AQuestionOfThePrivateWindowComesBackWithTheRestore)
{
    const TPrivateQuestionCase& c = GetParam();
    if (!Under(c.wm))
        GTEST_SKIP() << c.wm << " is not installed";
    TFormMain* form = StartInWorld();
    ASSERT_TRUE(form);
    RealMessageBoxes();
    QAction* newPriv = form->Commands()->Action(TActionId::NewPrivWindow);
    ASSERT_TRUE(WaitQt([&] { return newPriv->isEnabled(); }));
    newPriv->trigger();
    TFormPriv* priv = nullptr;
    ASSERT_TRUE(WaitQt([&] {
        const auto all = PrivateWindows();
        priv = all.empty() ? nullptr : all.front();
        return priv && QApplication::activeWindow() == priv;
    }, std::chrono::milliseconds(20000))) << "active: " << ActiveName();
    ASSERT_TRUE(Settle());
    Received();  // (the window's request of the user list)
    QPointer<QWidget> question;
    const auto states = [&] {
        return StateOf("main window", form) + StateOf("private window", priv) + StateOf("question", question) +
               "active: " + ActiveName();
    };
    TPlayerScript player(
        {{"the question of the private window opens with the keyboard", nullptr,
          [&] {
              question = QApplication::activeModalWidget();
              return question && question->parentWidget() == priv && QApplication::activeWindow() == question;
          }},
         {"the game is minimised", [&] { MinimizeByWindowManager(c.minimiseTheQuestion ? *question : *form); },
          [&] { return form->isMinimized() && question && !Viewable(*question) && !Viewable(*form); }},
         {"the task bar brings the game back with the question", [&] { ActivateFromTaskBar(*form); },
          [&] {
              return ShownNormal(*form) && question && ShownNormal(*question) && ShownNormal(*priv) &&
                     QApplication::activeWindow() == question;
          }},
         {"Yes clicked closes it", [&] {
              if (auto* box = qobject_cast<QMessageBox*>(question.data()))
                  ClickAt(OnScreen(box->button(QMessageBox::Yes)));
          },
          [&] { return !question || !question->isVisible(); }}},
        states);
    Keys({"alt+b"});
    ASSERT_TRUE(player.WaitFinished()) << states();
    EXPECT_EQ(player.failure, "");
    HeadlessMessageBoxes();
    EXPECT_EQ(Sent({"cast", "call"}), (Lines{"cast", "call"}));
    ClientStartUp::Finish();
}

INSTANTIATE_TEST_SUITE_P(
    DesktopMinimise, DesktopMinimisePrivateQuestionTest,
    testing::Values(TPrivateQuestionCase{"QuestionMinimised", "/usr/bin/openbox", true},
                    TPrivateQuestionCase{"MainWindowMinimised", "/usr/bin/openbox", false},
                    TPrivateQuestionCase{"MainWindowMinimisedUnderIcewm", "/usr/bin/icewm", false}),
    [](const testing::TestParamInfo<TPrivateQuestionCase>& info) { return std::string(info.param.id); });

// With MEditOverlapMain on (the default) the main window owns the signboard editor: a click on
// the log leaves the editor above the main window, and the editor goes and comes back with the
// main window's minimise and restore, its text kept.
TEST_F(DesktopMinimiseTest, TheSignboardEditorStaysAboveTheMainWindow)
{
    TFormMain* form = StartInWorld();
    ASSERT_TRUE(form);
    form->EditDummy()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(WaitQt([&] { return QApplication::activeWindow() == form; }));
    Keys({"s"});
    TFormMEdit* editor = nullptr;
    ASSERT_TRUE(WaitQt([&] {
        editor = dynamic_cast<TFormMEdit*>(QApplication::activeWindow());
        return editor != nullptr;
    }, std::chrono::milliseconds(20000))) << "active: " << ActiveName();
    Keys({"k", "e", "p", "t"});
    ASSERT_TRUE(WaitQt([&] { return editor->EditorText().find("kept") != std::string::npos; }));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(TransientFor(*editor), static_cast<xcb_window_t>(form->winId()));

    // A click on the log where the editor does not cover it (its stored place is over the log's
    // left part).
    const QWidget* log = form->LogViewWidget();
    const QPoint onLog = log->mapToGlobal(QPoint(log->width() - 30, log->height() / 2));
    ASSERT_FALSE(TWhenFramed::FrameOf(editor).contains(onLog));
    ClickAt(onLog);
    ASSERT_TRUE(WaitQt([&] { return QApplication::activeWindow() == form; }, std::chrono::milliseconds(20000)))
        << "active: " << ActiveName();
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(StackedAbove(*editor, *form)) << StackingText(*editor, *form);
    EXPECT_TRUE(ShownNormal(*editor));

    const auto states = [&] { return StateOf("main window", form) + StateOf("editor", editor) + "active: " + ActiveName(); };
    ASSERT_TRUE(Minimise(*form, *form)) << states();
    EXPECT_FALSE(Viewable(*editor)) << states();
    EXPECT_TRUE(RestoreFromTaskBar(*form, [&] { return ShownNormal(*editor); })) << states();
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(ShownNormal(*editor)) << states();
    EXPECT_TRUE(StackedAbove(*editor, *form)) << StackingText(*editor, *form);
    EXPECT_NE(editor->EditorText().find("kept"), std::string::npos);
    // The editor's send ends it.
    editor->activateWindow();
    ASSERT_TRUE(WaitQt([&] { return QApplication::activeWindow() == editor; }, std::chrono::milliseconds(20000)));
    Keys({"shift+Return"});
    ASSERT_TRUE(WaitQt([&] { return QApplication::activeWindow() == form; }, std::chrono::milliseconds(20000)));
    ClientStartUp::Finish();
}

// A list is shown when the world goes away: the list pane and the map's list close with the
// connection, list mode ends, and the next connection gets nothing of the old list.
TEST_F(DesktopPlayTest, AListEndsWithItsConnection)
{
    TFormMain* form = StartInWorld();
    ASSERT_TRUE(form);
    TListWindow& list = *form->ListWindow;
    TFormMap* map = MapCommands::FormMap();
    ASSERT_TRUE(map);
    ClickAt(Centre(form->InputEditWidget()));
    ASSERT_TRUE(WaitQt([&] { return QApplication::focusWidget() == form->InputEditWidget(); }));
    form->InputEdit()->SetText("");
    Keys({"p", "u", "t", "Return"});
    ASSERT_TRUE(WaitQt([&] { return list.Visible() && list.Count() == 9; }, std::chrono::milliseconds(10000)));
    ASSERT_TRUE(WaitQt([&] { return map->NameListWidget()->isVisible(); }));
    ClickAt(list.List->viewport()->mapToGlobal(list.List->visualItemRect(list.List->item(0)).center()));
    EXPECT_EQ(Received(), Lines{"put"});

    // The world goes away.
    ASSERT_TRUE(server_.Close(1));
    EXPECT_TRUE(WaitQt([&] { return !list.Visible() && !map->NameListWidget()->isVisible(); },
                       std::chrono::milliseconds(10000)));
    classCharacter* character = SelectCharacters->Active();
    ASSERT_TRUE(character);
    EXPECT_TRUE(WaitQt([&] { return !character->Connected(); }));
    EXPECT_FALSE(character->common->listMode->IsActive());

    // 接続 again: Enter at the game keys is a cast again, no answer to the old list.
    QAction* open = form->Commands()->Action(TActionId::Open);
    ASSERT_TRUE(WaitQt([&] { return open->isEnabled(); }));
    open->trigger();
    ASSERT_TRUE(WaitQt([&] {
        auto state = server_.State(2);
        return state && state->connected && state->stage == DemoWorld::Stage::InWorld;
    }, std::chrono::milliseconds(10000)));
    ASSERT_TRUE(WaitQt([&] { return !server_.LinesOf(2).empty(); }));
    const Lines before = server_.LinesOf(2);
    form->activateWindow();
    form->EditDummy()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(WaitQt([&] { return QApplication::focusWidget() == form->EditDummy(); }));
    Keys({"Return"});
    EXPECT_TRUE(WaitQt([&] { return server_.LinesOf(2).size() > before.size(); }));
    const Lines after = server_.LinesOf(2);
    EXPECT_EQ(Lines(after.begin() + static_cast<long>(std::min(before.size(), after.size())), after.end()),
              Lines{"cast"});
    ClientStartUp::Finish();
}

} // namespace

int main(int argc, char** argv)
{
    return DesktopSession::RunTests(argc, argv);
}
