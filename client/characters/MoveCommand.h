// Walking a character with the keys.
//
// The numeric keypad, the arrow keys, the letter block "789 uio jkl" (when Move/FullKeyMove
// is on) and the left mouse button held on the map window all set bits of one key mask.
// classMoveCommand turns the keys that are down into the server's movement commands ("go"
// and "turn" texts), sends them on the character's connection and keeps walking while the
// keys stay down: after a short hold (Move/RepeatModeStartTime) it enters a repeat mode in
// which each further step is sent once the server has acknowledged the previous one.
//
// Two server dialects: in the old one a completed map is the only sign that a step was
// taken, and the client slows the map updates down while it walks ("#map-iv 10", back to
// Map/MapUpdateTime after); in the extended one the server confirms every step with a
// "#ex-move-recv" line (switched on by "#ex-switch ex-move-recv=true").
//
// Threads: the main thread calls KeyDown, KeyUp, StepByHeldKeys and Stop; the character's
// connection thread calls the ticks and the replies. The fields are atomics that both read
// and write without a lock, so that no lock is ever held while a text is sent or a call is
// handed to the main thread; the connection's send lock keeps every sent text whole.
// Times are steady-clock milliseconds (Platform::Clock), Platform::NoTime for "not set".
#pragma once

#include "client/characters/CharacterBase.h"

#include <atomic>
#include <string>

namespace Qor {

class classCharacterServices;

class classMoveCommand : public classCharacterBase {
public:
    // Bits of the key mask.
    static constexpr unsigned MaskBack = 1;          // Numpad 2, K, cursor 100
    static constexpr unsigned MaskLeft = 2;          // Numpad 4, U, cursor 101
    static constexpr unsigned MaskRight = 4;         // Numpad 6, O, cursor 102
    static constexpr unsigned MaskForward = 8;       // Numpad 8, 8, cursor 103
    static constexpr unsigned MaskTurnLeft = 16;     // Numpad 7, 7, cursor 109
    static constexpr unsigned MaskTurnRight = 32;    // Numpad 9, 9, cursor 108
    static constexpr unsigned MaskTurnBack = 64;     // Numpad 5, I
    static constexpr unsigned MaskArrowDown = 256;
    static constexpr unsigned MaskArrowLeft = 512;
    static constexpr unsigned MaskArrowRight = 1024;
    static constexpr unsigned MaskArrowUp = 2048;
    static constexpr unsigned MaskTurnNorth = 4096;  // cursor 110
    static constexpr unsigned MaskTurnEast = 8192;   // cursor 111
    static constexpr unsigned MaskTurnSouth = 16384; // cursor 112
    static constexpr unsigned MaskTurnWest = 32768;  // cursor 113

    // Modifiers: 0 none, 1 Shift, 2 Ctrl (3, both, counts as none).
    static constexpr int ModShift = 1;
    static constexpr int ModCtrl = 2;

    // Command kinds.
    static constexpr int KindNone = -1;
    static constexpr int KindTurn = 0;
    static constexpr int KindGo = 1;

    // The map-update interval asked for while walking in the old dialect.
    static constexpr int RepeatMapInterval = 10;

    explicit classMoveCommand(classCommonData* common, classCharacterServices* services = nullptr);
    ~classMoveCommand() override;

    // Where texts are sent and lines written; null for nowhere.
    void SetServices(classCharacterServices* services) noexcept { services_.store(services); }

    // ---- main thread ----
    // A movement key went down (automatic repeats of a held key are ignored).
    void KeyDown(int mask, int modifier, bool autoRepeat);
    // A key went up; answers the mask still held.
    int KeyUp();
    // The left mouse button went down on the map: one step towards the cursor, then repeat.
    void StepByHeldKeys();
    // Leaves the repeat mode (focus lost, list mode, a "#list" line). Any thread.
    void Stop();

    // ---- connection thread ----
    // An idle tick: enters the repeat mode and steps when keys have been held long enough;
    // true when it did.
    bool RepeatTick();
    // A paced step on an idle tick; 1 when a step was sent, else 0 (as the ones below).
    int StepTick();
    // The repeat mode is on; ends it first when no key has been held for
    // Move/RepeatModeEndTime.
    bool IsRepeatMode();
    // After a batch that held the server's refusal of a step (old dialect only): steps
    // again when the keys changed.
    int OnCannotGo();
    // A whole map arrived for the active tab (old dialect only).
    int OnMapComplete();
    // A "#ex-move-recv" line: the server took a step.
    int OnMoveReply(const std::string& line);

    // The server confirms steps with "#ex-move-recv" (the "#ex-switch" handler sets it; the
    // log-in and a world transfer clear it).
    void SetExMoveRecv(bool on) noexcept { exMoveRecv_.store(on); }
    bool ExMoveRecv() const noexcept { return exMoveRecv_.load(); }
    // Steps sent and not yet acknowledged.
    int StepsPending() const noexcept { return stepsPending_.load(); }

    // The command for a key mask: the text ("go ..." or "turn ...", empty without an entry)
    // and its kind. `absolute`: the 7x7 map in the solid style (the map does not turn with
    // the character). `swapCursorKeys`: Move/TurnModeCousorKeySwap. `lastLetter` (0 for
    // none): the server's last step; a two-letter direction whose first letter equals it is
    // written the other way round ("go lb" for "go bl" after a step b).
    static int MakeCommandText(std::string& text, unsigned mask, char lastLetter, int modifier,
                               bool absolute, bool swapCursorKeys);

    // ---- inner operations, public for the connection thread's rules and for tests ----
    // The application is active, its main window shown, this character's tab the active one
    // and the main window in move mode.
    bool CanMove() const;
    // The raw key mask now (0 unless CanMove), with the repeat timing.
    unsigned ReadKeys();
    // The held keys as one command mask: 0 no key, 1 the same mask as last time, 2 another.
    int ReadMove(unsigned& mask, int& modifier);
    // MakeCommandText with the character's map style and the setting.
    int MakeCommand(std::string& text, unsigned mask, char lastLetter, int modifier) const;
    bool SendMove(const std::string& text);
    bool SendMapInterval(int value);
    void SetRepeatMode(bool on);
    bool CheckRepeatStart();

private:
    // Lowers stepsPending, then sends the held keys' go command when a step is due.
    int PacedStep(char lastLetter, bool onlyWhenChanged, bool clearBeforeSend);
    void LowerPending() noexcept;
    bool Send(const std::string& text);
    void ClearMapTextHere();
    void ClearMapTextFromThread();
    static long long Now();

    std::atomic<classCharacterServices*> services_;

    std::atomic<bool> repeatMode_{false};
    std::atomic<long long> repeatUntil_;
    std::atomic<long long> repeatStart_;
    std::atomic<bool> exMoveRecv_{false};
    std::atomic<int> stepsPending_{0};
    std::atomic<unsigned> lastMask_{0};
    std::atomic<unsigned> lastKeys_{0};
};

} // namespace Qor
