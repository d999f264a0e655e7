/*
 * Checks and installs data updates for the folder that unew.ini is found in. StartLogic finds the
 * root and settings folders, makes sure the permit ini exists, loads unew.ini and may skip the
 * check under -w; otherwise it calls CheckUpdates, which lists each Schedule section whose remote
 * date is newer than its stored Date. RunUpdate takes the lines checked in the view, and
 * RunSources downloads, extracts and installs each one through InstallFiles and MoveMatchingFiles,
 * then records the new Date through SetUnewValue. Failures collect in failedTitles_ and
 * failedReasons_, settled_ marks the sources that are finished, and Cancelled is tested between
 * steps. The client hears the outcome through NotifyClient, from StartLogic and from CloseReport.
 */
#include "update/UpdateRun.h"

#include "foundation/AliasBounds.h"
#include "foundation/CommaText.h"
#include "foundation/Constants.h"
#include "foundation/FileFind.h"
#include "foundation/MacroSocket.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"
#include "platform/MacroSender.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace KarvelUpdate {

namespace {

// Every text shown to the user passes through here, so the literals stay UTF-8 in the source and
// reach the view as CP932.
std::string T(const char* utf8)
{
    return Platform::Cp932::FromUtf8OrThrow(utf8);
}

// The section and the two keys in unew.ini that hold the result of the last check.
const std::string kConfig = "Config";
const std::string kUpdateExists = "UpdateExists";
const std::string kLastUpdate = "LastUpdate";

// The system's text of an error, or empty for none.
std::string SystemReason(int error)
{
    // Error 0 gives an empty reason, and FailureText then leaves out the parenthesis after that
    // title.
    return error != 0 ? Platform::Cp932::SystemErrorText(error) : std::string();
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    // A text shorter than the prefix compares unequal, and an empty prefix always matches.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The folder above a folder path that ends with a separator.
std::string Parent(const std::string& folder)
{
    // Trailing separators are stripped before the last separator is searched for. For example,
    // "/a/b/" becomes "/a/b" and gives "/a/". A name with no separator, or "/" alone, gives "./".
    std::string f = folder;
    while (!f.empty() && (f.back() == '/' || f.back() == '\\'))
        f.pop_back();
    const auto slash = f.find_last_of("/\\");
    return slash == std::string::npos ? std::string("./") : f.substr(0, slash + 1);
}

} // namespace

// ---- switches ----

TSwitches TSwitches::Parse(const std::vector<std::string>& arguments)
{
    // Only two-character arguments that begin with '-' or '/' count, and the letter is matched
    // ignoring case. Other arguments are ignored without complaint, and a repeated switch changes
    // nothing.
    TSwitches s;
    for (const std::string& a : arguments) {
        if (a.size() != 2 || (a[0] != '-' && a[0] != '/'))
            continue;
        switch (Platform::Cp932::AsciiLower(a[1])) {
        case 'c': s.c = true; break;
        case 'a': s.a = true; break;
        case 'w': s.w = true; break;
        case 'u': s.u = true; break;
        default: break;
        }
    }
    return s;
}

// ---- free helpers ----

std::string StripQuotes(const std::string& text)
{
    // Removes at most one trailing and then one leading quote, each on its own. For example,
    // "\"abc" becomes "abc", and a lone quote becomes an empty string.
    std::string s = text;
    if (!s.empty() && s.back() == '"')
        s.pop_back();
    if (!s.empty() && s.front() == '"')
        s.erase(0, 1);
    return s;
}

long long DayNumber(int year, int month, int day)
{
    // Days from civil (proleptic Gregorian).
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(day) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

long long Today()
{
    // Uses the local calendar date of the clock's wall time. DateToText reads day numbers as UTC
    // midnights, so both sides agree on the calendar date.
    const std::time_t now = Platform::Clock::Current().WallNow();
    std::tm tm{};
    ::localtime_r(&now, &tm);
    return DayNumber(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::optional<long long> TextToDate(const std::string& text)
{
    int y = 0, m = 0, d = 0;
    char tail = 0;
    // A fourth successful conversion means there is text after the day, so "2024/02/03x" is
    // refused. The widths stop each field at 4, 2 and 2 digits.
    if (std::sscanf(text.c_str(), "%4d/%2d/%2d%c", &y, &m, &d, &tail) != 3)
        return std::nullopt;
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > 31)
        return std::nullopt;
    const long long day = DayNumber(y, m, d);
    // 2023/2/31 is no date.
    if (DayNumber(y, m, 1) + d - 1 != day || (m < 12 ? DayNumber(y, m + 1, 1) : DayNumber(y + 1, 1, 1)) <= day)
        return std::nullopt;
    return day;
}

std::string DateToText(long long day)
{
    // day*86400 is that day's UTC midnight, so gmtime_r gives back the same date; for example,
    // 11017 gives "2000/03/01".
    const std::time_t t = static_cast<std::time_t>(day) * 86400;
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buffer;
}

namespace {

// An alias file of the picture folder larger than the client reads: not put in place.
bool OversizedAlias(const std::string& nativePath, const std::string& name)
{
    // The extension is compared ignoring ASCII case. lstat measures a link itself rather than its
    // target, and a file that cannot be examined does not count as oversized.
    if (name.size() < AliasExt.size() ||
        !Platform::Cp932::EqualsIgnoringAsciiCase(std::string_view(name).substr(name.size() - AliasExt.size()), AliasExt))
        return false;
    struct stat st {};
    return ::lstat(nativePath.c_str(), &st) == 0 && static_cast<unsigned long long>(st.st_size) > MaxAliasFileBytes;
}

} // namespace

std::string DefaultPermitIni()
{
    // Each key is a target folder relative to the root, with a trailing backslash, and "\\" alone
    // is the root itself. Each value is a comma-separated list of file patterns. LoadPermit parses
    // this same text when the file is absent.
    return "[Permit Ext]\r\n"
           "\\=resist.ini\r\n"
           "chip\\=*.txt,*.bmp\r\n"
           "chara\\=*.txt,*.bmp,*.ali\r\n"
           "sound\\bgm\\=*.txt,*.mid,*.midi,*.mp3\r\n"
           "sound\\s.e\\=*.txt,*.wav,*.mp3\r\n";
}

bool WriteDefaultPermitIni(const std::string& path)
{
    return Platform::Fs::WriteFileAtomic(path, DefaultPermitIni());
}

namespace {

// $TMPDIR or /tmp, ending with '/'; empty when it is no folder.
std::string TemporaryBase()
{
    const char* env = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string base = env && *env ? env : "/tmp";
    struct stat st {};
    if (::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    if (base.back() != '/')
        base += '/';
    return base;
}

} // namespace

void GetWorkFolder(Platform::THeldFolder& folder)
{
    const std::string base = TemporaryBase();
    if (base.empty())
        throw Exception(T("テンポラリフォルダが正しく設定されていません"));
    // Abandoned folders with the same prefix are cleared before a new one is made; errno from a
    // failed Create goes into the message.
    Platform::RemoveAbandonedFolders(base, WorkFolderPrefix);
    if (!folder.Create(base, WorkFolderPrefix))
        throw Exception(T("テンポラリファイルが作れません：") + Platform::Cp932::SystemErrorText(errno));
}

void RemoveAbandonedWorkFolders()
{
    if (const std::string base = TemporaryBase(); !base.empty())
        Platform::RemoveAbandonedFolders(base, WorkFolderPrefix);
}

void EmptyFolder(const std::string& nativeFolder)
{
    std::error_code ec;
    // Removes the folder itself together with its contents. Errors, including a folder that does
    // not exist, are absorbed into ec.
    std::filesystem::remove_all(nativeFolder, ec);  // removes links, never what they point at
}

bool MoveFileReplacing(const std::string& nativeSource, const std::string& nativeTarget, bool flush, bool* copied,
                       Platform::THeldFolder* notes)
{
    ::chmod(nativeSource.c_str(), 0644);
    // rename replaces the target in one step on the same file system. Only EXDEV, which means a
    // different file system, leads to the copy; other errors return with errno set.
    if (::rename(nativeSource.c_str(), nativeTarget.c_str()) == 0)
        return true;
    if (errno != EXDEV)
        return false;

    // O_NOFOLLOW makes a symbolic link as the source fail to open instead of copying what it
    // points at.
    const int in = ::open(nativeSource.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return false;
    Platform::TAtomicFile out(nativeTarget, InstallTemporaryTag);
    if (!out.Create(notes)) {
        // errno is saved across close, so the caller's installError_ gets the error from Create.
        const int saved = errno;
        ::close(in);
        errno = saved;
        return false;
    }
    bool ok = true;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        // An interrupted read is retried, not counted as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (!out.Write(std::string_view(buffer, static_cast<std::size_t>(n)))) {
            ok = false;
            break;
        }
    }
    // Short-circuits at the first failing step, so Commit runs only after a successful Finish.
    // MoveMatchingFiles passes flush false, and InstallFiles syncs the file system once
    // afterwards.
    ok = ok && out.Finish(0644, flush) && out.Commit(flush);
    const int saved = errno;
    ::close(in);
    // The source is removed only after the commit. *copied is only ever set here, never cleared,
    // so InstallFiles resets copiedAcross_ before each install.
    if (ok) {
        ::unlink(nativeSource.c_str());
        if (copied)
            *copied = true;
    } else {
        // On failure the temporary is discarded and the source stays where it was.
        out.Discard();
    }
    errno = saved;
    return ok;
}

// ---- the run ----

classUpdateRun::classUpdateRun(TSwitches switches, std::string ownFolder, TUpdateView& view, TUpdateLimits limits)
    : switches_(switches), ownFolder_(std::move(ownFolder)), view_(view), limits_(limits)
{
    inet_ = std::make_unique<classWinInet>(UserAgent, limits_.http);
}

classUpdateRun::~classUpdateRun() = default;

bool classUpdateRun::FindFolders()
{
    // The root is the program's own folder when unew.ini is there, else its parent. rootFolder_
    // keeps its trailing separator for the paths built from it.
    rootFolder_ = ownFolder_;
    unewIniPath_ = rootFolder_ + "unew.ini";
    if (!Platform::Fs::Exists(unewIniPath_)) {
        rootFolder_ = Parent(ownFolder_);
        unewIniPath_ = rootFolder_ + "unew.ini";
        if (!Platform::Fs::Exists(unewIniPath_))
            return false;
    }
    Platform::Fs::SetProgramFolder(rootFolder_);
    // Settings live in a Config subfolder when there is one, and in the root otherwise.
    settingsFolder_ = rootFolder_ + "Config\\";
    if (!Platform::Fs::IsDirectory(settingsFolder_))
        settingsFolder_ = rootFolder_;
    return true;
}

bool classUpdateRun::SetUnewValue(const std::string& section, const std::string& key, const std::string& value)
{
    // Every change of this run is kept in unewChanges_ and also applied to unewIni_, so later
    // reads in this run see it.
    unewChanges_[{section, key}] = value;
    if (unewIni_)
        unewIni_->WriteString(section, key, value);
    try {
        // The file is read afresh and every change of the run is reapplied. Edits made by others
        // since loading survive, and a change whose earlier write failed is written again by the
        // next call.
        TMemIniFile fresh(unewIniPath_);
        for (const auto& [where, v] : unewChanges_)
            fresh.WriteString(where.first, where.second, v);
        WriteNoted([&] {
            fresh.UpdateFile();
            return true;
        });
        recordFailure_.clear();  // every change of this run is in the file now
        return true;
    } catch (const std::exception& e) {
        std::cerr << "KarvelUpdate: cannot write unew.ini: " << Platform::Cp932::ToDisplay(e.what()) << "\n";
        // Only the first failure's message is kept for FailureText.
        if (recordFailure_.empty())
            recordFailure_ = e.what();
        return false;
    }
}

bool classUpdateRun::WriteNoted(const std::function<bool()>& write)
{
    Platform::THeldFolder own;
    // A running update's work folder is used when there is one, otherwise a temporary folder of
    // this call's own.
    Platform::THeldFolder* notes = work_;
    // Without a folder for the note (no temporary folder) the file is still written.
    if (const std::string base = TemporaryBase(); !notes && !base.empty() && own.Create(base, WorkFolderPrefix))
        notes = &own;
    // The previous setting is restored afterwards, on return and also when write throws.
    Platform::THeldFolder* const before = Platform::NoteTemporariesIn(notes);
    bool written = false;
    try {
        written = write();
    } catch (...) {
        Platform::NoteTemporariesIn(before);
        throw;
    }
    Platform::NoteTemporariesIn(before);
    return written;
}

void classUpdateRun::StartLogic()
{
    // With -c the window is not shown at the start, but the error paths below still show it.
    if (!switches_.c)
        view_.ShowForm();
    view_.SetStatus(T("更新チェック中です。"));
    updatesExist_ = false;
    RemoveAbandonedWorkFolders();

    if (!FindFolders()) {
        const std::string message = T("unew.ini が見つかりません。");
        if (!switches_.c)
            view_.ShowMessage(message, Platform::MessageIcon::Error);
        view_.SetStatus(message);
        view_.ShowForm();
        return;
    }
    // A folder the user cannot write keeps no file: the run then uses the same list built in.
    if (!Platform::Fs::Exists(settingsFolder_ + "KarvelUpdate.ini") &&
        !WriteNoted([&] { return WriteDefaultPermitIni(settingsFolder_ + "KarvelUpdate.ini"); }))
        std::cerr << "KarvelUpdate: cannot write KarvelUpdate.ini: " << std::strerror(errno) << "\n";
    try {
        unewIni_ = std::make_unique<TMemIniFile>(unewIniPath_);
    } catch (const std::exception& e) {
        view_.SetStatus(e.what());
        view_.ShowForm();
        return;
    }

    if (switches_.w) {
        // An ini boolean: a number other than 0.
        const bool stored = StrToIntDef(unewIni_->ReadString(kConfig, kUpdateExists, "0"), 0) != 0;
        if (stored && switches_.c && !switches_.a) {
            NotifyClient("Command=UpdateExists");
            view_.RequestClose();
            return;
        }
        if (!stored) {
            // A date after today counts as missing.
            const auto last = TextToDate(unewIni_->ReadString(kConfig, kLastUpdate, ""));
            const long long today = Today();
            // A check done within the last 7 days ends the run. For example, a LastUpdate 6 days
            // ago skips the check, while 7 days ago checks again.
            if (last && *last <= today && *last + 7 > today) {
                view_.RequestClose();
                return;
            }
        }
    }

    const bool complete = CheckUpdates();
    // A cancelled check closes without writing either key.
    if (Cancelled)
        return;
    // UpdateExists is written on every finished check. LastUpdate is written only when no source
    // failed to answer, so an incomplete check is repeated next time even within 7 days.
    SetUnewValue(kConfig, kUpdateExists, updatesExist_ ? "1" : "0");
    if (complete)
        SetUnewValue(kConfig, kLastUpdate, DateToText(Today()));

    if (updatesExist_) {
        view_.SetStatus(T("新しい更新があります。"));
        view_.EnableUpdate(true);
        // -a installs at once and closes without waiting for the user.
        if (switches_.a) {
            RunUpdate();
            view_.RequestClose();
            return;
        }
        if (switches_.c)
            NotifyClient("Command=UpdateExists");
    } else {
        if (switches_.c)
            NotifyClient("Command=UpdateNotExists");
        view_.SetStatus(T("更新がありません。"));
    }
    if (switches_.c)
        view_.RequestClose();
}

bool classUpdateRun::CheckUpdates()
{
    bool complete = true;
    // Only sections whose names begin with "Schedule" are sources, in the order ReadSections
    // gives.
    for (const std::string& name : unewIni_->ReadSections()) {
        if (!StartsWith(name, "Schedule"))
            continue;
        if (Cancelled)
            return false;
        try {
            const std::string url = StripQuotes(unewIni_->ReadString(name, "URL", ""));
            view_.SetStatus(T("更新チェック中（") + url + T("）"));
            // A section without a URL is skipped; the status is set just before that test.
            if (url.empty())
                continue;
            const THttpResult remote = inet_->GetRemoteDate(url, &Cancelled);
            if (remote.cancelled || Cancelled)
                return false;
            // A transport failure marks the check incomplete, but the remaining sources are still
            // checked.
            if (remote.transportFailure)
                complete = false;
            // A remote date of 0 means none was learned, so the source is never listed.
            if (remote.date == 0)
                continue;
            const std::time_t stored = InternetTextToDate(StripQuotes(unewIni_->ReadString(name, "Date", "")));
            if (stored < remote.date) {
                const std::string title = StripQuotes(unewIni_->ReadString(name, "Title", ""));
                sources_.push_back({name, title, remote.date});
                view_.AddSource(title);
                updatesExist_ = true;
            }
        } catch (const std::exception&) {
            // One source's failure skips that source.
        }
    }
    return complete;
}

void classUpdateRun::Fail(const TUpdateSource& source, const std::string& name, const std::string& reason)
{
    // The source is found by address, so it must be an element of sources_ itself. Marking it
    // settled keeps a later cancel from also naming it as unreached.
    for (std::size_t i = 0; i < sources_.size() && i < settled_.size(); ++i)
        if (&sources_[i] == &source)
            settled_[i] = true;
    failedTitles_.push_back(source.title);
    failedReasons_.push_back(reason);
    view_.SetStatus(name + T(" の更新に失敗しました。"));
}

std::string classUpdateRun::FailureText() const
{
    std::string text;
    if (!failedTitles_.empty()) {
        // Example: two failed titles A and B, only B with a reason R, give the heading, then
        // "\nA", then "\nB（R）".
        text = T("更新できなかったデータがあります。");
        for (std::size_t i = 0; i < failedTitles_.size(); ++i) {
            text += "\n" + failedTitles_[i];
            // What the system said (a full disk, a folder that may not be written).
            if (i < failedReasons_.size() && !failedReasons_[i].empty())
                text += T("（") + failedReasons_[i] + T("）");
        }
    }
    if (!recordFailure_.empty()) {
        if (!text.empty())
            text += "\n\n";
        text += T("更新の結果を unew.ini に記録できませんでした。次の更新チェックでも同じ更新が見つかります。\n") +
                recordFailure_;
    }
    return text;
}

std::unique_ptr<TMemIniFile> classUpdateRun::LoadPermit() const
{
    const std::string path = settingsFolder_ + "KarvelUpdate.ini";
    const bool present = Platform::Fs::Exists(path);
    // When the file is absent, the default lines are added only in memory. Lines beginning with
    // '[' are skipped, so "chip\\=*.txt,*.bmp" gives the key "chip\" with the value "*.txt,*.bmp".
    auto permit = std::make_unique<TMemIniFile>(path);  // throws when the file cannot be read
    if (!present) {
        const std::string text = DefaultPermitIni();
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find("\r\n", at);
            const std::string line = text.substr(at, end - at);
            // The last line needs no CRLF; the end position then becomes the whole text.
            at = end == std::string::npos ? text.size() : end + 2;
            if (const std::size_t equals = line.find('='); equals != std::string::npos && line[0] != '[')
                permit->WriteString("Permit Ext", line.substr(0, equals), line.substr(equals + 1));
        }
    }
    return permit;
}

void classUpdateRun::RunUpdate()
{
    // The checked lines are matched to sources_ by index.
    const std::vector<bool> checked = view_.CheckedLines();
    failedTitles_.clear();
    failedReasons_.clear();
    recordFailure_.clear();
    runFailed_ = false;
    runIncomplete_ = false;
    settled_.assign(sources_.size(), false);
    Platform::THeldFolder work;
    try {
        const std::unique_ptr<TMemIniFile> permit = LoadPermit();
        GetWorkFolder(work);
        // work_ is set while RunSources runs, so MoveFileReplacing and WriteNoted use this work
        // folder.
        work_ = &work;
        RunSources(checked, *permit, work.Path());
    } catch (const std::exception& e) {
        // The run as a whole could not start (work folder, permit ini): every checked source
        // failed, for the reason the exception gives.
        std::cerr << "KarvelUpdate: " << Platform::Cp932::ToDisplay(e.what()) << "\n";
        view_.SetStatus(e.what());
        // The per-source failure lists are rebuilt from scratch here: every checked source is
        // named with the exception's text.
        failedTitles_.clear();
        failedReasons_.clear();
        for (std::size_t i = 0; i < sources_.size() && i < checked.size(); ++i)
            if (checked[i]) {
                failedTitles_.push_back(sources_[i].title);
                failedReasons_.push_back(e.what());
                if (i < settled_.size())
                    settled_[i] = true;
            }
    }
    // Cleared before the folder is removed, so the SetUnewValue calls below do not use a removed
    // folder.
    work_ = nullptr;

    // End steps: always.
    view_.SetStatus(T("テンポラリファイルの削除中です。"));
    work.Remove();
    view_.SetStatus(T("完了"));
    const bool cancelled = Cancelled;
    // The key returns to "0" only when nothing failed and nothing was cancelled.
    SetUnewValue(kConfig, kUpdateExists, (failedTitles_.empty() && !cancelled) ? "0" : "1");
    // A run that placed or recorded less than it should is no completed update: the client
    // hears that it did not complete, and the player is told why.
    const bool failed = !failedTitles_.empty() || !recordFailure_.empty();
    updateDone_ = !cancelled && !failed;
    runFailed_ = !cancelled && failed;
    // A cancel that came before every checked source was placed and recorded leaves an update
    // that did not complete: the sources it did not reach are named, and the program's status
    // says so. The window is closing, so the words go to standard error.
    std::vector<std::string> unreached;
    // Example: three sources are checked, the first is placed, and a cancel comes during the
    // second. settled_ is then true, false, false, so two titles are named as cancelled, and
    // runIncomplete_ becomes true while runFailed_ stays false.
    if (cancelled)
        for (std::size_t i = 0; i < sources_.size() && i < checked.size() && i < settled_.size(); ++i)
            if (checked[i] && !settled_[i])
                unreached.push_back(sources_[i].title);
    for (const std::string& title : unreached) {
        failedTitles_.push_back(title);
        failedReasons_.push_back(T("中止されました"));
    }
    runIncomplete_ = !updateDone_ && (failed || !unreached.empty());

    if (runIncomplete_) {
        const std::string text = FailureText();
        // With -c, or after a cancel, the text goes to standard error instead of a message box.
        if (switches_.c || cancelled)
            std::cerr << Platform::Cp932::ToDisplay(text) << "\n";
        else
            view_.ShowMessage(text, Platform::MessageIcon::Warning);
    }
}

void classUpdateRun::RunSources(const std::vector<bool>& checked, const TMemIniFile& permit, const std::string& work)
{
    for (std::size_t i = 0; i < sources_.size() && i < checked.size(); ++i) {
        if (!checked[i])
            continue;
        const TUpdateSource& source = sources_[i];
        // A cancel returns without calling Fail, so this source and the ones after it stay
        // unsettled, and RunUpdate names them.
        if (Cancelled)
            return;
        const std::string url = StripQuotes(unewIni_->ReadString(source.section, "URL", ""));
        const std::string name = FileNameFromUrl(url);
        // File names made from the index keep the sources apart within the one work folder.
        const std::string archive = work + "download-" + std::to_string(i);
        const std::string now = work + "Now-" + std::to_string(i) + "/";

        view_.SetStatus(name + T("をダウンロード中です。"));
        const THttpResult download = inet_->Download(url, archive, &Cancelled);
        if (Cancelled)
            return;
        if (!download.ok) {
            std::cerr << "KarvelUpdate: " << url << ": " << download.error << "\n";
            Fail(source, name, SystemReason(download.systemError));
            continue;
        }

        view_.SetStatus(name + T("を解凍中です。"));
        ::mkdir(now.c_str(), 0700);
        Platform::Archive::Options unpack;
        unpack.layout = Platform::Archive::Layout::Flat;
        unpack.limits = limits_.archive;
        unpack.cancelled = [this] { return Cancelled.load(); };
        const Platform::Archive::Result unpacked = Platform::Archive::Extract(archive, now, unpack);
        ::unlink(archive.c_str());
        if (Cancelled)
            return;
        if (unpacked.status != Platform::Archive::Status::Ok) {
            std::cerr << "KarvelUpdate: " << url << ": " << Platform::Archive::Describe(unpacked.status) << ": "
                      << unpacked.detail << "\n";
            EmptyFolder(now);
            Fail(source, name, SystemReason(unpacked.systemError));
            continue;
        }

        view_.SetStatus(name + T("を移動中です。"));
        const bool placed =
            InstallFiles(now, StripQuotes(unewIni_->ReadString(source.section, "exOption", "")), permit);
        EmptyFolder(now);
        if (Cancelled)
            return;
        if (!placed) {
            Fail(source, name, SystemReason(installError_));
            continue;
        }
        // The download's own date is preferred; the date from the check is the fallback.
        const std::time_t date = download.date ? download.date : source.checkDate;
        // A date that is not recorded leaves the source listed as new: RecordFailure says so
        // unless a later write of this run brings it to the file.
        SetUnewValue(source.section, "Date", "\"" + DateToInternetText(date) + "\"");
        // Settled even when the Date could not be written, since recordFailure_ reports that case.
        if (i < settled_.size())
            settled_[i] = true;
    }
}

bool classUpdateRun::InstallFiles(const std::string& sourceFolder, const std::string& options,
                                  const TMemIniFile& permit)
{
    std::string commas = options;
    // Spaces count as commas. Entries beginning with '-' are dropped before the stride below,
    // which changes the positions of the entries after them.
    for (char& c : commas)
        if (c == ' ')
            c = ',';
    std::vector<std::string> targets = CommaText::Split(commas);
    for (std::size_t i = targets.size(); i-- > 0;)
        if (!targets[i].empty() && targets[i][0] == '-')
            targets.erase(targets.begin() + static_cast<std::ptrdiff_t>(i));

    const std::string source = Platform::Fs::FromNative(sourceFolder);
    bool ok = true;
    installError_ = 0;
    // The result of the move comes first in the &&, so every pattern is tried even after an
    // earlier failure. installError_ keeps the first errno.
    auto serve = [&](const std::string& target) {
        for (const std::string& pattern : CommaText::Split(permit.ReadString("Permit Ext", target, ""))) {
            if (Cancelled)
                return;
            // The key "\\" maps to the root itself; any other key is appended to rootFolder_ as it
            // stands.
            ok = MoveMatchingFiles(source, rootFolder_ + (target == "\\" ? "" : target), pattern) && ok;
        }
    };
    copiedAcross_ = false;
    // Empty options install into the root only.
    if (targets.empty())
        serve("\\");
    else
        for (std::size_t i = 0; i < targets.size(); i += 2)  // every second entry, as the format has it
            serve(targets[i]);
    // Files copied from another file system reach the disk together, before the run records
    // the source as installed.
    if (copiedAcross_) {
        // One syncfs over the root's file system covers every file copied across in this install.
        const int fd = ::open(Platform::Fs::Native(rootFolder_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::syncfs(fd) != 0) {
            if (installError_ == 0)
                installError_ = errno;
            ok = false;
        }
        if (fd >= 0)
            ::close(fd);
    }
    return ok;
}

bool classUpdateRun::MoveMatchingFiles(const std::string& sourceFolder, const std::string& targetFolder,
                                       const std::string& pattern)
{
    classFileFind find;
    // A pattern that finds nothing counts as success, and no target folder is made for it.
    if (find.Find(sourceFolder + pattern, faAnyFile) <= 0)
        return true;  // nothing of this pattern
    if (!Platform::Fs::MakeDirectories(targetFolder)) {
        if (installError_ == 0)
            installError_ = errno;
        return false;
    }
    // The target is read once: many files go into one folder.
    Platform::Fs::TNativeFolder target(targetFolder);
    bool ok = true;
    for (int i = 0; i < find.Count(); ++i) {
        // A cancel returns what has happened so far; RunSources then sees Cancelled and stops.
        if (Cancelled)
            return ok;
        // Subfolders of the extracted tree are not installed.
        if (find.Attributes(i) & faDirectory)
            continue;
        const std::string name = find.Name(i);
        if (OversizedAlias(Platform::Fs::Native(sourceFolder + name), name)) {
            std::cerr << "KarvelUpdate: " << Platform::Cp932::ToDisplay(name) << ": alias file larger than "
                      << MaxAliasFileBytes << " bytes, not installed\n";
            // An oversized alias file makes the install fail without setting installError_, so the
            // reason shown may be empty.
            ok = false;
            continue;
        }
        const std::string placed = target.Entry(name);
        if (MoveFileReplacing(Platform::Fs::Native(sourceFolder + name), placed, false, &copiedAcross_, work_)) {
            // The name is registered relative to the target folder's path.
            target.Added(placed.substr(target.Path().size()));
        } else {
            if (installError_ == 0)
                installError_ = errno;
            ok = false;
        }
    }
    return ok;
}

bool classUpdateRun::NotifyClient(const std::string& macro)
{
    // The client of the folder this run updates: its socket, and its program when none answers.
    const std::string clientFolder = rootFolder_.empty() ? ownFolder_ : rootFolder_;
    Platform::Macro::SendOptions options;
    // A client that this program started starts updaters in turn: those do not start yet
    // another client when theirs does not answer, so the two can never start each other in
    // a chain. A program ending on a signal (the desktop logs out) starts none either.
    if (!std::getenv(StartedByUpdaterVariable) && !Quiet) {
        options.startProgram = Platform::Fs::Native(clientFolder) + "Karvel";
        options.startEnvironment = {std::string(StartedByUpdaterVariable) + "=1"};
    }
    const Platform::Macro::SendResult result = Platform::Macro::Send(MacroSocket::SocketPath(clientFolder), {macro}, options);
    if (result == Platform::Macro::SendResult::Delivered)
        return true;
    std::cerr << "KarvelUpdate: " << macro << ": " << Platform::Macro::Describe(result) << "\n";
    // After an interrupt the failure goes to standard error only.
    if (!Quiet)
        view_.ShowMessage(T("Karvel.exeが見つかりません。"), Platform::MessageIcon::None);
    return false;
}

void classUpdateRun::Interrupt()
{
    // Stopping the token also ends the one-second wait in CloseReport at once.
    Quiet = true;
    Cancelled = true;
    interrupt_.request_stop();
}

void classUpdateRun::CloseReport()
{
    // Set first, so any work still running stops at its next check.
    Cancelled = true;
    // Without -u the client hears nothing at closing.
    if (!switches_.u)
        return;
    view_.SetStatus(T("Karvel にデータ更新通知中"));
    // -a keeps back the report of a run that never started; one that failed is reported.
    const bool report = updateDone_ || runFailed_ || !switches_.a;
    // The pause before the report is skipped when there is none to send, and a termination
    // signal, which must end the program at once, cuts it.
    if (report && !Quiet)
        Platform::Clock::Current().WaitMs(1000, interrupt_.get_token());
    if (updateDone_)
        NotifyClient("Command=UpdateComplete");
    else if (report)
        NotifyClient("Command=UpdateCancel");
}

} // namespace KarvelUpdate
