// The tool bars' rules that need no window: which buttons each bar carries, which bars and
// docks exist at start, the states of the bar menu's items, and where a floating bar's stored
// place puts it on the screens there are now.
//
// Four bars (index = Tag): 0 the menu bar, 1 the command bar, 2 the action bar, 3 the magic bar.
// Four docks (index = Tag): 0 above the tabs, 1 above the input line, 2 above the status bar,
// 3 in the map window. A record's Parent is a dock index, or -1 for a floating bar.
#pragma once

#include "client/mainwindow/Command.h"

#include <array>
#include <optional>
#include <vector>

namespace Qor::DockingRules {

constexpr int BarCount = 4;
constexpr int DockCount = 4;
constexpr int MenuBarIndex = 0;
constexpr int CommandBarIndex = 1;
constexpr int FloatingParent = -1;

// The width of a separator between a bar's buttons.
constexpr int SeparatorWidth = 6;

// A bar's object name and its caption (code page 932).
const char* BarName(int bar);
const std::string& BarCaption(int bar);

// The buttons of bars 1 to 3 from left to right; nullopt stands for a separator. Empty for the
// menu bar (its buttons are the main menu's top items) and outside 0 to 3.
std::vector<std::optional<TActionId>> BarButtons(int bar);

// What the start-up needs of a bar's position record.
struct TBarRecord {
    bool disp = false;
    int parent = 0;
};

// Whether bar `bar` is shown at start: the menu bar always unless hiding it is allowed.
bool ShownAtStart(int bar, const TBarRecord& record, bool hideMenuBarEnabled);

// The docks the start-up creates: all four unless fixed; when fixed only those that a bar shown
// at start names as its parent.
std::array<bool, DockCount> DocksToCreate(bool fixed, const std::array<TBarRecord, BarCount>& records,
                                          bool hideMenuBarEnabled);

// The bar menu: 0-3 show or hide a bar, 4 and 8 separators, 5 flat, 6 auto-size, 7 wrapable,
// 9 fixed.
// A bar docked into a row whose bars (this one among them) are wider together than the dock
// goes to a row of its own below, so that none of its buttons stands past the dock's end.
// `rowWidths`: the natural widths of the row's bars; a bar alone in its row stays.
bool RowCannotHold(const std::vector<int>& rowWidths, int dockWidth);

constexpr int MenuItemCount = 10;
enum TBarMenuItem : int {
    ItemMenuBar = 0,
    ItemCommandBar = 1,
    ItemActionBar = 2,
    ItemMagicBar = 3,
    ItemFlat = 5,
    ItemAutoSize = 6,
    ItemWrapable = 7,
    ItemFixed = 9,
};
const std::string& MenuItemCaption(int item);  // "-" for a separator
const std::string& MenuItemHint(int item);

// What the menu was opened on and the state around it.
struct TBarMenuContext {
    int openedOn = -1;  // the bar's index, or -1 for a dock or the window
    std::array<bool, BarCount> barExists{};
    bool flat = false, autoSize = false, wrapable = false;  // of the bar it was opened on
    bool hideMenuBarEnabled = false;
    bool fixed = false;
};
struct TBarMenuState {
    std::array<bool, MenuItemCount> enabled{};
    std::array<bool, MenuItemCount> checked{};
};
TBarMenuState MenuState(const TBarMenuContext& context);

// A rectangle in screen pixels.
struct TRect {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const TRect&) const = default;
};

// Where a floating bar goes from its stored rectangle: a size of 0 or less takes the bar's
// natural size; a rectangle that meets no screen moves onto the nearest one (kept inside it as
// far as it fits). Screens are their available areas; without any the place is kept.
TRect FloatingPlace(const TRect& stored, int naturalWidth, int naturalHeight, const std::vector<TRect>& screens);

} // namespace Qor::DockingRules
