// A character's numbered lists.
//
// Several game commands answer with a list: the server sends "#list", one text line per
// item (each holding the item's number), then "#end-list"; the player answers with the
// number of an item. classListMode collects the item lines, shows them in the main window's
// list-selection window and the map window's list box (or, with
// ListMode/ListDispCheckListBox off, in the character's log), numbers the items of each
// page from 1 and decides when list mode ends. It also writes the current list to a text
// file with a check line.
//
// Paging: a long list comes in pages; the last item of a page is the one that fetches the
// next page, whose first item then carries that same number. The previous page's lines are
// kept (shown without page numbers) and the page numbers start again at "(1)".
//
// Threads: the connection thread calls Begin, AddLine, End and Reset; the main thread the
// rest. The item lines sit behind their own critical section; the flags and numbers are
// atomics. Window work runs on the main thread (classSynchronize); no lock of this object
// is held while work is handed there. The fill at "#end-list" is queued, not waited for
// (one at a time, so a run of short lists costs the main thread one fill, not a round trip
// each). A long list's rows are measured kListRowsPerFillStep at a time, a turn of the main
// thread each, and the windows then take them all in one turn: the player never sees a list
// half filled. A tab made active again refills the windows from its own list the same way (the
// windows hidden meanwhile when the list is long); a fill starts over when lines of another list
// came in since its last turn, and waits while a list is coming in. Hiding waits as before,
// behind any queued fill; list mode ending on a tab that is not active leaves the windows alone.
// Lock order: the lines, then the log.
//
// Bounds (ServerBounds.h): items per list, bytes per item, bytes a row of the windows gets.
#pragma once

#include "client/characters/CharacterBase.h"
#include "foundation/LockObject.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Qor {

class classCharacterServices;

class classListMode : public classCharacterBase {
public:
    using TStringList = std::vector<std::string>;

    // Lapse times.
    static constexpr int ExpectMs = 500;   // a requested list is expected this long
    static constexpr int MoreMs = 3000;    // a list to be dropped is dropped this long
    // The check string appended to an export before its digest is taken.
    static const char* const ExportCheckString;
    // The ruler lines of an export.
    static const char* const ExportRuler;

    explicit classListMode(classCommonData* common, classCharacterServices* services = nullptr);
    ~classListMode() override;

    // Where list lines go when the list is shown in the log; null for nowhere.
    void SetServices(classCharacterServices* services) noexcept { services_.store(services); }

    // ---- main thread ----
    // A command that answers with a list was just sent.
    void ExpectList();
    // A list is expected, being received or shown.
    bool IsActive();
    // A line the player sends that does not begin with "#": ends list mode unless it is the
    // next page's number.
    void UserTyped(const std::string& text);
    // The tab became active with list mode on (ShowList) or not (HideList).
    void ShowList();
    void HideList();
    // Writes the current list with its check line to `fileName` (code page 932 path; a
    // relative one is taken from the current folder). Throws Exception when the file cannot
    // be written.
    void ExportList(const std::string& fileName);

    // ---- connection thread ----
    void Begin();                          // "#list"
    void AddLine(const std::string& line); // an item line between "#list" and "#end-list"
    void End();                            // "#end-list"
    void Reset();                          // after a batch that held "#ex-list-mode-end"
    // The connection has ended: its list, a list half received, one on its way and the lists
    // to swallow end with it, so nothing of them answers on the next connection.
    void ConnectionEnded();

    // ---- state for the main window's number keys and the rules ----
    bool InList() const noexcept { return inList_.load(); }
    int First() const noexcept { return first_.load(); }
    int LastNumber() const noexcept { return lastNumber_.load(); }
    // A ninth item was numbered on the current page; the number keys read and clear it.
    bool Page9() const noexcept { return page9_.load(); }
    void ClearPage9() noexcept { page9_.store(false); }
    // How many coming lists to swallow unshown (commands that answer the list themselves).
    int CancelCount() const noexcept { return cancelCount_.load(); }
    void SetCancelCount(int count) noexcept { cancelCount_.store(count); }
    // A copy of the item lines as received.
    TStringList Lines();
    // A fill of the list window is queued or under way (a long list fills over several turns
    // of the main thread).
    bool FillQueued() const noexcept { return fillPosted_.load(); }

    // The item number of a line: its first run of decimal digits, 0 without one.
    static int ItemNumber(const std::string& line);
    // The line with "(k)" inserted right after its first "]" (at the start without one).
    static std::string Numbered(const std::string& line, int k);
    // What the map window's list box shows of a line: the part after the first "]" and the
    // character after it (from the second character without a "]").
    static std::string MapText(const std::string& line);
    // The file content of an export: land and area, the time, the lines between two rulers
    // and the "Hash:" line; CR LF line ends.
    static std::string ExportText(const std::string& land, const std::string& area, const std::string& time,
                                  const TStringList& lines);

    // ---- inner operations ----
    void SetActive(bool on);
    bool IsExpecting();
    bool IsMoreArmed();
    void SetMoreArmed(bool on);

private:
    // The items beyond the bound of the current list have been told of; so has an item cut
    // to its bound.
    std::atomic<bool> overflowTold_{false};
    std::atomic<bool> cutTold_{false};
    // A fill of the list window is queued for the main thread; a list that starts again at
    // its first item ended since the last fill.
    std::atomic<bool> fillPosted_{false};
    std::atomic<bool> fillFromStart_{false};
    // Changes with every item line received (under the lines' lock).
    std::atomic<std::uint64_t> linesVersion_{0};
    // Main thread: the next row the queued fill measures, and the page and lines it measured.
    int prepareCursor_ = -1;
    int prepareFirst_ = -1;
    std::uint64_t prepareVersion_ = 0;
    // This object while it lives, for the fill queued for the main thread.
    std::shared_ptr<std::atomic<classListMode*>> self_ = std::make_shared<std::atomic<classListMode*>>(this);
    // What a row of the list window or the map's list box shows of an item.
    static std::string RowText(std::string text);
    // Queues FillStep for the main thread without waiting for it (one at a time).
    void PostFill();
    // Main thread: measures the next few rows of the coming fill in the list window and the
    // map's list box and queues itself again, or, once every row is measured, fills them.
    void FillStep();
    // Measures up to kListRowsPerFillStep rows from prepareCursor_; true while rows remain.
    bool PrepareRows();
    // Fills the windows with the list; with `measuredVersion`, only when the lines are still
    // those (false, nothing done, when a line came in since).
    bool FillListWindow(std::optional<std::uint64_t> measuredVersion = std::nullopt);
    void FillAll() { FillListWindow(); }
    // The tab became active: its list replaces what the windows show.
    void RebuildListWindow();
    void HideListWindow();
    // Hides the windows when this tab is the active one (list mode ended).
    void HideOwnListWindow();
    void ShowListInLog();
    // Numbers the line at `index` of the current page when it is one; updates lastNumber and
    // page9. True at a ninth item.
    std::string NumberLine(const TStringList& lines, int index, bool& ninth);
    // What NumberLine answers for a list whose page starts at `first`, without its effects.
    static std::string RowLine(const TStringList& lines, int index, int first);
    void RunOnMainThread(void (classListMode::*method)());
    static long long Now();

    std::atomic<classCharacterServices*> services_;
    classLockObject<TStringList> lines_;
    std::atomic<bool> active_{false};
    std::atomic<bool> expecting_{false};
    std::atomic<bool> moreArmed_{false};
    std::atomic<long long> expectUntil_;
    std::atomic<long long> moreUntil_;
    std::atomic<bool> page9_{false};
    std::atomic<int> cancelCount_{0};
    std::atomic<bool> inList_{false};
    std::atomic<int> first_{-1};
    std::atomic<int> lastNumber_{9};
};

} // namespace Qor
