// One open character: one tab of the main window.
//
// classCharacter owns the character's aggregate (every per-character part) and its current
// connection thread. It connects, sends, and takes part in the change of the active tab:
// Deactivate keeps what the tab leaves behind (the input line's text, the music position),
// Activate brings the character's log, map, status and input text back onto the shared
// windows. Both run on the main thread while the tab-change thread holds the character's
// activation lock (see ActiveCharacterChangeThread.h), so they never overlap a batch of
// received lines.
//
// The main window's side of this (its input line, its send-mode actions, its tabs) is
// reached through classOpenCharactersWindow, which the main window installs; without one
// the character leaves the windows alone.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <boost/noncopyable.hpp>
#include <boost/scoped_ptr.hpp>

namespace Qor {

class classCommonData;
class classConfigEx;
class classNewCharacterWorker;
class classPersonalThread;

// What opening, switching and closing characters need of the main window. Main thread.
class classOpenCharactersWindow {
public:
    virtual ~classOpenCharactersWindow() = default;

    // The actions Loud and AllTabSend lose their check marks.
    virtual void UncheckSendModes() = 0;
    // The input editor's whole text (lines joined by CR LF).
    virtual std::string InputText() const = 0;
    // Replaces the input editor's text and scrolls to its last line.
    virtual void RestoreInputText(const std::string& text) = 0;
    // Empties the input editor and repaints it.
    virtual void ClearInput() = 0;
    // The check mark of the action LogAutoSave.
    virtual void SetLogAutoSaveChecked(bool checked) = 0;
    // Removes tab `index` of the tab control (nothing else).
    virtual void DeleteTab(int index) = 0;
    // Selects tab `index` without running the tab-change handler.
    virtual void SelectTab(int index) = 0;
    // Empties the map window.
    virtual void ClearMap() = 0;

    static classOpenCharactersWindow* Installed() noexcept { return installed_.load(); }
    // The caller keeps the window alive while it is installed; null removes it.
    static void Install(classOpenCharactersWindow* window) noexcept { installed_.store(window); }

private:
    static inline std::atomic<classOpenCharactersWindow*> installed_{nullptr};
};

class classCharacter : boost::noncopyable {
public:
    // Builds the aggregate for the registered character `name`, with its log and its traffic
    // trace. Main thread.
    classCharacter(const std::string& name, classConfigEx& config);
    // Disposes of the connection thread first (closing the socket and waiting for the
    // thread, serving the main thread's queue meanwhile), then of the aggregate.
    ~classCharacter();

    // Starts a connection thread: 1 when one was started; 0 when the character is blocked,
    // already connected, or every client process together holds MaxConnectionCount
    // connections (two system lines tell the player). An earlier thread object is disposed
    // of (and waited for) before the new one starts.
    int Connect();
    // Unless the character is blocked: closes the connection; when it was open, the log
    // gets "--- 強制切断します ---".
    void ForceDisconnect();

    // Main thread, with the activation lock held by the tab-change thread.
    void Activate();
    void Deactivate();
    // Main thread: the captions and the status panel again (under the status lock).
    void RedrawStatus();
    // Main thread: RedrawStatus, then the whole map window (under the map lock); after a
    // resize of the map window.
    void RedrawMapWindow();

    // Sends a command text: -1 blocked or empty; the connection's result otherwise (0 all
    // written, -1 not connected, -2 write failed: the log gets "サーバーから切断されました。"
    // and the connection is closed, below -2 bytes left over).
    int Send(const std::string& text);

    // The character's socket is active.
    bool Connected() const;
    // The character's connection is being opened at this moment, or the character is being
    // created on its world.
    bool Opening() const;
    // Starts the connection thread on the connection that the new-character dialogue left
    // open (its kept lines are the thread's first batch).
    void StartThreadOnOpenConnection();
    // The character's registered name.
    const std::string& Name() const;

    classPersonalThread* Thread() const { return thread.get(); }

    boost::scoped_ptr<classCommonData> common;
    std::unique_ptr<classPersonalThread> thread;
    // The creation of this character on its world while it runs or until the next one.
    std::unique_ptr<classNewCharacterWorker> newCharacter;
    std::string savedInput;   // the input editor's text while the tab is not active
    int bgmPosition = 0;      // the music position when the tab was last deactivated
    std::string bgmPositionName;  // the music that position belongs to
    std::string TalkAddText;  // the speech prefix put at the start of each new input line

private:
    const classConfigEx& config_;
};

} // namespace Qor
