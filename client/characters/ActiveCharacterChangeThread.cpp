/*
 * Switches the active character by deactivating the old one and then activating the new one, each
 * step taken while that character's activation lock is held. Run picks the path: on a UI thread
 * whose installed dispatcher is not stopped, Execute runs through RunServing and each step is
 * handed back with Invoke; otherwise dispatcher_ is null and both steps run in place on the
 * calling thread. ChangeActiveCharacter builds a one-shot object and runs it.
 */
#include "client/characters/ActiveCharacterChangeThread.h"

#include "client/characters/Character.h"
#include "client/characters/CommonData.h"
#include "platform/Dispatcher.h"

#include <mutex>

namespace Qor {

namespace {

// Runs `step` of `character` on the main thread while holding its activation lock.
void StepUnderActivationLock(classCharacter& character, void (classCharacter::*step)(),
                             Platform::Dispatcher* dispatcher)
{
    // The lock is taken on the thread running Execute and released when this function returns,
    // after the step has been handed over and run.
    std::lock_guard activation(*character.common->flags->activationLock);
    if (dispatcher)
        dispatcher->Invoke([&] { (character.*step)(); });
    else
        (character.*step)();
}

} // namespace

void classActiveCharacterChangeThread::Execute(std::stop_token)
{
    // The old character is always handled before the new one, so a moved tab is deactivated and
    // then activated again.
    if (oldCharacter)
        StepUnderActivationLock(*oldCharacter, &classCharacter::Deactivate, dispatcher_);
    if (newCharacter)
        StepUnderActivationLock(*newCharacter, &classCharacter::Activate, dispatcher_);
}

void classActiveCharacterChangeThread::Run()
{
    Platform::Dispatcher* dispatcher = Platform::Dispatcher::Installed();
    // Without a running dispatcher on the UI thread, no thread could serve the hand-off, so
    // Execute runs inline with an empty stop token.
    if (dispatcher && dispatcher->IsUiThread() && !dispatcher->Stopped()) {
        dispatcher_ = dispatcher;
        dispatcher->RunServing([this](std::stop_token stop) { Execute(stop); });
    } else {
        dispatcher_ = nullptr;
        Execute({});
    }
}

void ChangeActiveCharacter(classCharacter* newCharacter, classCharacter* oldCharacter)
{
    classActiveCharacterChangeThread thread(newCharacter, oldCharacter);
    thread.Run();
}

} // namespace Qor
