/*
 * Tests the window-docking logic by feeding TWindowDock the messages a window gets while it is
 * dragged or sized, against a fake desktop whose monitors, windows, key states and cursor each
 * test sets directly. FakeDesktop answers both the desktop queries and the top-level window list.
 * Fixture pairs it with a dock and replays each step as WM_MOVING or WM_SIZING with a proposed
 * rectangle, stores the possibly adjusted rectangle as the window's own, then sends WM_MOVE or
 * WM_SIZE. A table of drag cases covers snap distance, the pull needed to release a snap, modifier
 * keys and option flags; other tests cover sizing, moves made by the program itself, and the edge
 * lists built from windows and monitors.
 */
#include "controls/WindowDock.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using namespace WindowDock;

// Lets gtest print tagRECT values in failure messages as (left,top,right,bottom) rather than as
// raw bytes.
void PrintTo(const tagRECT& r, std::ostream* os)
{
    *os << '(' << r.left << ',' << r.top << ',' << r.right << ',' << r.bottom << ')';
}

namespace {

// Handle the dock is told it is moving; the fake returns the same `own` rectangle for any handle
// it is asked about.
constexpr Platform::WindowHandle Own = 1;

// A desktop of fixed monitors and windows.
class FakeDesktop : public TWindowDockDesktop, public Platform::RawWindowProvider {
public:
    // One 1000x800 monitor whose second rectangle stops at 760, so the case "the work area's
    // bottom snaps the bottom" works out as bottom 300 + 445 = 745, which is within reach of 760
    // and becomes top 560, bottom 760.
    std::vector<TMonitorRects> monitors{{{0, 0, 1000, 800}, {0, 0, 1000, 760}}};
    // Order matters: TListWindowSide clips a window's edges by the windows listed before it, as
    // WindowSide.ClipsEdgesByTheWindowsAbove shows.
    std::vector<Platform::RawWindow> windows;  // topmost first
    // Every drag starts from this 300x200 rectangle. For example, dx = -81 gives left 19, which
    // snaps to the screen edge at 0 while keeping the width of 300.
    tagRECT own{100, 100, 400, 300};
    bool iconic = false, zoomed = false, ctrl = false, shift = false;
    tagPOINT cursor;

    std::vector<TMonitorRects> Monitors() override { return monitors; }
    tagRECT WindowRect(Platform::WindowHandle) override { return own; }
    bool IsIconic(Platform::WindowHandle) override { return iconic; }
    bool IsZoomed(Platform::WindowHandle) override { return zoomed; }
    bool CtrlDown() override { return ctrl; }
    bool ShiftDown() override { return shift; }
    tagPOINT CursorPos() override { return cursor; }
    // Returns itself, so the windows added through AddWindow are the ones the dock scans.
    Platform::RawWindowProvider* Windows() override { return this; }
    std::vector<Platform::RawWindow> TopLevelWindows() override { return windows; }

    // Appends, so each later call lands lower in the z order than the windows already added.
    void AddWindow(Platform::WindowHandle handle, tagRECT rect)
    {
        Platform::RawWindow w;
        w.handle = handle;
        w.rect = rect;
        w.visible = true;
        w.title = "w";
        windows.push_back(w);
    }
};

// dock is declared after desktop so that the desktop exists before the dock is built with a
// reference to it.
struct Fixture {
    FakeDesktop desktop;
    TWindowDock dock{desktop};

    // The user drags by (dx, dy): the proposed rectangle is the last one moved by the pointer.
    void Move(int dx, int dy)
    {
        // Builds the proposal from where the window is now, so a snapped position carries into the
        // next step.
        tagRECT r = desktop.own;
        r.left += dx;
        r.right += dx;
        r.top += dy;
        r.bottom += dy;
        // The dock may rewrite r here; storing the rewritten r below plays the system placing the
        // window where the adjusted rectangle says.
        dock.HandleMessage(Own, WM_MOVING, 0, &r);
        desktop.own = r;
        dock.HandleMessage(Own, WM_MOVE, 0, nullptr);
    }

    // The cursor is set before WM_SIZING because release during sizing is judged by the pointer.
    void Size(unsigned edge, tagRECT proposed, tagPOINT cursor)
    {
        desktop.cursor = cursor;
        dock.HandleMessage(Own, WM_SIZING, edge, &proposed);
        desktop.own = proposed;
        dock.HandleMessage(Own, WM_SIZE, 0, nullptr);
    }
};

// One drag: setUp changes the fixture, each (dx, dy) in moves is applied in order, and expected is
// the final window rectangle.
struct DragCase {
    const char* name;
    std::function<void(Fixture&)> setUp;
    std::vector<std::pair<int, int>> moves;
    tagRECT expected;
};

const auto None = [](Fixture&) {};

// A neighbour on the right whose left edge is at x = 500.
const auto Neighbour = [](Fixture& f) { f.desktop.AddWindow(2, {500, 100, 700, 400}); };
// The same neighbour, its whole left and top edges under a window above it.
const auto CoveredNeighbour = [](Fixture& f) {
    f.desktop.AddWindow(3, {450, 50, 800, 450});
    f.desktop.AddWindow(2, {500, 100, 700, 400});
};
// A second monitor below the first, shifted right: its left edge x = 300 runs below the window.
const auto Stacked = [](Fixture& f) { f.desktop.monitors.push_back({{300, 800, 1300, 1600}, {300, 800, 1300, 1600}}); };

// Worked numbers: -100 puts left at exactly 0. Pulls of 20 then 1 add up to 21 and release the
// window to 0 + 21 = 21. The neighbour case moves right to 400 + 95 = 495, 5 short of 500. The
// stacked-monitor case moves left to 310, 10 from 300. Window 3 spans x 450..800 and y 50..450, so
// it hides the neighbour's whole left edge at x = 500, y 100..400.
const DragCase kDrags[] = {
    {"19 px from the screen's left edge snaps", None, {{-81, 0}}, {0, 100, 300, 300}},
    {"20 px does not", None, {{-80, 0}}, {20, 100, 320, 300}},
    {"the work area's bottom snaps the bottom", None, {{0, 445}}, {100, 560, 400, 760}},
    {"a pull of 20 holds", None, {{-100, 0}, {20, 0}}, {0, 100, 300, 300}},
    {"a pull of 21 releases under the pointer", None, {{-100, 0}, {20, 0}, {1, 0}}, {21, 100, 321, 300}},
    {"the pull adds up over several moves", None, {{-100, 0}, {10, 0}, {10, 0}, {1, 0}}, {21, 100, 321, 300}},
    {"Ctrl suspends snapping", [](Fixture& f) { f.desktop.ctrl = true; }, {{-81, 0}}, {19, 100, 319, 300}},
    {"DockCtrlOn: nothing without Ctrl", [](Fixture& f) { f.dock.DockCtrlOn = true; }, {{-81, 0}},
     {19, 100, 319, 300}},
    {"DockCtrlOn: snaps with Ctrl",
     [](Fixture& f) {
         f.dock.DockCtrlOn = true;
         f.desktop.ctrl = true;
     },
     {{-81, 0}},
     {0, 100, 300, 300}},
    {"other windows are off by default", Neighbour, {{95, 0}}, {195, 100, 495, 300}},
    {"DockOtherWindow snaps to a neighbour",
     [](Fixture& f) {
         Neighbour(f);
         f.dock.DockOtherWindow = true;
     },
     {{95, 0}},
     {200, 100, 500, 300}},
    {"Shift ignores other windows with DockOtherWindow",
     [](Fixture& f) {
         Neighbour(f);
         f.dock.DockOtherWindow = true;
         f.desktop.shift = true;
     },
     {{95, 0}},
     {195, 100, 495, 300}},
    {"Shift adds other windows without DockOtherWindow",
     [](Fixture& f) {
         Neighbour(f);
         f.desktop.shift = true;
     },
     {{95, 0}},
     {200, 100, 500, 300}},
    {"the own window is never an edge",
     [](Fixture& f) {
         f.desktop.AddWindow(Own, {100, 100, 400, 300});
         f.dock.DockOtherWindow = true;
     },
     {{10, 0}},
     {110, 100, 410, 300}},
    {"a covered edge does not attract",
     [](Fixture& f) {
         CoveredNeighbour(f);
         f.dock.DockOtherWindow = true;
     },
     {{95, 0}},
     {195, 100, 495, 300}},
    {"a covered edge attracts with DockUnderWindow",
     [](Fixture& f) {
         CoveredNeighbour(f);
         f.dock.DockOtherWindow = true;
         f.dock.DockUnderWindow = true;
     },
     {{95, 0}},
     {200, 100, 500, 300}},
    {"a stacked monitor's edge does not attract", Stacked, {{210, 0}}, {310, 100, 610, 300}},
    {"a stacked monitor's edge attracts with DockAwayMonitor",
     [](Fixture& f) {
         Stacked(f);
         f.dock.DockAwayMonitor = true;
     },
     {{210, 0}},
     {300, 100, 600, 300}},
    {"no monitor edges and no windows: nothing", [](Fixture& f) { f.dock.DockMonitorEdge = false; }, {{-81, 0}},
     {19, 100, 319, 300}},
    {"a minimised window is untouched", [](Fixture& f) { f.desktop.iconic = true; }, {{-81, 0}},
     {19, 100, 319, 300}},
    {"a maximised window is untouched", [](Fixture& f) { f.desktop.zoomed = true; }, {{-81, 0}},
     {19, 100, 319, 300}},
};

class DragCases : public testing::TestWithParam<DragCase> {};

// Each case builds a fresh fixture, so snap state never carries from one table row into another.
TEST_P(DragCases, EndsWhereExpected)
{
    const DragCase& c = GetParam();
    Fixture f;
    c.setUp(f);
    for (auto [dx, dy] : c.moves)
        f.Move(dx, dy);
    EXPECT_EQ(f.desktop.own, c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, DragCases, testing::ValuesIn(kDrags));

// Worked numbers: 990 and 750 lie 10 from 1000 and 760 and snap. 1010 and 775 lie 10 and 15 past
// them and are held. 1030 and 785 lie 30 and 25 past them, so both sides take the proposal and
// Snap() reports Free.
TEST(WindowDockSizing, BottomRightSnapsBottomThenRightAndReleasesAwayFromThePointer)
{
    Fixture f;
    f.Size(WMSZ_BOTTOMRIGHT, {100, 100, 990, 750}, {990, 750});
    EXPECT_EQ(f.desktop.own, (tagRECT{100, 100, 1000, 760}));
    EXPECT_EQ(f.dock.Snap().bottom, 760);
    EXPECT_EQ(f.dock.Snap().right, 1000);
    // Still within 20 pixels of both lines: held.
    f.Size(WMSZ_BOTTOMRIGHT, {100, 100, 1010, 775}, {1010, 775});
    EXPECT_EQ(f.desktop.own, (tagRECT{100, 100, 1000, 760}));
    // 30 and 25 pixels away: both sides follow the pointer.
    f.Size(WMSZ_BOTTOMRIGHT, {100, 100, 1030, 785}, {1030, 785});
    EXPECT_EQ(f.desktop.own, (tagRECT{100, 100, 1030, 785}));
    EXPECT_EQ(f.dock.Snap().right, Free);
    EXPECT_EQ(f.dock.Snap().bottom, Free);
}

// Left 10 is within reach of 0, but WMSZ_RIGHT leaves the left side unsnapped. The right side at
// 410 is far from 1000, so the rectangle is kept. WMSZ_LEFT at 5 then snaps the left side to 0.
TEST(WindowDockSizing, OnlyTheNamedSidesSnap)
{
    Fixture f;
    // The left edge is near the screen's left, but only the right side is being sized.
    f.desktop.own = {10, 100, 400, 300};
    f.Size(WMSZ_RIGHT, {10, 100, 410, 300}, {410, 200});
    EXPECT_EQ(f.desktop.own, (tagRECT{10, 100, 410, 300}));
    f.Size(WMSZ_LEFT, {5, 100, 410, 300}, {5, 200});
    EXPECT_EQ(f.desktop.own, (tagRECT{0, 100, 410, 300}));
}

// Move(-100, -100) lands on (0, 0). WM_MOVE with no WM_MOVING before it is a move made by the
// program: top changes from 0 to 50 and is released, while left is unchanged and stays snapped.
TEST(WindowDockProgramMove, ReleasesTheSidesItChanged)
{
    Fixture f;
    f.Move(-100, -100);  // snapped left and top
    ASSERT_EQ(f.dock.Snap().left, 0);
    ASSERT_EQ(f.dock.Snap().top, 0);
    // The program moves the window down only: the top is released, the left stays snapped.
    f.desktop.own = {0, 50, 300, 250};
    f.dock.HandleMessage(Own, WM_MOVE, 0, nullptr);
    EXPECT_EQ(f.dock.Snap().left, 0);
    EXPECT_EQ(f.dock.Snap().top, Free);
}

// WM_MOVING for a different handle drops the snap state held for the previous window.
TEST(WindowDockProgramMove, AnotherWindowStartsAfresh)
{
    Fixture f;
    f.Move(-100, 0);
    ASSERT_EQ(f.dock.Snap().left, 0);
    tagRECT r{200, 200, 300, 300};
    f.dock.HandleMessage(Own + 1, WM_MOVING, 0, &r);
    EXPECT_EQ(f.dock.Snap().left, Free);
}

// Vertical edges are zero-width rectangles. Window 3 (x 0..100, y 0..100) is listed first, so
// window 2's left edge at x = 50 is cut to y 100..300. Its right edge at x = 200 lies outside
// window 3 and stays whole. Window 4 overlaps neither window.
TEST(WindowSide, ClipsEdgesByTheWindowsAbove)
{
    FakeDesktop desktop;
    desktop.AddWindow(3, {0, 0, 100, 100});     // above
    desktop.AddWindow(2, {50, 50, 200, 300});   // below: its left edge starts inside the one above
    desktop.AddWindow(4, {20, 150, 40, 170});   // off to the side
    TListWindowSide side(&desktop);
    side.Refresh(Own, 0);
    std::vector<tagRECT> vertical;
    for (int i = 0; i < side.Vertical->Count; ++i)
        vertical.push_back(*side.Vertical->Get(i));
    // Window 3: both edges whole; window 2: its left edge from y = 100 on, its right edge whole.
    const std::vector<tagRECT> expected{{0, 0, 0, 100}, {100, 0, 100, 100}, {50, 100, 50, 300},
                                        {200, 50, 200, 300}, {20, 150, 20, 170}, {40, 150, 40, 170}};
    EXPECT_EQ(vertical, expected);
    EXPECT_EQ(side.List->Windows->Count, 0);  // the snapshot goes after each rebuild

    // With a second argument of 1, the left edge of window 2 keeps its full span from y = 50.
    side.Refresh(Own, 1);  // not clipped
    EXPECT_EQ(*side.Vertical->Get(2), (tagRECT{50, 50, 50, 300}));
}

// Each monitor gives four horizontal and four vertical edges, and the second monitor's edges start
// at index 4. Horizontal index 1 and 3 of each group are the second rectangle's top and bottom (30
// on the second monitor). Vertical index 2 of a group is the first rectangle's right edge at its
// full height.
TEST(MonitorSide, EightEdgesPerMonitorInOrder)
{
    FakeDesktop desktop;
    desktop.monitors.push_back({{1000, 0, 2000, 800}, {1000, 30, 2000, 800}});
    TListMonitorSide side;
    side.Refresh(desktop);
    ASSERT_EQ(side.Horizontal->Count, 8);
    ASSERT_EQ(side.Vertical->Count, 8);
    EXPECT_EQ(*side.Horizontal->Get(1), (tagRECT{0, 0, 1000, 0}));
    EXPECT_EQ(*side.Horizontal->Get(3), (tagRECT{0, 760, 1000, 760}));
    EXPECT_EQ(*side.Horizontal->Get(5), (tagRECT{1000, 30, 2000, 30}));
    EXPECT_EQ(*side.Vertical->Get(6), (tagRECT{2000, 0, 2000, 800}));
}

} // namespace
