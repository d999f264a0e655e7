/*
 * Answers messages and the clipboard without a desktop, and keeps the process-wide hooks. Ui()
 * reads an atomic pointer without locking; only when nothing is installed does it take the mutex
 * and create a headless default. InstallUiHooks swaps in new hooks under the same mutex and hands
 * the old object back to the caller.
 */
#include "platform/UiHooks.h"

#include "platform/Cp932.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace Platform {

namespace {
std::mutex g_hooksMutex;
std::unique_ptr<UiHooks> g_hooks;
std::atomic<UiHooks*> g_currentHooks{nullptr};
} // namespace

MessageResult HeadlessUiHooks::ShowMessage(const std::string& text, const std::string& caption,
                                           MessageIcon icon, MessageButtons buttons)
{
    shown.push_back({text, caption, icon, buttons});
    if (!quiet)
        std::fprintf(stderr, "[%s] %s\n", Cp932::ToDisplay(caption).c_str(), Cp932::ToDisplay(text).c_str());
    switch (buttons) {
    case MessageButtons::Ok:
        return MessageResult::Ok;
    case MessageButtons::OkCancel:
        // The set answer is fitted to the buttons shown: No counts as Cancel here, so answer No
        // gives Cancel.
        return answer == MessageResult::Cancel || answer == MessageResult::No ? MessageResult::Cancel
                                                                              : MessageResult::Ok;
    case MessageButtons::YesNo:
    case MessageButtons::YesNoDefaultNo:
        return answer == MessageResult::No || answer == MessageResult::Cancel ? MessageResult::No
                                                                              : MessageResult::Yes;
    case MessageButtons::YesNoCancel:
        // Ok maps to Yes; Cancel, Yes and No pass through unchanged.
        return answer == MessageResult::Ok ? MessageResult::Yes : answer;
    }
    return MessageResult::Ok;
}

void HeadlessUiHooks::SetClipboardText(const std::string& text)
{
    clipboard = text;
}

std::string HeadlessUiHooks::ClipboardText()
{
    return clipboard;
}

UiHooks& Ui()
{
    if (UiHooks* h = g_currentHooks.load(std::memory_order_acquire))
        return *h;
    // Checked again under the lock so that two first callers create only one default.
    std::lock_guard lock(g_hooksMutex);
    if (!g_hooks) {
        g_hooks = std::make_unique<HeadlessUiHooks>();
        g_currentHooks.store(g_hooks.get(), std::memory_order_release);
    }
    return *g_hooks;
}

std::unique_ptr<UiHooks> InstallUiHooks(std::unique_ptr<UiHooks> hooks)
{
    std::lock_guard lock(g_hooksMutex);
    std::unique_ptr<UiHooks> previous = std::move(g_hooks);
    g_hooks = std::move(hooks);
    g_currentHooks.store(g_hooks.get(), std::memory_order_release);
    return previous;
}

} // namespace Platform
