/*
 * Locks NumLock on through the XKB extension of Qt's X display. It returns false when X11 support
 * is not built in, there is no X display, or NumLock is already locked.
 */
#include "client/mainwindow/widgets/NumLock.h"

#include <QGuiApplication>

#if defined(KARVEL_HAVE_X11)
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#endif

namespace Qor {

bool ForceNumLockOn()
{
#if defined(KARVEL_HAVE_X11)
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return false;
    XkbStateRec state;
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        return false;
    // This is the modifier bit bound to the NumLock keysym. Zero means no modifier carries it, so
    // there is nothing to lock.
    const unsigned mask = XkbKeysymToModifiers(display, XK_Num_Lock);
    if (mask == 0 || (state.locked_mods & mask) != 0)
        return false;
    XkbLockModifiers(display, XkbUseCoreKbd, mask, mask);
    XFlush(display);
    return true;
#else
    return false;
#endif
}

}  // namespace Qor
