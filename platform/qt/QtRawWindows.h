// The window list's provider in the Qt programs: the X server's windows on xcb; elsewhere the
// program's own visible top-level windows, most recently active first (on Wayland a client
// sees no other window).
#pragma once

#include "platform/RawWindows.h"

#include <memory>

class QWindow;

namespace Platform {

// A provider for the running QGuiApplication.
std::unique_ptr<RawWindowProvider> MakeQtRawWindows();

// The handle the provider reports for one of the program's own windows.
WindowHandle QtWindowHandle(const QWindow* window);

// Whether the window system lets a client see and place its windows globally (not on Wayland).
bool QtGlobalPositions();

// Whether a mouse button is held, as the window system sees it (also while the window manager
// drags a window and the program gets no mouse events).
bool QtMouseButtonHeld();

} // namespace Platform
