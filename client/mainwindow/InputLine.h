// The input line: how Enter and Ctrl+Enter turn the caret line of the main window's input
// editor into a line sent to the game server, and how the input line follows the focus.
//
// Sending (SendInputLine), in this order: at most one line per 100 ms (the steady clock of
// Platform::Clock; a second Enter within that time is swallowed); an empty last line sends
// nothing, an empty line above it goes out as the empty tag "/**/" (Edit/EditSendNullLine);
// the modes: with AllTabSend checked the line goes unchanged to every open tab, index 0
// upward (and Loud is unchecked); with Loud checked it goes out with "*" in front; otherwise
// a leading "*" is disarmed with "/**/" by Edit/LoudlyByAsterisk (0: always, 1: on plain
// Enter only, 2: never) and Ctrl+Enter makes a party line with "+" (Edit/PartyTalkByCtrl).
// Each mode asks for confirmation (Yes, No, Yes to all) until answered with Yes to all. The
// caret then moves to the next line, or a new line with the active character's speech prefix
// is appended; old lines are dropped above Edit/EditMaxLine; the caret line stays visible.
//
// The editor and the window's actions are reached through small interfaces, so that the
// rules run the same on the real window and in tests. UI thread only.
#pragma once

#include "foundation/Constants.h"

#include <atomic>
#include <string>

namespace Qor {

class classConfigEx;
class classSelectCharacters;

// The input editor as the send rules use it (rows from 0, columns in bytes).
class classInputEditor {
public:
    virtual ~classInputEditor() = default;
    virtual int LinesCount() const = 0;
    virtual std::string GetLine(int row) const = 0;
    virtual int CaretRow() const = 0;
    virtual void SetCaret(int column, int row) = 0;
    virtual void SetCaretLine(const std::string& text) = 0;
    // Appends a last line; caret and view stay where they were.
    virtual void AddLine(const std::string& text) = 0;
    // Caret to the end of the last line, last line in view.
    virtual void ScrollToLast() = 0;
    // Removes a row; caret and view stay on the same text.
    virtual void DeleteLine(int row) = 0;
    virtual int TopLine() const = 0;
    virtual void SetTopLine(int row) = 0;
    virtual int DspRowCount() const = 0;
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
};

// Adapts any editor with the input editor's operations (TSEdit and its like).
template <class Editor>
class TInputEditorOf final : public classInputEditor {
public:
    explicit TInputEditorOf(Editor& editor) : editor_(editor) {}
    int LinesCount() const override { return editor_.GetLinesCount(); }
    std::string GetLine(int row) const override { return editor_.GetLine(row); }
    int CaretRow() const override { return editor_.GetCaretPosY(); }
    void SetCaret(int column, int row) override { editor_.SetCaret(column, row); }
    void SetCaretLine(const std::string& text) override { editor_.SetCaretLine(text); }
    void AddLine(const std::string& text) override { editor_.AddLine(text); }
    void ScrollToLast() override { editor_.ScrollToLast(); }
    void DeleteLine(int row) override { editor_.DeleteLine(row); }
    int TopLine() const override { return editor_.GetTopLine(); }
    void SetTopLine(int row) override { editor_.SetTopLine(row); }
    int DspRowCount() const override { return editor_.GetDspRowCount(); }
    void BeginUpdate() override { editor_.BeginUpdate(); }
    void EndUpdate() override { editor_.EndUpdate(); }

private:
    Editor& editor_;
};

// The two send-mode actions of the main window.
enum class TSendMode { Loud, AllTabs };

// The answers of a send-mode confirmation.
enum class TConfirmAnswer { Yes, No, YesToAll };

// The window's side of the input line.
class classInputLineHost {
public:
    virtual ~classInputLineHost() = default;
    // The action's check mark and its Tag (1: answered with Yes to all).
    virtual bool Checked(TSendMode mode) const = 0;
    virtual void SetChecked(TSendMode mode, bool checked) = 0;
    virtual int Tag(TSendMode mode) const = 0;
    virtual void SetTag(TSendMode mode, int tag) = 0;
    // Asks the player whether to send in that mode (No is the default button).
    virtual TConfirmAnswer Confirm(TSendMode mode) = 0;
    // Stops any flashing of the task-bar button.
    virtual void StopTaskBarFlash() = 0;
};

// Virtual key codes as the input editor's key events give them.
namespace InputKey {
constexpr int Return = 0x0D;
constexpr int Down = 0x28;
} // namespace InputKey

class classInputLine {
public:
    static constexpr int SendIntervalMs = 100;

    // All three outlive the input line.
    classInputLine(classInputEditor& editor, classInputLineHost& host, classConfigEx& config,
                   classSelectCharacters& characters);

    // The editor's key-down handler (only Shift, Ctrl and Alt of `shift` count). Enter
    // (alone, or with exactly Ctrl) while the application is active is consumed (key := 0)
    // and sends; Down alone after the editor opened a new last line starts that line with
    // the active character's speech prefix.
    void KeyDown(int& key, TShiftState shift, bool applicationActive);
    // Sends the caret line; byCtrl for Ctrl+Enter.
    void SendInputLine(bool byCtrl);

    // The texts of the confirmations (code page 932).
    static std::string ConfirmMessage(TSendMode mode);
    static std::string YesToAllCaption(TSendMode mode);
    static std::string YesToAllHint(TSendMode mode);

    // Lets the next line go at once (tests; the limit is process-wide).
    static void ResetRateLimit() { nextSendMs_.store(0); }

private:
    // False when the player declined (the action is then unchecked).
    bool ConfirmMode(TSendMode mode);
    std::string ActiveTalkPrefix() const;
    bool EasterEgg(const std::string& text);

    classInputEditor& editor_;
    classInputLineHost& host_;
    classConfigEx& config_;
    classSelectCharacters& characters_;
    static inline std::atomic<long long> nextSendMs_{0};
};

// How the input line follows the focus.
enum class TFocusEvent { InputEditEnter, InputEditExit, FormActivate, FormDeactivate, EditDummyExit };

struct TFocusOutcome {
    enum class Ime { Keep, Restore, SaveAndClose };
    enum class Colour { Keep, Background, Loud, Disabled };
    Ime ime = Ime::Keep;
    bool setMode = false;   // the status bar's mode changes ...
    bool moving = false;    // ... to moving (true) or speaking (false)
    Colour colour = Colour::Keep;
    bool stopMovement = false;  // a held movement key is released first
};

// imeForceOff: Advanced/ImeForceOffWhenEditExit; grayWhenMoving: Move/InputEditGrayWhenMmoving;
// inputIsActive: the form's active control is the input editor (FormActivate).
TFocusOutcome FocusOutcome(TFocusEvent event, bool imeForceOff, bool grayWhenMoving, bool loudChecked,
                           bool inputIsActive);

} // namespace Qor
