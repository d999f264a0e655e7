// The updater's run, without a window: folders, the start logic, the check of the sources
// listed in unew.ini, the update run (download, unpack, install), the install rules of
// KarvelUpdate.ini, and the reports to the client.
//
// The window (update/widgets) runs StartLogic and RunUpdate on one worker thread and
// CloseReport after that thread has ended; this class reaches the window only through
// TUpdateView, whose implementation hands each call to the UI thread. Texts are code page 932.
#pragma once

#include "foundation/CommentIniFile.h"
#include "platform/ArchiveExtract.h"
#include "platform/AtomicFile.h"
#include "platform/UiHooks.h"
#include "update/WinInet.h"

#include <atomic>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace KarvelUpdate {

// The command-line switches: a parameter that starts with '-' or '/' followed by the letter,
// case ignored.
struct TSwitches {
    bool c = false;  // check only: stay hidden, report the result, close
    bool a = false;  // install found updates at once, then close; no "UpdateCancel"
    bool w = false;  // weekly: skip when the last check is less than 7 days old
    bool u = false;  // report "UpdateComplete" or "UpdateCancel" at close
    static TSwitches Parse(const std::vector<std::string>& arguments);
};

// What the run asks of its window.
class TUpdateView {
public:
    virtual ~TUpdateView() = default;
    virtual void SetStatus(const std::string& text) = 0;
    virtual void ShowForm() = 0;
    virtual void AddSource(const std::string& title) = 0;  // a new, checked line
    virtual std::vector<bool> CheckedLines() = 0;
    virtual void EnableUpdate(bool enabled) = 0;
    // A message box with the caption "Karvel Update".
    virtual void ShowMessage(const std::string& text, Platform::MessageIcon icon) = 0;
    // Asks the window to close (returns at once; the close follows on the UI thread).
    virtual void RequestClose() = 0;
};

struct TUpdateLimits {
    THttpLimits http;
    Platform::Archive::Limits archive;  // unpacked caps of one archive
};

// A source found newer than the installed archive.
struct TUpdateSource {
    std::string section;
    std::string title;
    std::time_t checkDate = 0;  // the Last-Modified the check saw
};

class classUpdateRun {
public:
    // `ownFolder`: the program's own folder (code page 932, ending with a separator).
    classUpdateRun(TSwitches switches, std::string ownFolder, TUpdateView& view, TUpdateLimits limits = {});
    ~classUpdateRun();

    // The start logic; asks the view to close when the switches say so.
    void StartLogic();
    // The update run over the lines checked now; the end steps always run.
    void RunUpdate();
    // The report at close (after the worker has ended).
    void CloseReport();

    std::atomic<bool> Cancelled{false};
    // Set when a termination signal ends the program: failures go to stderr, no box waits,
    // no client is started for the close report.
    std::atomic<bool> Quiet{false};
    // A termination signal: cancels, sets Quiet and cuts the pause before the close report.
    // Safe from any thread (not from a signal handler).
    void Interrupt();

    // What the run found and did, for the window and tests.
    const TSwitches& Switches() const { return switches_; }
    const std::string& RootFolder() const { return rootFolder_; }
    const std::string& SettingsFolder() const { return settingsFolder_; }
    const std::vector<TUpdateSource>& UpdateSections() const { return sources_; }
    bool UpdatesExist() const { return updatesExist_; }
    // The run reached its end steps with every checked source installed and recorded.
    bool UpdateDone() const { return updateDone_; }
    // The run reached its end steps, but a source failed or its result was not recorded.
    bool RunFailed() const { return runFailed_; }
    // The run began but did not place and record every checked source: it failed, or a cancel
    // (the window closed, a termination signal) ended it first. The program's exit status says so.
    bool RunIncomplete() const { return runIncomplete_; }
    const std::vector<std::string>& FailedTitles() const { return failedTitles_; }
    // Why each failed title failed, where the system said why (its text, code page 932), else empty.
    const std::vector<std::string>& FailedReasons() const { return failedReasons_; }
    // Why the run's results could not be written to unew.ini; empty when the last write brought
    // every change of this run to the file.
    const std::string& RecordFailure() const { return recordFailure_; }

    // ---- the steps, public for tests ----

    // Finds RootFolder (own folder, or the one above when unew.ini is not there) and the
    // settings folder; false when unew.ini is in neither place.
    bool FindFolders();
    // Asks every "Schedule" source for its date; true when it asked all of them without a
    // cancel and without a transport failure.
    bool CheckUpdates();
    // Moves what the permit ini allows from `sourceFolder` (native) into the client's
    // folders; false when a permitted file could not be placed (InstallError() then holds the
    // system's error where there is one).
    bool InstallFiles(const std::string& sourceFolder, const std::string& options, const TMemIniFile& permit);
    bool MoveMatchingFiles(const std::string& sourceFolder, const std::string& targetFolder,
                           const std::string& pattern);
    int InstallError() const { return installError_; }
    // Sends the macro, starting the client when no server answers; shows the box on failure.
    bool NotifyClient(const std::string& macro);

    // Sets a key of unew.ini in memory and on disk: the file is read afresh, every key this
    // run set is applied, and the file is replaced atomically. False when the file could not
    // be replaced (RecordFailure then says why, until a later write succeeds).
    bool SetUnewValue(const std::string& section, const std::string& key, const std::string& value);

private:
    void RunSources(const std::vector<bool>& checked, const TMemIniFile& permit, const std::string& work);
    // KarvelUpdate.ini, or the built-in list when the file is not there (it could not be written).
    std::unique_ptr<TMemIniFile> LoadPermit() const;
    // Marks the source failed; `reason` is the system's text of why, or empty.
    void Fail(const TUpdateSource& source, const std::string& name, const std::string& reason);
    // The text of the box after a run that did not complete.
    std::string FailureText() const;
    // Runs `write` (which replaces a file of the program folder) with the temporary it makes
    // beside its target noted down first: in the work folder while the run installs, else in a
    // work folder held for this write alone; a killed run's sweep then takes the temporary too.
    bool WriteNoted(const std::function<bool()>& write);

    TSwitches switches_;
    std::string ownFolder_;
    TUpdateView& view_;
    TUpdateLimits limits_;
    std::string rootFolder_;
    std::string settingsFolder_;
    std::string unewIniPath_;
    std::unique_ptr<TMemIniFile> unewIni_;
    std::map<std::pair<std::string, std::string>, std::string> unewChanges_;
    std::unique_ptr<classWinInet> inet_;
    std::vector<TUpdateSource> sources_;
    std::vector<std::string> failedTitles_;
    std::vector<std::string> failedReasons_;
    int installError_ = 0;                     // the first system error of InstallFiles
    Platform::THeldFolder* work_ = nullptr;   // the run's work folder while it installs
    bool updatesExist_ = false;
    bool updateDone_ = false;
    bool runFailed_ = false;
    bool runIncomplete_ = false;
    std::vector<bool> settled_;  // by source: placed, or failed and listed
    std::string recordFailure_;
    std::stop_source interrupt_;
    bool copiedAcross_ = false;  // InstallFiles copied a file from another file system
};

// ---- free helpers ----

// Set in the environment of a client that the updater starts.
inline constexpr const char* StartedByUpdaterVariable = "KARVEL_STARTED_BY_UPDATER";

// The value without one closing and then one opening double quote.
std::string StripQuotes(const std::string& text);
// A local date as days since 1970-01-01.
long long DayNumber(int year, int month, int day);
long long Today();
// "yyyy/mm/dd" (also "yyyy/m/d") as a day number; nullopt when unreadable.
std::optional<long long> TextToDate(const std::string& text);
std::string DateToText(long long day);
// The six lines of the default KarvelUpdate.ini, CR LF.
std::string DefaultPermitIni();
bool WriteDefaultPermitIni(const std::string& path);
// The work folders are "KarvelUpdateTmp." and six letters or digits under $TMPDIR or /tmp.
inline constexpr std::string_view WorkFolderPrefix = "KarvelUpdateTmp.";
// A file copied into the program folder from another file system is written beside its target
// under this tag until it is renamed over it; the run notes its name down in its work folder
// first, so that the sweep of a killed run's work folder takes it too.
inline constexpr std::string_view InstallTemporaryTag = ".karvel-update-";
// Makes a fresh private work folder, held by `folder` for the run, after removing the work
// folders that killed runs left; throws Exception with the user's message when it cannot.
void GetWorkFolder(Platform::THeldFolder& folder);
// Removes what killed runs of ours left (Platform::RemoveAbandonedFolders): their work folders
// and the temporaries they noted down beside targets in the program folder.
void RemoveAbandonedWorkFolders();
// Removes the folder and everything below it, never following a link.
void EmptyFolder(const std::string& nativeFolder);
// Moves a file into place: rename, or across file systems a copy beside the target that is
// renamed over it (its name noted down in `notes` first, when given). The file ends with mode
// 0644. With `flush` the copy and the rename reach the disk before the call returns; without,
// `*copied` is set after a copy, for one flush of the whole file system later (many small files
// cost a flush each otherwise). False with errno set.
bool MoveFileReplacing(const std::string& nativeSource, const std::string& nativeTarget, bool flush = true,
                       bool* copied = nullptr, Platform::THeldFolder* notes = nullptr);

} // namespace KarvelUpdate
