/*
 * Keeps the process's list of open characters and which one is active, and routes connections,
 * command texts, movement keys and shutdown through it. Every list access goes through LockList, a
 * recursive lock, so nested calls on one thread (Add into IndexOf, Remove into SetActive) take it
 * again without deadlock. StopThreads sets stopping_ before asking any thread to end, and
 * ConnectAt and the new-character callback check that flag. Add, Remove and Move each end by
 * rewriting the tab session.
 */
#include "client/characters/SelectCharacters.h"

#include "client/characters/ActiveCharacterChangeThread.h"
#include "client/characters/Character.h"
#include "client/characters/CharacterSite.h"
#include "client/characters/CommonData.h"
#include "client/characters/MainWindowHooks.h"
#include "client/characters/NewCharacter.h"
#include "client/characters/PersonalThread.h"
#include "client/config/ConfigEx.h"
#include "client/log/HtmlText.h"
#include "client/log/IeView.h"
#include "foundation/Constants.h"
#include "platform/Dispatcher.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"

#include <vector>

namespace Qor {

boost::scoped_ptr<classSelectCharacters> SelectCharacters;

// The list owns its characters, so Delete and Clear free them.
classSelectCharacters::classSelectCharacters(int maxCount, classConfigEx& config)
    : maxCount(maxCount), config_(config), list_(new TLinkedList<classCharacter>(true))
{
}

classSelectCharacters::~classSelectCharacters()
{
    // Every character first stops its thread, so that none outlives the list_->
    StopAll();
    // StopAll has released its own lock by now. Active is cleared before Clear so it never points
    // at a freed character.
    auto lock = LockList();
    active = nullptr;
    activeIndex = -1;
    list_->Clear();
}

std::unique_lock<std::recursive_mutex> classSelectCharacters::LockList() const
{
    // An uncontended lock returns at once, without consulting the dispatcher.
    std::unique_lock lock(mutex_, std::defer_lock);
    if (lock.try_lock())
        return lock;
    Platform::Dispatcher* dispatcher = Platform::Dispatcher::Installed();
    // On a running UI thread, blocking would starve threads waiting on it, so ServeWhileWaiting
    // runs handed-over calls and retries try_lock until it succeeds. Any other thread, or a
    // stopped dispatcher, just blocks.
    if (dispatcher && dispatcher->IsUiThread() && !dispatcher->Stopped())
        dispatcher->ServeWhileWaiting([&] { return lock.try_lock(); });
    else
        lock.lock();
    return lock;
}

int classSelectCharacters::Count() const
{
    auto lock = LockList();
    return list_->Count;
}

classCharacter* classSelectCharacters::Get(int index) const
{
    auto lock = LockList();
    return list_->Get(index);
}

void classSelectCharacters::SetActive(int index)
{
    auto lock = LockList();
    classCharacter* const next = list_->Get(index);
    // A null from Get (nothing at that index) or the index already active returns before the send
    // modes are touched.
    if (!next || index == activeIndex)
        return;
    if (classOpenCharactersWindow* window = classOpenCharactersWindow::Installed())
        window->UncheckSendModes();
    // The old character may be null: at the first activation, or after Remove cleared it.
    ChangeActiveCharacter(next, active);
    activeIndex = index;
    active = next;
}

int classSelectCharacters::IndexOf(const std::string& name) const
{
    auto lock = LockList();
    for (int i = 0; i < list_->Count; ++i)
        if (list_->Get(i)->Name() == name)
            return i;
    return -1;
}

void classSelectCharacters::SaveTabSession()
{
    std::string text;
    {
        // The names are gathered under the lock, but the file is written after it is released.
        auto lock = LockList();
        for (int i = 0; i < list_->Count; ++i)
            text += list_->Get(i)->Name() + "\r\n";
    }
    // A session that cannot be written is only a convenience lost: the tabs stay open.
    Platform::Fs::WriteFileAtomic(config_.ConfigFolder + TabSessionIniFile, text);
}

int classSelectCharacters::Add(const std::string& name)
{
    {
        auto lock = LockList();
        // IndexOf takes the same recursive lock again on this thread.
        if (IndexOf(name) != -1)
            return 1;
        if (list_->Count >= maxCount)
            return 2;
        list_->Add(new classCharacter(name, config_));
    }
    SaveTabSession();
    return 0;
}

int classSelectCharacters::Remove(int index)
{
    auto lock = LockList();
    classCharacter* const character = list_->Get(index);
    if (!character)
        return -1;
    // The thread is stopped and waited for while the lock is held, before Delete frees the
    // character, so no connection thread runs on freed memory.
    if (classPersonalThread* thread = character->Thread())
        thread->StopAndWait();
    list_->Delete(index);
    classOpenCharactersWindow* window = classOpenCharactersWindow::Installed();
    if (window)
        window->DeleteTab(index);

    // activeIndex and active are cleared first so SetActive's equality check cannot match and the
    // old character passed on is null. Example: removing active index 2 of three leaves Count 2
    // and next 1; removing the only character gives next -1, and the windows are emptied.
    if (index == activeIndex) {
        activeIndex = -1;
        active = nullptr;
        const int next = index < list_->Count ? index : list_->Count - 1;
        if (next >= 0) {
            SetActive(next);
            if (window)
                window->SelectTab(next);
        } else {
            if (MainWindowHooks* hooks = MainWindowHooks::Installed())
                if (classIeView* view = hooks->LogView())
                    view->ClearBody();
            if (window) {
                window->ClearInput();
                window->ClearMap();
            }
            ShowTitle(config_);
        }
    } else if (index < activeIndex) {
        // A removal before the active tab shifts it down: active 3, remove 1, active becomes 2.
        --activeIndex;
    }
    if (window)
        window->UncheckSendModes();
    SaveTabSession();
    return index;
}

bool classSelectCharacters::Move(int from, int to)
{
    {
        auto lock = LockList();
        if (!list_->Move(from, to))
            return false;
    }
    SaveTabSession();
    return true;
}

bool classSelectCharacters::ConnectAt(int index)
{
    auto lock = LockList();
    classCharacter* const character = list_->Get(index);
    if (!character)
        return false;
    // While stopping, the call still returns true but connects nothing.
    if (!stopping_.load())
        character->Connect();
    return true;
}

bool classSelectCharacters::ConnectActive()
{
    // activeIndex is read before ConnectAt takes the lock.
    if (activeIndex < 0)
        return false;
    return ConnectAt(activeIndex);
}

bool classSelectCharacters::Connect(int index)
{
    return ConnectAt(index);
}

bool classSelectCharacters::ForceDisconnect(int index)
{
    auto lock = LockList();
    classCharacter* const character = list_->Get(index);
    if (!character)
        return false;
    character->ForceDisconnect();
    return true;
}

void classSelectCharacters::StopAll()
{
    auto lock = LockList();
    for (classPersonalThread* thread : StopThreads())
        thread->StopAndWait();
}

bool classSelectCharacters::StopAllWithin(std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    auto lock = LockList();
    bool ended = true;
    for (classPersonalThread* thread : StopThreads())
        ended = thread->StopAndWaitUntil(deadline) && ended;
    return ended;
}

std::vector<classPersonalThread*> classSelectCharacters::StopThreads()
{
    auto lock = LockList();
    // Set before any thread is told to stop, so a connection requested meanwhile is refused.
    stopping_.store(true);
    std::vector<classPersonalThread*> threads;
    for (int i = 0; i < list_->Count; ++i) {
        classCharacter* character = list_->Get(i);
        if (character->newCharacter)
            character->newCharacter->Stop();
        if (classPersonalThread* thread = character->Thread())
            threads.push_back(thread);
    }
    // Every thread is asked to stop before any is waited for, so they wind down in parallel rather
    // than one after another.
    for (classPersonalThread* thread : threads)
        thread->Stop();
    return threads;
}

int classSelectCharacters::ConnectNewCharacter(const std::vector<std::string>& values)
{
    classCharacter* const character = active;
    Platform::Dispatcher* const dispatcher = Platform::Dispatcher::Installed();
    if (!character || !dispatcher || stopping_.load())
        return 0;
    classProtocolSite& site = classCharacterSite::Install(*character->common);
    // Destroying the earlier worker first ends its dialogue before the new one starts.
    character->newCharacter.reset();  // an earlier creation of this character ends first
    // The worker lives in the character and dies with it; once stopped it reports nothing,
    // so the character is still there when the result arrives.
    character->newCharacter = std::make_unique<classNewCharacterWorker>(
        character->common.get(), site, values, *dispatcher, [this, character](bool created) {
            // Checked again here because shutdown may begin between starting the worker and its
            // result.
            if (created && !stopping_.load())
                character->StartThreadOnOpenConnection();
        });
    return 1;
}

int classSelectCharacters::SendToActive(const std::string& text)
{
    classCharacter* const character = active;
    if (!character)
        return -1;
    if (!character->Connected())
        return -2;
    return character->Send(text);
}

int classSelectCharacters::SendTo(const std::string& text, int index)
{
    // Get locks only for the lookup; the pointer is used after the lock is released.
    classCharacter* const character = Get(index);
    if (!character)
        return -1;
    if (!character->Connected())
        return -2;
    return character->Send(text);
}

int classSelectCharacters::MoveKeyDown(int directionMask, int modifiers, bool repeat)
{
    if (!active)
        return -1;
    if (!active->Connected())
        return -2;
    active->common->moveCommand->KeyDown(directionMask, modifiers, repeat);
    return 0;
}

int classSelectCharacters::MoveKeyUp()
{
    if (!active)
        return -1;
    if (!active->Connected())
        return -2;
    active->common->moveCommand->KeyUp();
    return 0;
}

int classSelectCharacters::StepOrCancelList()
{
    if (!active)
        return -1;
    if (!active->Connected())
        return -2;
    // With a list mode active, a "." line is sent to cancel the list instead of stepping.
    if (active->common->listMode->IsActive())
        SendToActive(".\n");
    else
        active->common->moveCommand->StepByHeldKeys();
    return 0;
}

int classSelectCharacters::MoveStop()
{
    if (!active)
        return -1;
    if (!active->Connected())
        return -2;
    active->common->moveCommand->Stop();
    return 0;
}

std::string classSelectCharacters::TitleHtml(const std::string& cp932Path)
{
    // The views show local pictures of the program folder only, named relative to it.
    std::string src = cp932Path;
    const std::string folder = Platform::Fs::ProgramFolder();
    // Only a path that starts with the program folder is made relative; any other path is kept
    // whole.
    if (src.compare(0, folder.size(), folder) == 0)
        src.erase(0, folder.size());
    // The loop steps by CP932 character length, so a second byte of a double-byte character that
    // equals a backslash is left unchanged.
    for (std::size_t i = 0; i < src.size(); i += Platform::Cp932::CharLength(src, i))
        if (src[i] == '\\')
            src[i] = '/';
    // The path is HTML-escaped because it is placed inside a quoted attribute.
    return "<img width=100 height=100 src=\"" + Html::Escape(src) + "\"/>";
}

void classSelectCharacters::ShowTitle(const classConfigEx& config)
{
    if (!config.Disp->DispTitle.load())
        return;
    // Nothing is shown when the skin has no title file.
    const std::string path = config.GetSkinFolder() + SkinTitleFile;
    if (!Platform::Fs::Exists(path))
        return;
    if (MainWindowHooks* hooks = MainWindowHooks::Installed())
        if (classIeView* view = hooks->LogView())
            view->AppendHtml(TitleHtml(path), true);
}

} // namespace Qor
