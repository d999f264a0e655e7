// Private messages of one character.
//
// A player talks privately to others with the server command "priv NUMBER TEXT"; the server
// knows players by number, so the client keeps the server's user list (asked for with
// "#ulist") to turn names into numbers. classPrivMessage, one per character, keeps that list
// and the character's private-message windows, and routes every private line the connection
// receives to the window whose partners match, opening one when needed.
//
// The windows are Qt widgets (client/log/widgets/FormPriv.h); here they are seen through
// classPrivWindow, and what a window does with what the player types lives in
// classPrivConversation, so that both run without Qt. The process installs the maker of the
// windows once (SetWindowFactory).
//
// Threads: AddUser, UserListDone, AddPrivLog and RecvSendLog come from the connection thread.
// The private lines, the confirmations and the news of a changed user list of one received
// batch are queued, and the end of the batch (UserListDone) hands them to the main thread in
// one go: posted, not waited for, unless too much is still waiting there (see
// ServerBounds::kMaxPrivPendingBytes). Everything else runs on the main thread. The user
// list sits behind its own critical section, which is never held while a window is called.
//
// Bounds (client/characters/ServerBounds.h): the partners one line's "/*to=" tags name, the
// names of the user list, the HTML each window's view keeps, the lines waiting for the main
// thread. Each is told to the player once, in the character's log.
//
// Waiting: a send may have to wait for the user list first (up to 60 s). The conversation
// never blocks for it: it asks its window for a timer (Host::After) and goes on from there. A
// window that closes takes its timers with it, so a send of a closed window simply ends.
#pragma once

#include "client/characters/CharacterBase.h"
#include "client/characters/ThreadNeighbours.h"
#include "client/log/Ulist.h"
#include "foundation/LockObject.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Qor {

class classConfigEx;
class classIeView;
class classPrivMessage;

// The names of the user list as the windows show them: sorted, shared by every window.
using TUserNames = std::shared_ptr<const std::vector<std::string>>;

// The skin's style sheet of the log views (skin folder + "Style\" + "Log.css").
std::string SkinLogStyleSheet(const classConfigEx& settings);

// A window's outer rectangle on the screen, in pixels.
struct TWindowRect {
    int left = 0, top = 0, width = 0, height = 0;
    friend bool operator==(const TWindowRect&, const TWindowRect&) = default;
};

// A set of names: sorted (byte order), each name once.
namespace NameSet {
// Adds the name unless it is there; answers whether it was added.
bool Add(std::vector<std::string>& set, const std::string& name);
bool Contains(const std::vector<std::string>& set, const std::string& name);
bool Remove(std::vector<std::string>& set, const std::string& name);
// A set of these names.
std::vector<std::string> Of(const std::vector<std::string>& names);
} // namespace NameSet

// One private-message window's conversation: its partners, its caption, and how a typed
// text reaches every partner. Main thread.
class classPrivConversation {
public:
    // What the conversation needs of its window.
    class Host {
    public:
        virtual ~Host() = default;
        // Appends HTML to the window's view and scrolls to it.
        virtual void AppendHtml(const std::string& html) = 0;
        // The status bar's text.
        virtual void SetStatusText(const std::string& text) = 0;
        // The partners changed: the caption follows; `added`, when given, was just added
        // and gets its check mark in the recipient list.
        virtual void PartnersChanged(const std::string* added) = 0;
        // Calls `then` after `ms` milliseconds on the main thread, unless the window is gone
        // by then.
        virtual void After(int ms, std::function<void()> then) = 0;
    };

    // The Enter key sends at most once in this time, over all windows of the program.
    static constexpr int EnterIntervalMs = 50;
    // A send asks for a new user list at most once in this time, over the whole program.
    static constexpr int RefreshIntervalMs = 10000;
    // How long a send waits for the user list it asked for, and how often it looks.
    static constexpr int UserListWaitMs = 60000;
    static constexpr int UserListPollMs = 100;
    // The pause after each line that "発言する" sends.
    static constexpr int LinePauseMs = 100;

    classPrivConversation(classPrivMessage& owner, Host& host);
    classPrivConversation(const classPrivConversation&) = delete;
    classPrivConversation& operator=(const classPrivConversation&) = delete;

    classPrivMessage& Owner() const { return owner; }

    // ---- partners ----
    const std::vector<std::string>& Partners() const { return partners; }
    bool HasPartner(const std::string& name) const;
    // AddPartner: one more partner; the window checks it and updates its caption.
    void AddPartner(const std::string& name);
    // The partners become exactly these names (the checked recipients).
    void SetPartners(const std::vector<std::string>& names);
    // "宛先がありません" without partners, else "<own name> から <name> さん ... への個人宛回線".
    std::string Caption() const;
    // The recipient list for the names of the user list: first every partner that is
    // listed (checked), then every other listed name but the character's own (unchecked).
    std::vector<std::pair<std::string, bool>> Recipients(const std::vector<std::string>& userNames) const;
    // The same as indexes into the sorted `userNames`; the first `checkedCount` are the
    // partners. Linear in the names (a binary search for each partner).
    std::vector<std::uint32_t> RecipientRows(const std::vector<std::string>& userNames,
                                             std::size_t& checkedCount) const;

    // ---- sending ----
    enum class TEnter {
        ListMode,  // refused: the character is in list mode (the view says so)
        TooSoon,   // within 50 ms of the last Enter of the program
        Busy,      // a send is still going on
        Nothing,   // the line is nothing to send
        Sent,      // the line is on its way
    };
    // The Enter key on the input editor: the caret's line, and whether it is the last line.
    TEnter Enter(const std::string& caretLine, bool caretOnLastLine);
    // Sends the text to every partner, then a copy to the character itself (see the .cpp).
    // Waits for the user list first when one is due; answers at once.
    void SendInput(const std::string& text);
    // Sends the lines one after the other, each as SendInput, with a pause after each.
    void SendLines(const std::vector<std::string>& lines);
    // A send is going on (waiting for the user list, or lines still to go).
    bool Sending() const { return sending; }
    // The window is closing: what is still to be sent is dropped, and a wait that is under
    // way ends without touching anything.
    void Abandon();
    // "priv NUMBER TEXT" and a line feed to the character's connection; false when the
    // name has no number or the connection did not take the whole text.
    bool SendPriv(const std::string& text, const std::string& name);

    // ---- showing ----
    // The HTML of a routed private line: converted, the speaker highlighted, the time put
    // in front (Log/LogDispTime).
    std::string ReceivedHtml(const std::string& text) const;
    // A red line of the client in a conversation's view.
    static std::string RedLine(const std::string& text);

    // ---- copying out of the view ----
    struct TCopyOptions {
        bool timeDelete = false;  // LogTimeDelete
        bool nameDelete = false;  // LogNameDelete
        bool tagCancel = false;   // LogTagCancel
    };
    // Selected HTML back to text: line breaks, time stamps and speaker names as chosen,
    // without any HTML tag when `noTags`, markup restored, tags disarmed when chosen.
    static std::string FilterCopiedText(const classConfigEx& settings, std::string html, bool noTags,
                                        const TCopyOptions& options);
    // Every "/**/" removed.
    static std::string RemoveEmptyTags(const std::string& text);
    // The text cut into lines at CR LF, CR or LF (an empty last piece dropped).
    static std::vector<std::string> SplitLines(const std::string& text);

    // The program-wide times start again (a fresh program; tests).
    static void ResetProgramTimes();

private:
    struct TItem {
        std::string text;
        int pauseAfterMs = 0;
    };
    void StartNext();
    void WaitForUserList(const TItem& item, int pollsLeft);
    void Deliver(const TItem& item);
    void Finished(const TItem& item);

    classPrivMessage& owner;
    Host& host;
    std::vector<std::string> partners;
    std::deque<TItem> queue;
    bool sending = false;
    bool abandoned = false;
};

// A private-message window as the character's private messages drive it. Main thread.
class classPrivWindow {
public:
    virtual ~classPrivWindow() = default;
    virtual classPrivConversation& Conversation() = 0;
    // A routed private line (restores a minimised window without taking the focus).
    virtual void AddReceived(const std::string& text) = 0;
    // While held, the lines received are kept back and shown together when the hold ends
    // (a hand-off of many lines lays out and scrolls the view once).
    virtual void HoldLines(bool hold) { (void)hold; }
    // A text for the status bar.
    virtual void SetStatusText(const std::string& text) = 0;
    // The user list changed: the recipient list is built again (the names are shared, not
    // copied).
    virtual void SetRecipientsFromUserList(const TUserNames& names) = 0;
    // Places the new window (after `last`, the window opened before it, or at the stored
    // place) on the main window's monitor, and shows it unless the application is
    // minimised; it takes the focus only with `focus`.
    virtual void Present(classPrivWindow* last, bool focus) = 0;
    virtual TWindowRect Rect() const = 0;
    // Stores the window's rectangle as the place of the next first window.
    virtual void StorePosition() = 0;
    // The character goes: the window is freed without its close handling.
    virtual void Dispose() = 0;
};

class classPrivMessage : public classCharacterBase, public classPrivMessageLink {
public:
    // Makes a new, hidden window for these private messages (the window calls PrivFormClose
    // when the player closes it).
    using WindowFactory = std::function<classPrivWindow*(classPrivMessage& owner)>;

    // Main thread. Without a factory no window opens.
    static void SetWindowFactory(WindowFactory factory);
    // The window opened last, of any character (null when it has closed).
    static classPrivWindow* LastPrivForm();

    // Where a new window goes: 100 pixels right of and below `last` with its size, or the
    // stored rectangle; then moved onto the monitor (a left before the monitor's left or
    // beyond its right edge less the width becomes the monitor's left; the same for the top).
    static TWindowRect Placement(const TWindowRect* last, const TWindowRect& stored, const TWindowRect& monitor);

    explicit classPrivMessage(classCommonData* common);
    // Stores the first window's place, then frees every window.
    ~classPrivMessage() override;

    // ---- main thread ----
    // Opens a window with these partners (none: no partner yet); see the .cpp.
    classPrivWindow* OpenPrivForm(const std::vector<std::string>* partners, bool focus);
    // A window is closing (it stored its place already).
    void PrivFormClose(classPrivWindow* window);
    // Empties the user list and asks the server for a new one.
    void RequestUserList();
    // RefreshUserList up to its wait: asks for a new list unless one was asked for (by a
    // send, in any character) within the last 10 s. Answers whether it asked.
    bool BeginRefreshUserList();
    // The number of the name in the user list; -1 when it is not listed.
    int UserNumberOf(const std::string& name);
    std::vector<std::string> UserNames();
    // A changed list has been handed to the windows since the last request.
    bool UserListComplete() const { return complete.load(); }
    const std::vector<classPrivWindow*>& Windows() const { return windows; }

    void SyncUserListDone();
    void SyncAddPrivLog(const std::string& text, const std::string& partner);
    void SyncRecvSendLog(const std::string& text, const std::string& partner);
    // The first window whose partners are exactly `set`; otherwise a new one when
    // Priv/PopupPrivForm is on, else none.
    classPrivWindow* FindWindowByPartners(const std::vector<std::string>& set);
    // A window for a conversation that a received line starts: a new one, or beyond the bound
    // of windows the one opened longest ago, which takes the new partners.
    classPrivWindow* OpenForIncoming(const std::vector<std::string>& set);

    // Keeps the view within ServerBounds::kMaxPrivViewBytes of HTML, the oldest lines going
    // first (down to three quarters of it, so that a long conversation drops lines in runs);
    // the player is told the first time. A window calls it after each line it shows.
    // All views together are kept within ServerBounds::kMaxPrivViewsBytes: past it the view
    // that keeps most drops its oldest lines down to half its share.
    void BoundView(classIeView& view);
    // A view goes (its window closes): it no longer counts.
    static void ForgetView(const classIeView* view);
    // The HTML the views of all private windows keep, as last counted.
    static std::size_t AllViewBytes();
    // Keeps the body within `budget` bytes of HTML by dropping its oldest fragments down to
    // `keep` bytes (the newest fragment always stays); answers whether any went.
    static bool DropOldestHtml(classIeView& view, std::size_t budget, std::size_t keep);
    // The names of the user list as last handed to the windows.
    const TUserNames& SharedUserNames() const { return userNames; }

    // ---- connection thread (classPrivMessageLink) ----
    // One "#user" row of the reply to "#ulist" (or not asked for); beyond
    // ServerBounds::kMaxUserListNames names the row is dropped.
    void AddUser(const std::string& row) override;
    // The end of a batch of received lines: its private lines, confirmations and a changed
    // list go to the main thread in one hand-off.
    void UserListDone() override;
    // A private line from `partner` (or to them, for copies the server sends back); shown
    // at the end of the batch.
    void AddPrivLog(const std::string& text, const std::string& partner) override;
    // The server's confirmation of a message sent to `partner`; shown at the end of the batch.
    void RecvSendLog(const std::string& text, const std::string& partner) override;
    // Main thread: what the connection queued, in the order it came.
    void SyncHandOver();

    // ---- the character ----
    // The text on the character's connection: 0 all written, -1 no connection.
    int Send(const std::string& text);
    bool Connected() const;
    bool ListModeActive() const;
    std::string DisplayName() const;
    // The character's settings (the converter and the window read them).
    const classConfigEx& Settings() const;

private:
    // What a connection thread queued for the main thread.
    struct TQueued {
        enum class Kind { Line, Sent, Users } kind;
        std::string text, partner;
    };
    // A system line in the character's log, once per flag.
    void TellOnce(bool& told, const std::string& utf8Text);

    classLockObject<classUlist> users;
    std::vector<classPrivWindow*> windows;  // not owned: a window frees itself
    std::atomic<bool> changed{false};
    std::atomic<bool> complete{false};
    TUserNames userNames;  // main thread
    bool windowBoundTold = false;  // the player was told that windows are reused
    bool tagBoundTold = false;
    bool viewBoundTold = false;
    bool viewsBoundTold = false;
    std::atomic<bool> userBoundReached{false};  // set by the connection thread
    bool userBoundTold = false;

    std::mutex queueMutex;
    std::vector<TQueued> queued;
    std::size_t queuedBytes = 0;
    bool handOverPosted = false;
    // Cleared when the object goes: a posted hand-off that runs later does nothing.
    std::shared_ptr<std::atomic<classPrivMessage*>> self;
};

} // namespace Qor
