// Edge snapping for a window: while the user drags or sizes it, its edges snap to the screens'
// edges and work areas and, with DockOtherWindow, to the edges of the other windows.
//
// The window system tells a program only where a window went, not that the user is dragging
// it: a move or resize that the window system reports while a mouse button is held counts as
// the user's drag and reaches the engine as a proposed rectangle (the rectangle last handed
// back, moved by the pointer's movement since the previous change). Some window managers report
// an interactive move only once, when the button is already up: a change the window system
// reports without a held button is taken as the end of such a drag. A move or resize the
// program makes itself (or the window manager's placement of a window that just appeared)
// releases the sides it changed. The seam GeometryChanged takes those
// reports, so tests feed it directly.
#pragma once

#include "controls/WindowDock.h"
#include "controls/widgets/WndProcOverride.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <boost/scoped_ptr.hpp>

#include <chrono>

class TWindowDockVcl : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultDockDistance = 20;

    // Hooks the owner form; its own snapping is on.
    explicit TWindowDockVcl(QWidget* owner);
    ~TWindowDockVcl() override;

    bool GetUseGlobalDock() const { return useGlobalDock; }
    void SetUseGlobalDock(bool on);
    bool GetDockEnabled() const { return dockEnabled; }
    void SetDockEnabled(bool on);

    // The outside snapping tool of the Windows desktop does not exist here.
    static bool GetGlobalDockEnabled() { return false; }

    // The engine and its settings.
    TWindowDock& Engine() { return *engine; }
    bool GetDockMonitorEdge() const { return engine->DockMonitorEdge; }
    void SetDockMonitorEdge(bool on) { engine->DockMonitorEdge = on; }
    bool GetDockAwayMonitor() const { return engine->DockAwayMonitor; }
    void SetDockAwayMonitor(bool on) { engine->DockAwayMonitor = on; }
    bool GetDockOtherWindow() const { return engine->DockOtherWindow; }
    void SetDockOtherWindow(bool on) { engine->DockOtherWindow = on; }
    bool GetDockAwayWindow() const { return engine->DockAwayWindow; }
    void SetDockAwayWindow(bool on) { engine->DockAwayWindow = on; }
    bool GetDockUnderWindow() const { return engine->DockUnderWindow; }
    void SetDockUnderWindow(bool on) { engine->DockUnderWindow = on; }
    bool GetDockCtrlOn() const { return engine->DockCtrlOn; }
    void SetDockCtrlOn(bool on) { engine->DockCtrlOn = on; }
    int GetDockDistance() const { return engine->DockDistance; }
    void SetDockDistance(int distance) { engine->DockDistance = distance; }

    // Resize the owner so that a side snapped on the right (bottom) alone stays in place.
    void SetWidth(int width);
    void SetHeight(int height);
    void SetClientWidth(int width);
    void SetClientHeight(int height);

    // Who moved or sized the window.
    enum class TChange {
        Program,   // the program itself
        Dragging,  // the window system, while a mouse button is held
        Dropped,   // the window system, with no button held (the end of a move it reports late)
    };
    // The seam: the owner's frame now stands at `frame`; `pointer` is where the pointer is.
    void GeometryChanged(const QRect& frame, TChange change, const QPoint& pointer);

    // The owner's handle as the window list reports it.
    Platform::WindowHandle Handle() const;

private:
    class TQtDesktop;

    bool WndProc(QEvent* event);
    void UpdateHook();
    void Apply(const tagRECT& frame);
    void SetFrame(const QRect& frame);

    QWidget* owner;
    boost::scoped_ptr<TQtDesktop> desktop;
    boost::scoped_ptr<TWindowDock> engine;
    boost::scoped_ptr<TWndProcOverride> hook;
    bool useGlobalDock = false;
    bool dockEnabled = true;

    std::chrono::steady_clock::time_point shownAt;
    // The drag in progress.
    bool inDrag = false;
    std::chrono::steady_clock::time_point lastDragEvent;
    QPoint lastPointer;
    tagRECT lastHanded;             // where the engine last put the window
    QRect lastReported;             // the last frame reported, our own adjustments included
    bool pendingApplied = false;
    QRect applied;
};
