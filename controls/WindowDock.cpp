/*
 * Snaps a window's edges during a drag or resize. HandleMessage filters the messages, then on each
 * WM_MOVING or WM_SIZING rebuilds the monitor edges and, if wanted, the visible edges of the other
 * windows, and adjusts the proposed rectangle through SnapMove or SnapSize. Per side, SnapLine
 * holds the line that side is snapped to and Drag holds the pull built up against it. Last records
 * the rectangle the engine produced. JustApplied makes the WM_MOVE or WM_SIZE that follows an
 * adjustment pass without releasing anything. Edges are stored as rectangles with zero width
 * (vertical) or zero height (horizontal).
 */
#include "controls/WindowDock.h"

#include <cstdlib>

using namespace WindowDock;

namespace {

void AddEdge(TLinkedList<tagRECT>& list, int left, int top, int right, int bottom)
{
    list.Add(new tagRECT{left, top, right, bottom});
}

} // namespace

// ---- monitor edges ------------------------------------------------------------------------

TListMonitorSide::TListMonitorSide()
    : Vertical(new TLinkedList<tagRECT>(true)), Horizontal(new TLinkedList<tagRECT>(true))
{
}

TListMonitorSide::~TListMonitorSide() = default;

void TListMonitorSide::Refresh(TWindowDockDesktop& desktop)
{
    // The lists are rebuilt from nothing on each call. Each monitor adds eight edges: the top,
    // bottom, left and right sides of both its monitor rectangle and its work area, even where the
    // two coincide.
    Vertical->Clear();
    Horizontal->Clear();
    for (const TMonitorRects& m : desktop.Monitors()) {
        const tagRECT& M = m.Monitor;
        const tagRECT& W = m.Work;
        AddEdge(*Horizontal, M.left, M.top, M.right, M.top);
        AddEdge(*Horizontal, W.left, W.top, W.right, W.top);
        AddEdge(*Horizontal, M.left, M.bottom, M.right, M.bottom);
        AddEdge(*Horizontal, W.left, W.bottom, W.right, W.bottom);
        AddEdge(*Vertical, M.left, M.top, M.left, M.bottom);
        AddEdge(*Vertical, W.left, W.top, W.left, W.bottom);
        AddEdge(*Vertical, M.right, M.top, M.right, M.bottom);
        AddEdge(*Vertical, W.right, W.top, W.right, W.bottom);
    }
}

// ---- window edges -------------------------------------------------------------------------

TListWindowSide::TListWindowSide(Platform::RawWindowProvider* windows)
    : List(new TListWindows(windows)),
      Processed(new TLinkedList<tagRECT>(true)),
      Vertical(new TLinkedList<tagRECT>(true)),
      Horizontal(new TLinkedList<tagRECT>(true))
{
}

TListWindowSide::~TListWindowSide() = default;

void TListWindowSide::ClearEdges()
{
    Vertical->Clear();
    Horizontal->Clear();
}

void TListWindowSide::Refresh(Platform::WindowHandle own, unsigned char mode)
{
    // Removes the window being dragged so that it never snaps to itself.
    Mode = mode;
    ClearEdges();
    List->Refresh();
    // Walks backwards so that deleting an entry does not skip the one after it.
    for (int i = List->Windows->Count - 1; i >= 0; --i)
        if (List->Windows->Get(i)->Handle == own)
            List->Windows->Delete(i);
    // Windows come topmost first. Each window's edges are clipped against the windows already in
    // Processed, which are the ones above it, and only then is the window itself added, so it
    // never clips its own edges.
    for (int i = 0; i < List->Windows->Count; ++i) {
        const tagRECT r = List->Windows->Get(i)->Rect;
        ClipVertical({r.left, r.top, r.left, r.bottom}, 0);
        ClipVertical({r.right, r.top, r.right, r.bottom}, 0);
        ClipHorizontal({r.left, r.top, r.right, r.top}, 0);
        ClipHorizontal({r.left, r.bottom, r.right, r.bottom}, 0);
        Processed->Add(new tagRECT(r));
    }
    // Only the edge lists outlive the refresh; the window list and the clipping list are emptied.
    Processed->Clear();
    List->Clear();
}

namespace {

// Inclusive overlap test: an edge that lies exactly on a window's border counts as touching it.
bool Touches(const tagRECT& s, const tagRECT& w)
{
    return !(s.left > w.right || s.right < w.left || s.top > w.bottom || s.bottom < w.top);
}

// Half-open: a point on the right or bottom border is outside. With left 0 and right 100, x = 100
// is outside.
bool Inside(const tagRECT& w, int x, int y)
{
    return w.left <= x && x < w.right && w.top <= y && y < w.bottom;
}

} // namespace

// Cuts away the parts of a vertical edge that the windows above it (processed before it) cover.
void TListWindowSide::ClipVertical(tagRECT s, int k)
{
    // The recursion ends at the first k for which Get yields no window. At that point the
    // remaining piece, or in mode 1 the whole edge, is kept.
    const tagRECT* w = Processed->Get(k);
    if (Mode == 1 || !w) {
        Vertical->Add(new tagRECT(s));
        return;
    }
    if (!Touches(s, *w))
        return ClipVertical(s, k + 1);
    const bool startIn = Inside(*w, s.left, s.top);
    const bool endIn = Inside(*w, s.right, s.bottom);
    // A fully covered edge is dropped. If one end is covered, that end is cut back to the window's
    // border. Example: edge x=50, y 0..300, window y 100..200: neither end is inside, so the
    // pieces 0..100 and 200..300 each go on to the next window.
    if (startIn && endIn)
        return;
    if (startIn) {
        s.top = w->bottom;
        return ClipVertical(s, k + 1);
    }
    if (endIn) {
        s.bottom = w->top;
        return ClipVertical(s, k + 1);
    }
    tagRECT upper = s, lower = s;
    upper.bottom = w->top;
    lower.top = w->bottom;
    ClipVertical(upper, k + 1);
    ClipVertical(lower, k + 1);
}

void TListWindowSide::ClipHorizontal(tagRECT s, int k)
{
    // The same clipping as ClipVertical, along x: the covered start moves to the window's right
    // side and the covered end to its left side.
    const tagRECT* w = Processed->Get(k);
    if (Mode == 1 || !w) {
        Horizontal->Add(new tagRECT(s));
        return;
    }
    if (!Touches(s, *w))
        return ClipHorizontal(s, k + 1);
    const bool startIn = Inside(*w, s.left, s.top);
    const bool endIn = Inside(*w, s.right, s.bottom);
    if (startIn && endIn)
        return;
    if (startIn) {
        s.left = w->right;
        return ClipHorizontal(s, k + 1);
    }
    if (endIn) {
        s.right = w->left;
        return ClipHorizontal(s, k + 1);
    }
    tagRECT before = s, after = s;
    before.right = w->left;
    after.left = w->right;
    ClipHorizontal(before, k + 1);
    ClipHorizontal(after, k + 1);
}

// ---- the engine ---------------------------------------------------------------------------

TWindowDock::TWindowDock(TWindowDockDesktop& desktop)
    : Desktop(desktop), MonitorSide(new TListMonitorSide), WindowSide(new TListWindowSide(desktop.Windows()))
{
}

TWindowDock::~TWindowDock() = default;

void TWindowDock::Reset()
{
    // Last goes back to Free so that the next WM_MOVE or WM_SIZE sees every side as changed.
    Last = {Free, Free, Free, Free};
    SnapLine = {Free, Free, Free, Free};
    Drag = {0, 0, 0, 0};
}

void TWindowDock::HandleMessage(Platform::WindowHandle window, unsigned message, std::uintptr_t wParam, tagRECT* rect)
{
    if (!DockMonitorEdge && !DockOtherWindow)
        return;
    // Minimized and maximized windows are never snapped.
    if (Desktop.IsIconic(window) || Desktop.IsZoomed(window))
        return;
    // The snap state describes one window's sides, so a different window starts from nothing.
    if (window != Window) {
        Reset();
        Window = window;
    }
    if (message == WM_MOVE || message == WM_SIZE) {
        // Skips exactly one move or size message after an adjustment; otherwise the window
        // reaching its held position could release the snap that was just set.
        if (JustApplied) {
            JustApplied = false;
            return;
        }
        // A move or size that did not come from the snapping releases the sides it changed.
        const tagRECT r = Desktop.WindowRect(window);
        // Any side whose real position differs from the rectangle the engine last produced loses
        // its snap and its drag.
        const auto release = [](int now, int last, int& snap, int& drag) {
            if (now != last) {
                snap = Free;
                drag = 0;
            }
        };
        release(r.left, Last.left, SnapLine.left, Drag.left);
        release(r.top, Last.top, SnapLine.top, Drag.top);
        release(r.right, Last.right, SnapLine.right, Drag.right);
        release(r.bottom, Last.bottom, SnapLine.bottom, Drag.bottom);
        return;
    }
    if ((message != WM_MOVING && message != WM_SIZING) || !rect)
        return;
    const bool ctrl = Desktop.CtrlDown();
    // With DockCtrlOn, snapping happens only while Ctrl is held; without it, holding Ctrl suspends
    // snapping.
    if (DockCtrlOn ? !ctrl : ctrl)
        return;
    MonitorSide->Refresh(Desktop);
    const bool shift = Desktop.ShiftDown();
    // Shift inverts DockOtherWindow for this message.
    WantWindows = DockOtherWindow ? !shift : shift;
    if (WantWindows)
        WindowSide->Refresh(window, DockUnderWindow ? 1 : 0);
    if (message == WM_SIZING)
        SnapSize(static_cast<unsigned>(wParam), *rect);
    else
        SnapMove(*rect);
    // Read by the next WM_MOVE or WM_SIZE to tell which sides moved on their own.
    Last = *rect;
    WindowSide->ClearEdges();
    JustApplied = true;
}

// ---- moving -------------------------------------------------------------------------------

void TWindowDock::FindMoveX(tagRECT& r)
{
    const auto search = [&](TLinkedList<tagRECT>& edges, bool away) {
        for (int i = 0; i < edges.Count; ++i) {
            const tagRECT& e = *edges.Get(i);
            // Unless away is set, an edge counts only where its y range overlaps the window's.
            if (!away && (e.bottom < r.top || r.bottom < e.top))
                continue;
            // The first edge within DockDistance (strictly less) wins. The left side is tried
            // before the right, and at most one side snaps per search. Only SnapLine is set here;
            // HoldEdge moves the side.
            if (std::abs(r.left - e.left) < DockDistance) {
                SnapLine.left = e.left;
                return true;
            }
            if (std::abs(r.right - e.left) < DockDistance) {
                SnapLine.right = e.left;
                return true;
            }
        }
        return false;
    };
    // Monitor edges are searched first; window edges are searched only if none of them matched.
    bool found = DockMonitorEdge && search(*MonitorSide->Vertical, DockAwayMonitor);
    if (!found && WantWindows)
        search(*WindowSide->Vertical, DockAwayWindow);
}

void TWindowDock::FindMoveY(tagRECT& r)
{
    const auto search = [&](TLinkedList<tagRECT>& edges, bool away) {
        for (int i = 0; i < edges.Count; ++i) {
            const tagRECT& e = *edges.Get(i);
            // Unless away is set, an edge counts only where its x range overlaps the window's.
            if (!away && (e.right < r.left || r.right < e.left))
                continue;
            if (std::abs(r.top - e.top) < DockDistance) {
                SnapLine.top = e.top;
                return true;
            }
            if (std::abs(r.bottom - e.top) < DockDistance) {
                SnapLine.bottom = e.top;
                return true;
            }
        }
        return false;
    };
    bool found = DockMonitorEdge && search(*MonitorSide->Horizontal, DockAwayMonitor);
    if (!found && WantWindows)
        search(*WindowSide->Horizontal, DockAwayWindow);
}

// Holds a snapped side on its line while the window moves; the pull away from the line
// accumulates in the drag until it exceeds the distance.
void TWindowDock::HoldEdge(int& h, int& o, int& s, int& d)
{
    // h is the held side, o the opposite side, s the line and d the drag. Example with
    // DockDistance 20 and s=100: a proposed h=105 with d=0 gives v=5, so d=5 and h=100. A later
    // h=118 gives v=23, which releases the side to 118+5=123. o is then moved by the same amount,
    // so the width is unchanged.
    const int size = o - h;
    const long long v = static_cast<long long>(d) + h - s;
    if (v > DockDistance || v < -DockDistance) {
        h = h + d;
        s = Free;
        d = 0;
    } else {
        d = static_cast<int>(v);
        h = s;
    }
    o = h + size;
}

void TWindowDock::SnapMove(tagRECT& r)
{
    // A new line is searched for only when neither side on this axis is snapped. If both were, the
    // left one is held.
    if (SnapLine.left == Free && SnapLine.right == Free)
        FindMoveX(r);
    if (SnapLine.left != Free)
        HoldEdge(r.left, r.right, SnapLine.left, Drag.left);
    else if (SnapLine.right != Free)
        HoldEdge(r.right, r.left, SnapLine.right, Drag.right);

    if (SnapLine.top == Free && SnapLine.bottom == Free)
        FindMoveY(r);
    if (SnapLine.top != Free)
        HoldEdge(r.top, r.bottom, SnapLine.top, Drag.top);
    else if (SnapLine.bottom != Free)
        HoldEdge(r.bottom, r.top, SnapLine.bottom, Drag.bottom);
}

// ---- sizing -------------------------------------------------------------------------------

int TWindowDock::FindSizeX(int c, const tagRECT& r)
{
    const auto search = [&](TLinkedList<tagRECT>& edges, bool away) {
        for (int i = 0; i < edges.Count; ++i) {
            const tagRECT& e = *edges.Get(i);
            // Besides edges overlapping the window's span, an edge also qualifies when one of its
            // ends lies on the line the window's top or bottom is snapped to. This lets a corner
            // meet another corner.
            const bool eligible = away || (r.top <= e.bottom && r.bottom >= e.top) || e.top == SnapLine.top ||
                                  e.top == SnapLine.bottom || e.bottom == SnapLine.top ||
                                  e.bottom == SnapLine.bottom;
            if (eligible && std::abs(c - e.left) < DockDistance)
                return e.left;
        }
        return Free;
    };
    // Returns the x of the first matching edge, or Free. As with moving, monitor edges are
    // searched before window edges.
    int found = DockMonitorEdge ? search(*MonitorSide->Vertical, DockAwayMonitor) : Free;
    if (found == Free && WantWindows)
        found = search(*WindowSide->Vertical, DockAwayWindow);
    return found;
}

int TWindowDock::FindSizeY(int c, const tagRECT& r)
{
    const auto search = [&](TLinkedList<tagRECT>& edges, bool away) {
        for (int i = 0; i < edges.Count; ++i) {
            const tagRECT& e = *edges.Get(i);
            const bool eligible = away || (r.left <= e.right && r.right >= e.left) || e.left == SnapLine.left ||
                                  e.left == SnapLine.right || e.right == SnapLine.left ||
                                  e.right == SnapLine.right;
            if (eligible && std::abs(c - e.top) < DockDistance)
                return e.top;
        }
        return Free;
    };
    int found = DockMonitorEdge ? search(*MonitorSide->Horizontal, DockAwayMonitor) : Free;
    if (found == Free && WantWindows)
        found = search(*WindowSide->Horizontal, DockAwayWindow);
    return found;
}

void TWindowDock::SizeEdge(bool vertical, int& c, int& s, int& d, const tagRECT& r)
{
    // A snapped side keeps its line without searching again.
    if (s == Free)
        s = vertical ? FindSizeX(c, r) : FindSizeY(c, r);
    if (s == Free)
        return;
    const tagPOINT cursor = Desktop.CursorPos();
    const int p = vertical ? cursor.x : cursor.y;
    // When sizing, a snap is released by the pointer's distance from the line, not by accumulated
    // drag. A released side keeps the proposed position.
    if (std::abs(static_cast<long long>(p) - s) > DockDistance) {
        s = Free;
        return;
    }
    c = s;
    d = 0;
}

void TWindowDock::SnapSize(unsigned edge, tagRECT& r)
{
    const auto left = [&] { SizeEdge(true, r.left, SnapLine.left, Drag.left, r); };
    const auto right = [&] { SizeEdge(true, r.right, SnapLine.right, Drag.right, r); };
    const auto top = [&] { SizeEdge(false, r.top, SnapLine.top, Drag.top, r); };
    const auto bottom = [&] { SizeEdge(false, r.bottom, SnapLine.bottom, Drag.bottom, r); };
    // For corners the top or bottom side is handled first, so its new SnapLine already counts when
    // FindSizeX checks which left or right edges are eligible. Unknown edge codes change nothing.
    switch (edge) {
    case WMSZ_LEFT: left(); break;
    case WMSZ_RIGHT: right(); break;
    case WMSZ_TOP: top(); break;
    case WMSZ_BOTTOM: bottom(); break;
    case WMSZ_TOPLEFT: top(); left(); break;
    case WMSZ_TOPRIGHT: top(); right(); break;
    case WMSZ_BOTTOMLEFT: bottom(); left(); break;
    case WMSZ_BOTTOMRIGHT: bottom(); right(); break;
    default: break;
    }
}
