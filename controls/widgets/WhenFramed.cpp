#include "controls/widgets/WhenFramed.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

TWhenFramed::TWhenFramed(QWidget* window, std::function<void()> framed, TWatch watch)
    : QObject(window), window_(window), framed_(std::move(framed)), watch_(watch)
{
    window->installEventFilter(this);
    auto* x11 = QGuiApplication::platformName() == QLatin1String("xcb")
                    ? qApp->nativeInterface<QNativeInterface::QX11Application>()
                    : nullptr;
    if (xcb_connection_t* c = x11 ? x11->connection() : nullptr) {
        const char* name = "_NET_FRAME_EXTENTS";
        if (auto* reply = xcb_intern_atom_reply(
                c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr)) {
            extentsAtom_ = reply->atom;
            std::free(reply);
        }
        if (extentsAtom_)
            QCoreApplication::instance()->installNativeEventFilter(this);
    }
}

TWhenFramed::~TWhenFramed()
{
    if (extentsAtom_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void TWhenFramed::Check()
{
    checkQueued_ = false;
    if (!waiting_ || !window_ || !window_->isVisible())
        return;
    const QRect frame = window_->frameGeometry();
    if (frame == window_->geometry())
        return;
    if (watch_ == TWatch::EveryChange) {
        if (frame == lastFrame_)
            return;
        lastFrame_ = frame;
        if (framed_)
            framed_();
        return;
    }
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
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    // (Qt reads the new extents when the frame is next asked for.)
    if (property->atom == extentsAtom_ && window_->internalWinId() &&
        property->window == static_cast<xcb_window_t>(window_->internalWinId()))
        CheckLater();
    return false;
}
