/*
 * Works out the tool bars' rules from plain data so that the window code only applies the results.
 * Fixed UTF-8 captions and hints pass through Sjis, which converts each text to code page 932 once
 * per thread and hands out a reference into its cache. BarButtons reverses the lists kept in
 * insertion order. DocksToCreate relies on ShownAtStart, and MenuState turns a TBarMenuContext
 * into enabled and checked flags. FloatingPlace combines Meets, DistanceSquared and Clamp to pull
 * a stored rectangle that lies off every screen back onto the nearest one.
 */
#include "client/mainwindow/DockingRules.h"

#include "platform/Cp932.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <string>

namespace Qor::DockingRules {

namespace {

// The returned reference outlives the call because std::map nodes never move on insertion, and
// thread_local gives each thread its own cache, so callers on different threads never share one.
// The key is copied, so a temporary argument such as the one MenuItemHint builds is fine.
const std::string& Sjis(const char* utf8)
{
    // A small fixed set of texts, each converted once (map nodes keep their place).
    static thread_local std::map<std::string, std::string> cache;
    auto it = cache.find(utf8);
    if (it == cache.end())
        it = cache.emplace(utf8, Platform::Cp932::FromUtf8OrThrow(utf8)).first;
    return it->second;
}

// Indexed by bar number; MenuItemCaption reuses these as items 0-3 and MenuItemHint builds the bar
// hints from them.
const char* const Captions[BarCount] = {"メニューバー", "操作バー", "行動バー", "魔法バー"};

// Each bar's buttons in the order they are added; every new one goes before those already on
// the bar, so the bar shows them the other way round.
using A = TActionId;
// Reversed by BarButtons, so the command bar reads Open, Close, separator, NewPrivWindow and so
// on, from left to right.
const std::vector<std::optional<A>> CommandBarAdded = {
    A::KarvelUpdate, A::PlayBGM, A::EditTalkAdd, A::LogScrollStop, A::LogBufferSave, A::LogAutoSave, std::nullopt,
    A::AllTabSend, A::Loud, A::NewPrivWindow, std::nullopt, A::Close, A::Open};
const std::vector<std::optional<A>> ActionBarAdded = {A::Unequip, A::Equip, std::nullopt, A::Spells, A::Pay,
                                                      std::nullopt, A::Erase, A::Write, A::Read, std::nullopt,
                                                      A::Put, A::Get, A::Use};
const std::vector<std::optional<A>> MagicBarAdded = {
    A::Cast, std::nullopt, A::Create, A::Search, A::Analyze, A::Detect, std::nullopt,
    A::Unlock, A::WizardLock, std::nullopt, A::EagleEye, A::WizardLight, A::WizardEye};

// Squared, so comparing distances needs no square root; int64 keeps the squares of large screen
// coordinates from overflowing.
std::int64_t DistanceSquared(const TRect& a, const TRect& b)
{
    // Between the closest points of the two rectangles (0 when they meet).
    auto gap = [](int aFrom, int aLength, int bFrom, int bLength) -> std::int64_t {
        // A length of 0 or less counts as 1 pixel. With the +1 below, rectangles that only touch
        // come out 1 apart: a at 0 with length 10 and b at 10 give 10 - 10 + 1 = 1.
        const std::int64_t aTo = static_cast<std::int64_t>(aFrom) + std::max(aLength, 1);
        const std::int64_t bTo = static_cast<std::int64_t>(bFrom) + std::max(bLength, 1);
        if (aTo <= bFrom)
            return bFrom - aTo + 1;
        if (bTo <= aFrom)
            return aFrom - bTo + 1;
        return 0;
    };
    const std::int64_t dx = gap(a.left, a.width, b.left, b.width);
    const std::int64_t dy = gap(a.top, a.height, b.top, b.height);
    return dx * dx + dy * dy;
}

// Strict overlap, so rectangles that only share an edge, or have zero width or height, do not
// meet.
bool Meets(const TRect& a, const TRect& b)
{
    const std::int64_t aRight = static_cast<std::int64_t>(a.left) + a.width;
    const std::int64_t aBottom = static_cast<std::int64_t>(a.top) + a.height;
    const std::int64_t bRight = static_cast<std::int64_t>(b.left) + b.width;
    const std::int64_t bBottom = static_cast<std::int64_t>(b.top) + b.height;
    return a.left < bRight && b.left < aRight && a.top < bBottom && b.top < aBottom;
}

// For example, value 1900, length 300 and a span of 0..1920 give a last start of 1620, so the
// result is 1620. A length of 2000 gives a last start of -80, which rises to 0.
int Clamp(int value, int length, int from, int span)
{
    // Inside [from, from + span) as far as the length fits; a longer one starts at `from`.
    const std::int64_t last = static_cast<std::int64_t>(from) + span - length;
    if (value > last)
        value = static_cast<int>(std::max<std::int64_t>(last, from));
    return std::max(value, from);
}

} // namespace

const char* BarName(int bar)
{
    static const char* const names[BarCount] = {"BarMenu", "BarCommand", "BarAction", "BarMagic"};
    // Any index outside 0..3 gets an empty name rather than an out-of-range read.
    return bar >= 0 && bar < BarCount ? names[bar] : "";
}

const std::string& BarCaption(int bar)
{
    static const std::string none;
    return bar >= 0 && bar < BarCount ? Sjis(Captions[bar]) : none;
}

std::vector<std::optional<TActionId>> BarButtons(int bar)
{
    // Bar 0, the menu bar, and any unknown index get no list, so the result is empty.
    const std::vector<std::optional<A>>* added = bar == 1   ? &CommandBarAdded
                                                 : bar == 2 ? &ActionBarAdded
                                                 : bar == 3 ? &MagicBarAdded
                                                            : nullptr;
    if (!added)
        return {};
    return {added->rbegin(), added->rend()};
}

bool ShownAtStart(int bar, const TBarRecord& record, bool hideMenuBarEnabled)
{
    if (bar == MenuBarIndex && !hideMenuBarEnabled)
        return true;
    return record.disp;
}

std::array<bool, DockCount> DocksToCreate(bool fixed, const std::array<TBarRecord, BarCount>& records,
                                          bool hideMenuBarEnabled)
{
    std::array<bool, DockCount> docks{};
    // Docks that are not fixed can take any bar at run time, so all four are made.
    if (!fixed) {
        docks.fill(true);
        return docks;
    }
    for (int bar = 0; bar < BarCount; ++bar) {
        const TBarRecord& r = records[static_cast<std::size_t>(bar)];
        // Floating bars (parent -1) and hidden bars ask for no dock.
        if (ShownAtStart(bar, r, hideMenuBarEnabled) && r.parent >= 0 && r.parent < DockCount)
            docks[static_cast<std::size_t>(r.parent)] = true;
    }
    return docks;
}

const std::string& MenuItemCaption(int item)
{
    // Entries 4 and 8 are the "-" separators; they are converted like the rest.
    static const char* const captions[MenuItemCount] = {
        Captions[0], Captions[1], Captions[2], Captions[3], "-", "フラットボタン", "サイズ自動設定", "ボタン段数変更許可", "-",
        "ツールバー固定"};
    static const std::string none;
    return item >= 0 && item < MenuItemCount ? Sjis(captions[item]) : none;
}

const std::string& MenuItemHint(int item)
{
    static const std::string none;
    switch (item) {
    case ItemMenuBar:
    case ItemCommandBar:
    case ItemActionBar:
    case ItemMagicBar:
        // Each of the four bar hints is the bar caption plus a fixed suffix; the joined text
        // becomes its own cache key.
        return Sjis((std::string(Captions[item]) + "の表示・非表示").c_str());
    case ItemFlat:
        return Sjis("このツールバーのボタンをフラットにする");
    case ItemAutoSize:
        return Sjis("このツールバーのサイズを自動的に中味に合わせる");
    case ItemWrapable:
        return Sjis("このツールバーのボタン段数の変更を許可する（off：ボタンの今の段数に保たれる）");
    case ItemFixed:
        return Sjis("ドッキングした全ツールバーを移動できないようにする");
    default:
        return none;
    }
}

TBarMenuState MenuState(const TBarMenuContext& context)
{
    TBarMenuState s;
    // The menu bar can be hidden only when hiding is allowed and the menu was not opened on the
    // menu bar itself; the other three bars can always be toggled.
    s.enabled[ItemMenuBar] = context.openedOn != MenuBarIndex && context.hideMenuBarEnabled;
    for (int bar = 1; bar < BarCount; ++bar)
        s.enabled[static_cast<std::size_t>(bar)] = true;
    for (int bar = 0; bar < BarCount; ++bar)
        s.checked[static_cast<std::size_t>(bar)] = context.barExists[static_cast<std::size_t>(bar)];
    // The flat, auto-size and wrapable items stay disabled and unchecked unless the menu was
    // opened on a bar that exists. The menu bar is never flat.
    const bool onBar = context.openedOn >= 0 && context.openedOn < BarCount &&
                       context.barExists[static_cast<std::size_t>(context.openedOn)];
    if (onBar) {
        const bool menuBar = context.openedOn == MenuBarIndex;
        s.checked[ItemFlat] = !menuBar && context.flat;
        s.enabled[ItemFlat] = !menuBar;
        s.checked[ItemAutoSize] = context.autoSize;
        s.enabled[ItemAutoSize] = true;
        s.checked[ItemWrapable] = context.wrapable;
        s.enabled[ItemWrapable] = true;
    }
    // Fixing the docks is always offered, whatever the menu was opened on.
    s.enabled[ItemFixed] = true;
    s.checked[ItemFixed] = context.fixed;
    return s;
}

TRect FloatingPlace(const TRect& stored, int naturalWidth, int naturalHeight, const std::vector<TRect>& screens)
{
    TRect place = stored;
    if (place.width <= 0 || place.height <= 0) {
        place.width = std::max(naturalWidth, 1);
        place.height = std::max(naturalHeight, 1);
    }
    // With no screens known there is nothing to measure against, so only the size fix applies.
    if (screens.empty())
        return place;
    // A rectangle that overlaps any screen, even partly, stays where it was stored.
    for (const TRect& screen : screens)
        if (Meets(place, screen))
            return place;
    const TRect* nearest = &screens.front();
    // On equal distances the earlier screen in the list wins, because only a strictly smaller
    // distance replaces it.
    std::int64_t best = INT64_MAX;
    for (const TRect& screen : screens)
        if (const std::int64_t d = DistanceSquared(place, screen); d < best) {
            best = d;
            nearest = &screen;
        }
    place.left = Clamp(place.left, place.width, nearest->left, nearest->width);
    place.top = Clamp(place.top, place.height, nearest->top, nearest->height);
    return place;
}

bool RowCannotHold(const std::vector<int>& rowWidths, int dockWidth)
{
    // A single bar always keeps its row, and a dock width of 0 or less is treated as unknown.
    // Otherwise, for example, widths 300 and 250 in a 500-pixel dock total 550, which is more than
    // 500, so the answer is true. Negative widths count as 0.
    if (rowWidths.size() < 2 || dockWidth <= 0)
        return false;
    long long total = 0;
    for (int w : rowWidths)
        total += std::max(w, 0);
    return total > dockWidth;
}

} // namespace Qor::DockingRules
