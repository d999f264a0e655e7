// The desktop of a test program that shows windows on a real X server with a window manager:
// the program's main() (RunTests) starts Xvfb and openbox, runs every test in a QApplication on
// them and ends both; tests skip themselves when the desktop did not come up (no Xvfb or openbox).
// The helpers drive the desktop as a player would (xdotool's pointer and keys) and read what the
// X server and the window manager have (frames, properties, stacking).
#pragma once

#include <QPoint>
#include <QRect>

#include <xcb/xcb.h>

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace DesktopSession {

// The main() of a desktop test program.
int RunTests(int argc, char** argv);

// Whether the X server and the window manager came up.
bool Running();
// The window manager's process; -1 while none runs (a test may end it and start it again).
pid_t& WindowManager();
// Ends the running window manager and starts `program` (a path) in its place; true once the new
// one has announced itself. Without the program nothing changes and the answer is false.
bool SwitchWindowManager(const std::string& program);

// A process started with an argument list (its output dropped), for the caller to end and reap.
pid_t Spawn(const char* program, std::initializer_list<const char*> args, const char* display);
// A process started with `args` (the program's path first), on `display` when one is given,
// its output dropped when `quiet`; for the caller to reap.
pid_t StartProgram(const std::vector<std::string>& args, const char* display, bool quiet);

// A window property of `type` as 32-bit values (empty without it).
std::vector<std::uint32_t> Property32(xcb_window_t window, const char* name, xcb_atom_t type);
xcb_window_t Root();
// Whether the window manager lists the window (it manages it, and stacks it).
bool Managed(const QWidget& w);

// A top-level window as the X server has it: the client area on the screen, and the frame
// around it by the window manager's extents (the client area while it has none).
struct TXGeometry {
    QRect client;
    QRect frame;
    bool Framed() const { return frame != client; }
};
std::optional<TXGeometry> XGeometry(xcb_window_t window);
std::optional<TXGeometry> XGeometry(const QWidget& window);

// xdotool's command (the real pointer and keyboard of the test's X server); true when it ran.
bool Xdo(const std::vector<std::string>& args);
bool HaveXdo();
bool PointerTo(const QPoint& global);
// What a busy window manager does while it frames a window that asked for more than one place or
// size: a ConfigureNotify to the window with the client area `clientArea` of an older request.
// Returns once the X server has handled it.
void ReportLateConfigure(const QWidget& window, const QRect& clientArea);
// Asks the window manager to close the window, as its close button does.
bool CloseByWindowManager(const QWidget& window);
// Asks the window manager to minimise the window (WM_CHANGE_STATE), as its minimise button does.
bool MinimizeByWindowManager(const QWidget& window);
// Asks the window manager to activate the window as a task bar does (_NET_ACTIVE_WINDOW from a
// pager): an iconic window is restored.
bool ActivateFromTaskBar(const QWidget& window);
// The window's WM_STATE as the window manager set it: 1 normal, 3 iconic; 0 without one
// (withdrawn, or never managed).
std::uint32_t WmState(const QWidget& window);
// Whether the X server shows the window (it and every window above it mapped).
bool Viewable(const QWidget& window);

// Waits until the window manager has handled every request the client made so far (a window
// shown is managed, and activated if the manager activates it), and the client has read and
// handled the events sent to it until then.
bool WindowManagerRoundTrip();
// Waits until the client has read and handled every event the X server sent it so far.
bool ClientReadAll();
// Waits until the shown windows stand still: rounds with the window manager until two in a row
// change no window's place or size (every answer read, and no window asked for anything new).
bool Settle();

} // namespace DesktopSession
