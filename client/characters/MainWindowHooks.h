// What a character's parts need of the main window.
//
// The main window (TFormMain) implements this interface and installs itself once it exists;
// until then, and after it is gone, nothing is installed and the parts leave the window
// alone. Tests install a recording fake.
//
// The state queries may be called from any thread (the connection thread tests them without
// a hand-off); the window implements them over values it keeps current. Everything else is
// called on the main thread only.
#pragma once

#include <atomic>
#include <string>

namespace Qor {

class classIeView;

class MainWindowHooks {
public:
    virtual ~MainWindowHooks() = default;

    // ---- the state of the application (any thread) ----
    // The application has the input focus.
    virtual bool ApplicationActive() const = 0;
    // The application's window is minimised.
    virtual bool ApplicationMinimized() const = 0;
    // The main window is visible.
    virtual bool MainWindowVisible() const = 0;
    // The desktop's foreground window is the application's active window.
    virtual bool ForegroundIsActiveWindow() const = 0;

    // ---- the log view (main thread) ----
    // The main window's log view, which shows the active character's log; null when there
    // is none.
    virtual classIeView* LogView() = 0;
    // The log-scroll-stop command is checked: lines added to the log view do not scroll it.
    virtual bool LogScrollStop() const = 0;

    // ---- the character tabs (main thread) ----
    virtual int TabCount() const = 0;
    virtual std::string TabText(int index) const = 0;
    // Draws the tab again; it asks again for its image (the character's marks).
    virtual void RedrawTab(int index) = 0;

    // ---- the status bars (main thread) ----
    // The map window's status bar (stops a pending timed clear of the status bars).
    virtual void SetMapStatusText(const std::string& text) = 0;
    // The main status bar's text panel, cleared again after the given time.
    virtual void SetMainStatusTextTimed(const std::string& text, int milliseconds) = 0;

    // ---- the task bar (main thread) ----
    // Stops any flashing of the application's task-bar button, then flashes it once
    // (the application's alert, 500 ms).
    virtual void FlashTaskBar() = 0;

    // The installed main window, or null.
    static MainWindowHooks* Installed() noexcept { return installed_.load(); }
    // Installs the main window (null removes it). The caller keeps it alive while installed.
    static void Install(MainWindowHooks* hooks) noexcept { installed_.store(hooks); }

private:
    static inline std::atomic<MainWindowHooks*> installed_{nullptr};
};

} // namespace Qor
