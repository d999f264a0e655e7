// A character's notifications to the main window: status-bar texts, the new-text and damage
// marks of its tab, flashing of the task-bar button, and the forced disconnection of a
// character that takes damage while it is not shown.
//
// Called from the connection thread and from the main thread. What must run on the main
// thread goes through the character's classSynchronize; the main window is reached through
// the installed MainWindowHooks (nothing happens to the window while none is installed).
//
// The main window's tab image reads the marks of a connected character: the damage mark
// before the new-text mark.
#pragma once

#include "client/characters/CharacterBase.h"

#include <atomic>
#include <string>
#include <thread>

namespace Qor {

class classSendToUI : public classCharacterBase {
public:
    explicit classSendToUI(classCommonData* common);
    ~classSendToUI() override;

    // Shows the text in the map window's status bar.
    void SendStatusBarMap(const std::string& text);
    // Shows the text in the main status bar and clears it after the given time.
    void SendStatusBarMainTimer(const std::string& text, int milliseconds);
    // Clears both marks and redraws the character's tab (main thread).
    void RefreshTab();
    // A new log line arrived: marks the tab of an inactive character; flashes the task-bar
    // button unless flashing is off or kept for private messages, or the client is the
    // visible foreground application.
    void NotifyNewText();
    // The notices of new text, of private messages and of damage that the calling thread
    // gives between these two are handed to the main thread once, at the end (a received
    // batch of lines: one hand-off, not one a line). Other threads' notices go on at once.
    void BeginNoticeBatch();
    void EndNoticeBatch();
    // A private message arrived: marks the tab of an inactive character when
    // Priv/ExclamationWhenPriv is on; flashes whenever flashing is on.
    void NotifyPriv();
    // Hit points or magic points fell: may disconnect an inactive character, marks the tab
    // of a character that is not shown, flashes as for new text.
    void NotifyDamage();
    // Flashes the task-bar button without further conditions.
    void FlashNow();

    bool NewTextMark() const { return newTextMark.load(); }
    bool DamageMark() const { return damageMark.load(); }

    // ---- the main-thread bodies ----
    void SyncSetMapText();
    void SyncSetMainTextTimed();
    void SyncRefreshTab();
    void SyncSetNewTextMark();
    void SyncSetDamageMark();
    void FlashUnlessForeground();
    void FlashTaskBar();
    void SyncForceCloseIfInactive();

    // The client is the visible foreground application: the foreground window is the
    // application's active window, the application is active, not minimised, and the main
    // window is visible. False without a main window.
    static bool ClientShown();

private:
    // Redraws every tab captioned with the character's name.
    void RedrawOwnTabs();
    // NotifyDamage's hand-offs to the main thread.
    void HandOverDamage();

    std::atomic<std::thread::id> batchThread{};
    bool batchMark = false;   // gathered notices of the batch (that thread only)
    bool batchFlash = false;
    bool batchDamage = false;

    std::atomic<bool> newTextMark{false};
    std::atomic<bool> damageMark{false};
    // The parameters of a status-bar call handed to the main thread: written by the one
    // connection thread just before the hand-off, read by the main thread while it waits.
    std::string callText;
    int callValue = 0;
};

} // namespace Qor
