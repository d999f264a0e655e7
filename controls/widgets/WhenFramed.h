// Runs a function once the window manager has given a top-level window its frame (the frame
// then differs from the client area), whenever that comes: at the first move or resize it
// reports, or when it announces the frame's extents (_NET_FRAME_EXTENTS on X11) without moving
// the window at all, as a manager that starts after the window was shown does. Without a
// window manager the function never runs. The watch ends after the one call, or with the window;
// a watch of every change instead runs the function each time the framed window's frame stands
// somewhere else or changes its size.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class TWhenFramed : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    enum class TWatch { Once, EveryChange };
    TWhenFramed(QWidget* window, std::function<void()> framed, TWatch watch = TWatch::Once);
    ~TWhenFramed() override;

    bool Waiting() const { return waiting_; }
    // The window's frame: Qt's, or, while Qt still takes the frame for the client area, the one
    // the window manager's extents give (Qt does not read them again for a window a manager
    // framed after the program started without one).
    static QRect FrameOf(const QWidget* window);
    // Looks at the frame now (after it may have come).
    void Check();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void CheckLater();

    QPointer<QWidget> window_;
    std::function<void()> framed_;
    TWatch watch_;
    QRect lastFrame_;  // the frame of the last call (every change)
    bool waiting_ = true;
    bool checkQueued_ = false;
    unsigned extentsAtom_ = 0;  // the X11 atom _NET_FRAME_EXTENTS, 0 elsewhere
};
