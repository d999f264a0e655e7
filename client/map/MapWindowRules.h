// The map window's and the eagle-eye window's rules as pure functions: the aspect-keeping
// resize with snapping, the side-panel splitter, keeping a window on its monitor, the cursor
// under the mouse, the turn gestures, the status buttons and the list box's answer.
#pragma once

#include <QLine>
#include <QRect>
#include <QSize>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace Qor::MapWindowRules {

struct TResize {
    int width = 0;
    int height = 0;
    bool changed = false;  // the size differs from the asked one
    std::string cellText;  // the cell size for the status bar ("" when nothing changes)
};

// The map window asked for newW x newH while it is curW x curH; extraW and extraH are
// everything around the map picture; (cursorX, cursorY) the cursor in client coordinates.
TResize MapResize(int curW, int curH, int newW, int newH, int extraW, int extraH, int cursorX, int cursorY,
                  bool shift, int screenW, int screenH);
// "42.8 x 42.8": the cell size of a map picture of mapW x mapH.
std::string CellSizeText(int mapW, int mapH);
// The side panel's width after a drag of the splitter to newSize.
int SplitterSize(int newSize, int clientWidth, int splitterWidth, bool shift);
// The window moved back onto its monitor (the monitor's full rectangle).
QRect ClampToMonitor(QRect window, const QRect& monitor);
// The eagle-eye window's resize (the picture keeps 30 : 31).
TResize EagleEyeResize(int curW, int curH, int newW, int newH, int extraW, int extraH, int cursorX, int cursorY,
                       bool shift, int screenW, int screenH);

// The sizes (or the places) the program asked the window system to give a window, and what a
// size that the window system reports (not from the player's drag of the frame) means. The
// window system answers every request, but a window manager that is still framing the window,
// or is busy, may report an older request's size after a newer one: such a late answer is no
// size of the window's, and once the reports in the queue are read the newest request is asked
// again. A size the program never asked for is the window system's own (a keyboard resize,
// maximising) and becomes the window's size. Places are the same: a toolkit that takes a late
// answer's place as the window's sends it back with its next resize.
template <class T>
class TAsked {
public:
    enum class TReport {
        Keep,      // the window's
        LateAnswer // an older request's: AskAgain once the queue is read
    };
    // The program asks for `value` (its own resize or move, or its answer to the player's drag).
    void Asked(T value);
    TReport Reported(T value);
    // After late answers, with the window at `current`: the value to ask for again, or nothing
    // when the window has the newest already. A window manager that holds to an old value
    // through kAskAgainLimit tries keeps it (no endless exchange).
    std::optional<T> AskAgain(T current);
    // What the window should have; T() before anything was asked or reported.
    T Newest() const { return asked_.empty() ? T() : asked_.back(); }
    // Whether `value` is an older request's, not the newest: a late answer, which the newest is
    // asked again over.
    bool Late(T value) const;

    static constexpr std::size_t kKept = 16;  // older requests remembered
    static constexpr int kAskAgainLimit = 8;  // times one request is asked again

private:
    std::vector<T> asked_;  // oldest first
    int askedAgain_ = 0;    // since the newest request
};
using TAskedSizes = TAsked<QSize>;
// The places of the window's client area.
using TAskedPlaces = TAsked<QPoint>;

// The cursor id at (x, y) over a map picture W x H: 0 at the centre, 100-107 the directions,
// 108/109 the turn corners; nullopt outside the picture. `fixedMap`: a 7 x 7 north-up map.
std::optional<int> CursorIdAt(int x, int y, int W, int H, bool fixedMap, bool shiftOrCtrl);

struct TTurn {
    int facing;        // 0 north, 2 west, 4 south, 6 east
    const char* text;  // "turn n" ...
};
// The turn a gesture at (x, y) asks for on a fixed map, or nullopt inside the 20-pixel dead zone.
std::optional<TTurn> TurnAt(int x, int y, int W, int H);

// What decides whether a mouse move over the map is a turn gesture.
struct TTurnGestureState {
    bool fixedMap = false;        // a 7 x 7 north-up map
    bool shiftOrCtrl = false;
    bool leftButton = false;      // held
    bool mapWindowActive = false; // the map window is the active window
    bool applicationActive = false;
    bool applicationMinimized = false;
    bool mainWindowVisible = false;
    bool characterActive = false; // the active character's tab is the one shown
};
// A move is a turn gesture only on a fixed map with Shift or Ctrl and no left button, in the
// active map window of an active application that is not minimised and whose main window is
// visible, for the character whose tab is shown.
bool TurnGestureAllowed(const TTurnGestureState& state);

// The status button (1 status, 2 skills) at (x, y) of a status panel W wide, else 0.
int StatusButtonAt(int x, int y, int W);
// Its rectangle on the panel.
QRect StatusButtonRect(int button, int W);

// The list box's answer: selected item numbers with a blank each, the tagged item alone,
// "." when nothing is selected.
std::string SelectedNamesText(const std::vector<bool>& selected, int tag);

// The guide lines over a map picture W x H (the direction sectors and the turn corners).
std::vector<QLine> GuideLines(int W, int H);

// The compass cell between two facings (the frame shown for a moment during a turn).
int CompassBetween(int direction, int previous);

} // namespace Qor::MapWindowRules
