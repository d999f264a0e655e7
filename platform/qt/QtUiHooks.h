// The desktop hooks of the programs: message boxes with QMessageBox, the clipboard with
// QClipboard. Every call is handed to the UI thread through the dispatcher, so code on any
// thread may show a message or use the clipboard.
#pragma once

#include "platform/Dispatcher.h"
#include "platform/UiHooks.h"

#include <string>

namespace Platform {

class QtUiHooks final : public UiHooks {
public:
    // The dispatcher must outlive the hooks (install the hooks after building it and
    // uninstall them before it goes).
    explicit QtUiHooks(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

    MessageResult ShowMessage(const std::string& text, const std::string& caption,
                              MessageIcon icon, MessageButtons buttons) override;
    void SetClipboardText(const std::string& text) override;
    std::string ClipboardText() override;

private:
    Dispatcher& dispatcher_;
};

} // namespace Platform
