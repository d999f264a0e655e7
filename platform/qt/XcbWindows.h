// The top-level windows of an X server, read over xcb.
#pragma once

#include "platform/RawWindows.h"

struct xcb_connection_t;

namespace Platform {

// Lists the windows of `connection`'s screen `screen`, topmost first: the window manager's
// stacking list when it announces one, else the root's children. The rectangle includes the
// frame the window manager reports; a window is minimised when the manager marks it hidden and
// visible while it is viewable; the desktop's background window is marked as the desktop.
// All requests go out before the first reply is read.
class XcbWindows : public RawWindowProvider {
public:
    XcbWindows(xcb_connection_t* connection, int screen);
    std::vector<RawWindow> TopLevelWindows() override;

private:
    xcb_connection_t* Connection;
    int Screen;
};

// UTF-8 as code page 932, a character that has no code page 932 form as "?".
std::string Utf8ToCp932Lossy(const std::string& utf8);

} // namespace Platform
