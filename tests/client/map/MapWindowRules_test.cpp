// The map window's and the eagle-eye window's rules: resizing, the splitter, the monitor, the
// cursor under the mouse, turn gestures, the status buttons and the list box's answer.
#include "client/map/MapWindowRules.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

using namespace Qor;
using namespace Qor::MapWindowRules;

namespace {

// Around the map picture: a 73-pixel side panel with its splitter, a 50-pixel status panel and
// a 20-pixel status bar.
constexpr int kExtraW = 73, kExtraH = 70;

TEST(MapResizeTest, DraggingTheRightEdgeKeepsTheProportionsAndSnaps)
{
    struct Case {
        int mapW;
        int wantW, wantH;
        const char* text;
    };
    for (const Case& c : {Case{230, 224, 240, "32 x 32"}, Case{210, 210, 225, "30 x 30"},
                          Case{100, 112, 120, "16 x 16"}, Case{300, 300, 321, "42.8 x 42.8"}}) {
        const int newW = kExtraW + c.mapW, newH = kExtraH + 200;
        // The cursor at the right edge: the width leads.
        const TResize r = MapResize(kExtraW + 224, kExtraH + 240, newW, newH, kExtraW, kExtraH, newW, 0, false, 4000, 4000);
        EXPECT_EQ(r.width - kExtraW, c.wantW) << c.mapW;
        EXPECT_EQ(r.height - kExtraH, c.wantH) << c.mapW;
        EXPECT_EQ(r.cellText, c.text) << c.mapW;
    }
}

TEST(MapResizeTest, TheBottomEdgeLeadsOnATieAndTheScreenLimits)
{
    // The cursor on the corner, as near to both edges: the height leads (321 high -> 300 wide).
    TResize r = MapResize(500, 500, kExtraW + 50, kExtraH + 321, kExtraW, kExtraH, kExtraW + 50, kExtraH + 321, false,
                          4000, 4000);
    EXPECT_EQ(r.width - kExtraW, 300);
    EXPECT_EQ(r.height - kExtraH, 321);
    // Taller than the screen: the screen's height, the width from it.
    r = MapResize(500, 500, kExtraW + 700, kExtraH + 900, kExtraW, kExtraH, 0, 0, false, 4000, 800);
    EXPECT_EQ(r.height, 800);
    EXPECT_EQ(r.width, kExtraW + 681);  // (800 - 70) * 14 / 15 = 681.3
}

TEST(MapResizeTest, ShiftKeepsAnySizeAndStillShowsTheCellSize)
{
    const TResize r = MapResize(500, 500, kExtraW + 231, kExtraH + 100, kExtraW, kExtraH, 0, 0, true, 4000, 4000);
    EXPECT_EQ(r.width, kExtraW + 231);
    EXPECT_EQ(r.height, kExtraH + 100);
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(r.cellText, "33 x 13.3");
    // The same size again changes nothing and shows nothing.
    EXPECT_EQ(MapResize(500, 500, 500, 500, kExtraW, kExtraH, 0, 0, false, 4000, 4000).cellText, "");
}

TEST(SplitterTest, SnapsToHundredsUnlessShiftAndLeavesTheMap112Pixels)
{
    EXPECT_EQ(SplitterSize(195, 600, 3, false), 200);
    EXPECT_EQ(SplitterSize(205, 600, 3, false), 200);
    EXPECT_EQ(SplitterSize(185, 600, 3, false), 185);
    EXPECT_EQ(SplitterSize(195, 600, 3, true), 195);
    EXPECT_EQ(SplitterSize(550, 600, 3, false), 488);
}

TEST(ClampToMonitorTest, EachEdgeComesBackOntoTheMonitor)
{
    const QRect monitor(0, 0, 1920, 1080);
    EXPECT_EQ(ClampToMonitor(QRect(-30, 10, 400, 400), monitor).topLeft(), QPoint(0, 10));
    EXPECT_EQ(ClampToMonitor(QRect(10, -5, 400, 400), monitor).topLeft(), QPoint(10, 0));
    EXPECT_EQ(ClampToMonitor(QRect(1700, 900, 400, 400), monitor).topLeft(), QPoint(1520, 680));
    // Wider than the monitor: the right edge wins, as it is tested last.
    EXPECT_EQ(ClampToMonitor(QRect(100, 0, 2000, 400), monitor).left(), -80);
    // A second monitor to the right.
    EXPECT_EQ(ClampToMonitor(QRect(1900, 0, 400, 400), QRect(1920, 0, 1280, 1024)).left(), 1920);
}

TEST(EagleEyeResizeTest, KeepsThirtyToThirtyOneAndSnaps)
{
    TResize r = EagleEyeResize(240, 248, 475, 300, 0, 0, 475, 0, false, 4000, 4000);
    EXPECT_EQ(QSize(r.width, r.height), QSize(480, 496));
    r = EagleEyeResize(240, 248, 300, 400, 0, 0, 300, 0, false, 4000, 4000);
    EXPECT_EQ(QSize(r.width, r.height), QSize(300, 310));
    r = EagleEyeResize(240, 248, 475, 300, 0, 0, 475, 0, true, 4000, 4000);
    EXPECT_EQ(QSize(r.width, r.height), QSize(475, 300));
    r = EagleEyeResize(240, 248, 2000, 2000, 0, 0, 0, 0, false, 4000, 1000);
    EXPECT_EQ(QSize(r.width, r.height), QSize(967, 1000));
}

TEST(CursorIdTest, DirectionsAroundTheCentreCentreOutsideAndTurnCorners)
{
    constexpr int W = 224, H = 240;  // centre (112, 120)
    struct Case {
        int x, y;
        bool fixed, shift;
        std::optional<int> id;
    };
    const Case cases[] = {
        {112, 120, true, false, 0},      {212, 120, true, false, 102},  {12, 120, true, false, 101},
        {112, 20, true, false, 103},     {112, 220, true, false, 100},  {192, 40, true, false, 107},
        {32, 40, true, false, 106},      {192, 200, true, false, 105},  {32, 200, true, false, 104},
        {-1, 120, true, false, {}},      {225, 120, true, false, {}},   {112, 241, true, false, {}},
        {224, 240, true, false, 105},  // the far edge still counts as inside
        // A rotating map: the top corners turn, Shift turns by the half.
        {10, 10, false, false, 109},     {215, 10, false, false, 108},  {10, 10, true, false, 106},
        {30, 200, false, true, 109},     {150, 20, false, true, 108},   {112, 20, false, false, 103},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CursorIdAt(c.x, c.y, W, H, c.fixed, c.shift), c.id) << c.x << "," << c.y;
}

TEST(TurnTest, QuartersAndTheDeadZone)
{
    constexpr int W = 224, H = 240;
    struct Case {
        int x, y;
        int facing;  // -1 none
    };
    for (const Case& c : {Case{112, 90, 0}, Case{112, 200, 4}, Case{200, 120, 6}, Case{20, 120, 2},
                          Case{132, 140, -1}, Case{92, 100, -1}, Case{112, 99, 0}}) {
        const auto turn = TurnAt(c.x, c.y, W, H);
        EXPECT_EQ(turn ? turn->facing : -1, c.facing) << c.x << "," << c.y;
    }
    EXPECT_STREQ(TurnAt(112, 90, W, H)->text, "turn n");
    EXPECT_STREQ(TurnAt(200, 120, W, H)->text, "turn e");
}

TEST(TurnGestureTest, EveryConditionMustHold)
{
    TTurnGestureState all;
    all.fixedMap = all.shiftOrCtrl = all.mapWindowActive = all.applicationActive = all.mainWindowVisible =
        all.characterActive = true;
    EXPECT_TRUE(TurnGestureAllowed(all));
    struct Case {
        const char* name;
        void (*change)(TTurnGestureState&);
    };
    for (const Case& c : {Case{"a rotating map", [](TTurnGestureState& s) { s.fixedMap = false; }},
                          Case{"no Shift or Ctrl", [](TTurnGestureState& s) { s.shiftOrCtrl = false; }},
                          Case{"the left button held", [](TTurnGestureState& s) { s.leftButton = true; }},
                          Case{"another window active", [](TTurnGestureState& s) { s.mapWindowActive = false; }},
                          Case{"the application inactive", [](TTurnGestureState& s) { s.applicationActive = false; }},
                          Case{"minimised", [](TTurnGestureState& s) { s.applicationMinimized = true; }},
                          Case{"the main window hidden", [](TTurnGestureState& s) { s.mainWindowVisible = false; }},
                          Case{"another tab shown", [](TTurnGestureState& s) { s.characterActive = false; }}}) {
        TTurnGestureState state = all;
        c.change(state);
        EXPECT_FALSE(TurnGestureAllowed(state)) << c.name;
    }
}

TEST(StatusButtonTest, TwoButtonsOnTheBottomRow)
{
    constexpr int W = 325;
    EXPECT_EQ(StatusButtonAt(W - 99, 35, W), 1);
    EXPECT_EQ(StatusButtonAt(W - 76, 49, W), 1);
    EXPECT_EQ(StatusButtonAt(W - 75, 40, W), 0);
    EXPECT_EQ(StatusButtonAt(W - 74, 40, W), 2);
    EXPECT_EQ(StatusButtonAt(W - 51, 40, W), 2);
    EXPECT_EQ(StatusButtonAt(W - 90, 34, W), 0);
    EXPECT_EQ(StatusButtonAt(W - 90, 50, W), 0);
}

TEST(SelectedNamesTest, NumbersTheTaggedItemAloneAndADotForNone)
{
    EXPECT_EQ(SelectedNamesText({false, true, false, false, true}, 0), "2 5 ");
    EXPECT_EQ(SelectedNamesText({true, false, true}, 0), "1 3 ");
    EXPECT_EQ(SelectedNamesText({false, false}, 0), ".");
    EXPECT_EQ(SelectedNamesText({true, false, true, true}, 3), "3");
    EXPECT_EQ(SelectedNamesText({}, 0), ".");
}

TEST(GuideLinesTest, TheSectorLinesCrossTheTopAt131And316)
{
    const auto lines = GuideLines(448, 480);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], QLine(131, 0, 316, 480));
    EXPECT_EQ(lines[1], QLine(131, 480, 316, 0));
    EXPECT_EQ(lines[2], QLine(0, 140, 448, 339));
}

TEST(CompassTest, TheCellBetweenTwoFacings)
{
    EXPECT_EQ(CompassBetween(6, 0), 7);  // north to east: north-east
    EXPECT_EQ(CompassBetween(0, 6), 7);
    EXPECT_EQ(CompassBetween(4, 0), 2);  // north to south passes west
    EXPECT_EQ(CompassBetween(2, 4), 3);
}

// A window system that answers each of the program's requests in order, but also reports
// older requests' sizes late, anywhere in the queue; the window takes every report (as the
// toolkit does) and asks for the newest size again when the sizes say so, after the queue as
// read so far. Whatever the order, the window ends at the program's newest request.
TEST(AskedSizesTest, LateAnswersInAnyOrderEndAtTheNewestRequest)
{
    for (unsigned seed = 1; seed <= 500; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        TAskedSizes asked;
        std::vector<QSize> requests;
        std::deque<QSize> queue;
        QSize window(417, 459);
        asked.Asked(window);
        requests.push_back(window);
        const int count = 1 + pick(6);
        for (int i = 0; i < count; ++i) {
            // The same size may come again (a row of bars docked, then taken out).
            const QSize size = pick(3) == 0 ? requests[static_cast<std::size_t>(pick(static_cast<int>(requests.size())))]
                                            : QSize(417, 459 + 25 * pick(8));
            asked.Asked(size);
            requests.push_back(size);
            window = size;
            queue.push_back(size);
        }
        // Late answers: older requests' sizes, put anywhere, also after the newest answer.
        for (int late = pick(5); late > 0; --late) {
            const QSize old = requests[static_cast<std::size_t>(pick(static_cast<int>(requests.size())))];
            queue.insert(queue.begin() + pick(static_cast<int>(queue.size()) + 1), old);
        }
        for (int rounds = 0; !queue.empty(); ++rounds) {
            ASSERT_LT(rounds, 100) << "the window and the window system never agree";
            bool late = false;
            while (!queue.empty()) {
                window = queue.front();
                queue.pop_front();
                late = asked.Reported(window) == TAskedSizes::TReport::LateAnswer || late;
            }
            if (const auto again = late ? asked.AskAgain(window) : std::nullopt) {
                window = *again;
                queue.push_back(window);
            }
        }
        EXPECT_EQ(window, requests.back());
        EXPECT_EQ(asked.Newest(), requests.back());
        EXPECT_FALSE(asked.Late(window));
    }
}

TEST(AskedSizesTest, TheWindowSystemsOwnSizeIsKeptAndAnInsistingOneWins)
{
    TAskedSizes asked;
    EXPECT_FALSE(asked.Newest().isValid());
    EXPECT_FALSE(asked.Late({417, 459}));
    asked.Asked({417, 459});
    asked.Asked({417, 509});
    // An older request's size is late until it is asked for anew; the newest and a size never
    // asked for are not.
    EXPECT_TRUE(asked.Late({417, 459}));
    EXPECT_FALSE(asked.Late({417, 509}));
    EXPECT_FALSE(asked.Late({417, 600}));
    // Maximised, or resized from the keyboard: a size never asked for.
    EXPECT_EQ(asked.Reported({1024, 740}), TAskedSizes::TReport::Keep);
    EXPECT_EQ(asked.Newest(), QSize(1024, 740));
    // Back from maximised to a size asked before it: the window system's, not a late answer.
    EXPECT_EQ(asked.Reported({417, 509}), TAskedSizes::TReport::Keep);
    EXPECT_EQ(asked.Newest(), QSize(417, 509));

    // A window manager that gives an old size to every new request (a size it holds to) keeps it
    // after a few tries: no endless exchange.
    asked.Asked({417, 459});
    asked.Asked({417, 534});
    int tries = 0;
    while (asked.Reported({417, 459}) == TAskedSizes::TReport::LateAnswer) {
        ASSERT_LE(++tries, TAskedSizes::kAskAgainLimit + 1);
        const auto again = asked.AskAgain({417, 459});
        if (!again)
            break;
        EXPECT_EQ(*again, QSize(417, 534));
    }
    EXPECT_EQ(tries, TAskedSizes::kAskAgainLimit + 1);
    EXPECT_EQ(asked.Newest(), QSize(417, 459));
    // At the newest size, nothing is asked again.
    EXPECT_EQ(asked.AskAgain({417, 459}), std::nullopt);
}

} // namespace
