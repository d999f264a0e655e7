// The tool bars' rules without windows: where a stored floating bar lands on today's screens,
// which docks the start-up makes, the bar menu's item states and the bars' buttons.
#include "client/mainwindow/DockingRules.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qor;
using namespace Qor::DockingRules;

namespace {

// TRect fields are x, y, width, height, as the cases show: a 300-wide bar pushed inside this
// screen's right edge lands at x 1920 - 300 = 1620.
const TRect Left{0, 0, 1920, 1080};
// This screen starts where the left one ends and spans x 1920 to 3200. Its bottom at 1024 is above
// the left screen's 1080, so a strip below it belongs to no screen.
const TRect Right{1920, 0, 1280, 1024};

// FloatingPlace takes the stored rectangle, a natural width and height (120 by 24 here) and the
// screens. A rectangle that touches any screen is kept. One that touches none is moved onto the
// nearest screen. A width or height of zero or less is first replaced by the natural size.
TEST(DockingRules, AFloatingBarLandsOnAScreenWithASize)
{
    struct Case {
        const char* what;
        TRect stored;
        std::vector<TRect> screens;
        TRect expected;
    };
    // Worked cases: "below the right screen" keeps x 2500 inside the right screen and moves y to
    // 1024 - 30 = 994. "In the gap" lies under the right screen's x range, so y becomes 1024 - 20
    // = 1004. A bar wider than its screen is pinned at x 0 rather than at 1920 - 2500.
    const std::vector<Case> cases = {
        {"on a screen: kept", {100, 200, 300, 30}, {Left}, {100, 200, 300, 30}},
        {"partly on a screen: kept", {1900, 1070, 300, 30}, {Left}, {1900, 1070, 300, 30}},
        {"on the second screen: kept", {2500, 500, 300, 30}, {Left, Right}, {2500, 500, 300, 30}},
        {"far right of one screen: inside its right edge", {5000, 300, 300, 30}, {Left}, {1620, 300, 300, 30}},
        {"above and left: the top left corner", {-4000, -900, 300, 30}, {Left}, {0, 0, 300, 30}},
        {"below the right screen: onto it, not the farther one", {2500, 3000, 300, 30}, {Left, Right}, {2500, 994, 300, 30}},
        {"in the gap below the smaller screen: the nearer one", {3000, 1040, 100, 20}, {Left, Right}, {3000, 1004, 100, 20}},
        {"a size of 0: the natural size", {10, 10, 0, 0}, {Left}, {10, 10, 120, 24}},
        {"a negative height: the natural size", {10, 10, 300, -5}, {Left}, {10, 10, 120, 24}},
        {"off screen with no size: natural size on the screen", {-500, 50, 0, 0}, {Left}, {0, 50, 120, 24}},
        {"wider than the screen: from its left edge", {3000, 10, 2500, 30}, {Left}, {0, 10, 2500, 30}},
        {"no screens known: kept", {-500, -500, 300, 30}, {}, {-500, -500, 300, 30}},
    };
    // Each case's label is streamed into the failure message, so a failing row names itself.
    for (const Case& c : cases)
        EXPECT_EQ(FloatingPlace(c.stored, 120, 24, c.screens), c.expected) << c.what;
}

// A record reads as {shown, parent dock}. Unfixed, every dock is made. Fixed, a dock is made only
// when some shown record names it. A parent of -1, 7 or -3 names no dock. Two records naming dock
// 2 still give one dock.
TEST(DockingRules, FixedDocksAreOnlyThoseAShownBarNames)
{
    using Records = std::array<TBarRecord, BarCount>;
    struct Case {
        const char* what;
        bool fixed;
        Records records;
        bool hideMenuBarEnabled;
        std::array<bool, DockCount> expected;
    };
    // In the fourth case the first record is hidden yet its dock 1 is made, because
    // hideMenuBarEnabled is false. The fifth case, with hiding allowed, drops it.
    const std::vector<Case> cases = {
        {"unfixed: all four", false, Records{{{true, 0}, {false, 1}, {false, 2}, {false, 3}}}, false, {true, true, true, true}},
        {"fixed: the shown bars' docks", true, Records{{{true, 0}, {true, 2}, {false, 1}, {true, 2}}}, true,
         {true, false, true, false}},
        {"fixed: a floating bar needs no dock", true, Records{{{true, -1}, {true, -1}, {false, 3}, {false, 3}}}, true,
         {false, false, false, false}},
        {"fixed: the menu bar is shown when it may not be hidden", true,
         Records{{{false, 1}, {false, 0}, {false, 0}, {false, 0}}}, false, {false, true, false, false}},
        {"fixed: a hidden menu bar when it may be", true, Records{{{false, 1}, {false, 0}, {false, 0}, {true, 3}}}, true,
         {false, false, false, true}},
        {"fixed: a parent out of range is ignored", true, Records{{{true, 7}, {true, -3}, {false, 0}, {false, 0}}}, true,
         {false, false, false, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DocksToCreate(c.fixed, c.records, c.hideMenuBarEnabled), c.expected) << c.what;
}

TEST(DockingRules, BarMenuStates)
{
    // Only the bar the menu was opened on and whether the menu bar may be hidden vary. Bar 2 is
    // marked as not existing.
    auto context = [](int openedOn, bool hideMenuBarEnabled) {
        TBarMenuContext c;
        c.openedOn = openedOn;
        c.barExists = {true, true, false, true};
        c.flat = true;
        c.autoSize = false;
        c.wrapable = true;
        c.hideMenuBarEnabled = hideMenuBarEnabled;
        c.fixed = true;
        return c;
    };
    // On the command bar: its looks, enabled; the menu bar's item only when hiding is allowed.
    TBarMenuState s = MenuState(context(1, false));
    EXPECT_FALSE(s.enabled[ItemMenuBar]);
    EXPECT_TRUE(s.enabled[ItemCommandBar] && s.enabled[ItemActionBar] && s.enabled[ItemMagicBar]);
    // The first four check marks mirror barExists, so the missing bar 2 is unchecked.
    EXPECT_EQ((std::array<bool, 4>{s.checked[0], s.checked[1], s.checked[2], s.checked[3]}),
              (std::array<bool, 4>{true, true, false, true}));
    EXPECT_TRUE(s.checked[ItemFlat] && s.enabled[ItemFlat]);
    EXPECT_TRUE(!s.checked[ItemAutoSize] && s.enabled[ItemAutoSize]);
    EXPECT_TRUE(s.checked[ItemWrapable] && s.enabled[ItemWrapable]);
    EXPECT_TRUE(s.checked[ItemFixed] && s.enabled[ItemFixed]);
    // The same context with hiding allowed enables the menu bar's item.
    EXPECT_TRUE(MenuState(context(1, true)).enabled[ItemMenuBar]);

    // On the menu bar itself: it cannot hide itself, and flat is not its to change.
    s = MenuState(context(MenuBarIndex, true));
    // Even with hiding allowed, the item stays disabled when the menu was opened on the menu bar.
    EXPECT_FALSE(s.enabled[ItemMenuBar]);
    EXPECT_FALSE(s.checked[ItemFlat] || s.enabled[ItemFlat]);
    EXPECT_TRUE(s.enabled[ItemAutoSize] && s.enabled[ItemWrapable]);

    // On a dock or the window, or on a bar that no longer exists: no looks to change.
    for (int on : {-1, 2}) {
        s = MenuState(context(on, true));
        // Flat, auto size and wrapable are all both unchecked and disabled for -1 and for the
        // missing bar 2.
        for (int item : {ItemFlat, ItemAutoSize, ItemWrapable})
            EXPECT_FALSE(s.checked[static_cast<std::size_t>(item)] || s.enabled[static_cast<std::size_t>(item)])
                << "opened on " << on << ", item " << item;
        // The menu bar's item depends only on hiding being allowed here, since the menu was not
        // opened on the menu bar.
        EXPECT_TRUE(s.enabled[ItemMenuBar]);
    }
}

// BarButtons gives each bar's entries in order. An empty optional marks a gap between buttons
// rather than an action.
TEST(DockingRules, EachBarShowsItsButtonsInTheOrderTheyStand)
{
    using A = TActionId;
    auto buttons = BarButtons(1);
    // ASSERT stops the test before indexing if the list is shorter than expected.
    ASSERT_EQ(buttons.size(), 13u);
    EXPECT_EQ(buttons.front(), A::Open);
    EXPECT_EQ(buttons[1], A::Close);
    EXPECT_EQ(buttons[2], std::nullopt);
    EXPECT_EQ(buttons.back(), A::KarvelUpdate);
    buttons = BarButtons(2);
    EXPECT_EQ(buttons.front(), A::Use);
    EXPECT_EQ(buttons.back(), A::Unequip);
    buttons = BarButtons(3);
    EXPECT_EQ(buttons.front(), A::WizardEye);
    EXPECT_EQ(buttons.back(), A::Cast);
    // Bar 3 has exactly three gaps among its entries.
    EXPECT_EQ(std::count(buttons.begin(), buttons.end(), std::nullopt), 3);
    EXPECT_TRUE(BarButtons(MenuBarIndex).empty());
    // Index 4 lies past the bars with buttons and, like the menu bar, gets an empty list.
    EXPECT_TRUE(BarButtons(4).empty());
}

} // namespace
