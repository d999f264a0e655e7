// The desktop's top-level windows as the window system reports them, for the window list.
//
// A provider answers every top-level window it can see, topmost first. Without a desktop
// (tests, a headless run) the installed provider answers none; the Qt programs install
// their own (platform/qt/QtRawWindows).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A rectangle in screen pixels: left and top inside, right and bottom just outside.
struct tagRECT {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const tagRECT&, const tagRECT&) = default;
};

struct tagPOINT {
    int x = 0;
    int y = 0;
    friend bool operator==(const tagPOINT&, const tagPOINT&) = default;
};

namespace Platform {

// The window system's handle of a window (an X window id, or an address where there is none).
using WindowHandle = std::uintptr_t;

struct RawWindow {
    WindowHandle handle = 0;
    tagRECT rect;              // the outer rectangle (frame included) in screen coordinates
    bool visible = false;      // mapped / shown
    bool iconic = false;       // minimised
    bool desktop = false;      // the desktop itself (its background window)
    std::string title;         // code page 932
    std::string className;     // code page 932
};

class RawWindowProvider {
public:
    virtual ~RawWindowProvider() = default;
    // Every top-level window, topmost first.
    virtual std::vector<RawWindow> TopLevelWindows() = 0;
};

// The installed provider (one that answers no window until a program installs its own).
RawWindowProvider& RawWindows();
// Installs a provider for the whole process and returns the previous one (null: none).
std::unique_ptr<RawWindowProvider> InstallRawWindows(std::unique_ptr<RawWindowProvider> provider);

} // namespace Platform
