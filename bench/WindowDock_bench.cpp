// Edge snapping: one move message over 4 monitors and 40 other windows (the engine rebuilds both
// edge lists on every message), and, with DISPLAY set (an Xvfb by hand), the edges of 30 real
// windows read from the X server.
#include "controls/WindowDock.h"
#include "platform/qt/XcbWindows.h"

#include <xcb/xcb.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// Stands in for both the screen and the window list: each override returns the same fixed data, so
// every message sees the same 4 monitors and 40 windows. Windows returns this, so TopLevelWindows
// supplies the list.
class Desktop : public TWindowDockDesktop, public Platform::RawWindowProvider {
public:
    Desktop()
    {
        // Monitor m spans x from m*1920 to (m+1)*1920, so m = 2 covers 3840 to 5760. The second
        // rectangle ends at 1040, 40 px above the first.
        for (int m = 0; m < 4; ++m)
            monitors.push_back({{m * 1920, 0, (m + 1) * 1920, 1080}, {m * 1920, 0, (m + 1) * 1920, 1040}});
        // 40 overlapping windows spread over the monitors.
        for (int i = 0; i < 40; ++i) {
            Platform::RawWindow w;
            w.handle = 100 + i;
            // For i = 39: x = 7683 % 7000 = 683, y = 5109 % 800 = 309, and the width is 400 + 195
            // = 595, giving {683, 309, 1278, 609}. Left edges stay below 7000, inside the 7680 px
            // span.
            const int x = (i * 197) % 7000, y = (i * 131) % 800;
            w.rect = {x, y, x + 400 + i * 5, y + 300};
            w.visible = true;
            w.title = "w";
            windows.push_back(w);
        }
    }
    std::vector<TMonitorRects> Monitors() override { return monitors; }
    // Every handle gets `own`, the rectangle of the window being moved.
    tagRECT WindowRect(Platform::WindowHandle) override { return own; }
    bool IsIconic(Platform::WindowHandle) override { return false; }
    bool IsZoomed(Platform::WindowHandle) override { return false; }
    bool CtrlDown() override { return false; }
    bool ShiftDown() override { return false; }
    tagPOINT CursorPos() override { return {}; }
    Platform::RawWindowProvider* Windows() override { return this; }
    std::vector<Platform::RawWindow> TopLevelWindows() override { return windows; }

    std::vector<TMonitorRects> monitors;
    std::vector<Platform::RawWindow> windows;
    // Matches the rectangle the benchmark sends when dx is 0.
    tagRECT own{500, 400, 900, 700};
};

void BM_MoveMessage4Monitors40Windows(benchmark::State& state)
{
    Desktop desktop;
    TWindowDock dock(desktop);
    dock.DockOtherWindow = true;
    int step = 0;
    for (auto _ : state) {
        // dx runs from -100 at step 0 through 0 at step 100 to 99 at step 199, then jumps back to
        // -100, so each message sees a new position near `own`.
        const int dx = (step++ % 200) - 100;
        tagRECT r{500 + dx, 400, 900 + dx, 700};
        // The rectangle goes in by pointer, so the dock may adjust it, and DoNotOptimize keeps
        // that result in use.
        dock.HandleMessage(1, WindowDock::WM_MOVING, 0, &r);
        dock.HandleMessage(1, WindowDock::WM_MOVE, 0, nullptr);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_MoveMessage4Monitors40Windows)->Unit(benchmark::kMicrosecond);

void BM_XServerEdgesOf30Windows(benchmark::State& state)
{
    const char* display = std::getenv("DISPLAY");
    // Connects only when DISPLAY is set; otherwise the benchmark is skipped.
    xcb_connection_t* c = display ? xcb_connect(display, nullptr) : nullptr;
    if (!c || xcb_connection_has_error(c)) {
        state.SkipWithError(display ? "the X display does not answer" : "no X display (run under Xvfb)");
        // A connection that reports an error is still freed.
        if (c)
            xcb_disconnect(c);
        return;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    std::vector<xcb_window_t> made;
    for (int i = 0; i < 30; ++i) {
        const xcb_window_t id = xcb_generate_id(c);
        // The 300x200 windows cascade by 20 and 15 px: window 29 sits at (580, 435).
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, static_cast<std::int16_t>(i * 20),
                          static_cast<std::int16_t>(i * 15), 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        // 6 is the length of "client" in 8-bit units.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 6, "client");
        xcb_map_window(c, id);
        made.push_back(id);
    }
    // Sends the queued create, name and map requests before the provider reads the windows back.
    xcb_flush(c);
    Platform::XcbWindows provider(c, 0);
    TListWindowSide side(&provider);
    for (auto _ : state) {
        // Each iteration reads the edges again from the X server.
        side.Refresh(0, 0);
        benchmark::DoNotOptimize(side.Vertical->Count);
    }
    // Destroys the windows it made before closing the connection.
    for (xcb_window_t id : made)
        xcb_destroy_window(c, id);
    xcb_disconnect(c);
}
BENCHMARK(BM_XServerEdgesOf30Windows)->Unit(benchmark::kMicrosecond);

} // namespace
