/*
 * Turns the movement keys held down (numpad keys, with FullKeyMove also letter and digit keys, the
 * arrow keys, or the map window's cursor under the left button) into a bit mask, settles keys that
 * conflict, and looks up the "go" or "turn" text to send in a table chosen by map style, modifier
 * and cursor-key swap. The main thread sends one step per key press (KeyDown) or for the keys held
 * (StepByHeldKeys). In repeat mode the connection thread sends each further step on a server
 * reply, a map completion, a blocked step or a tick (PacedStep). The threads share atomics:
 * lastKeys_ and the repeat deadlines (set by every ReadKeys), lastMask_ (the previous command's
 * mask) and stepsPending_ (raised by each step sent, lowered by each paced-step call). Repeat mode
 * starts once keys are held past RepeatModeStartTime and ends once none are held past
 * RepeatModeEndTime; in the old dialect each change sends a map interval.
 */
#include "client/characters/MoveCommand.h"

#include "client/characters/CommonData.h"
#include "client/characters/KeyState.h"
#include "client/characters/MainWindowHooks.h"
#include "client/characters/Neighbours.h"
#include "client/config/ConfigEx.h"
#include "platform/Clock.h"
#include "platform/Cp932.h"

#include <string_view>

namespace Qor {

namespace {

// One row of the command table: the texts without modifier, with Shift and with Ctrl, for
// the turning (relative) map and for the solid 7x7 (absolute) map. "a/b": a while the
// cursor-key swap is off, b while it is on. Null: no command.
struct TCommandRow {
    // The key bits this row answers. Lookups need an exact match, so a combination gets a command
    // only through a row of its own.
    unsigned mask;
    const char* cells[6];  // relative, +Shift, +Ctrl, absolute, +Shift, +Ctrl
};

// Example: mask 3 (the bits of rows 1 and 2 together) gives "go bl" on the turning map and "go SW"
// on the absolute one. Rows from 4096 up have text only in the absolute map's Shift and Ctrl
// cells.
constexpr TCommandRow kCommands[] = {
    {1, {"go b", "go b", "turn s", "go S", "go S", "go s"}},
    {2, {"go l", "go l", "turn w", "go W", "go W", "go w"}},
    {3, {"go bl", "go bl", "turn s", "go SW", "go sw", "go sw"}},
    {4, {"go r", "go r", "turn e", "go E", "go E", "go e"}},
    {5, {"go br", "go br", "turn s", "go SE", "go se", "go se"}},
    {8, {"go", "go", "turn n", "go N", "go N", "go n"}},
    {10, {"go fl", "go fl", "turn n", "go NW", "go nw", "go nw"}},
    {12, {"go fr", "go fr", "turn n", "go NE", "go ne", "go ne"}},
    {16, {"turn l", "turn l", "turn l", "turn l", "turn l", "turn l"}},
    {32, {"turn r", "turn r", "turn r", "turn r", "turn r", "turn r"}},
    {64, {"turn b", "turn b", "turn n", "turn b", "turn b", "turn b"}},
    {256, {"go b", "go b", "turn s", "go S", "go b", "go s"}},
    {512, {"turn l/go l", "go l/turn l", "turn w", "go W", "turn l", "go w"}},
    {768, {"turn l/go bl", "go bl/turn l", "turn s", "go SW", "go bl", "go sw"}},
    {1024, {"turn r/go r", "go r/turn r", "turn e", "go E", "turn r", "go e"}},
    {1280, {"turn r/go br", "go br/turn r", "turn s", "go SE", "go br", "go se"}},
    {2048, {"go", "go", "turn n", "go N", "go", "go n"}},
    {2560, {"turn l/go fl", "go fl/turn l", "turn n", "go NW", "go fl", "go nw"}},
    {3072, {"turn r/go fr", "go fr/turn r", "turn n", "go NE", "go fr", "go ne"}},
    {4096, {nullptr, nullptr, nullptr, nullptr, "turn n", "turn n"}},
    {8192, {nullptr, nullptr, nullptr, nullptr, "turn e", "turn e"}},
    {16384, {nullptr, nullptr, nullptr, nullptr, "turn s", "turn s"}},
    {32768, {nullptr, nullptr, nullptr, nullptr, "turn w", "turn w"}},
};

// The masks that stand for one command as they are.
bool IsCommandMask(unsigned mask)
{
    // True only for a mask below 4096 that has a row. Any other mask goes through ReadMove's
    // reduction to a single key or pair.
    for (const TCommandRow& row : kCommands)
        if (row.mask == mask && mask < 4096)
            return true;
    return false;
}

// The reference is bound once, on first use, under C++ rules for initialising local statics.
const std::string& DisconnectedText()
{
    // Never destroyed: a connection thread may still use it while exit() runs the static
    // destructors, before the exit hook has stopped the threads.
    static const std::string& text = *new std::string(Platform::Cp932::FromUtf8OrThrow("サーバーから切断されました。"));
    return text;
}

// Of two opposite keys held together, the one that was not the last command.
unsigned ResolveOpposite(unsigned mask, unsigned a, unsigned b, unsigned lastMask)
{
    // The bit of the last command is dropped, and b when the last command was neither. Example:
    // with a = back and b = forward both held, a last command of back leaves forward; a last
    // command of forward, or anything else, leaves back.
    if ((mask & a) && (mask & b))
        mask &= ~(lastMask == a ? a : b);
    return mask;
}

} // namespace

// Both repeat deadlines start unset.
classMoveCommand::classMoveCommand(classCommonData* common, classCharacterServices* services)
    : classCharacterBase(common),
      services_(services),
      repeatUntil_(Platform::NoTime),
      repeatStart_(Platform::NoTime)
{
}

classMoveCommand::~classMoveCommand() = default;

long long classMoveCommand::Now()
{
    return Platform::Clock::Current().NowMs();
}

// ---- the command table ------------------------------------------------------------------

int classMoveCommand::MakeCommandText(std::string& text, unsigned mask, char lastLetter, int modifier,
                                      bool absolute, bool swapCursorKeys)
{
    text.clear();
    // Indexing needs ModShift and ModCtrl to be the offsets 1 and 2. Shift and Ctrl held together
    // sum to neither and count as no modifier.
    if (modifier != ModShift && modifier != ModCtrl)
        modifier = 0;
    const TCommandRow* found = nullptr;
    for (const TCommandRow& row : kCommands)
        if (row.mask == mask)
            found = &row;
    if (!found)
        return KindNone;
    const char* cell = found->cells[(absolute ? 3 : 0) + modifier];
    // A null cell means this key has no command in this map style and with this modifier.
    if (!cell)
        return KindNone;
    std::string_view chosen(cell);
    // Example: "turn l/go l" gives "turn l" with the swap off and "go l" with it on.
    if (const auto slash = chosen.find('/'); slash != std::string_view::npos)
        chosen = swapCursorKeys ? chosen.substr(slash + 1) : chosen.substr(0, slash);
    text.assign(chosen);
    // "go XY": the pair the other way round when the server's last step was X.
    if (lastLetter != 0 && text.size() == 5 && text.compare(0, 3, "go ") == 0 && text[3] == lastLetter)
        std::swap(text[3], text[4]);
    return text.compare(0, 2, "go") == 0 ? KindGo : KindTurn;
}

int classMoveCommand::MakeCommand(std::string& text, unsigned mask, char lastLetter, int modifier) const
{
    // The absolute columns are used only on the 7x7 map when the turning style is off.
    const bool absolute = common->flags->exMapSize57.load() && !common->flags->exMapStyleTurn.load();
    const bool swap = common->config.Move->TurnModeCousorKeySwap.load();
    return MakeCommandText(text, mask, lastLetter, modifier, absolute, swap);
}

// ---- reading the keys -------------------------------------------------------------------

bool classMoveCommand::CanMove() const
{
    // With no main window installed, no movement is allowed.
    const MainWindowHooks* main = MainWindowHooks::Installed();
    return main && main->ApplicationActive() && !main->ApplicationMinimized() && main->MainWindowVisible() &&
           common->flags->active.load() && MoveMode.load();
}

unsigned classMoveCommand::ReadKeys()
{
    // The repeat deadlines and lastKeys_ are left as they were when movement is not allowed.
    if (!CanMove())
        return 0;
    const classKeyState& keys = classKeyState::Global();
    const bool letters = common->config.Move->FullKeyMove.load();
    auto held = [&](TKey numpad, TKey letter) {
        return keys.IsDown(numpad) || (letters && keys.IsDown(letter));
    };
    unsigned mask = 0;
    if (held(TKey::Numpad2, TKey::K))
        mask |= MaskBack;
    if (held(TKey::Numpad4, TKey::U))
        mask |= MaskLeft;
    if (held(TKey::Numpad6, TKey::O))
        mask |= MaskRight;
    if (held(TKey::Numpad8, TKey::Digit8))
        mask |= MaskForward;
    if (held(TKey::Numpad7, TKey::Digit7))
        mask |= MaskTurnLeft;
    if (held(TKey::Numpad9, TKey::Digit9))
        mask |= MaskTurnRight;
    if (held(TKey::Numpad5, TKey::I))
        mask |= MaskTurnBack;
    if (keys.IsDown(TKey::Down))
        mask |= MaskArrowDown;
    if (keys.IsDown(TKey::Left))
        mask |= MaskArrowLeft;
    if (keys.IsDown(TKey::Right))
        mask |= MaskArrowRight;
    if (keys.IsDown(TKey::Up))
        mask |= MaskArrowUp;
    // The map window's cursor id picks the direction bits for a mouse press; any other id adds
    // none.
    if (keys.IsDown(TKey::LeftButton)) {
        if (classMapWindowLink* map = Neighbours::MapWindow()) {
            switch (map->CursorId()) {
            case 100: mask |= MaskBack; break;
            case 101: mask |= MaskLeft; break;
            case 102: mask |= MaskRight; break;
            case 103: mask |= MaskForward; break;
            case 104: mask |= MaskBack | MaskLeft; break;
            case 105: mask |= MaskBack | MaskRight; break;
            case 106: mask |= MaskForward | MaskLeft; break;
            case 107: mask |= MaskForward | MaskRight; break;
            case 108: mask |= MaskTurnRight; break;
            case 109: mask |= MaskTurnLeft; break;
            case 110: mask |= MaskTurnNorth; break;
            case 111: mask |= MaskTurnEast; break;
            case 112: mask |= MaskTurnSouth; break;
            case 113: mask |= MaskTurnWest; break;
            default: break;
            }
        }
    }

    const long long now = Now();
    // While keys are held the end deadline is cleared, and a change of keys starts the start delay
    // again from now.
    if (mask != 0) {
        repeatUntil_.store(Platform::NoTime);
        if (mask != lastKeys_.load())
            repeatStart_.store(now + common->config.Move->RepeatModeStartTime.load());
    } else {
        repeatStart_.store(Platform::NoTime);
        // The end deadline is set only on the first empty read, so later empty reads do not push
        // it back. Example: RepeatModeEndTime 300 read empty at 1000 gives 1300, and it stays
        // 1300.
        if (repeatUntil_.load() == Platform::NoTime)
            repeatUntil_.store(now + common->config.Move->RepeatModeEndTime.load());
    }
    lastKeys_.store(mask);
    return mask;
}

// Returns 0 when no key is held, 1 when the command equals the previous one, and 2 when it
// changed.
int classMoveCommand::ReadMove(unsigned& mask, int& modifier)
{
    mask = ReadKeys();
    modifier = 0;
    if (mask == 0) {
        // Forgetting the previous command makes the next key press count as a change.
        lastMask_.store(0);
        return 0;
    }
    const classKeyState& keys = classKeyState::Global();
    if (keys.IsDown(TKey::Shift))
        modifier += ModShift;
    if (keys.IsDown(TKey::Control))
        modifier += ModCtrl;

    const unsigned last = lastMask_.load();
    // A turn key wins over the other keys held, in the order left, right, back. Otherwise each
    // opposite pair is cut to one key. The mask can still lack a row, and then MakeCommand answers
    // no command.
    if (!IsCommandMask(mask)) {
        if (mask & MaskTurnLeft)
            mask = MaskTurnLeft;
        else if (mask & MaskTurnRight)
            mask = MaskTurnRight;
        else if (mask & MaskTurnBack)
            mask = MaskTurnBack;
        else {
            mask = ResolveOpposite(mask, MaskBack, MaskForward, last);
            mask = ResolveOpposite(mask, MaskLeft, MaskRight, last);
            mask = ResolveOpposite(mask, MaskArrowDown, MaskArrowUp, last);
            mask = ResolveOpposite(mask, MaskArrowLeft, MaskArrowRight, last);
        }
    }

    // The old dialect knows no diagonal step: a diagonal alternates its two single steps.
    if (!exMoveRecv_.load()) {
        // Only because lastMask_ is stored below does a held diagonal alternate. Example: forward
        // and left, last left, gives forward; the next read then gives left.
        auto alternate = [&](unsigned diagonal, unsigned vertical, unsigned horizontal) {
            if (mask == diagonal)
                mask = last == horizontal ? vertical : horizontal;
        };
        alternate(MaskBack | MaskLeft, MaskBack, MaskLeft);
        alternate(MaskBack | MaskRight, MaskBack, MaskRight);
        alternate(MaskForward | MaskLeft, MaskForward, MaskLeft);
        alternate(MaskForward | MaskRight, MaskForward, MaskRight);
        alternate(MaskArrowDown | MaskArrowLeft, MaskArrowDown, MaskArrowLeft);
        alternate(MaskArrowDown | MaskArrowRight, MaskArrowDown, MaskArrowRight);
        alternate(MaskArrowUp | MaskArrowLeft, MaskArrowUp, MaskArrowLeft);
        alternate(MaskArrowUp | MaskArrowRight, MaskArrowUp, MaskArrowRight);
    }

    const int result = mask == last ? 1 : 2;
    lastMask_.store(mask);
    return result;
}

// ---- sending ----------------------------------------------------------------------------

bool classMoveCommand::Send(const std::string& text)
{
    classCharacterServices* services = services_.load();
    const int result = services ? services->Send(text) : -1;
    // Only the result -2 is treated as a failure: the disconnection message is added and the
    // connection closed.
    if (result != -2)
        return true;
    services->AddSystemMessage(DisconnectedText(), false, true, true);
    services->CloseConnection();
    return false;
}

bool classMoveCommand::SendMove(const std::string& text)
{
    // While blocked nothing is sent and the step is not counted.
    if (common->flags->blocked.load())
        return false;
    std::string line = text;
    // With AutoAttackByMove, Space held and no attack under way, "hit" goes out as a second line
    // after the step.
    if (common->config.AutoAttackByMove.load() && !common->flags->attacking.load() &&
        classKeyState::Global().IsDown(TKey::Space))
        line += "\nhit";
    if (!Send(line + "\n"))
        return false;
    // Each step sent raises the count that PacedStep waits to see reach zero.
    stepsPending_.fetch_add(1);
    return true;
}

bool classMoveCommand::SendMapInterval(int value)
{
    if (common->flags->blocked.load())
        return false;
    return Send("#map-iv " + std::to_string(value) + "\n");
}

void classMoveCommand::ClearMapTextHere()
{
    // The main thread clears the map status bar directly; the connection thread goes through
    // services instead (ClearMapTextFromThread).
    if (MainWindowHooks* main = MainWindowHooks::Installed())
        main->SetMapStatusText("");
}

void classMoveCommand::ClearMapTextFromThread()
{
    if (classCharacterServices* services = services_.load())
        services->SendStatusBarMap("");
}

// ---- repeat mode ------------------------------------------------------------------------

void classMoveCommand::SetRepeatMode(bool on)
{
    // Only the old dialect is sent a map interval, and only on a real change: RepeatMapInterval
    // when turning on, the configured MapUpdateTime when turning off.
    if (!exMoveRecv_.load() && on != repeatMode_.load())
        SendMapInterval(on ? RepeatMapInterval : common->config.Map->MapUpdateTime.load());
    repeatMode_.store(on);
    if (on) {
        repeatUntil_.store(Platform::NoTime);
    } else {
        // Turning off drops the start deadline and the pending steps, so the next repeat does not
        // wait on old replies.
        repeatStart_.store(Platform::NoTime);
        stepsPending_.store(0);
    }
}

bool classMoveCommand::IsRepeatMode()
{
    // Repeat mode ends lazily, when it is asked about after the end deadline with no keys held.
    // The ReadKeys here also updates the deadlines.
    if (repeatMode_.load() && Now() > repeatUntil_.load() && ReadKeys() == 0) {
        SetRepeatMode(false);
        repeatUntil_.store(Platform::NoTime);
        repeatStart_.store(Platform::NoTime);
    }
    return repeatMode_.load();
}

bool classMoveCommand::CheckRepeatStart()
{
    if (IsRepeatMode())
        return false;
    // The first call with no start deadline only sets one; a later call after that deadline enters
    // repeat mode.
    if (repeatStart_.load() == Platform::NoTime) {
        repeatStart_.store(Now() + common->config.Move->RepeatModeStartTime.load());
        return false;
    }
    if (Now() > repeatStart_.load()) {
        SetRepeatMode(true);
        return true;
    }
    return false;
}

void classMoveCommand::Stop()
{
    SetRepeatMode(false);
}

// ---- main thread ------------------------------------------------------------------------

void classMoveCommand::KeyDown(int mask, int modifier, bool autoRepeat)
{
    // Key auto-repeat is ignored: steps while keys are held come from the paced path.
    if (autoRepeat)
        return;
    if (repeatMode_.load() && Now() > repeatUntil_.load())
        SetRepeatMode(false);
    lastMask_.store(static_cast<unsigned>(mask));
    std::string text;
    const int kind = MakeCommand(text, static_cast<unsigned>(mask), 0, modifier);

    // In the extended dialect a key pressed while others are held joins them in one step.
    if (kind == KindGo && exMoveRecv_.load()) {
        unsigned heldMask = 0;
        int heldModifier = 0;
        std::string held;
        // Example: Left held and Forward pressed. The text "go" becomes "go f" and the held keys
        // give "go fl"; the direction letters match, so "go fl" is sent. Pressing Left with
        // Forward held gives "go l" plus 'f', that is "go lf".
        if (ReadMove(heldMask, heldModifier) != 0 &&
            MakeCommand(held, heldMask, 0, heldModifier) == KindGo) {
            if (text == "go")
                text = "go f";
            if (held == "go")
                held = "go f";
            if (text[3] == held[3])
                text = held;
            else
                text += held[3];
        }
    }
    SendMove(text);
    ClearMapTextHere();
}

int classMoveCommand::KeyUp()
{
    const unsigned mask = ReadKeys();
    // With every key released, the next press starts the repeat delay afresh.
    if (mask == 0)
        repeatStart_.store(Platform::NoTime);
    return static_cast<int>(mask);
}

void classMoveCommand::StepByHeldKeys()
{
    if (!CanMove())
        return;
    unsigned mask = 0;
    int modifier = 0;
    if (ReadMove(mask, modifier) != 0) {
        std::string text;
        MakeCommand(text, mask, 0, modifier);
        SendMove(text);
    }
    ClearMapTextHere();
    // Two pending steps make the first paced call only lower the count; the second call may send.
    stepsPending_.store(2);
    SetRepeatMode(true);
}

// ---- connection thread ------------------------------------------------------------------

void classMoveCommand::LowerPending() noexcept
{
    int pending = stepsPending_.load();
    // A failed exchange reloads `pending`; the count never goes below zero.
    while (pending > 0 && !stepsPending_.compare_exchange_weak(pending, pending - 1)) {
    }
}

int classMoveCommand::PacedStep(char lastLetter, bool onlyWhenChanged, bool clearBeforeSend)
{
    // Each reply or tick takes one pending step before deciding whether to send.
    LowerPending();
    if (!CanMove() || !IsRepeatMode() || stepsPending_.load() > 0)
        return 0;
    unsigned mask = 0;
    int modifier = 0;
    const int read = ReadMove(mask, modifier);
    // With onlyWhenChanged, keys unchanged since the last command send nothing.
    if (read == 0 || (onlyWhenChanged && read != 2))
        return 0;
    std::string text;
    // Only "go" commands are paced; turns are never repeated.
    if (MakeCommand(text, mask, lastLetter, modifier) != KindGo)
        return 0;
    if (clearBeforeSend)
        ClearMapTextFromThread();
    if (!SendMove(text))
        return 0;
    if (!clearBeforeSend)
        ClearMapTextFromThread();
    return 1;
}

int classMoveCommand::OnMoveReply(const std::string& line)
{
    // The last step's letter: byte 15, or byte 17 when byte 18 is "1". A short reply has no
    // such byte and names no last step.
    char lastLetter = 0;
    // Each length check keeps its read inside the line; a line of 15 to 17 bytes uses byte 15.
    if (line.size() >= 18 && line[17] == '1')
        lastLetter = line[16];
    else if (line.size() >= 15)
        lastLetter = line[14];
    return PacedStep(lastLetter, false, false);
}

int classMoveCommand::OnMapComplete()
{
    // In the extended dialect steps follow move replies only; the old dialect also steps on map
    // completion and on a blocked step.
    if (exMoveRecv_.load())
        return 0;
    return PacedStep(0, false, false);
}

int classMoveCommand::OnCannotGo()
{
    if (exMoveRecv_.load())
        return 0;
    // After a blocked step the same keys are not tried again; only a change sends a step.
    return PacedStep(0, true, false);
}

int classMoveCommand::StepTick()
{
    // The tick clears the map text before sending, the reply paths after.
    return PacedStep(0, false, true);
}

bool classMoveCommand::RepeatTick()
{
    // Only outside repeat mode, with keys held and the start delay passed, does this enter repeat
    // mode and send its first step.
    if (IsRepeatMode() || !CanMove() || ReadKeys() == 0 || !CheckRepeatStart())
        return false;
    StepTick();
    return true;
}

} // namespace Qor
