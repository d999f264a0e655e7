#include "controls/widgets/OwnedWindow.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace OwnedWindow {

namespace {

// Any button of the frame brings a caption and a system menu along.
Qt::WindowFlags FlagsFor(bool owned, Qt::WindowFlags buttons)
{
    Qt::WindowFlags flags = (owned ? Qt::Dialog : Qt::Window) | (buttons & ~Qt::WindowType_Mask);
    if (buttons & ~Qt::WindowType_Mask)
        flags |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
    return flags;
}

// Names the owner in the window's WM_TRANSIENT_FOR again (X11 only).
void TellOwnerAgain(QWidget* window, QWidget* owner)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !window->isVisible() || !owner->isVisible())
        return;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return;
    const auto ownerId = static_cast<xcb_window_t>(owner->winId());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()),
                        XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &ownerId);
    xcb_flush(c);
    // The owner was shown over it: it goes above its owner now, where it stays from then on.
    window->raise();
}

// A window manager takes a window's owner when it manages the window, and forgets an owner
// that it did not manage yet: a window shown before its owner was names it again once the
// owner is shown (after the owner's own show has gone out).
class TOwnerShown : public QObject {
public:
    TOwnerShown(QWidget* window, QWidget* owner) : QObject(window), window_(window), owner_(owner)
    {
        setObjectName(QStringLiteral("OwnedWindowWatch"));
        owner->installEventFilter(this);
    }
    ~TOwnerShown() override
    {
        if (owner_)
            owner_->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == owner_ && event->type() == QEvent::Show)
            QTimer::singleShot(0, this, [this] {
                if (window_ && owner_ && window_->parentWidget() == owner_)
                    TellOwnerAgain(window_, owner_);
            });
        return false;
    }

private:
    QPointer<QWidget> window_;
    QPointer<QWidget> owner_;
};

// A quiet show is a mark on the native window that every later show reads (the window manager
// is then told not to give it the keyboard), and Qt never takes it back. The mark is taken back
// once the window is hidden again, when the quiet show is over.
class TQuietShowMark : public QObject {
public:
    explicit TQuietShowMark(QWidget* window) : QObject(window), window_(window)
    {
        setObjectName(QStringLiteral("QuietShowMark"));
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && event->type() == QEvent::Hide) {
            if (QWindow* native = window_->windowHandle(); native && !window_->testAttribute(Qt::WA_ShowWithoutActivating))
                native->setProperty("_q_showWithoutActivating", QVariant());
            window_->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QWidget* window_;
};

// A change of owner unmaps the window and maps it again at once, while the window manager may
// still manage it: a manager that reads the map before the unmap takes the map for a window it
// already shows, drops it, and then withdraws the window, which stays off the screen while the
// program takes it for shown. The window is mapped again once the manager has withdrawn it
// (taken its WM_STATE away) if it is still meant to be shown and is not mapped; the watch ends
// when the manager manages it again, at the next change of owner, or with the window.
class TRemapWhenWithdrawn : public QObject, public QAbstractNativeEventFilter {
public:
    TRemapWhenWithdrawn(QWidget* window, xcb_connection_t* c, xcb_atom_t wmState)
        : QObject(window), window_(window), id_(static_cast<xcb_window_t>(window->winId())), c_(c), wmState_(wmState)
    {
        setObjectName(QStringLiteral("OwnedWindowRemap"));
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~TRemapWhenWithdrawn() override
    {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    // Only X11 has a window manager that manages the window.
    static void Watch(QWidget* window)
    {
        delete window->findChild<QObject*>(QStringLiteral("OwnedWindowRemap"), Qt::FindDirectChildrenOnly);
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return;
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t* c = x11 ? x11->connection() : nullptr;
        if (!c)
            return;
        const char* name = "WM_STATE";
        xcb_atom_t atom = 0;
        if (auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                            nullptr)) {
            atom = r->atom;
            std::free(r);
        }
        if (atom)
            new TRemapWhenWithdrawn(window, c, atom);
    }

protected:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (notify->window == id_ && notify->atom == wmState_ && !checkQueued_) {
            checkQueued_ = true;
            QTimer::singleShot(0, this, [this] { Check(); });
        }
        return false;
    }

private:
    // The first change of WM_STATE after the show is the withdrawal (a manager removes the
    // property or sets it to 0); normal (1) or iconic (3) is a manager that manages it again.
    void Check()
    {
        checkQueued_ = false;
        auto* state = xcb_get_property_reply(c_, xcb_get_property(c_, 0, id_, wmState_, wmState_, 0, 1), nullptr);
        const std::uint32_t value = state && xcb_get_property_value_length(state) >= 4
                                        ? *static_cast<const std::uint32_t*>(xcb_get_property_value(state))
                                        : 0;
        std::free(state);
        if (value != 0) {
            deleteLater();
            return;
        }
        if (!window_ || !window_->isVisible() || window_->internalWinId() != id_)
            return;
        auto* attributes = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, id_), nullptr);
        const bool unmapped = attributes && attributes->map_state == XCB_MAP_STATE_UNMAPPED;
        std::free(attributes);
        if (!unmapped)
            return;
        xcb_map_window(c_, id_);
        xcb_flush(c_);
    }

    QPointer<QWidget> window_;
    xcb_window_t id_;
    xcb_connection_t* c_;
    xcb_atom_t wmState_;
    bool checkQueued_ = false;
};

} // namespace

void SetOwner(QWidget* window, QWidget* owner, Qt::WindowFlags buttons)
{
    const Qt::WindowFlags flags = FlagsFor(owner != nullptr, buttons);
    if (window->parentWidget() == owner && window->windowFlags() == flags)
        return;
    delete window->findChild<QObject*>(QStringLiteral("OwnedWindowWatch"), Qt::FindDirectChildrenOnly);
    // A window that changes its parent or type is hidden and made again by Qt.
    const bool shown = window->isVisible();
    const bool active = window->isActiveWindow();
    const QPoint place = window->pos();
    const QSize size = window->size();
    window->setParent(owner, flags);
    window->resize(size);
    window->move(place);
    if (owner)
        new TOwnerShown(window, owner);
    if (shown) {
        // Shown again, it is a new window to the window manager, which would give it the
        // keyboard: the keyboard stays where it was.
        if (active)
            window->show();
        else
            ShowWithoutActivating(window);
        TRemapWhenWithdrawn::Watch(window);
    }
}

namespace {

constexpr const char* WaitsForRestore = "_karvel_waitsForOwnersRestore";

} // namespace

void WaitForOwnersRestore(QWidget* window)
{
    window->setProperty(WaitsForRestore, true);
}

bool WaitsForOwnersRestore(const QWidget* window)
{
    return window->property(WaitsForRestore).toBool();
}

void StopWaitingForOwnersRestore(QWidget* window)
{
    window->setProperty(WaitsForRestore, QVariant());
}

void ShowWithoutActivating(QWidget* window)
{
    const bool quiet = window->testAttribute(Qt::WA_ShowWithoutActivating);
    window->setAttribute(Qt::WA_ShowWithoutActivating, true);
    // Qt copies the attribute into the native window only when it makes one; a window it keeps
    // (a change of owner) gets the mark here.
    if (!window->windowHandle())
        window->winId();
    if (QWindow* native = window->windowHandle())
        native->setProperty("_q_showWithoutActivating", true);
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->setAttribute(Qt::WA_ShowWithoutActivating, quiet);
    if (!quiet && !window->findChild<QObject*>(QStringLiteral("QuietShowMark"), Qt::FindDirectChildrenOnly))
        new TQuietShowMark(window);
}

} // namespace OwnedWindow
