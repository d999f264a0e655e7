/*
 * Supplies the raw window list and window handles. Under the xcb platform the list comes from
 * XcbWindows, given the connection Qt already holds and the screen number from DISPLAY. Elsewhere
 * only the program's own windows are listed, most recently focused first. Handles follow the same
 * split: the X window id under xcb, otherwise the QWindow's address.
 */
#include "platform/qt/QtRawWindows.h"

#include "platform/qt/XcbWindows.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Platform {

namespace {

xcb_connection_t* XcbConnection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return app ? app->connection() : nullptr;
}

int XcbScreen()
{
    // The default screen of DISPLAY (":0.1" names screen 1).
    const char* display = std::getenv("DISPLAY");
    if (!display)
        return 0;
    const char* colon = std::strrchr(display, ':');
    const char* dot = colon ? std::strchr(colon, '.') : nullptr;
    // The last colon is used, so colons in the host part are skipped; with no dot after it the
    // screen is 0.
    return dot ? std::atoi(dot + 1) : 0;
}

// The program's own windows, most recently active first.
class OwnWindows : public RawWindowProvider {
public:
    OwnWindows()
    {
        focusChanges = QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, qGuiApp, [this](QWindow* w) {
            if (!w)
                return;
            // Removing before inserting keeps each window in the list once, with the newly focused
            // one at the front.
            recent.erase(std::remove(recent.begin(), recent.end(), w), recent.end());
            recent.insert(recent.begin(), w);
        });
    }
    ~OwnWindows() override { QObject::disconnect(focusChanges); }

    std::vector<RawWindow> TopLevelWindows() override
    {
        std::vector<QWindow*> order;
        // Entries for windows already destroyed read null and are skipped; windows that never had
        // focus follow in Qt's order.
        for (const QPointer<QWindow>& w : recent)
            if (w)
                order.push_back(w);
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (std::find(order.begin(), order.end(), w) == order.end())
                order.push_back(w);
        std::vector<RawWindow> result;
        for (QWindow* w : order) {
            RawWindow r;
            r.handle = QtWindowHandle(w);
            const QRect g = w->frameGeometry();
            // Stored as left, top, right, bottom: a 100 x 50 frame at (10, 20) gives (10, 20, 110,
            // 70).
            r.rect = {g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
            r.visible = w->isVisible();
            r.iconic = (w->windowStates() & Qt::WindowMinimized) != 0;
            r.title = Utf8ToCp932Lossy(w->title().toStdString());
            r.className = w->metaObject()->className();
            result.push_back(std::move(r));
        }
        return result;
    }

private:
    std::vector<QPointer<QWindow>> recent;
    QMetaObject::Connection focusChanges;
};

} // namespace

std::unique_ptr<RawWindowProvider> MakeQtRawWindows()
{
    if (xcb_connection_t* c = XcbConnection())
        return std::make_unique<XcbWindows>(c, XcbScreen());
    return std::make_unique<OwnWindows>();
}

WindowHandle QtWindowHandle(const QWindow* window)
{
    if (!window)
        return 0;
    if (XcbConnection())
        return static_cast<WindowHandle>(window->winId());
    return reinterpret_cast<WindowHandle>(window);
}

bool QtGlobalPositions()
{
    // Any platform name starting with wayland counts as having no global positions; xcb and the
    // others count as having them.
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool QtMouseButtonHeld()
{
    if (xcb_connection_t* c = XcbConnection()) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        if (screen) {
            std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> r(
                xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr), &std::free);
            if (r)
                return (r->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3)) != 0;
        }
    }
    return QGuiApplication::mouseButtons() != Qt::NoButton;
}

} // namespace Platform
