/*
 * Ties a character's tab, connection and helpers to the classCommonData aggregate it owns.
 * Connect, ForceDisconnect and Send check the blocked flag and use the connection held in the
 * aggregate, and Send writes a system message when the connection reports -2. Activate and
 * Deactivate are called in pairs when the active tab changes, and Deactivate saves what Activate
 * restores: the typed input, the music's position and its speed. Activate sets the active flag
 * after its updates, and Deactivate clears it before its own.
 */
#include "client/characters/Character.h"

#include "client/characters/CommonData.h"
#include "client/characters/NewCharacter.h"
#include "client/characters/PersonalThread.h"
#include "client/characters/SendToUI.h"
#include "client/characters/SharedMemory.h"
#include "client/characters/ThreadNeighbours.h"
#include "client/config/ConfigEx.h"
#include "client/log/HtmlLog.h"
#include "platform/Cp932.h"


namespace Qor {

namespace {

// A message of the client in code page 932 (these are rare: converted when used).
using Platform::Cp932::Text;

} // namespace

classCharacter::classCharacter(const std::string& name, classConfigEx& config) : config_(config)
{
    // The aggregate builds every part the character has and connects them.
    common.reset(new classCommonData(name, config));
}

classCharacter::~classCharacter()
{
    // The creation and the thread use the aggregate until they have ended.
    newCharacter.reset();
    // thread is reset before common because the personal thread is built on common.get() and holds
    // that raw pointer.
    thread.reset();
    common.reset();
}

const std::string& classCharacter::Name() const
{
    return common->flags->name;
}

bool classCharacter::Connected() const
{
    // The shared pointer is taken once, so the test and the Active call see the same connection
    // even if the aggregate's slot is replaced meanwhile.
    const std::shared_ptr<classConnection> connection = common->connection.Get();
    return connection && connection->Active();
}

bool classCharacter::Opening() const
{
    const std::shared_ptr<classConnection> connection = common->connection.Get();
    // Opening also covers a character that is still being created, before any connection exists.
    return (connection && connection->Opening()) || (newCharacter && !newCharacter->Done());
}

void classCharacter::StartThreadOnOpenConnection()
{
    // The old thread ends completely before its replacement starts on the same aggregate.
    thread.reset();
    thread.reset(new classPersonalThread(common.get()));
}

int classCharacter::Connect()
{
    // 0 means that nothing was started: the character is blocked or already connected.
    if (common->flags->blocked.load() || Connected())
        return 0;
    const int limit = config_.MaxConnectionCount.load();
    // Without SharedMemory no limit applies. With a limit of 3, a count of 2 connects, and a count
    // of 3 writes the two limit messages and returns 0.
    if (!SharedMemory || SharedMemory->Count() < limit) {
        // The old thread may still be finishing its end sequence on the same connection:
        // it is gone before the new one touches the connection.
        thread.reset();
        thread.reset(new classPersonalThread(common.get()));
        return 1;
    }
    // "限界接続数は %d です。"
    const std::string limitText = Text("限界接続数は ") + std::to_string(limit) + Text(" です。");
    common->htmlLog->AddSystemMessage(Text("接続数が制限を越えています。"), false, true, true);
    common->htmlLog->AddSystemMessage(limitText, false, true, true);
    return 0;
}

void classCharacter::ForceDisconnect()
{
    if (common->flags->blocked.load())
        return;
    const std::shared_ptr<classConnection> connection = common->connection.Get();
    if (connection && connection->Close())
        common->htmlLog->AddSystemMessage(Text("--- 強制切断します ---"), false, true, true);
}

int classCharacter::Send(const std::string& text)
{
    // -1 is returned for a blocked character, empty text or no connection, before anything is
    // sent.
    if (common->flags->blocked.load() || text.empty())
        return -1;
    // Lines starting with '#' are not reported to the list mode.
    if (text[0] != '#' && common->listMode)
        common->listMode->UserTyped(text);
    const std::shared_ptr<classConnection> connection = common->connection.Get();
    if (!connection)
        return -1;
    const int result = connection->Send(text);
    // On -2 the connection is closed here, after the message, and -2 is still returned to the
    // caller.
    if (result == -2) {
        common->htmlLog->AddSystemMessage(Text("サーバーから切断されました。"), false, true, true);
        connection->Close();
    }
    return result;
}

void classCharacter::Activate()
{
    if (thread)
        thread->SetPriority(classPersonalThread::TPriority::Higher);
    // This Send also goes through the blocked and connection checks and fails quietly when either
    // applies.
    if (config_.Automation->AutoChatMode.load())
        Send("#enter-win\n#map\n");
    {
        classLockObjectKey<classMakeMapLink> map(common->makeMap);
        if (map.Get()) {
            map->UpdateNameList();
            map->PaintToWindow();
            map->PaintSidePanel(false);
        }
    }
    bool masterMagic = config_.MasterMagicMenu.load();
    {
        classLockObjectKey<classStatusLink> status(common->status);
        if (status.Get()) {
            status->UpdateCaptions();
            status->DrawConditionIcons();
            // A CurrentValue(4) of exactly 99999999 shows the menu even with MasterMagicMenu off.
            masterMagic = masterMagic || status->CurrentValue(4) == 99999999;
        }
    }
    // The window then lets the menu bar follow the menu (once tool-bar docking exists).
    if (classThreadWindowLink* windows = ThreadNeighbours::Windows())
        windows->SetMasterMagicMenuVisible(masterMagic);
    classOpenCharactersWindow* window = classOpenCharactersWindow::Installed();
    // Restores the input text saved by the last Deactivate, or an empty string if it was never
    // deactivated.
    if (window)
        window->RestoreInputText(savedInput);
    common->htmlLog->Redisplay();
    if (common->sendToUI)
        common->sendToUI->RefreshTab();
    if (window)
        window->SetLogAutoSaveChecked(common->flags->logToFile.load());
    if (common->listMode) {
        if (common->listMode->IsActive() && config_.ListMode->ListDispCheckListBox.load())
            common->listMode->ShowList();
        else
            common->listMode->HideList();
    }
    const std::string music = common->flags->GetBgmName();
    classBgmPlayerLink* player = ThreadNeighbours::BgmPlayer();
    // A position is kept for the music it was reached in; other music starts at its beginning.
    if (config_.Sound->PlayBgm.load() && !music.empty() && player)
        player->Play(music, music == bgmPositionName ? bgmPosition : 0, true, common->flags->bgmSpeed.load());
    common->flags->active.store(true);
}

void classCharacter::RedrawStatus()
{
    classLockObjectKey<classStatusLink> status(common->status);
    if (status.Get())
        status->UpdateCaptions();
}

void classCharacter::RedrawMapWindow()
{
    RedrawStatus();
    classLockObjectKey<classMakeMapLink> map(common->makeMap);
    if (map.Get())
        map->Repaint();
}

void classCharacter::Deactivate()
{
    // Cleared first, before the leave command and the saving of input and music.
    common->flags->active.store(false);
    if (config_.Automation->AutoChatMode.load())
        Send("#leave-win\n");
    if (classOpenCharactersWindow* window = classOpenCharactersWindow::Installed())
        savedInput = window->InputText();
    common->htmlLog->ApplyFilePolicy(true);
    classBgmPlayerLink* player = ThreadNeighbours::BgmPlayer();
    if (config_.Sound->PlayBgm.load() && !common->flags->GetBgmName().empty() && player) {
        // Speed, name and position are saved only while music plays, so Activate resumes only what
        // was playing.
        common->flags->bgmSpeed.store(player->GetSpeed());
        bgmPositionName = common->flags->GetBgmName();
        bgmPosition = player->Stop();
    }
    // The priority drops last, after the rest has been saved.
    if (thread)
        thread->SetPriority(classPersonalThread::TPriority::Lower);
}

} // namespace Qor
