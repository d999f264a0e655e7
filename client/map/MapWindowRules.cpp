/*
 * Pure rules for the map and eagle-eye windows, computed from their arguments alone: sizes kept to
 * the picture's proportions and snapped to whole multiples of it, splitter snapping, keeping a
 * window on its monitor, cursor positions mapped to cursor ids, turns and status buttons, and the
 * guide lines. TAsked is the one piece with state: a short history of requested values that tells
 * a late answer to an older request from a report of the current state, and re-asks a few times
 * before giving in.
 */
#include "client/map/MapWindowRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace Qor::MapWindowRules {

namespace {

int Round(double value)
{
    // Halves round up: 2.5 gives 3.
    return static_cast<int>(std::floor(value + 0.5));
}

// Tenths to text with one decimal, without a ".0": 14 gives "1.4", 20 gives "2".
std::string Decimal(int tenths)
{
    char buffer[32];
    if (tenths % 10 == 0)
        std::snprintf(buffer, sizeof buffer, "%d", tenths / 10);
    else
        std::snprintf(buffer, sizeof buffer, "%d.%d", tenths / 10, std::abs(tenths % 10));
    return buffer;
}

} // namespace

std::string CellSizeText(int mapW, int mapH)
{
    // Both come out in tenths; a 224 x 240 map gives 320 and 320, so "32 x 32".
    return Decimal(mapW * 100 / 70) + " x " + Decimal(mapH * 100 / 75);
}

TResize MapResize(int curW, int curH, int newW, int newH, int extraW, int extraH, int cursorX, int cursorY,
                  bool shift, int screenW, int screenH)
{
    TResize r{newW, newH, false, ""};
    if (!shift) {
        if (newW == curW && newH == curH)
            return r;
        // The edge nearer the cursor drives: the other side follows at 14 : 15, so a map width of
        // 224 gives a height of 240.
        if (std::abs(cursorX - newW) < std::abs(cursorY - newH))
            r.height = Round((r.width - extraW) * 15.0 / 14.0) + extraH;
        else
            r.width = extraW + Round((r.height - extraH) * 14.0 / 15.0);
        // Within 10 pixels of k x 112 the map snaps to exactly 112k x 120k; a width of 230 becomes
        // 224 x 240. The windows are 112 apart and 20 wide, so at most one k matches.
        for (int k = 1; k <= 8; ++k) {
            const int mapW = r.width - extraW;
            if (112 * k - 10 < mapW && mapW < 112 * k + 10) {
                r.width = extraW + 112 * k;
                r.height = extraH + 120 * k;
            }
        }
        // Too tall is fitted first, else too wide, each keeping the 14 : 15 proportion.
        if (r.height > screenH) {
            r.height = screenH;
            r.width = extraW + Round((screenH - extraH) * 14.0 / 15.0);
        } else if (r.width > screenW) {
            r.width = screenW;
            r.height = Round((screenW - extraW) * 15.0 / 14.0) + extraH;
        }
        // The map area never goes below 112 x 120.
        if (r.width - extraW < 112 || r.height - extraH < 120) {
            r.width = extraW + 112;
            r.height = extraH + 120;
        }
    }
    r.changed = r.width != newW || r.height != newH;
    // Computed with Shift too, where the requested size passes untouched.
    r.cellText = CellSizeText(r.width - extraW, r.height - extraH);
    return r;
}

int SplitterSize(int newSize, int clientWidth, int splitterWidth, bool shift)
{
    if (!shift) {
        // Snaps to the nearest hundred when within 10: 305 becomes 300, 347 stays.
        const int m = (newSize + 50) / 100 * 100;
        if (m - 10 < newSize && newSize < m + 10)
            newSize = m;
    }
    // When the remaining width is under splitterWidth + 112, the size is set to leave 112.
    if (clientWidth - newSize < splitterWidth + 112)
        newSize = clientWidth - 112;
    return newSize;
}

QRect ClampToMonitor(QRect window, const QRect& monitor)
{
    // The window is moved, never resized; one larger than the monitor ends on its right and bottom
    // edges.
    if (window.left() < monitor.left())
        window.moveLeft(monitor.left());
    if (window.top() < monitor.top())
        window.moveTop(monitor.top());
    if (window.left() + window.width() > monitor.left() + monitor.width())
        window.moveLeft(monitor.left() + monitor.width() - window.width());
    if (window.top() + window.height() > monitor.top() + monitor.height())
        window.moveTop(monitor.top() + monitor.height() - window.height());
    return window;
}

TResize EagleEyeResize(int curW, int curH, int newW, int newH, int extraW, int extraH, int cursorX, int cursorY,
                       bool shift, int screenW, int screenH)
{
    TResize r{newW, newH, false, ""};
    // Unlike MapResize, cellText stays empty here and there is no minimum size.
    if (shift || (newW == curW && newH == curH))
        return r;
    // Proportion 30 : 31 in integer division, so fractions are truncated.
    if (std::abs(cursorX - newW) < std::abs(cursorY - newH))
        r.height = (r.width - extraW) * 31 / 30 + extraH;
    else
        r.width = extraW + (r.height - extraH) * 30 / 31;
    for (int k = 1; k <= 8; ++k) {
        const int w = r.width - extraW;
        if (240 * k - 10 < w && w < 240 * k + 10) {
            r.width = extraW + 240 * k;
            r.height = extraH + 248 * k;
        }
    }
    if (r.height > screenH) {
        r.height = screenH;
        r.width = extraW + (screenH - extraH) * 30 / 31;
    } else if (r.width > screenW) {
        r.width = screenW;
        r.height = (screenW - extraW) * 31 / 30 + extraH;
    }
    r.changed = r.width != newW || r.height != newH;
    return r;
}

std::optional<int> CursorIdAt(int x, int y, int W, int H, bool fixedMap, bool shiftOrCtrl)
{
    // Edges count as inside, so x == W still gives an id.
    if (x < 0 || x > W || y < 0 || y > H)
        return std::nullopt;
    const int dx = x - W / 2, dy = y - H / 2;
    if (dx == 0 && dy == 0)
        return 0;
    if (!fixedMap && shiftOrCtrl)
        return x < W / 2 ? 109 : 108;
    constexpr double pi = std::numbers::pi;
    // y grows downward, so a is 0 to the right and -pi/2 straight up; eight 45-degree sectors, the
    // one to the left spanning both ends of the range. Straight up gives 103.
    const double a = std::atan2(static_cast<double>(dy), static_cast<double>(dx));
    int id;
    if (a < -7 * pi / 8)
        id = 101;
    else if (a < -5 * pi / 8)
        id = 106;
    else if (a < -3 * pi / 8)
        id = 103;
    else if (a < -pi / 8)
        id = 107;
    else if (a < pi / 8)
        id = 102;
    else if (a < 3 * pi / 8)
        id = 105;
    else if (a < 5 * pi / 8)
        id = 100;
    else if (a < 7 * pi / 8)
        id = 104;
    else
        id = 101;
    // On a map that is not fixed, the top 50 x 50 corners override the sector with the ids the
    // Shift rule uses.
    if (!fixedMap && y < 50) {
        if (x < 50)
            id = 109;
        else if (x > W - 50)
            id = 108;
    }
    return id;
}

std::optional<TTurn> TurnAt(int x, int y, int W, int H)
{
    const int dx = x - W / 2, dy = y - H / 2;
    // No turn inside the 41 x 41 square around the centre.
    if (std::abs(dx) <= 20 && std::abs(dy) <= 20)
        return std::nullopt;
    constexpr double pi = std::numbers::pi;
    const double a = std::atan2(static_cast<double>(dy), static_cast<double>(dx));
    // Four quarter sectors: above the centre gives "turn n" with 0, to the right "turn e" with 6.
    if (a < -3 * pi / 4)
        return TTurn{2, "turn w"};
    if (a < -pi / 4)
        return TTurn{0, "turn n"};
    if (a < pi / 4)
        return TTurn{6, "turn e"};
    if (a < 3 * pi / 4)
        return TTurn{4, "turn s"};
    return TTurn{2, "turn w"};
}

bool TurnGestureAllowed(const TTurnGestureState& s)
{
    return s.fixedMap && s.shiftOrCtrl && !s.leftButton && s.mapWindowActive && s.applicationActive &&
           !s.applicationMinimized && s.mainWindowVisible && s.characterActive;
}

int StatusButtonAt(int x, int y, int W)
{
    // Hit rows are 35 to 49; the pixel at W - 75 between the buttons hits none.
    if (y < 35 || y > 49)
        return 0;
    if (W - 99 <= x && x <= W - 76)
        return 1;
    if (W - 74 <= x && x <= W - 51)
        return 2;
    return 0;
}

QRect StatusButtonRect(int button, int W)
{
    // QRect from two corners includes both, so each rectangle is 24 x 15.
    return button == 1 ? QRect(QPoint(W - 100, 35), QPoint(W - 77, 49)) : QRect(QPoint(W - 75, 35), QPoint(W - 52, 49));
}

std::string SelectedNamesText(const std::vector<bool>& selected, int tag)
{
    std::string text;
    // One-based numbers of the selected entries, space-separated; when the tag's own number is
    // selected the text becomes just that number. Selected 1, 3, 4 with tag 3 gives "3"; with tag
    // 0, "1 3 4 ".
    for (std::size_t i = 0; i < selected.size(); ++i) {
        if (!selected[i])
            continue;
        const int number = static_cast<int>(i) + 1;
        if (number == tag) {
            text = std::to_string(number);
            break;
        }
        text += std::to_string(number) + " ";
    }
    return text.empty() ? "." : text;
}

std::vector<QLine> GuideLines(int W, int H)
{
    // a + b is 2, so each diagonal's two ends average to the centre and all four diagonals cross
    // it; the last four lines outline the 50 x 50 top corners CursorIdAt treats apart.
    constexpr double a = 0.58578644, b = 1.41421356;
    const int hw = W / 2, hh = H / 2;
    const auto t = [](double v) { return static_cast<int>(v); };
    return {
        QLine(t(hw * a), 0, t(hw * b), H),
        QLine(t(hw * a), H, t(hw * b), 0),
        QLine(0, t(hh * a), W, t(hh * b)),
        QLine(W, t(hh * a), 0, t(hh * b)),
        QLine(0, 50, 50, 50),
        QLine(50, 50, 50, 0),
        QLine(W, 50, W - 50, 50),
        QLine(W - 50, 50, W - 50, 0),
    };
}

template <class T>
void TAsked<T>::Asked(T value)
{
    // A repeat of the newest request changes nothing, not even the re-ask count; otherwise the
    // list stays free of duplicates, newest last, at most kKept long.
    if (!asked_.empty() && asked_.back() == value)
        return;
    // An older request of the same value is no longer old: its answer is this one's.
    std::erase(asked_, value);
    if (asked_.size() >= kKept)
        asked_.erase(asked_.begin());
    asked_.push_back(value);
    askedAgain_ = 0;
}

template <class T>
typename TAsked<T>::TReport TAsked<T>::Reported(T value)
{
    // The newest request's answer and an unknown value both give Keep, the unknown one becoming
    // the only entry; a value of an older request is a late answer and leaves the history alone.
    if (!asked_.empty() && value == asked_.back())
        return TReport::Keep;
    if (std::find(asked_.begin(), asked_.end(), value) != asked_.end())
        return TReport::LateAnswer;
    asked_.assign(1, value);
    askedAgain_ = 0;
    return TReport::Keep;
}

template <class T>
bool TAsked<T>::Late(T value) const
{
    return !asked_.empty() && value != asked_.back() && std::find(asked_.begin(), asked_.end(), value) != asked_.end();
}

template <class T>
std::optional<T> TAsked<T>::AskAgain(T current)
{
    // While the current value differs from the newest request, that request is re-asked up to
    // kAskAgainLimit times; after that the current value is accepted as the only entry.
    if (asked_.empty() || current == asked_.back())
        return std::nullopt;
    if (askedAgain_ < kAskAgainLimit) {
        ++askedAgain_;
        return asked_.back();
    }
    asked_.assign(1, current);
    askedAgain_ = 0;
    return std::nullopt;
}

// The definitions live in this file, so only these two instantiations are available to other
// files.
template class TAsked<QSize>;
template class TAsked<QPoint>;

int CompassBetween(int direction, int previous)
{
    // The midpoint of the two facings, except 7 when they are 6 apart: 2 and 4 give 3, 0 and 6
    // give 7.
    return std::abs(direction - previous) == 6 ? 7 : (direction + previous) / 2;
}

} // namespace Qor::MapWindowRules
