// The map window on a real X server with a window manager (Xvfb and openbox, started by this
// program; every test is skipped without them or without xdotool), moved and resized by the
// player's drags of its frame, hidden and shown by the map toggle, through exits by the window
// manager's close and new starts: the place and the size stay what the player left, the X
// server's window is the size the window paints, and every pixel of it is painted.
#include "client/config/PosMemory.h"
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/CommandActions.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "client/map/widgets/FormMap.h"
#include "client/map/widgets/MapCommands.h"
#include "tests/client/ClientProgramFolder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/DesktopSession.h"
#include "tests/support/qt/QtTestSupport.h"
#include "tools/demoworld/Play.h"
#include "tools/demoworld/Server.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QScreen>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>

using namespace Qor;
using namespace DesktopSession;

namespace {

using QtTestSupport::WaitQt;

std::string Text(const QSize& s)
{
    return std::to_string(s.width()) + "x" + std::to_string(s.height());
}

std::string Text(const QPoint& p)
{
    return std::to_string(p.x()) + "," + std::to_string(p.y());
}

// What the player left: the frame's place on the screen, and the window's size without the
// rows of the tool-bar dock (which the window grows by when bars are docked in it).
struct TPlace {
    QPoint frame;
    QSize size;
};

std::string Text(const TPlace& p)
{
    return "frame at " + Text(p.frame) + ", " + Text(p.size);
}

TPlace Stored()
{
    classPosMemory positions;
    positions.SaveOnDestroy = false;
    return {{positions.FormMap->Left, positions.FormMap->Top}, {positions.FormMap->Width, positions.FormMap->Height}};
}

class MapDesktopTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!Running() || !HaveXdo())
            GTEST_SKIP() << "no Xvfb, openbox and xdotool";
        env_ = std::make_unique<TestSupport::ClientTestEnvironment>(root_.Path(), "Karvel map desktop");
        DemoWorld::PlayRules rules;
        rules.statusAtLogIn = true;
        DemoWorld::InstallPlay(server_, rules);
        server_.Start(0);
        TestSupport::RegisterCharacter(root_, "a", server_.Port());
        TestSupport::RegisterCharacter(root_, "b", server_.Port());
    }
    void TearDown() override
    {
        env_.reset();
        server_.Stop();
    }

    // The client started, with its map window framed by the window manager (unless it is hidden
    // at once, before the window manager has seen it).
    TFormMain* Start(bool hideMapAtOnce = false)
    {
        // (No tab of the last run comes back: each start connects whom it connects.)
        std::filesystem::remove(root_.Path() + "Config/TabSession.ini");
        TFormMain* form = ClientStartUp::Start();
        if (!form || !MapCommands::FormMap())
            return nullptr;
        form_ = form;
        if (hideMapAtOnce) {
            Toggle();
            EXPECT_FALSE(Map().isVisible());
            return form;
        }
        EXPECT_TRUE(WaitQt([&] { return Managed(Map()) && Managed(*form); }, std::chrono::milliseconds(15000)));
        return form;
    }

    // The exit by the window manager's close of the main window, then the program's end.
    void Exit()
    {
        ASSERT_TRUE(form_);
        // (Asked again, as a player clicks the close button again, should a request be lost.)
        const bool closed = WaitQt([&] {
            if (form_ && form_->isVisible())
                CloseByWindowManager(*form_);
            return WaitQt([&] { return !form_ || !form_->isVisible(); }, std::chrono::milliseconds(1000));
        }, std::chrono::milliseconds(15000));
        EXPECT_TRUE(closed) << "the main window closed";
        ClientStartUp::Finish();
    }

    // Connects the registered character `index`; true once its map is drawn.
    bool Connect(int index)
    {
        form_->CharacterMenuClick(index);
        const int connection = ++connections_;
        return WaitQt([&] {
            auto state = server_.State(connection);
            return state && state->stage == DemoWorld::Stage::InWorld &&
                   !Map().Painter().NameList.Items().empty();
        }, std::chrono::milliseconds(15000));
    }

    // The map toggle (表示 → マップ, Shift+F5).
    void Toggle() { form_->Commands()->Action(TActionId::DispMap)->trigger(); }

    TFormMap& Map() { return *MapCommands::FormMap(); }
    int DockHeight()
    {
        auto* dock = Map().findChild<QWidget*>(QStringLiteral("ControlBar3"));
        return dock ? dock->height() : 0;
    }

    // The map window's frame on the X server once the window manager and the window have
    // stopped changing it (the same over two rounds with the window manager).
    std::optional<TXGeometry> Settled()
    {
        std::optional<TXGeometry> last;
        const bool settled = WaitQt([&] {
            if (!WindowManagerRoundTrip())
                return false;
            QApplication::processEvents();
            const auto now = XGeometry(Map());
            const bool same = now && last && now->client == last->client && now->frame == last->frame;
            last = now;
            return same && now->Framed();
        }, std::chrono::milliseconds(20000));
        return settled ? last : std::nullopt;
    }

    // What the player sees of the settled window: the X server's size is the one the window
    // lays out and paints.
    std::optional<TPlace> Seen()
    {
        const auto g = Settled();
        EXPECT_TRUE(g) << "the map window's frame settled";
        if (!g)
            return std::nullopt;
        EXPECT_EQ(Text(g->client.size()), Text(Map().size())) << "the X server's window and the window's own size";
        return TPlace{g->frame.topLeft(), {g->client.width(), g->client.height() - DockHeight()}};
    }

    // The player drags the frame's title bar so that the frame goes to `to`.
    void MoveTo(const QPoint& to)
    {
        const auto g = XGeometry(Map());
        ASSERT_TRUE(g && g->Framed());
        const QPoint grip(g->frame.left() + 60, (g->frame.top() + g->client.top()) / 2);
        Drag(grip, grip + (to - g->frame.topLeft()));
    }

    // The player drags the frame's lower right corner by `by`, then the pointer goes to `after`
    // before the client's loop runs again.
    void ResizeBy(const QPoint& by, std::optional<QPoint> after = std::nullopt)
    {
        const auto g = XGeometry(Map());
        ASSERT_TRUE(g && g->Framed());
        const QPoint corner = g->frame.bottomRight() - QPoint(1, 1);
        Drag(corner, corner + by, after);
    }

    // A drag at a player's pace: after each motion the window has seen the size the window
    // manager gave it (as the client's loop runs while the player drags). The pointer then
    // leaves the window, to `after` or to the screen's corner.
    void Drag(const QPoint& from, const QPoint& to, std::optional<QPoint> after = std::nullopt)
    {
        ASSERT_TRUE(PointerTo(from));
        ASSERT_TRUE(Xdo({"mousedown", "1"}));
        constexpr int steps = 6;
        for (int step = 1; step <= steps; ++step) {
            EXPECT_TRUE(PointerTo(from + (to - from) * step / steps));
            WaitQt([&] {
                const auto g = WindowManagerRoundTrip() ? XGeometry(Map()) : std::nullopt;
                return g && g->client.size() == Map().size();
            }, std::chrono::milliseconds(2000));
        }
        ASSERT_TRUE(Xdo({"mouseup", "1"}));
        // The pointer leaves the window alone (no hint over it).
        ASSERT_TRUE(PointerTo(after.value_or(QGuiApplication::primaryScreen()->geometry().bottomRight() - QPoint(2, 2))));
    }

    TestSupport::TempDir root_;
    std::unique_ptr<TestSupport::ClientTestEnvironment> env_;
    DemoWorld::Server server_;
    QPointer<TFormMain> form_;
    int connections_ = 0;  // the world's connections so far
};

// The player's steps.
enum class TStep { Move, Resize, HideAndShow, ExitAndStart, ExitAndStartHidden };

struct TStepSpec {
    TStep step;
    QPoint at;  // a move: where the frame goes; a resize: how far the corner goes
};

std::string Text(const TStepSpec& s)
{
    switch (s.step) {
    case TStep::Move: return "move to " + Text(s.at);
    case TStep::Resize: return "resize by " + Text(s.at);
    case TStep::HideAndShow: return "hide and show";
    case TStep::ExitAndStart: return "exit and start";
    case TStep::ExitAndStartHidden: return "exit, start and hide at once, show later";
    }
    return {};
}

class MapPlaceTest : public MapDesktopTest {
protected:
    // Runs one step of the player's and checks the window after it against `left`, what the
    // player left before; then `left` is what the player left after it.
    void Play(const TStepSpec& s, TPlace& left)
    {
        std::optional<TPlace> seen;
        switch (s.step) {
        case TStep::Move:
            MoveTo(s.at);
            seen = Seen();
            ASSERT_TRUE(seen);
            // (The edges of the screen and of the main window pull the frame within 20 pixels.)
            EXPECT_LE((seen->frame - s.at).manhattanLength(), 40) << Text(seen->frame);
            break;
        case TStep::Resize: {
            ResizeBy(s.at);
            seen = Seen();
            ASSERT_TRUE(seen);
            const QSize picture = Map().MapView()->size();
            EXPECT_NEAR(picture.height(), picture.width() * 15.0 / 14.0, 1.0) << "the map's proportions, " << Text(picture);
            break;
        }
        case TStep::HideAndShow:
            Toggle();
            ASSERT_FALSE(Map().isVisible());
            ASSERT_TRUE(WindowManagerRoundTrip());
            Toggle();
            seen = Seen();
            ASSERT_TRUE(seen);
            EXPECT_EQ(Text(*seen), Text(left));
            break;
        case TStep::ExitAndStart:
        case TStep::ExitAndStartHidden: {
            const bool hidden = s.step == TStep::ExitAndStartHidden;
            Exit();
            EXPECT_EQ(Text(Stored()), Text(left)) << "stored at the exit";
            ASSERT_TRUE(Start(hidden));
            if (hidden) {
                ASSERT_TRUE(WindowManagerRoundTrip());
                Toggle();
            }
            seen = Seen();
            ASSERT_TRUE(seen);
            EXPECT_EQ(Text(*seen), Text(left)) << "after the start";
            break;
        }
        }
        left = *seen;
    }

    // Starts the client at the first start's place and size, runs the steps, and exits.
    void PlaySteps(const std::function<std::optional<TStepSpec>(int)>& next)
    {
        std::filesystem::remove(root_.Path() + "Config/PosMemory.ini");
        ASSERT_TRUE(Start());
        std::optional<TPlace> left = Seen();
        ASSERT_TRUE(left);
        std::string done;
        for (int i = 0;; ++i) {
            const std::optional<TStepSpec> step = next(i);
            if (!step)
                break;
            done += (i ? ", " : "") + Text(*step);
            SCOPED_TRACE(done);
            Play(*step, *left);
            if (HasFatalFailure())
                return;
        }
        Exit();
        EXPECT_EQ(Text(Stored()), Text(*left)) << "stored at the last exit";
    }
};

// The window moved away from the screen's corner keeps its place over five exits and starts,
// also when it is hidden at each start and shown later.
TEST_F(MapPlaceTest, ThePlaceStaysOverFiveStarts)
{
    for (TStep start : {TStep::ExitAndStart, TStep::ExitAndStartHidden}) {
        std::vector<TStepSpec> steps{{TStep::Move, {300, 200}}};
        steps.insert(steps.end(), 5, TStepSpec{start, {}});
        SCOPED_TRACE(Text(steps.back()));
        PlaySteps([&](int i) { return i < static_cast<int>(steps.size()) ? std::optional(steps[i]) : std::nullopt; });
    }
}

// Moves, resizes, hides and shows the map window and exits and starts the client in the order
// a seed gives: after every step the window is where the player left it, with the size the
// player left, and what each exit stores is that place and size.
TEST_F(MapPlaceTest, ThePlaceAndSizeStayWhatThePlayerLeft)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Each of these found a fault: a start with the window hidden at once put its frame one
    // border and one title bar off (1, 2, 3), a corner drag left the map out of its proportions
    // (1, 2, 3), a place near the screen's top or left edge came back off by as much (9, 11).
    for (unsigned seed : {1u, 2u, 3u, 9u, 11u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        PlaySteps([&](int i) -> std::optional<TStepSpec> {
            if (i == 8)
                return std::nullopt;
            TStepSpec s{static_cast<TStep>(between(0, 4)), {}};
            if (s.step == TStep::Move) {
                // Anywhere its frame stays on the screen.
                const QSize frame = XGeometry(Map())->frame.size();
                s.at = {between(0, screen.width() - frame.width()), between(0, screen.height() - frame.height())};
            } else if (s.step == TStep::Resize) {
                s.at = {between(-60, 80), between(-60, 80)};
            }
            return s;
        });
    }
}

// Calls `moved` at each move of `window`, before the window's own handler.
class TMoveWatch : public QObject {
public:
    TMoveWatch(QWidget& window, std::function<void()> moved) : window_(&window), moved_(std::move(moved))
    {
        window.installEventFilter(this);
    }
    ~TMoveWatch() override
    {
        if (window_)
            window_->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Move)
            moved_();
        return false;
    }

private:
    QPointer<QWidget> window_;
    std::function<void()> moved_;
};

// What a busy window manager does while it frames a window that asked for a new place: a
// ConfigureNotify with the client area's place of an older request, after the newer one's.
void ReportLatePlace(const QWidget& window, QPoint clientPlace)
{
    DesktopSession::ReportLateConfigure(window, QRect(clientPlace, window.size()));
}

// The start with the stored place at the screen's top edge: the window is first mapped with its
// client area there (the window manager frames it with the title bar above the screen), then
// moved so that its frame stands there. The window manager's answer to the first request can
// come after the second was asked (a busy desktop): that place, with the title bar off the
// screen, is no place of the window's, and the frame comes where the player left it.
TEST_F(MapPlaceTest, ALateAnswerWhileTheFrameComesAtTheTopEdgeMovesNothing)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // At the top edge the late answer's title bar is off the screen; in the corner the screen's
    // edges put the frame back where it was; away from the edges the title bar stays on it.
    for (const QPoint stored : {QPoint(41, 0), QPoint(0, 0), QPoint(300, 200)}) {
        SCOPED_TRACE("stored " + Text(stored));
        {
            classPosMemory positions;
            positions.FormMap->Left = stored.x();
            positions.FormMap->Top = stored.y();
            positions.FormMap->Width = 417;
            positions.FormMap->Height = 459;
            positions.WriteIni();
            positions.SaveOnDestroy = false;
        }
        ASSERT_TRUE(Start());
        const auto first = Seen();
        ASSERT_TRUE(first);
        ASSERT_EQ(Text(first->frame), Text(stored));
        // (Sent again while Qt has not taken it: Qt takes a report only when it differs from the
        // last one, and a busy server may deliver it before the window manager's last answer.)
        bool taken = false;
        TMoveWatch watch(Map(), [&] { taken = taken || Map().geometry().topLeft() == stored; });
        for (int tries = 0; tries < 5 && !taken; ++tries) {
            ReportLatePlace(Map(), stored);
            WaitQt([&] { return taken; }, std::chrono::milliseconds(1000));
        }
        ASSERT_TRUE(taken) << "the late answer reached the window";
        const auto seen = Seen();
        ASSERT_TRUE(seen);
        EXPECT_EQ(Text(*seen), Text(*first));
        EXPECT_TRUE(screen.contains(QRect(seen->frame, seen->size)));
        Exit();
        EXPECT_EQ(Text(Stored()), Text(*first)) << "stored at the exit";
    }
}

// The screen's pixels in `global` (what the X server shows there).
QImage ScreenPixels(const QRect& global)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, global.x(), global.y(), global.width(), global.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Where the screen shows the window otherwise than the window paints itself: the count of
// such pixels and the rectangle around them (a window the X server has at another size than
// the window lays out differs in every pixel of the band the window does not paint).
std::string Unpainted(QWidget& window)
{
    const auto g = XGeometry(window);
    if (!g)
        return "no window";
    const QImage shown = ScreenPixels(g->client);
    const QImage own = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (shown.size() != own.size())
        return "the screen shows " + Text(shown.size()) + ", the window paints " + Text(own.size());
    int count = 0;
    QRect where;
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x)
            if (shown.pixel(x, y) != own.pixel(x, y)) {
                ++count;
                where |= QRect(x, y, 1, 1);
            }
    return count == 0 ? std::string() : std::to_string(count) + " pixels in " + Text(where.topLeft()) + " " + Text(where.size());
}

// A corner drag of a connected map window: the window the X server shows has the size the
// window lays out and paints, every pixel of it painted, with the map in its proportions; the
// exit stores the size the player left.
TEST_F(MapDesktopTest, ACornerDragOfAConnectedWindowIsPaintedWholeAndStored)
{
    struct Case {
        const char* name;
        QPoint by;
        int characters;
    };
    const Case cases[] = {
        {"down and right", {126, 30}, 1},
        {"down", {20, 200}, 1},
        {"right", {200, 10}, 1},
        {"up and left", {-70, -50}, 1},
        {"down and right with two tabs", {150, 120}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // From the first start's place and size.
        std::filesystem::remove(root_.Path() + "Config/PosMemory.ini");
        ASSERT_TRUE(Start());
        for (int i = 0; i < c.characters; ++i)
            ASSERT_TRUE(Connect(i));
        ASSERT_TRUE(Seen());
        ResizeBy(c.by);
        const auto left = Seen();
        ASSERT_TRUE(left);
        const QSize picture = Map().MapView()->size();
        EXPECT_NEAR(picture.height(), picture.width() * 15.0 / 14.0, 1.0) << "the map's proportions, " << Text(picture);
        std::string unpainted;
        EXPECT_TRUE(WaitQt([&] { return (unpainted = Unpainted(Map())).empty(); }, std::chrono::milliseconds(10000)))
            << "unpainted: " << unpainted;
        Exit();
        EXPECT_EQ(Text(Stored().size), Text(left->size)) << "stored at the exit";
    }
}

// The size rule answers a corner drag by where the button was let go, not by where the pointer
// is once the client's loop runs again (the player has gone on to another window): the map
// keeps the drag's width whether or not the pointer left at once for a place that, taken for the
// corner, would make the height lead.
TEST_F(MapDesktopTest, ACornerDragIsAnsweredByWhereTheButtonWasReleased)
{
    const QPoint by(120, 20);
    std::optional<QSize> stayed;
    for (const bool leaves : {false, true}) {
        SCOPED_TRACE(leaves ? "the pointer leaves at once" : "the pointer stays");
        std::filesystem::remove(root_.Path() + "Config/PosMemory.ini");
        ASSERT_TRUE(Start());
        const auto start = Seen();
        ASSERT_TRUE(start);
        const auto g = XGeometry(Map());
        ASSERT_TRUE(g && g->Framed());
        const QPoint released = g->frame.bottomRight() - QPoint(1, 1) + by;
        // Far to the right at the bottom's height: farther from the right edge than from the
        // bottom.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        ResizeBy(by, leaves ? QPoint(screen.right() - 2, released.y()) : released);
        const auto left = Seen();
        ASSERT_TRUE(left);
        EXPECT_GT(left->size.width(), start->size.width() + by.x() / 2) << "the width leads: " << Text(left->size);
        if (!leaves) {
            stayed = left->size;
        } else if (stayed) {
            EXPECT_EQ(Text(left->size), Text(*stayed));
        }
        Exit();
        EXPECT_EQ(Text(Stored().size), Text(left->size)) << "stored at the exit";
    }
}

// The status bar's condition panel is wider than its picture of the icons: the rest of it is
// painted in the status bar's colour, when the window is first shown and after a resize moved
// the panel over what stood there before.
TEST_F(MapDesktopTest, TheConditionPanelIsPaintedToItsEdge)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Connect(0));
    QWidget* panel = Map().findChild<QWidget*>(QStringLiteral("Condition"));
    ASSERT_TRUE(panel);
    const int picture = Map().Painter().ConditionBitmap.width();
    ASSERT_LT(picture, panel->width());
    for (const char* when : {"shown", "resized"}) {
        SCOPED_TRACE(when);
        if (std::string(when) == "resized")
            ResizeBy({90, 40});
        ASSERT_TRUE(Seen());
        const QColor colour = panel->parentWidget()->palette().color(QPalette::Window);
        const QRect rest(panel->mapToGlobal(QPoint(picture, 0)), QSize(panel->width() - picture, panel->height()));
        std::string seen;
        EXPECT_TRUE(WaitQt([&] {
            const QImage shown = ScreenPixels(rest);
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    if (QColor(shown.pixel(x, y)) != colour) {
                        seen = QColor(shown.pixel(x, y)).name().toStdString() + " at " + Text(QPoint(x, y));
                        return false;
                    }
            return true;
        }, std::chrono::milliseconds(30000))) << "the status bar is " << colour.name().toStdString() << ", the panel's rest shows " << seen;
    }
    Exit();
}

// A character's tab closed and opened again in the same run: the new map comes with its
// compass, as the first one did (the character faces the way the closed tab's compass showed,
// and nothing turns).
TEST_F(MapDesktopTest, TheCompassIsDrawnWhenATabIsOpenedAgain)
{
    ASSERT_TRUE(Start());
    QWidget* side = Map().SideView();
    ASSERT_TRUE(side);
    // The colours the screen shows inside the compass square (inside its frame); an empty square
    // shows the window's colour alone.
    const auto compassColours = [&] {
        const QImage shown = ScreenPixels(QRect(side->mapToGlobal(QPoint(3, 3)), QSize(47, 47)));
        std::set<QRgb> colours;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                colours.insert(shown.pixel(x, y));
        return colours.size();
    };
    for (int open = 0; open < 3; ++open) {
        SCOPED_TRACE("open " + std::to_string(open + 1));
        ASSERT_TRUE(Connect(0));
        std::size_t colours = 0;
        EXPECT_TRUE(WaitQt([&] { return (colours = compassColours()) > 1; }, std::chrono::milliseconds(30000)))
            << "the compass square shows " << colours << " colour(s)";
        // The tab closed (the character's menu item again): the map is cleared.
        form_->CharacterMenuClick(0);
        ASSERT_TRUE(WaitQt([&] { return compassColours() == 1; }, std::chrono::milliseconds(10000)));
    }
    Exit();
}

} // namespace

int main(int argc, char** argv)
{
    return DesktopSession::RunTests(argc, argv);
}
