#include "client/log/HtmlLog.h"

#include "client/characters/CommonData.h"
#include "client/characters/MainWindowHooks.h"
#include "client/characters/SendToUI.h"
#include "client/config/ConfigEx.h"
#include "client/log/HtmlText.h"
#include "client/log/IeView.h"
#include "client/log/LogBounds.h"
#include "client/log/MarkupScan.h"
#include "foundation/Constants.h"
#include "foundation/TextUtils.h"
#include "platform/Clock.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"

#include <algorithm>
#include <ctime>
#include <exception>

namespace Qor {

namespace {

// "ログファイルに書き込めません: "
const char* const kCannotWriteLogFile =
    "\x83\x8D\x83O\x83t\x83@\x83\x43\x83\x8B\x82\xC9\x8F\x91\x82\xAB\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1: ";
// "ログを保存できません: "
const char* const kCannotSaveLog =
    "\x83\x8D\x83O\x82\xF0\x95\xDB\x91\xB6\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1: ";
// U+3000 ideographic space
const char* const kIdeographicSpace = "\x81\x40";

std::tm LocalNow()
{
    const std::time_t now = Platform::Clock::Current().WallNow();
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::string FormatTime(const char* format)
{
    const std::tm local = LocalNow();
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &local);
    return std::string(buf, n);
}

// Every occurrence of `from` replaced by `to`, scanning from the left.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

// The folder part of a path, up to and including its last separator ("\" or "/" standing as
// a character of its own); empty when there is none.
std::string FolderOf(const std::string& path)
{
    std::size_t last = std::string::npos;
    for (std::size_t at = 0; at < path.size(); at += Platform::Cp932::CharLength(path, at))
        if (path[at] == '\\' || path[at] == '/')
            last = at;
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

} // namespace

// ---- classHtmlLogLock -------------------------------------------------------------------

classHtmlLog::classHtmlLogLock::classHtmlLogLock(const classConfigEx& settings) : converter(settings)
{
}

bool classHtmlLog::classHtmlLogLock::AddLine(const std::string& fragment, int bufferLines)
{
    const std::size_t keep = bufferLines < 0 ? 0 : static_cast<std::size_t>(bufferLines);
    const std::size_t weight = LogBounds::Weight(fragment);
    bool forWeight = false;
    while (!buffered.empty() && (buffered.size() > keep || bufferedWeight + weight > LogBounds::kMaxLogWeight)) {
        forWeight = forWeight || buffered.size() <= keep;
        bufferedWeight -= LogBounds::Weight(buffered.front());
        buffered.pop_front();
    }
    buffered.push_back(fragment);
    bufferedWeight += weight;
    pending.push_back(fragment);
    pendingWeight += weight;
    if (pendingWeight > LogBounds::kMaxLogWeight && pending.size() > 1) {
        // The view cannot draw them before they are gone from the buffer anyway.
        std::size_t drop = 0;
        while (drop + 1 < pending.size() && pendingWeight > LogBounds::kMaxLogWeight)
            pendingWeight -= LogBounds::Weight(pending[drop++]);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(drop));
        rebuilding = rebuilding > drop ? rebuilding - drop : 0;
        viewBehind = true;
    }
    return forWeight;
}

std::size_t classHtmlLog::classHtmlLogLock::SliceOf(std::size_t limit, std::size_t maxWeight) const
{
    std::size_t count = 0, weight = 0;
    while (count < pending.size() && count < limit) {
        weight += LogBounds::Weight(pending[count]);
        if (count > 0 && weight > maxWeight)
            break;
        ++count;
    }
    return count;
}

void classHtmlLog::classHtmlLogLock::ShowAll(classIeView* view, bool appendPending)
{
    // Drawing the pending lines before the rebuild costs no more than drawing them in it;
    // the view then keeps the lines it already has instead of laying them all out again.
    if (appendPending && !viewBehind)
        ShowPending(view, true, false);
    ForgetPending();
    viewBehind = false;
    if (!view)
        return;
    if (!DropToBuffered(*view)) {
        std::vector<std::string> lines;
        lines.reserve(buffered.size());
        for (const std::string& line : buffered)
            lines.push_back(line + "\r\n");
        view->SetBodyFragments(lines);
    }
    view->ScrollToBottom();
}

bool classHtmlLog::classHtmlLogLock::DropToBuffered(classIeView& view) const
{
    return DropToShown(view, buffered.size());
}

bool classHtmlLog::classHtmlLogLock::DropToShown(classIeView& view, std::size_t shown) const
{
    const classHtmlDocument& doc = view.Document();
    const std::size_t fragments = doc.FragmentCount();
    if (fragments < shown || shown > buffered.size())
        return false;
    const std::size_t first = fragments - shown;
    for (std::size_t i = 0; i < shown; ++i) {
        const std::string& html = doc.FragmentHtml(first + i);
        const std::string& line = buffered[i];
        if (html.size() != line.size() + 2 || html.compare(0, line.size(), line) != 0 ||
            html.compare(line.size(), 2, "\r\n") != 0)
            return false;
    }
    return view.DropOldestFragments(first);
}

void classHtmlLog::classHtmlLogLock::ShowPending(classIeView* view, bool active, bool scroll, std::size_t limit)
{
    if (pending.empty())
        return;
    const std::size_t count = active ? std::min(limit, pending.size()) : pending.size();
    if (active && view) {
        // A fragment a line: the oldest lines can be dropped from the view on their own.
        const auto append = [&](std::size_t from, std::size_t to, bool scrollAfter) {
            std::vector<std::string> lines;
            lines.reserve(to - from);
            for (std::size_t i = from; i < to; ++i)
                lines.push_back(pending[i] + "\r\n");
            view->AppendFragments(lines, scrollAfter);
        };
        // The last line of a rebuild in slices: the view must hold what the rebuild gives
        // before the lines after it are appended.
        const std::size_t settleAt = rebuilding > 0 && rebuilding <= count ? rebuilding : 0;
        if (settleAt > 0) {
            append(0, settleAt, false);
            view->SettleBodyFragments();
            if (settleAt == count && scroll)
                view->ScrollToBottom();
        }
        append(settleAt, count, scroll);
    }
    rebuilding = rebuilding > count ? rebuilding - count : 0;
    for (std::size_t i = 0; i < count; ++i)
        pendingWeight -= LogBounds::Weight(pending[i]);
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(count));
}

void classHtmlLog::classHtmlLogLock::StartRebuild(classIeView& view)
{
    pending.assign(buffered.begin(), buffered.end());
    pendingWeight = bufferedWeight;
    rebuilding = pending.size();
    viewBehind = false;
    view.SetBodyFragments({});
}

void classHtmlLog::classHtmlLogLock::ForgetPending()
{
    pending.clear();
    pendingWeight = 0;
    rebuilding = 0;
}

std::string classHtmlLog::classHtmlLogLock::WriteLines() const
{
    std::string out;
    for (const std::string& line : buffered) {
        out += line;
        out += '\n';
    }
    return out;
}

// ---- classHtmlLog -------------------------------------------------------------------------

classHtmlLog::classHtmlLog(classCommonData* common)
    : classCharacterBase(common),
      logFolder(common->config.ProgramFolder + common->flags->name + CharaFolderExt + LogsFolder),
      htmlFile(logFolder + "%s.html", 3),
      textFile(logFolder + "%s.txt", 3)
{
    content.Reset(new classHtmlLogLock(Settings()));
    self = std::make_shared<std::atomic<classHtmlLog*>>(this);
    htmlFile.SetOnNewFile([this](std::FILE* file, bool) { WriteHtmlHeader(file); });
}

classHtmlLog::~classHtmlLog()
{
    self->store(nullptr);
    CloseLogFiles();
}

const classConfigEx& classHtmlLog::Settings() const
{
    return common->config;
}

void classHtmlLog::Add(const std::string& text, bool convert, bool speakerName, bool lineBreak,
                       bool timeStamp, bool display)
{
    AddLineOf(text, convert, speakerName, lineBreak, timeStamp, display, true);
}

void classHtmlLog::AddLineOf(const std::string& text, bool convert, bool speakerName,
                             bool lineBreak, bool timeStamp, bool display, bool toFile)
{
    const auto& log = *Settings().Log;
    const bool logToFile = toFile && common->flags->logToFile.load();
    // Read once, so that a line goes to exactly one of the two files when the setting
    // changes meanwhile.
    const bool saveHtml = log.LogSaveHtml.load();

    if (logToFile && !saveHtml)
        WriteTextLog(text, log.LogSaveDeleteTag.load());

    // A line of the server is kept up to the bound: what the log converts, keeps, draws
    // and writes to the HTML file then costs a bounded amount whatever its length.
    const bool cut = convert && text.size() > LogBounds::kMaxLineBytes;
    std::string fragment = cut ? text.substr(0, Platform::Cp932::SafeCut(text, LogBounds::kMaxLineBytes)) : text;
    bool droppedForWeight = false;
    {
        classLockObjectKey<classHtmlLogLock> key(content);
        if (convert)
            key->converter.ToHtml(fragment, lineBreak);
        if (speakerName)
            key->converter.HighlightSpeakerName(fragment);
        if (timeStamp)
            key->converter.AddTimeStamp(fragment);
        if (display)
            droppedForWeight = key->AddLine(fragment, log.LogBufferLine.load());
    }

    if (logToFile && saveHtml)
        WriteHtmlLog(fragment);
    ++lineCounter;
    if (display)
        weightCounter += LogBounds::Weight(fragment);
    if (cut && !toldLineCut.exchange(true))
        AddSystemMessage(Platform::Cp932::FromUtf8OrThrow("行が長すぎるため、") + std::to_string(LogBounds::kMaxLineBytes) +
                             Platform::Cp932::FromUtf8OrThrow(" バイトより後は表示しません。"),
                         false, true, true);
    if (droppedForWeight && !toldWeight.exchange(true))
        AddSystemMessage(Platform::Cp932::FromUtf8OrThrow("ログの行が大きすぎるため、古い行から早めに消去します。"),
                         false, true, true);
}

bool classHtmlLog::RebuildDue(const classHtmlLogLock& lock) const
{
    return lineCounter.load() > Settings().Log->LogMaxLine.load()
        || weightCounter.load() > 2 * LogBounds::kMaxLogWeight || lock.viewBehind;
}

void classHtmlLog::Rebuilt(classHtmlLogLock& lock)
{
    lineCounter.store(static_cast<int>(lock.buffered.size()));
    weightCounter.store(lock.bufferedWeight);
}

void classHtmlLog::AddReceivedLine(const std::string& text)
{
    Add(text, true, true, true, true, true);
}

void classHtmlLog::AddFileOnly(const std::string& text)
{
    Add(text, true, true, true, true, false);
}

void classHtmlLog::AddHtml(const std::string& html, bool lineBreak, bool timeStamp)
{
    Add(html, false, false, lineBreak, timeStamp, true);
    Flush();
}

std::string classHtmlLog::SystemLineHtml(const std::string& text, bool ok, bool lineBreak)
{
    // The text is plain: what it quotes (a line of the server, a file name, an exception's
    // message) is shown as it stands and never becomes markup.
    std::string html = Html::Escape(text);
    ReplaceAll(html, "\r\n", "\n");
    ReplaceAll(html, "\n", "<br />");
    html = std::string("<font class=\"class_system_") + (ok ? "ok" : "ng") + "\">" + html + "</font>";
    if (lineBreak)
        html += "<br />";
    ReplaceAll(html, "  ", kIdeographicSpace);
    return html;
}

void classHtmlLog::AddSystemMessage(const std::string& text, bool ok, bool lineBreak, bool timeStamp)
{
    Add(SystemLineHtml(text, ok, lineBreak), false, false, false, timeStamp, true);
    Flush();
}

void classHtmlLog::Flush()
{
    classSynchronize& sync = *common->synchronize;
    bool due = false;
    {
        classLockObjectKey<classHtmlLogLock> key(content);
        due = RebuildDue(*key);
    }
    if (due && common->flags->active.load())
        sync.Synchronize([this] { SyncRebuildView(true); });
    sync.Synchronize([this] { SyncShowPending(); });
    ApplyFilePolicy(false);
}

void classHtmlLog::FlushBatch()
{
    classSynchronize& sync = *common->synchronize;
    if (sync.IsMainThread() || !sync.HasPoster()) {
        Flush();
        return;
    }
    if (!common->flags->active.load()) {
        classLockObjectKey<classHtmlLogLock> key(content);
        key->ForgetPending();
    } else if (Platform::Clock::Current().NowMs() > showDeferredUntil.load() + kShowIntervalMs) {
        // Not while a drawing waits for the view's timer: it takes these lines too. Should
        // the timer never fire (the view gone), the lines are queued again soon after.
        QueueShow();
    }
    ApplyFilePolicy(false);
}

void classHtmlLog::QueueShow()
{
    if (showQueued.exchange(true))
        return;
    const std::shared_ptr<std::atomic<classHtmlLog*>> log = self;
    try {
        if (!common->synchronize->Post([log] {
                if (classHtmlLog* alive = log->load())
                    alive->SyncShowQueued();
            }))
            showQueued.store(false);
    } catch (const std::exception&) {
        showQueued.store(false);
    }
}

void classHtmlLog::SyncShowQueued()
{
    // The waiting lines are drawn in chunks until a few milliseconds are spent: the rest
    // follows after the events that waited meanwhile (painting, keys). A received batch is
    // then drawn with one call and one scroll, so the view and its scroll bar are repainted
    // about once a batch rather than once every hundred lines.
    constexpr std::size_t kSlice = 128;
    constexpr long long kBudgetMs = 6;
    showQueued.store(false);
    MainWindowHooks* window = MainWindowHooks::Installed();
    classIeView* view = window ? window->LogView() : nullptr;
    const bool active = common->flags->active.load();
    const long long now = Platform::Clock::Current().NowMs();
    // A call queued while the view's timer is due to draw leaves the lines to the timer,
    // unless the timer is long overdue (the view gone).
    if (now <= showDeferredUntil.load() + kShowIntervalMs)
        return;
    // The rest of a rebuild in slices does not wait for the drawing interval: the view shows
    // only part of it.
    bool rebuilding = false;
    {
        classLockObjectKey<classHtmlLogLock> key(content);
        rebuilding = key->rebuilding > 0;
    }
    if (active && view && !rebuilding && now - lastShowMs < showIntervalMs &&
        ShowLater(*view, lastShowMs + showIntervalMs - now))
        return;
    lastShowMs = now;
    if (!rebuilding)
        showIntervalMs = kShowIntervalMs;
    bool more = false;
    {
        classLockObjectKey<classHtmlLogLock> key(content);
        const std::size_t waiting = key->pending.size(), buffered = key->buffered.size();
        bool append = true;
        if (RebuildDue(*key) && active) {
            // The rebuild: the view is to show the buffered lines. When it ends with those of
            // them that were shown already, it only drops what comes before, and the waiting
            // lines follow as appended ones; otherwise the buffered lines are drawn anew, in
            // slices like waiting lines when there are more than one slice of them (in a
            // flood every drawing finds more lines waiting than the buffer keeps).
            append = view && !key->viewBehind && waiting < buffered && key->DropToShown(*view, buffered - waiting);
            if (!append && view && (waiting > kSlice || key->bufferedWeight > kSliceWeight)) {
                key->StartRebuild(*view);
                append = true;
                showIntervalMs = kFloodShowIntervalMs;
            } else if (!append) {
                key->ShowAll(view, waiting <= kSlice);
            }
            Rebuilt(*key);
        }
        if (append) {
            // A rebuild ends at the bottom, as ShowAll does.
            const bool scroll = key->rebuilding > 0 || !(window && window->LogScrollStop());
            // The budget counts from the start of the call: a drop at the line limit spends
            // part of it. A further slice is drawn only when it would end within the budget,
            // judged by the longest slice of this call, so that the call does not overrun
            // the budget by a whole slice.
            const Platform::Clock& clock = Platform::Clock::Current();
            long long longestSlice = 0;
            do {
                const long long sliceStart = clock.NowMs();
                key->ShowPending(view, active, false, key->SliceOf(kSlice, kSliceWeight));
                longestSlice = std::max(longestSlice, clock.NowMs() - sliceStart);
            } while (!key->pending.empty() && clock.NowMs() - now + longestSlice <= kBudgetMs);
            if (scroll && active && view && waiting > 0)
                view->ScrollToBottom();
            more = !key->pending.empty();
        }
    }
    // The rest follows after a pause, through the view's timer: a call posted now could run
    // in the same turn of the event loop, right after this one and the repaint it causes.
    if (more && !(active && view && ShowLater(*view, kContinueMs)))
        QueueShow();
}

bool classHtmlLog::ShowLater(classIeView& view, long long ms)
{
    const std::shared_ptr<std::atomic<classHtmlLog*>> log = self;
    showDeferredUntil.store(Platform::Clock::Current().NowMs() + ms);
    if (view.CallLater(static_cast<int>(ms), [log] {
            if (classHtmlLog* alive = log->load()) {
                alive->showDeferredUntil.store(-1'000'000);
                alive->SyncShowQueued();
            }
        }))
        return true;
    showDeferredUntil.store(-1'000'000);
    return false;
}

void classHtmlLog::SyncRebuildView(bool viewShowsLog)
{
    MainWindowHooks* window = MainWindowHooks::Installed();
    classIeView* view = window ? window->LogView() : nullptr;
    const bool active = common->flags->active.load();
    {
        classLockObjectKey<classHtmlLogLock> key(content);
        // A heavy buffer is drawn in slices, as a flood is, so the main thread never parses
        // all of it in one go.
        if (!(view && active && key->bufferedWeight > kDrawAtOnceWeight && common->synchronize->HasPoster())) {
            key->ShowAll(view, viewShowsLog && active);
            Rebuilt(*key);
            return;
        }
        key->StartRebuild(*view);
        Rebuilt(*key);
    }
    QueueShow();
}

void classHtmlLog::SyncShowPending()
{
    MainWindowHooks* window = MainWindowHooks::Installed();
    classIeView* view = window ? window->LogView() : nullptr;
    const bool active = common->flags->active.load();
    bool more = false;
    {
        classLockObjectKey<classHtmlLogLock> key(content);
        // Heavy waiting lines: one slice now, the rest through the sliced drawing.
        const bool sliced = view && active && key->pendingWeight > kDrawAtOnceWeight && common->synchronize->HasPoster();
        key->ShowPending(view, active, !(window && window->LogScrollStop()),
                         sliced ? key->SliceOf(static_cast<std::size_t>(-1), kDrawAtOnceWeight) : static_cast<std::size_t>(-1));
        more = !key->pending.empty();
    }
    if (more)
        QueueShow();
}

void classHtmlLog::ApplyFilePolicy(bool notInFront)
{
    const MainWindowHooks* window = MainWindowHooks::Installed();
    const bool inFront = !notInFront && window && window->ApplicationActive()
        && !window->ApplicationMinimized() && window->MainWindowVisible()
        && common->flags->active.load();
    const int mode = Settings().Log->LogFileAlwaysOpen.load();
    if (mode == 0 || (mode == 1 && !inFront)) {
        CloseLogFiles();
    } else {
        htmlFile.Flush();
        textFile.Flush();
    }
}

void classHtmlLog::Redisplay()
{
    common->synchronize->Synchronize([this] { SyncRebuildView(false); });
    if (common->sendToUI)
        common->sendToUI->RefreshTab();
}

std::string classHtmlLog::HtmlHeader()
{
    return "<html>\n"
           "<head>\n"
           "<title>QOR <" + FormatTime("%Y/%m/%d") + "> LOG</title>\n"
           "<link rel=\"stylesheet\" type=\"text/css\" href=\"" + SkinLogCssFile + "\">\n"
           "</head>\n"
           "<body>\n";
}

void classHtmlLog::WriteHtmlHeader(std::FILE* file)
{
    const std::string header = HtmlHeader();
    std::fwrite(header.data(), 1, header.size(), file);
    CopyLogCss(logFolder);
}

void classHtmlLog::CopyLogCss(const std::string& folder) const
{
    // A failed copy (no skin file, no folder) leaves the log without its style, nothing worse.
    try {
        const std::string target = folder + SkinLogCssFile;
        if (Platform::Fs::Exists(target))
            return;
        const auto css = Platform::Fs::ReadFile(Settings().GetSkinFolder() + SkinStyleFolder + SkinLogCssFile);
        if (css)
            Platform::Fs::WriteFileAtomic(target, *css);
    } catch (const std::exception&) {
    }
}

void classHtmlLog::WriteHtmlLog(const std::string& fragment)
{
    bool written = false;
    try {
        written = WriteMakingFolder(htmlFile, fragment);
    } catch (const std::exception&) {
    }
    NoteWrite(written, htmlFailing, htmlFile);
}

void classHtmlLog::WriteTextLog(const std::string& text, bool deleteTags)
{
    // Plain scans, not searches: a line of openers that nothing closes costs what it is long,
    // and is written with them as they came.
    std::string line = deleteTags ? MarkupScan::DeleteTags(text) : text;
    line = MarkupScan::UnwrapSystemMessages(line);
    if (Settings().Log->LogSaveTextWithTime.load())
        line = FormatTime("%H:%M ") + line;
    bool written = false;
    try {
        written = WriteMakingFolder(textFile, line);
    } catch (const std::exception&) {
    }
    NoteWrite(written, textFailing, textFile);
}

bool classHtmlLog::WriteMakingFolder(classLogFile& file, const std::string& line)
{
    // Only this call's own failure to open counts: another thread may have made the folder
    // and opened the file since. A write that failed into an open file is not tried again,
    // since it might have left part of the line there.
    classLogFile::TWritten written = file.AppendLine(line);
    if (written == classLogFile::TWritten::CannotOpen) {
        Platform::Fs::MakeDirectories(logFolder);
        written = file.AppendLine(line);
    }
    return written == classLogFile::TWritten::Yes;
}

void classHtmlLog::NoteWrite(bool written, std::atomic<bool>& failing, classLogFile& file)
{
    if (written) {
        failing.store(false);
        return;
    }
    if (failing.exchange(true))
        return;
    // Shown with the next flush; never written to a file, which might fail again.
    std::string name;
    try {
        name = file.FileName();
    } catch (const std::exception&) {
    }
    AddLineOf(SystemLineHtml(kCannotWriteLogFile + Platform::Fs::Shown(name), false, true), false, false,
              false, true, true, false);
}

bool classHtmlLog::SaveAs(const std::string& fileName)
{
    std::string document = HtmlHeader();
    {
        classLockObjectKey<classHtmlLogLock> key(content);
        document += key->WriteLines();
    }
    document += "</body>\n</html>\n";

    bool written = false;
    try {
        written = Platform::Fs::WriteFileAtomic(fileName, LfToCrLf(document));
    } catch (const std::exception&) {
    }
    if (written)
        CopyLogCss(logFolder);
    else
        AddSystemMessage(kCannotSaveLog + Platform::Fs::Shown(fileName), false, true, true);
    CopyLogCss(FolderOf(fileName));
    return written;
}

void classHtmlLog::CloseLogFiles()
{
    htmlFile.Close();
    textFile.Close();
}

std::vector<std::string> classHtmlLog::BufferedLines()
{
    classLockObjectKey<classHtmlLogLock> key(content);
    return {key->buffered.begin(), key->buffered.end()};
}

} // namespace Qor
