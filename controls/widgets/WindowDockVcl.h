// Edge snapping for a window: while the user drags or sizes it, its edges snap to the screens'
// edges and work areas and, with DockOtherWindow, to the edges of the other windows.
//
// The window system tells a program only where a window went, not that the user is dragging
// it: a move or resize while a mouse button is held counts as the user's drag and reaches the
// engine as a proposed rectangle (the rectangle last handed back, moved by the pointer's
// movement since the previous change); any other move or resize is the program's own. The
// seam GeometryChanged takes those reports, so tests feed it directly.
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

    // The outside snapping tool of the original desktop does not exist here.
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

    // The seam: the window system put the owner's frame at `frame`; `buttonHeld` tells whether a
    // mouse button was held (the user drags), `pointer` where the pointer is.
    void GeometryChanged(const QRect& frame, bool buttonHeld, const QPoint& pointer);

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

    // The drag in progress.
    bool inDrag = false;
    std::chrono::steady_clock::time_point lastDragEvent;
    QPoint lastPointer;
    tagRECT lastHanded;
    QRect lastReported;
    bool pendingApplied = false;
    QRect applied;
};
