/*
 * Turns a character's notices into main-window work: status-bar texts, tab marks, task-bar flashes
 * and the disconnection on damage while hidden. Each public call either runs its body at once on
 * the main thread or hands a main-thread body to common->synchronize, which waits until the main
 * thread has run it. Between BeginNoticeBatch and EndNoticeBatch the batching thread only ORs its
 * notices into batchMark, batchFlash and batchDamage, so a batch of many lines costs at most one
 * hand-off of each kind. The marks live in the atomics newTextMark and damageMark, and each change
 * of them redraws the tabs captioned with the character's name.
 */
#include "client/characters/SendToUI.h"

#include "client/characters/CommonData.h"
#include "client/characters/Connection.h"
#include "client/characters/MainWindowHooks.h"
#include "client/config/ConfigEx.h"
#include "client/log/HtmlLog.h"

#include <memory>

namespace Qor {

namespace {

// "--- 非アクティブ状態でダメージを受けたので強制切断します ---"
const char* const kForcedDisconnection =
    "--- \x94\xF1\x83\x41\x83N\x83\x65\x83\x42\x83u\x8F\xF3\x91\xD4\x82\xC5\x83_\x83\x81\x81[\x83W"
    "\x82\xF0\x8E\xF3\x82\xAF\x82\xBD\x82\xCC\x82\xC5\x8B\xAD\x90\xA7\x90\xD8\x92\x66\x82\xB5\x82\xDC"
    "\x82\xB7 ---";

const classConfigEx& SettingsOf(const classCommonData* common)
{
    return common->config;
}

} // namespace

classSendToUI::classSendToUI(classCommonData* common) : classCharacterBase(common) {}

classSendToUI::~classSendToUI() = default;

bool classSendToUI::ClientShown()
{
    const MainWindowHooks* window = MainWindowHooks::Installed();
    // All four window conditions must hold, and without an installed window the answer is false,
    // so FlashUnlessForeground treats a missing window as not shown.
    return window && window->ForegroundIsActiveWindow() && window->ApplicationActive()
        && !window->ApplicationMinimized() && window->MainWindowVisible();
}

void classSendToUI::SendStatusBarMap(const std::string& text)
{
    // On the main thread the text is set directly, because SynchronizeChecked would refuse a call
    // from there and silently drop it.
    if (common->synchronize->IsMainThread()) {
        if (MainWindowHooks* window = MainWindowHooks::Installed())
            window->SetMapStatusText(text);
        return;
    }
    // The lambda captures only this, so the text is parked in callText; this relies on the
    // blocking hand-off, which has the main thread read callText before this call returns.
    callText = text;
    common->synchronize->SynchronizeChecked("SendStatasBarMap", [this] { SyncSetMapText(); });
}

void classSendToUI::SendStatusBarMainTimer(const std::string& text, int milliseconds)
{
    if (common->synchronize->IsMainThread()) {
        if (MainWindowHooks* window = MainWindowHooks::Installed())
            window->SetMainStatusTextTimed(text, milliseconds);
        return;
    }
    callText = text;
    callValue = milliseconds;
    common->synchronize->SynchronizeChecked("SendStatusBarMainTimer", [this] { SyncSetMainTextTimed(); });
}

void classSendToUI::RefreshTab()
{
    // Plain Synchronize, not the checked form, so RefreshTab also works when called on the main
    // thread.
    common->synchronize->Synchronize([this] { SyncRefreshTab(); });
}

void classSendToUI::NotifyNewText()
{
    const auto& flash = *SettingsOf(common).TaskBarFlash;
    // The tab is marked only for a character that is not the active one.
    const bool mark = !common->flags->active.load();
    const bool flashNow = flash.Enabled.load() && !flash.PrivOnly.load();
    // On the batching thread the notice is only gathered: 50 lines in one batch for an inactive
    // character give one SyncSetNewTextMark at EndNoticeBatch instead of 50.
    if (batchThread.load() == std::this_thread::get_id()) {
        batchMark |= mark;
        batchFlash |= flashNow;
        return;
    }
    if (mark)
        common->synchronize->Synchronize([this] { SyncSetNewTextMark(); });
    if (flashNow)
        common->synchronize->Synchronize([this] { FlashUnlessForeground(); });
}

void classSendToUI::BeginNoticeBatch()
{
    // The flags are cleared before the id is published, so the first gathered notice never meets
    // leftovers of an earlier batch.
    batchMark = batchFlash = batchDamage = false;
    batchThread.store(std::this_thread::get_id());
}

void classSendToUI::EndNoticeBatch()
{
    // A thread that did not begin the batch cannot end it; the batch stays open.
    if (batchThread.load() != std::this_thread::get_id())
        return;
    // The id is cleared first, so notices this thread gives from here on go out at once instead of
    // being gathered into flags that are about to be reset.
    batchThread.store(std::thread::id());
    if (batchMark)
        common->synchronize->Synchronize([this] { SyncSetNewTextMark(); });
    if (batchFlash)
        common->synchronize->Synchronize([this] { FlashUnlessForeground(); });
    // All flags are reset before HandOverDamage, which may wait on the main thread, so the next
    // batch starts clean.
    const bool damage = batchDamage;
    batchMark = batchFlash = batchDamage = false;
    if (damage)
        HandOverDamage();
}

void classSendToUI::NotifyPriv()
{
    const classConfigEx& settings = SettingsOf(common);
    const bool mark = !common->flags->active.load() && settings.Priv->ExclamationWhenPriv.load();
    // Unlike NotifyNewText, PrivOnly is not checked here, so with PrivOnly on only private
    // messages flash.
    const bool flashNow = settings.TaskBarFlash->Enabled.load();
    if (batchThread.load() == std::this_thread::get_id()) {
        batchMark |= mark;
        batchFlash |= flashNow;
        return;
    }
    if (mark)
        common->synchronize->Synchronize([this] { SyncSetNewTextMark(); });
    if (flashNow)
        common->synchronize->Synchronize([this] { FlashUnlessForeground(); });
}

void classSendToUI::NotifyDamage()
{
    if (batchThread.load() == std::this_thread::get_id()) {
        batchDamage = true;
        return;
    }
    HandOverDamage();
}

void classSendToUI::HandOverDamage()
{
    const classConfigEx& settings = SettingsOf(common);
    // Only the setting is checked here; whether the character is inactive is decided again on the
    // main thread by SyncForceCloseIfInactive.
    if (settings.ForceCloseWhenDeactivateDamage.load())
        common->synchronize->Synchronize([this] { SyncForceCloseIfInactive(); });

    const MainWindowHooks* window = MainWindowHooks::Installed();
    // Unlike ClientShown, the foreground window is not checked, but the character must be active,
    // so an inactive character's tab gets the damage mark even in a shown client.
    const bool shown = window && window->ApplicationActive() && !window->ApplicationMinimized()
        && window->MainWindowVisible() && common->flags->active.load();
    if (!shown)
        common->synchronize->Synchronize([this] { SyncSetDamageMark(); });

    if (settings.TaskBarFlash->Enabled.load() && !settings.TaskBarFlash->PrivOnly.load())
        common->synchronize->Synchronize([this] { FlashUnlessForeground(); });
}

void classSendToUI::FlashNow()
{
    common->synchronize->Synchronize([this] { FlashTaskBar(); });
}

void classSendToUI::RedrawOwnTabs()
{
    MainWindowHooks* window = MainWindowHooks::Installed();
    if (!window)
        return;
    const std::string& name = common->flags->name;
    // Every tab whose caption equals the name is redrawn, duplicates included. Callers are the
    // main-thread bodies, since the window is used directly.
    const int count = window->TabCount();
    for (int i = 0; i < count; ++i)
        if (window->TabText(i) == name)
            window->RedrawTab(i);
}

void classSendToUI::SyncSetMapText()
{
    if (MainWindowHooks* window = MainWindowHooks::Installed())
        window->SetMapStatusText(callText);
}

void classSendToUI::SyncSetMainTextTimed()
{
    if (MainWindowHooks* window = MainWindowHooks::Installed())
        window->SetMainStatusTextTimed(callText, callValue);
}

void classSendToUI::SyncRefreshTab()
{
    // With neither mark set, nothing is cleared and nothing is redrawn.
    if (!newTextMark.load() && !damageMark.load())
        return;
    newTextMark.store(false);
    damageMark.store(false);
    RedrawOwnTabs();
}

void classSendToUI::SyncSetNewTextMark()
{
    // exchange returns the old value, so only the change from false to true redraws; repeated
    // new-text notices cost nothing more.
    if (newTextMark.exchange(true))
        return;
    RedrawOwnTabs();
}

void classSendToUI::SyncSetDamageMark()
{
    damageMark.store(true);
    RedrawOwnTabs();
}

void classSendToUI::FlashUnlessForeground()
{
    if (!ClientShown())
        FlashTaskBar();
}

void classSendToUI::FlashTaskBar()
{
    if (MainWindowHooks* window = MainWindowHooks::Installed())
        window->FlashTaskBar();
}

void classSendToUI::SyncForceCloseIfInactive()
{
    // The state is read again here because it may have changed while the hand-off waited; an
    // active character in a shown client stays connected.
    if (common->flags->active.load() && ClientShown())
        return;
    if (common->flags->blocked.load())
        return;
    const std::shared_ptr<classConnection> connection = common->connection.Get();
    // The system line is written only when a connection exists and Close answers true.
    if (!connection || !connection->Close())
        return;
    // Through the log's system-line interface: this library does not link the log's code.
    if (classSystemMessageTarget* log = common->htmlLog.get())
        log->AddSystemMessage(kForcedDisconnection, false, true, true);
}

} // namespace Qor
