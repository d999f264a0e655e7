/*
 * Watches a top-level window until its frame differs from its client area, then calls the stored
 * function. Qt show, move and resize events and, on X11, property changes of the frame extents
 * each ask for a check. CheckLater turns a burst of these into one deferred Check. Check reads the
 * frame through FrameOf, which falls back to the window manager's extents while Qt still reports
 * the frame as the client area. In Once mode, Check drops both filters before making its single
 * call.
 */
#include "controls/widgets/WhenFramed.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

xcb_connection_t* X11Connection()
{
    // Only the xcb platform has an X11 connection; elsewhere this returns null, so the native
    // filter and the extents lookup are skipped.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t ExtentsAtom(xcb_connection_t* c)
{
    const char* name = "_NET_FRAME_EXTENTS";
    // only_if_exists is 0, so the server creates the atom if needed; a failed request leaves 0,
    // which callers treat as no extents to read.
    xcb_atom_t atom = 0;
    if (auto* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr)) {
        atom = reply->atom;
        std::free(reply);
    }
    return atom;
}

} // namespace

TWhenFramed::TWhenFramed(QWidget* window, std::function<void()> framed, TWatch watch)
    : QObject(window), window_(window), framed_(std::move(framed)), watch_(watch)
{
    window->installEventFilter(this);
    if (xcb_connection_t* c = X11Connection()) {
        extentsAtom_ = ExtentsAtom(c);
        if (extentsAtom_)
            QCoreApplication::instance()->installNativeEventFilter(this);
    }
}

QRect TWhenFramed::FrameOf(const QWidget* window)
{
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    xcb_connection_t* c = X11Connection();
    // Qt's frame is taken as it stands once it differs from the client area, off X11, or before
    // the window has a native id.
    if (frame != client || !c || !window->internalWinId())
        return frame;
    // Interned once per process on the first call that gets this far; a 0 result stays 0 from then
    // on.
    static const xcb_atom_t atom = ExtentsAtom(c);
    if (!atom)
        return frame;
    QRect known = frame;
    const auto cookie = xcb_get_property(c, 0, static_cast<xcb_window_t>(window->internalWinId()), atom,
                                         XCB_ATOM_CARDINAL, 0, 4);
    if (auto* reply = xcb_get_property_reply(c, cookie, nullptr)) {
        // Needs four 32-bit values, stored left, right, top, bottom; e.g. client (100,100 400x300)
        // with extents 2,2,30,2 gives a frame at (98,70) sized 404x332.
        if (reply->format == 32 && xcb_get_property_value_length(reply) >= 16) {
            const auto* e = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            // left, right, top, bottom
            known = client.adjusted(-static_cast<int>(e[0]), -static_cast<int>(e[2]), static_cast<int>(e[1]),
                                    static_cast<int>(e[3]));
        }
        std::free(reply);
    }
    return known;
}

TWhenFramed::~TWhenFramed()
{
    // The application object may already be gone when this filter is destroyed.
    if (extentsAtom_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void TWhenFramed::Check()
{
    // Cleared first, so events arriving after this point can queue another check.
    checkQueued_ = false;
    if (!waiting_ || !window_ || !window_->isVisible())
        return;
    const QRect frame = FrameOf(window_);
    // Still unframed: keep waiting, filters stay installed.
    if (frame == window_->geometry())
        return;
    if (watch_ == TWatch::EveryChange) {
        // waiting_ stays true in this mode, so every later frame is compared with the one of the
        // previous call.
        if (frame == lastFrame_)
            return;
        lastFrame_ = frame;
        if (framed_)
            framed_();
        return;
    }
    // Cleared before the call, so anything the call triggers finds waiting_ false and queues no
    // further checks.
    waiting_ = false;
    window_->removeEventFilter(this);
    if (extentsAtom_)
        QCoreApplication::instance()->removeNativeEventFilter(this);
    extentsAtom_ = 0;
    if (framed_)
        framed_();
}

void TWhenFramed::CheckLater()
{
    if (checkQueued_ || !waiting_)
        return;
    checkQueued_ = true;
    // The timer has this object as context, so a pending check is dropped if the watcher is
    // destroyed first.
    QTimer::singleShot(0, this, [this] { Check(); });
}

bool TWhenFramed::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && waiting_) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
            CheckLater();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool TWhenFramed::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (!waiting_ || !window_ || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client; masking it lets those count too.
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    // (Qt reads the new extents when the frame is next asked for.)
    if (property->atom == extentsAtom_ && window_->internalWinId() &&
        property->window == static_cast<xcb_window_t>(window_->internalWinId()))
        CheckLater();
    // Native events are only observed, never consumed.
    return false;
}
