// The worker thread of one connected character.
//
// classPersonalThread logs the character in on its world server and then receives for the
// life of the connection: it waits for data in slices of 100 ms, processes every complete
// line of one read as one batch under the character's activation lock (control lines through
// the tag table, text lines through the text rules into the character's log), and between
// batches runs the idle work (map redraws, repeated movement, the silence timers). When the
// connection ends it writes the log-out record and cleans the character's connection state.
//
// Time: the slices and the silence timers run on Platform::Clock. One idle tick is 100 ms of
// the clock without data; when the clock has moved on by several slices at once (a test
// moving a ManualClock, or a tick that had to wait for the main thread) the ticks that are
// due run one after the other, so the timers count silence, not loop turns.
//
// Window work goes to the main thread through the character's classSynchronize, whose
// forwarder the thread installs (the installed dispatcher's blocking hand-off): the thread
// waits until the main thread has run the call. A connection thread never hands a call over
// while it holds any lock but its activation lock. Stop, StopAndWait and the destructor may be
// called on the main thread while the thread waits for such a call: they serve the
// dispatcher while they wait.
//
// A world transfer ("#ch-srv", classTransportCharacter) runs on the thread with the
// activation lock released and the character blocked; Stop ends it within a wait slice.
#pragma once

#include "client/characters/ThreadNeighbours.h"
#include "foundation/BRegexp.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <boost/noncopyable.hpp>

namespace Qor {

class classCommonData;
class classConnection;
class classDebug;

class classPersonalThread : boost::noncopyable {
public:
    // The thread's scheduling class as the character's tab asks for it.
    enum class TPriority { Lower, Normal, Higher };

    // The server's control tags, in the order they are tested (a line belongs to the first
    // tag it begins with).
    enum class TTag {
        None, Name, Lag, MapSize40, MapLine, Status, Cond, CloseX, Close, SEdit, MEdit, MEditEnd,
        More, Attack, EndAttack, Magic, EndMagic, List, EndList, User, Priv, Remap, MapsetDefine,
        Mapset, Bgm, CharacterConflict, MapSize57, Map57Line, Notice, ExMap, ExSwitch,
        EagleEyeEnd, EagleEye, Object, MoveReceived, ListModeEnd, BgmSpeed, DispMagic,
    };

    // Starts the thread at once (it logs in); installs the dispatcher's hand-off as the
    // character's forwarder and the character's site when it has none. Main thread.
    explicit classPersonalThread(classCommonData* common);
    // Closes the connection, asks the thread to end and waits for it.
    virtual ~classPersonalThread();

    // Asks the thread to end and closes the connection (a running world transfer closes its
    // second one on the request); does not wait.
    void Stop();
    // Stop, then waits for the thread to end.
    void StopAndWait();
    // Stop, then waits for the thread to end until `deadline`; false when it still runs then
    // (it is left running: only the process's end ends it).
    bool StopAndWaitUntil(std::chrono::steady_clock::time_point deadline);
    bool StopRequested() const noexcept { return stop_.stop_requested(); }
    // The thread has run to its end.
    bool Finished() const noexcept { return finished_.load(); }
    // How many idle ticks the thread has run (each 100 ms of silence is one).
    unsigned long long IdleTickCount() const noexcept { return idleTicks_.load(); }
    // How many batches (the complete lines of one read) the thread has handled.
    unsigned long long BatchCount() const noexcept { return batches_.load(); }

    // Recorded for the tab (tpHigher while it is active or a transfer runs, tpLower behind).
    TPriority Priority() const noexcept { return priority_.load(); }
    void SetPriority(TPriority priority) noexcept { priority_.store(priority); }

    // Sends on the character's current connection; -2 (the connection is lost) adds
    // "サーバーから切断されました。" to the log and closes the connection.
    int SendText(const std::string& text);

    // ---- the rules, for the thread and for tests ----
    // At least 2 bytes, the first "#", the second neither "#" nor a blank.
    static bool IsControlLine(const std::string& line);
    // A record of map cells ("#m57 M", "#ex-eagleeye M"): bytes, not text.
    static bool IsGridRecord(const std::string& line);
    // The tag of a control line; None for a line that begins with no tag.
    static TTag ClassifyTag(const std::string& line);
    // The line without its markup: every shortest "/*" ... "*/" removed.
    static std::string RemoveMarkup(const std::string& line);
    // One line of the batch dump of the analysis-error report.
    static std::string DumpLine(const std::string& line);
    // The record of the spell-record file for these fields (CR LF at the end).
    static std::string SpellRecord(const std::vector<std::string>& fields);

    classCommonData* const common;

private:
    void Execute();
    bool Login();
    void ReceiveLoop();
    void IdleTick(unsigned& ticks);
    void EndConnection(const std::shared_ptr<classConnection>& connection);
    void WaitForEnd();

    // One batch under the activation lock (held once by the caller), with the
    // analysis-error report.
    void RunBatch(const std::vector<std::string>& lines);
    void ProcessBatch(const std::vector<std::string>& lines);
    // One line of the batch (`index` moves on when a rule takes the next line as well); true
    // when a world transfer moved the character and the rest of the batch is void.
    bool ProcessLine(const std::vector<std::string>& lines, std::size_t& index, classDebug* trace);
    // What a failing line counts as for its report: its tag, or -1 for text.
    static int FailureKind(const std::string& line);
    void ReportAnalysisError(const std::vector<std::string>& lines, const std::string& message);
    void DumpBatch(const std::vector<std::string>& lines);
    void RecoverMapError();

    // Text lines.
    bool TransferWorld(const std::string& line);
    void ApplyTextRules(const std::vector<std::string>& lines, std::size_t index, std::string plainText);
    void RecordSpell(const std::string& spell, const std::vector<std::string>& lines, std::size_t index);
    void PlaySoundFor(const std::string& text);
    // Tells the player of the patterns of the list file Config\<listName>.ini that could not
    // be applied to a line (each pattern with the matcher's message), once per pattern.
    void TellFailedPatterns(const char* listName, const std::vector<std::pair<std::string, std::string>>& failed);
    void HandleTextLine(const std::string& text, const std::string& plainText);
    void ShowPicture(const std::string& arguments);

    // Control lines.
    void DispatchTag(const std::string& text);
    void HandleName(const std::string& text);
    void HandleMapLine(const std::string& text);
    void HandleStatus(const std::string& text, bool states);
    void HandleEndAttack();
    void HandleEndMagic();
    void CastByFunctionKey(const std::string& spell, int number);
    void HandleMapsetDefine(const std::string& text);
    void HandleMapset(const std::string& text);
    void HandleBgm(const std::string& text);
    void HandleNotice(const std::string& text);
    void HandleExMap(const std::string& text);
    void HandleExSwitch(const std::string& text);
    void HandleBgmSpeed(const std::string& text);
    void HandleDispMagic(const std::string& text);
    void MapComplete();
    void RedrawMap();
    void ShowMagicClientSide();
    void WarnCharacterConflict();

    // The main thread.
    void Synchronize(const std::function<void()>& method);
    void SynchronizeText(const std::string& text, void (classPersonalThread::*callback)());
    void SyncRedrawMap();
    void SyncSetCaption();
    void SyncRedrawStatus();
    void SyncRedrawCondition();
    // The status drawing that status lines post (the panel, and the conditions when asked).
    void SyncRedrawPostedStatus();
    void SyncSetCharacterMenuHint();
    void SyncRefreshTabCaptions();
    void SyncAddInputLine();
    void SyncDrawEagleEye();
    void SyncShowPicture();

    void AddSystemMessage(const std::string& text, bool ok);
    bool TabActive() const;

    // Fields of the thread (the connection thread writes them; a callback reads the sync
    // parameters while the thread waits for it).
    std::unique_ptr<classEagleEyeLink> eagleEye;
    std::string line;
    std::string syncText;
    int syncValue1 = 0;
    int syncValue2 = 0;
    bool conflictPending = false;
    bool moreMode = false;
    classBRegexp regexp;  // the thread's own matcher (used by the thread only)
    bool remapPending = false;
    bool listEndPending = false;
    bool cannotGoPending = false;
    bool redrawPending = false;
    bool magicPending = false;
    // A land or area notice of the batch: the menu hint and the caption follow once, at its end.
    bool landHintPending = false;
    bool captionPending = false;
    // What the status lines left to draw (bits), and whether a drawing is queued for it.
    static constexpr int RedrawPanel = 1;
    static constexpr int RedrawConditions = 2;
    std::atomic<int> statusRedraw_{0};
    std::atomic<bool> statusPosted_{false};
    // The line being handled has more lines after it in its batch.
    bool moreInBatch_ = false;
    // The pause after each batch (taken with the activation lock released; a stop cuts it).
    static constexpr long long PauseAfterBatchMs = 10;
    // The longest pause before the editor closes on "#.".
    static constexpr int MEditClosePauseMs = 100;
    // The kinds of line whose failure this connection has reported (one report each).
    std::set<int> reportedKinds_;
    // The patterns of the player's lists (file and pattern) that could not be applied to a
    // line and have been told (once each while the thread lives).
    std::set<std::string> reportedPatterns_;

    std::atomic<TPriority> priority_{TPriority::Normal};
    std::stop_source stop_;
    // The stop flag of every pattern search this thread makes (set by Stop, as an atomic int): a
    // search under way when the thread is asked to end ends at once.
    int searchStop_ = 0;
    std::atomic<bool> finished_{false};
    std::atomic<unsigned long long> idleTicks_{0};
    std::atomic<unsigned long long> batches_{0};
    std::thread thread_;
    // This thread while it lives, for calls posted to the main thread that may run later.
    std::shared_ptr<std::atomic<classPersonalThread*>> self_ =
        std::make_shared<std::atomic<classPersonalThread*>>(this);
};

} // namespace Qor
