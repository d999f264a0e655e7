// The few services of the desktop that code below the windows needs: a message box and
// the clipboard. The programs install a Qt implementation at start-up; until then, and in
// tests, a headless one answers.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Platform {

enum class MessageIcon { None, Information, Warning, Error, Question };
// YesNoDefaultNo: Yes and No with No as the default button (Enter answers No).
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel, YesNoDefaultNo };
enum class MessageResult { Ok, Cancel, Yes, No };

class UiHooks {
public:
    virtual ~UiHooks() = default;
    // Texts are code page 932. Blocks until the user answers.
    virtual MessageResult ShowMessage(const std::string& text, const std::string& caption,
                                      MessageIcon icon, MessageButtons buttons) = 0;
    virtual void SetClipboardText(const std::string& text) = 0;
    virtual std::string ClipboardText() = 0;
};

// Without a desktop: messages go to standard error and are kept; the clipboard is a string.
// Every question is answered with the first button (Ok or Yes) unless told otherwise.
class HeadlessUiHooks : public UiHooks {
public:
    struct Shown {
        std::string text, caption;
        MessageIcon icon;
        MessageButtons buttons;
    };

    MessageResult ShowMessage(const std::string& text, const std::string& caption,
                              MessageIcon icon, MessageButtons buttons) override;
    void SetClipboardText(const std::string& text) override;
    std::string ClipboardText() override;

    std::vector<Shown> shown;       // every message, in order
    std::string clipboard;
    bool quiet = false;             // do not echo messages to standard error
    MessageResult answer = MessageResult::Ok;  // Ok and Yes count as the first button
};

// The installed hooks (a HeadlessUiHooks until a program installs its own).
UiHooks& Ui();
// Installs the hooks for the whole process and returns the previous ones.
std::unique_ptr<UiHooks> InstallUiHooks(std::unique_ptr<UiHooks> hooks);

} // namespace Platform
