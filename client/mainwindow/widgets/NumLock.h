// Turning NumLock on, where the window system lets a program lock its keys (X11); elsewhere
// (Wayland, offscreen) nothing happens.
#pragma once

namespace Qor {

// Locks NumLock on when it is off. True when it was switched on now.
bool ForceNumLockOn();

}  // namespace Qor
