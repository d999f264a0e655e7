// classCommand: the main window's commands and its game keys.
//
// The 108 actions come from one table (CommandTable.inc): caption, hint, shortcut, enable
// rule, checkable and who handles it. The window makes one action per row and asks ApplyRule whenever the
// active character, its connection or its list mode change. Executing a row runs its
// handler here (game and log commands) or hands it to the window (window, file and tool
// commands) through classCommandHost.
//
// The list keys work on the list window that Neighbours.h holds (none: they change nothing).
//
// DispatchKey turns a key press on the game-key windows (and the system keys of any window)
// into commands: movement, list selection, the letter and function keys. DecideKey is the
// same decision without running anything, so that the window can claim exactly the keys
// that DispatchKey will take before any shortcut or menu mnemonic sees them.
//
// Key codes are the virtual-key codes of the Vk namespace below (the window translates its
// key events into them); the modifier code is 1 Shift + 2 Ctrl + 4 Alt.
//
// UI thread only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Qor {

class classCharacter;
class classConfigEx;
class classSelectCharacters;

enum class TActionId : int {
#define KARVEL_ACTION(N, Name, Rule, Shortcut, Caption, Hint, Checkable, Handler) Name,
#include "client/mainwindow/CommandTable.inc"
    Count
};

// Who runs an action: classCommand (game and log commands) or the window that installs a
// handler for it (window, file, tool and connection commands).
enum class THandler { Command, Window };

struct TActionRow {
    int number;            // 1 .. 108, the order of setup and of the pictures
    TActionId id;
    const char* name;      // the action's object name
    const char* rule;      // three characters, see CommandTable.inc
    const char* shortcut;  // Qt's portable notation; empty for none
    const char* caption;   // UTF-8
    const char* hint;      // UTF-8
    bool checkable;
    THandler handler;
};

// Every row in order.
const std::vector<TActionRow>& ActionTable();
const TActionRow& ActionRow(TActionId id);
// The row of that action name; null when there is none.
const TActionRow* FindAction(std::string_view name);

// True for the actions whose row says classCommand runs them; the others belong to the
// window.
bool HandledByCommand(TActionId id);

// What the enable rule makes of an action: leave it as it is, enable or disable it.
enum class TRuleResult { Leave, Enable, Disable };
TRuleResult ApplyRule(std::string_view rule, bool hasActive, bool listMode, bool connected);

// The skin's Buttons/Index.txt: "name=value" lines, blanks and tabs around '=' ignored,
// names without regard to case.
struct TButtonIndex {
    int width = 24;
    int height = 24;
    std::map<std::string, std::string> files;  // lower-case name -> file

    static TButtonIndex Parse(const std::string& text);
    // The picture of an action, relative to the button folder (may not exist).
    std::string PictureFile(std::string_view action) const;
};
inline constexpr const char* NoImageFile = "NoImage.bmp";
// The warning shown when the skin has no button index (code page 932).
std::string MissingButtonIndexText(const std::string& indexPath);

// Where each action sits in the menus: menu 0 .. 8 (File, Character, Control, Action, Magic,
// Display, Tool, Debug, Master magic) or LogPopup; a null action is a separator.
inline constexpr int LogPopup = -1;
struct TMenuPlace {
    int menu;
    const char* action;
};
const std::vector<TMenuPlace>& MenuLayout();

namespace Vk {
enum : int {
    Back = 0x08, Tab = 0x09, Clear = 0x0C, Return = 0x0D, Shift = 0x10, Control = 0x11, Menu = 0x12,
    Pause = 0x13, Capital = 0x14, Kanji = 0x19, Convert = 0x1C, NonConvert = 0x1D, Escape = 0x1B,
    Space = 0x20, Prior = 0x21, Next = 0x22, End = 0x23, Home = 0x24, Left = 0x25, Up = 0x26,
    Right = 0x27, Down = 0x28, Insert = 0x2D, Delete = 0x2E, LWin = 0x5B, RWin = 0x5C, Apps = 0x5D,
    Numpad0 = 0x60, Multiply = 0x6A, Add = 0x6B, Subtract = 0x6D, Decimal = 0x6E, Divide = 0x6F,
    F1 = 0x70, F10 = 0x79, F12 = 0x7B, NumLock = 0x90, Scroll = 0x91, LShift = 0xA0, RControl = 0xA3,
    LMenu = 0xA4, RMenu = 0xA5, Oem1 = 0xBA, OemPlus = 0xBB, OemMinus = 0xBD, OemPeriod = 0xBE,
    Oem2 = 0xBF, Oem3 = 0xC0, Ime0 = 0xF0, Ime3 = 0xF3, Ime4 = 0xF4,
};
constexpr int Numpad(int n) { return Numpad0 + n; }
constexpr int Fn(int n) { return F1 + n - 1; }
}  // namespace Vk

enum class TKeyTarget {
    Game,    // EditDummy, the log view, the list, map and eagle-eye windows
    LogView, // the log view (a game window that also takes Ctrl+C, Ctrl+X, Delete)
    Other,   // any other window: only the system keys (Alt held, Alt itself, F10)
};

struct TKeyInput {
    int vk = 0;
    int modifiers = 0;  // 1 Shift, 2 Ctrl, 4 Alt
    bool repeat = false;
    TKeyTarget target = TKeyTarget::Game;
};

// One thing a key does.
struct TKeyStep {
    enum class Kind {
        Action,       // run `action`
        Send,         // send `text`; mark a drop when `value` is 1
        Move,         // MoveKey(value, modifier, repeat); value 32 plain checks the 9 block
        FocusInput,
        ListOk,
        Cancel,       // send "."
        Number,       // SelectNumber(value)
        Toggle,       // ToggleListItems(value)
        ListSpace,    // check item i and move down
        ListCursor,   // value -1 up, +1 down; modifier 1 also toggles
        PayZero,
        FunctionKey,  // F8 .. F12 through the repeat gate; value 8 .. 12
        Nothing,
    };
    Kind kind;
    TActionId action = TActionId::Count;
    std::string text;
    int value = 0;
    int modifier = 0;
    bool repeat = false;
};

struct TKeyDecision {
    bool handled = false;
    std::vector<TKeyStep> steps;
};

// What the commands need of the main window.
class classCommandHost {
public:
    virtual ~classCommandHost() = default;
    virtual bool ApplicationActive() const = 0;
    virtual void FocusInputEdit() = 0;
    // TFormMain::ListWindowOk: sends the numbers of the marked items.
    virtual void ListWindowOk() = 0;
    // The payment dialog: the field's text when it ends with OK.
    virtual std::optional<std::string> AskAmount() = 0;
    // A one-line query: the text when it ends with OK.
    virtual std::optional<std::string> AskText(const std::string& caption, const std::string& prompt) = 0;
    // The input editor: replaces its selection by `text` at the caret.
    virtual void InsertIntoInput(const std::string& text) = 0;
    // The checked state of a switch action.
    virtual bool IsChecked(TActionId id) const = 0;
    virtual void SetChecked(TActionId id, bool checked) = 0;
    virtual void SetEnabled(TActionId id, bool enabled) = 0;
    // The actions whose handlers belong to the window (window, file, tool, connection).
    virtual void RunWindowAction(TActionId id) = 0;
    // Runs `work` once after `ms` milliseconds on the UI thread.
    virtual void Later(int ms, std::function<void()> work) = 0;
    // A save-file dialog for the log buffer: the chosen path (code page 932).
    virtual std::optional<std::string> AskLogSaveFile() = 0;
    // Turns NumLock on when it is off (where the window system allows it).
    virtual void ForceNumLockOn() {}
};

class classCommand {
public:
    classCommand(classConfigEx& config, classSelectCharacters& characters, classCommandHost& host);
    ~classCommand();
    classCommand(const classCommand&) = delete;
    classCommand& operator=(const classCommand&) = delete;

    // Runs an action's handler.
    void Execute(TActionId id);

    // The key dispatcher: true when the key was handled (and must go no further).
    bool DispatchKey(const TKeyInput& key);
    // The same decision, with nothing run.
    TKeyDecision DecideKey(const TKeyInput& key) const;

    // The enable state of `id` now, from its rule and the active character.
    TRuleResult RuleFor(TActionId id) const;

    // The log selection turned into text (the copy switches applied).
    std::string FilterLogSelection(std::string html, bool removeTags) const;

    // A LogSendLn is still sending.
    bool LogSendRunning() const { return !sendLines_.empty(); }
    long long MoveBlockedUntil() const { return moveBlockedUntil_; }

private:
    classCharacter* Active() const;
    bool ActiveConnected() const;
    bool ListActive() const;
    void Send(const std::string& text);
    void MarkDrop();
    void ExpectList();
    void SendExpectingList(const std::string& text);
    void CastSystem(const std::string& spell, bool reequip, bool list);
    void CastNumbered(int n);
    void CastFunctionKeySpell(int n);
    void RunShortcut(int key);
    void Pay();
    void Prompted(const char* caption, const char* prompt, const char* prefix);
    bool AskCall(bool call);
    void ToggleFlag(bool board);

    // Log commands.
    void LogCommand(TActionId id);
    void LogSwitch(TActionId id);
    void SendNextLogLine();

    // Keys.
    int MapFullKeyMove(int vk) const;
    bool DecideList(const TKeyInput& key, TKeyDecision& out) const;
    bool DecideByModifier(int vk, int modifiers, bool repeat, TKeyDecision& out) const;
    bool DecidePlain(int vk, bool repeat, TKeyDecision& out) const;
    bool DecideShift(int vk, bool repeat, TKeyDecision& out) const;
    bool DecideCtrl(int vk, bool repeat, TKeyDecision& out) const;
    bool DecideAlt(int vk, TKeyDecision& out) const;
    bool DecideShiftAlt(int vk, TKeyDecision& out) const;
    void RunStep(const TKeyStep& step);
    void MoveKey(int bit, int modifier, bool repeat);
    void SelectNumber(int n);
    void ToggleListItems(int n);
    void PayZeroAtAtmark();

    classConfigEx& config_;
    classSelectCharacters& characters_;
    classCommandHost& host_;
    long long moveBlockedUntil_ = 0;
    long long shortcutGateUntil_ = 0;
    // LogSendLn: the lines left, for the character of this name.
    std::vector<std::string> sendLines_;
    std::string sendTarget_;
    unsigned sendGeneration_ = 0;
};

}  // namespace Qor
