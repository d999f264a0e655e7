// The installer's message catalogue: every text of a message box or a progress line, by
// number, in code page 932, and the boxes that show them.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Installer {

// The text of `number` cut to capacity − 1 bytes without splitting a character; "???" when
// the catalogue has no such text.
std::string LoadText(int number, std::size_t capacity = 1024);

// The text of `number` in one shared buffer (at most 1023 bytes), overwritten by the next
// call: UI thread only.
const std::string& SharedText(int number);

// The text of `number` with its %d and %s filled in order from the values (a missing value
// gives 0 or an empty text; every other '%' stands as it is), at most 1023 bytes.
struct FormatValue {
    FormatValue(int v) : isNumber(true), number(v) {}
    FormatValue(long long v) : isNumber(true), number(v) {}
    FormatValue(std::string_view v) : isNumber(false), text(v) {}
    FormatValue(const char* v) : isNumber(false), text(v) {}
    FormatValue(const std::string& v) : isNumber(false), text(v) {}
    bool isNumber;
    long long number = 0;
    std::string text;
};
std::string FormatText(int number, const std::vector<FormatValue>& values);

// Captions.
namespace Caption {
extern const char* const Warning;       // "警告メッセージ"
extern const char* const Error;         // "異常メッセージ"
extern const char* const Confirmation;  // "確認メッセージ"
extern const char* const SetupWizard;   // "Setup Wizard"
extern const char* const UnInstallWizard;
} // namespace Caption

// Box styles (combinable) and the answers.
namespace BoxStyle {
enum : unsigned { Ok = 0x0, YesNo = 0x4, Warning = 0x30, Question = 0x20, Error = 0x10 };
}
namespace BoxAnswer {
enum : int { Ok = 1, Yes = 6, No = 7, Failed = -423 };
}

// A window the boxes are owned by and centred on: an opaque handle of the window layer
// (null for none).
using WindowHandle = void*;

// The message boxes of the installer. The program installs the windowed one; tests and a
// run without a display use HeadlessBoxes.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Shows a box owned by `owner`, centred on `centre` (offsets as the window
    // layer defines them), from any thread; answers BoxAnswer values.
    virtual int Show(WindowHandle owner, WindowHandle centre, int x, int y, const std::string& caption,
                     const std::string& text, unsigned style) = 0;
};

// Records every box and answers from a script (then `fallback`). Safe from any thread.
class HeadlessBoxes : public MessageBoxes {
public:
    struct Shown {
        std::string caption, text;
        unsigned style;
    };
    int Show(WindowHandle owner, WindowHandle centre, int x, int y, const std::string& caption,
             const std::string& text, unsigned style) override;
    void Script(std::vector<int> answers);
    std::vector<Shown> Boxes() const;
    int fallback = BoxAnswer::Yes;  // Yes for a question, Ok otherwise

private:
    mutable std::mutex mutex_;
    std::vector<Shown> shown_;
    std::vector<int> script_;
};

// The installed boxes (a quiet HeadlessBoxes until the program installs its own).
MessageBoxes& Boxes();
// Installs boxes for the process; the caller keeps them alive. Null goes back to the default.
void InstallBoxes(MessageBoxes* boxes);

// Shows the centred box through the installed boxes.
int CenteredMessageBox(WindowHandle owner, WindowHandle centre, int x, int y, const std::string& caption,
                       const std::string& text, unsigned style);
// A box with the catalogue's text `number` (SharedText: UI thread only), unformatted.
int ShowMessageById(WindowHandle owner, int number, const std::string& caption, unsigned style);

} // namespace Installer
