// The open characters: one tab each in the main window, in tab order.
//
// classSelectCharacters is the process's list of open characters. It knows which one is
// active (the shown tab), opens and closes characters, moves them when a tab is dragged,
// keeps Config\TabSession.ini (one registered name a line, in tab order, rewritten after
// every change), and is the single entry through which the windows send command texts.
//
// Threads: everything runs on the main thread, except Connect(index), which the thread that
// connects all characters calls from its own thread. The list sits behind a lock; the main
// thread serves the calls handed to it while it waits for that lock, so a thread that holds
// the lock and waits for the main thread always gets through. A character is deleted only
// under the lock and only after its connection thread has ended. Once StopAll has begun no
// connection thread starts any more.
#pragma once

#include "foundation/LinkedList.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/scoped_ptr.hpp>

namespace Qor {

class classCharacter;
class classConfigEx;
class classPersonalThread;

class classSelectCharacters : boost::noncopyable {
public:
    // An empty list that admits at most `maxCount` characters; `config` outlives it.
    classSelectCharacters(int maxCount, classConfigEx& config);
    // Deletes every character (each waits for its connection thread).
    ~classSelectCharacters();

    // Makes the character at `index` the active one (nothing when there is none there or it
    // is active already): the send-mode actions are unchecked, the old character is
    // deactivated and the new one activated, each under its activation lock.
    void SetActive(int index);
    // The first index whose character has exactly this name; -1 when none.
    int IndexOf(const std::string& name) const;
    // Writes Config\TabSession.ini: the open characters' names, each ended by CR LF.
    void SaveTabSession();
    // 1 when a character of that name is open already, 2 when the list is full; else a new
    // character is appended, the tab session saved, and 0. Makes no tab, activates nothing.
    int Add(const std::string& name);
    // Closes the character at `index`: its connection thread is stopped and waited for, the
    // character and its tab are deleted, and when it was the active one its neighbour
    // becomes active (or, with no character left, the windows are emptied). -1 when there
    // is no character at `index`, else `index`.
    int Remove(int index);
    // Moves the character at `from` to `to` and saves the tab session; false when either
    // lies outside the list or they are equal. The active index stays as it was: the main
    // window follows with SetActive(to).
    bool Move(int from, int to);
    // Connects the active character; false without one.
    bool ConnectActive();
    // Connects the character at `index`; false when there is none. Any thread.
    bool Connect(int index);
    // Creates the active character on its world from the wizard's values (Name, Mail,
    // Password, IP, Port, DisplayName, New): the dialogue runs on a worker held by the
    // character (closing the tab or StopAll ends it), and on success the character's
    // connection thread starts with the dialogue's kept lines. 0 without an active character
    // (or when shutting down), else 1.
    int ConnectNewCharacter(const std::vector<std::string>& values);
    // Forcibly disconnects the character at `index`; false when there is none.
    bool ForceDisconnect(int index);
    // Stops every connection thread, then waits for each; no connection starts afterwards.
    void StopAll();
    // The same, but waits for them only up to `bound` in all; false when a thread still runs
    // then (it is left running, and its character must not be freed: only the process's end
    // ends it).
    bool StopAllWithin(std::chrono::milliseconds bound);
    bool Stopping() const noexcept { return stopping_.load(); }

    // Sends a command text: -1 without an active character (or another character's index),
    // -2 when its socket is not active, else classCharacter::Send.
    int SendToActive(const std::string& text);
    int SendTo(const std::string& text, int index);

    // The movement keys of the active character: -1 without one, -2 when it is not
    // connected, else 0.
    int MoveKeyDown(int directionMask, int modifiers, bool repeat);
    int MoveKeyUp();
    // A click on the map: cancels a list that is expected or shown, else steps by the held
    // keys.
    int StepOrCancelList();
    int MoveStop();

    // The list as the windows read it (main thread).
    int Count() const;
    classCharacter* Get(int index) const;
    classCharacter* Active() const { return active; }
    int ActiveIndex() const { return activeIndex; }

    // The HTML of the skin's title picture at `cp932Path`, shown while no tab is open.
    static std::string TitleHtml(const std::string& cp932Path);
    // Appends the title picture to the main window's log view when Disp/DispTitle is on and
    // the skin has one.
    static void ShowTitle(const classConfigEx& config);

    const int maxCount;

private:
    // Takes the list lock; on the main thread the handed-over calls are served meanwhile.
    std::unique_lock<std::recursive_mutex> LockList() const;
    // Marks the stop, asks every connection thread to end; the threads (under the list's lock).
    std::vector<classPersonalThread*> StopThreads();
    bool ConnectAt(int index);

    classConfigEx& config_;
    mutable std::recursive_mutex mutex_;
    boost::scoped_ptr<TLinkedList<classCharacter>> list_;  // owning; made and freed in the .cpp
    int activeIndex = -1;
    classCharacter* active = nullptr;
    std::atomic<bool> stopping_{false};
};

// The process's open characters: made by the start-up with MaxCharacterCount, deleted at
// exit. Empty until then.
extern boost::scoped_ptr<classSelectCharacters> SelectCharacters;

} // namespace Qor
