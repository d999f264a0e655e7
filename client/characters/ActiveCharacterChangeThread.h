// The change of the active tab.
//
// Deactivating the old character and activating the new one run on the main thread, but
// each only while its character's activation lock is held, so that neither overlaps a batch
// of received lines. The lock is taken by a short-lived thread of its own, never by the main
// thread: a connection thread in the middle of a batch holds its activation lock and may be
// waiting for the main thread, which serves such calls while it waits for the change thread.
// The change thread holds one activation lock at a time: the old character's around
// Deactivate, then the new character's around Activate.
#pragma once

#include <stop_token>

namespace Platform {
class Dispatcher;
}

namespace Qor {

class classCharacter;

class classActiveCharacterChangeThread {
public:
    // Either may be null; when both are the same character (a moved tab) it is deactivated
    // and activated again.
    classActiveCharacterChangeThread(classCharacter* newCharacter, classCharacter* oldCharacter)
        : newCharacter(newCharacter), oldCharacter(oldCharacter)
    {
    }
    classActiveCharacterChangeThread(const classActiveCharacterChangeThread&) = delete;
    classActiveCharacterChangeThread& operator=(const classActiveCharacterChangeThread&) = delete;

    // Main thread: runs Execute on a thread of its own and returns once it has ended,
    // serving the calls handed to the main thread meanwhile. Without an installed
    // dispatcher the steps run here, on the calling thread.
    void Run();

    classCharacter* const newCharacter;
    classCharacter* const oldCharacter;

private:
    // The change thread's body: each character's step handed to the main thread under its
    // activation lock.
    void Execute(std::stop_token stop);

    Platform::Dispatcher* dispatcher_ = nullptr;  // the hand-off of Run; null: run in place
};

// Main thread: deactivates `oldCharacter` and activates `newCharacter` (either may be null)
// and returns when both are done.
void ChangeActiveCharacter(classCharacter* newCharacter, classCharacter* oldCharacter);

} // namespace Qor
