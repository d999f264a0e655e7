// The edge-snapping engine: while the user drags or sizes a window, its edges snap to the
// edges of the monitors and work areas and, optionally, to the visible edges of the other
// top-level windows; a snapped edge is held until it is pulled farther than the snap distance.
//
// The engine works on rectangles only. What it needs to know of the desktop (monitors, the
// window's own state, the keys and the pointer, the other windows) comes through
// TWindowDockDesktop, so that tests feed it fixed monitors and windows.
#pragma once

#include "foundation/LinkedList.h"
#include "foundation/ListWindows.h"
#include "platform/RawWindows.h"

#include <boost/noncopyable.hpp>
#include <boost/scoped_ptr.hpp>

#include <climits>
#include <cstdint>
#include <vector>

namespace WindowDock {

// The move and size messages the engine handles.
constexpr unsigned WM_MOVE = 0x0003;
constexpr unsigned WM_SIZE = 0x0005;
constexpr unsigned WM_SIZING = 0x0214;
constexpr unsigned WM_MOVING = 0x0216;

// The sizing edge of WM_SIZING.
constexpr unsigned WMSZ_LEFT = 1;
constexpr unsigned WMSZ_RIGHT = 2;
constexpr unsigned WMSZ_TOP = 3;
constexpr unsigned WMSZ_TOPLEFT = 4;
constexpr unsigned WMSZ_TOPRIGHT = 5;
constexpr unsigned WMSZ_BOTTOM = 6;
constexpr unsigned WMSZ_BOTTOMLEFT = 7;
constexpr unsigned WMSZ_BOTTOMRIGHT = 8;

// Not snapped.
constexpr int Free = INT_MAX;

} // namespace WindowDock

// One monitor: its whole rectangle and its work area.
struct TMonitorRects {
    tagRECT Monitor;
    tagRECT Work;
};

// What the engine reads of the desktop.
class TWindowDockDesktop {
public:
    virtual ~TWindowDockDesktop() = default;
    // The monitors in the screen's order.
    virtual std::vector<TMonitorRects> Monitors() = 0;
    virtual tagRECT WindowRect(Platform::WindowHandle window) = 0;
    virtual bool IsIconic(Platform::WindowHandle window) = 0;
    virtual bool IsZoomed(Platform::WindowHandle window) = 0;
    virtual bool CtrlDown() = 0;
    virtual bool ShiftDown() = 0;
    virtual tagPOINT CursorPos() = 0;
    // The other windows (topmost first) for the window edges; null: the installed provider.
    virtual Platform::RawWindowProvider* Windows() = 0;
};

// Monitor and work-area edges.
class TListMonitorSide : private boost::noncopyable {
public:
    TListMonitorSide();
    ~TListMonitorSide();
    void Refresh(TWindowDockDesktop& desktop);

    boost::scoped_ptr<TLinkedList<tagRECT>> Vertical;    // (x, y1, x, y2)
    boost::scoped_ptr<TLinkedList<tagRECT>> Horizontal;  // (x1, y, x2, y)
};

// The visible parts of the other windows' edges.
class TListWindowSide : private boost::noncopyable {
public:
    explicit TListWindowSide(Platform::RawWindowProvider* windows);
    ~TListWindowSide();
    // Rebuilds the edges of every listed window but `own`; mode 1: edges are not clipped by
    // the windows above them.
    void Refresh(Platform::WindowHandle own, unsigned char mode);
    void ClearEdges();

    unsigned char Mode = 0;
    boost::scoped_ptr<TListWindows> List;
    boost::scoped_ptr<TLinkedList<tagRECT>> Processed;
    boost::scoped_ptr<TLinkedList<tagRECT>> Vertical;
    boost::scoped_ptr<TLinkedList<tagRECT>> Horizontal;

private:
    void ClipVertical(tagRECT s, int k);
    void ClipHorizontal(tagRECT s, int k);
};

class TWindowDock : private boost::noncopyable {
public:
    explicit TWindowDock(TWindowDockDesktop& desktop);
    ~TWindowDock();

    // The move and size messages of `window`. For WM_MOVING and WM_SIZING `rect` is the
    // proposed rectangle, which the engine adjusts; wParam is WM_SIZING's sizing edge.
    void HandleMessage(Platform::WindowHandle window, unsigned message, std::uintptr_t wParam, tagRECT* rect);

    // Forgets every snap (as when the window changes).
    void Reset();

    // Per side, the line it is snapped to (WindowDock::Free: not snapped).
    const tagRECT& Snap() const { return SnapLine; }
    const tagRECT& LastRect() const { return Last; }

    bool DockMonitorEdge = true;
    bool DockAwayMonitor = false;
    bool DockOtherWindow = false;
    bool DockAwayWindow = false;
    bool DockUnderWindow = false;
    bool DockCtrlOn = false;
    int DockDistance = 20;

private:
    TWindowDockDesktop& Desktop;
    Platform::WindowHandle Window = 0;
    tagRECT Last{WindowDock::Free, WindowDock::Free, WindowDock::Free, WindowDock::Free};
    tagRECT SnapLine{WindowDock::Free, WindowDock::Free, WindowDock::Free, WindowDock::Free};
    tagRECT Drag{0, 0, 0, 0};
    bool JustApplied = false;
    bool WantWindows = false;
    boost::scoped_ptr<TListMonitorSide> MonitorSide;
    boost::scoped_ptr<TListWindowSide> WindowSide;

    void SnapMove(tagRECT& r);
    void SnapSize(unsigned edge, tagRECT& r);
    void FindMoveX(tagRECT& r);
    void FindMoveY(tagRECT& r);
    void HoldEdge(int& h, int& o, int& s, int& d);
    void SizeEdge(bool vertical, int& c, int& s, int& d, const tagRECT& r);
    int FindSizeX(int c, const tagRECT& r);
    int FindSizeY(int c, const tagRECT& r);
};
