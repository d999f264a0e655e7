// A character's log: the lines its connection receives and the messages the client writes
// for the player, as HTML fragments in a buffer, shown in the main window's log view while
// the character is the active tab, and written to the day's log file when logging to file
// is on.
//
// Lines come from the connection thread and from the main thread. The buffer, the lines not
// yet shown and the converter sit behind the log lock; everything that touches the view runs
// on the main thread through the character's classSynchronize. The view is appended to
// line by line and rebuilt from the buffer once the line counter passes Log/LogMaxLine, so
// the document never grows far beyond Log/LogBufferLine + 1 lines.
//
// Files, in <program folder><name>.chara\Logs\:
//   yyyymmdd.html  the HTML log: on creation a six-line header, then one fragment a line;
//                  the skin's Log.css is copied beside it when missing
//   yyyymmdd.txt   the text log (Log/LogSaveHtml off): the text as it arrived, optionally
//                  without tags and with "hh:nn " in front
// Every line feed is stored as CR LF. Each kind of file has a log file of its own, so the
// two threads never steer each other's writes into the wrong file; each log file is locked
// around choosing the day's file and writing to it.
//
// A log file that cannot be opened or written loses that line and is tried again with the
// next one; the player is told once (a system line in the log) until a write succeeds.
//
// Besides the line counts, the log is bounded in bytes (client/log/LogBounds.h): a received
// line is converted and kept up to LogBounds::kMaxLineBytes of its text, the buffered lines
// together and the lines waiting to be drawn weigh at most LogBounds::kMaxLogWeight each (the
// oldest go first), and the view is cut back to the buffer once it shows twice that. The
// main thread draws waiting lines in slices bounded by weight as well as by count.
#pragma once

#include "client/characters/CharacterBase.h"
#include "client/characters/Connection.h"
#include "client/log/TagToHtml.h"
#include "foundation/LockObject.h"
#include "foundation/LogFile.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace Qor {

class classConfigEx;
class classIeView;

class classHtmlLog : public classCharacterBase, public classSystemMessageTarget {
public:
    // The content behind the log lock.
    class classHtmlLogLock {
    public:
        explicit classHtmlLogLock(const classConfigEx& settings);

        // Drops the oldest lines while more than bufferLines are buffered (a count below 0
        // counts as 0) or the buffer with the fragment would weigh more than
        // LogBounds::kMaxLogWeight, then appends the fragment to the buffer and to the
        // pending lines; the oldest pending lines beyond that weight are forgotten unseen
        // (the view is then behind: see viewBehind). Answers whether lines went for their
        // weight alone.
        bool AddLine(const std::string& fragment, int bufferLines);
        // The view's body becomes the buffered lines (each followed by CR LF) and it scrolls
        // to the bottom; the pending lines are forgotten. Without a view only the latter.
        // With `appendPending` the pending lines are appended first: a view that shows this
        // log then ends with exactly the buffered lines, so that the new body is the tail of
        // what it draws and only the oldest lines need to go.
        // When the view's last fragments are the buffered lines (each followed by CR LF)
        // and dropping the ones before them gives what setting the body would, the view
        // only drops those; otherwise its body is set (a fragment a line where that gives
        // the same document).
        void ShowAll(classIeView* view, bool appendPending = false);
        // When active, the pending lines (each followed by CR LF) are appended to the view,
        // scrolling to the bottom when `scroll`; the pending lines are forgotten in any case.
        // At most `limit` of them (the oldest) when active; the rest wait for the next call.
        // The oldest pending lines that are a rebuild drawn in slices (see StartRebuild)
        // are appended up to the last of them, which settles the view's body as a rebuild
        // would (see classIeView::SettleBodyFragments).
        void ShowPending(classIeView* view, bool active, bool scroll,
                         std::size_t limit = static_cast<std::size_t>(-1));
        // A rebuild drawn in slices: the view's body is emptied and the buffered lines
        // become the pending ones, so that they are appended a slice at a time like any
        // waiting lines; once the last of them is drawn the view holds what ShowAll gives.
        void StartRebuild(classIeView& view);
        // Forgets the pending lines (a rebuild in slices among them).
        void ForgetPending();
        // Every buffered line followed by a line feed.
        std::string WriteLines() const;
        // Drops the view's fragments before the buffered lines (see ShowAll); false when
        // the view does not end with them as fragments or dropping could differ.
        bool DropToBuffered(classIeView& view) const;
        // The same for the first `shown` buffered lines: the view's last fragments are
        // those, and the ones before them are dropped.
        bool DropToShown(classIeView& view, std::size_t shown) const;

        // How many of the oldest pending lines, `limit` at most, weigh no more than
        // `maxWeight` together (at least one while any wait).
        std::size_t SliceOf(std::size_t limit, std::size_t maxWeight) const;

        std::deque<std::string> buffered;
        std::vector<std::string> pending;
        std::size_t bufferedWeight = 0;  // LogBounds::Weight of the buffered lines together
        std::size_t pendingWeight = 0;   // and of the pending ones
        // Pending lines were forgotten before the view showed them: it must be rebuilt from
        // the buffer before it shows more.
        bool viewBehind = false;
        // How many of the oldest pending lines belong to a rebuild drawn in slices.
        std::size_t rebuilding = 0;
        classTagToHtml converter;
    };

    // The log folder from the character's name (as it is now); nothing is opened yet.
    explicit classHtmlLog(classCommonData* common);
    // Closes the log files.
    ~classHtmlLog() override;

    // The one entry for every line: with `convert` the text goes through the converter
    // (with a line break at the end when `lineBreak`), then the speaker name is highlighted
    // (`speakerName`) and the time stamp put in front (`timeStamp`); with `display` the
    // fragment is buffered for the view. The line goes to the day's file when the character
    // logs to file. Counts the line. Does not flush. An error of the converter leaves before
    // anything is buffered or counted.
    void Add(const std::string& text, bool convert, bool speakerName, bool lineBreak,
             bool timeStamp, bool display);
    // A line the server sent: converted, highlighted, stamped, shown. No flush. Only its
    // first LogBounds::kMaxLineBytes are kept (the player is told once).
    void AddReceivedLine(const std::string& text);
    // As a received line, but for the file only: neither buffered nor shown. No flush.
    void AddFileOnly(const std::string& text);
    // Ready HTML, added unchanged (it carries its own "<br />"), then Flush.
    void AddHtml(const std::string& html, bool lineBreak, bool timeStamp);
    // A message of the client to the player ("class_system_ok" or "class_system_ng"), with
    // "<br />" when `lineBreak`, then Flush. The text is plain text, escaped here: every
    // system line is built this way, so nothing it quotes becomes markup.
    void AddSystemMessage(const std::string& text, bool ok, bool lineBreak, bool timeStamp) override;

    // Hands new lines to the view (rebuilding it first when the counter has passed
    // Log/LogMaxLine and the character is active), then applies the file policy. From
    // another thread this waits for the main thread.
    void Flush();
    // Flush at the end of a received batch: the connection thread does not wait for the main
    // thread. The new lines are handed over with one queued call (none while one is still
    // queued: it takes every line that came meanwhile), which rebuilds the view first when
    // the counter has passed Log/LogMaxLine; a character that is not the active tab forgets
    // its pending lines at once, as the main thread would. Without a queue to hand to (or on
    // the main thread) this is Flush. The main thread draws waiting lines at most once every
    // kShowIntervalMs: a call that comes sooner waits for the view's timer, so that in a
    // flood the lines that the line limit drops again before they could be seen are never
    // drawn.
    void FlushBatch();
    static constexpr long long kShowIntervalMs = 33;
    // After a drawing that had to redraw the whole buffer (the lines come faster than the log
    // keeps them, so none of the lines drawn before could stay), the next one waits this long:
    // such a flood is not read line by line, and each of its drawings costs the whole buffer.
    static constexpr long long kFloodShowIntervalMs = 50;
    // A drawing that leaves lines for lack of time comes back for them this much later.
    static constexpr long long kContinueMs = 4;
    // The main thread draws at most this weight (LogBounds::Weight) of lines in one go,
    // unless a single line weighs more.
    static constexpr std::size_t kSliceWeight = 64u << 10;
    // A Flush or a rebuild on activation draws its lines at once up to this weight; more is
    // drawn in slices as a received batch is.
    static constexpr std::size_t kDrawAtOnceWeight = 1u << 20;
    // Closes or flushes the log files by Log/LogFileAlwaysOpen: 0 closes; 1 closes unless
    // the character is in front (notInFront false, the application active, not minimised,
    // the main window visible, the character the active tab), else flushes; anything else
    // flushes and keeps them open.
    void ApplyFilePolicy(bool notInFront);
    // Rebuilds the view from the buffer (main thread), then refreshes the character's tab.
    void Redisplay();
    // Writes the whole buffer as one HTML document. False, with a system line telling the
    // player, when the file cannot be written.
    bool SaveAs(const std::string& fileName);

    // Closes both log files (the connection thread does so when its connection ends).
    void CloseLogFiles();

    // <program folder><name>.chara\Logs\ (code page 932).
    const std::string& LogFolder() const { return logFolder; }
    // Lines added since the view was last rebuilt (or since the log was made).
    int LineCount() const { return lineCounter.load(); }
    // Their weight (LogBounds::Weight), shown or not.
    std::size_t WeightCount() const { return weightCounter.load(); }
    // A copy of the buffered lines, oldest first.
    std::vector<std::string> BufferedLines();
    classLogFile& HtmlLogFile() { return htmlFile; }
    classLogFile& TextLogFile() { return textFile; }

    // The six header lines of an HTML log, dated today, each followed by a line feed.
    static std::string HtmlHeader();

private:
    const classConfigEx& Settings() const;
    // A system line from plain text: escaped, line breaks as "<br />", wrapped in its style
    // element, blanks paired into U+3000.
    static std::string SystemLineHtml(const std::string& text, bool ok, bool lineBreak);
    // Add without Flush; with toFile false the line never goes to a file.
    void AddLineOf(const std::string& text, bool convert, bool speakerName, bool lineBreak,
                   bool timeStamp, bool display, bool toFile);

    // Whether the view is to be rebuilt from the buffer: the line counter has passed
    // Log/LogMaxLine, the view shows twice LogBounds::kMaxLogWeight, or it is behind.
    bool RebuildDue(const classHtmlLogLock& content) const;
    // The counters after a rebuild: the view shows the buffer.
    void Rebuilt(classHtmlLogLock& content);
    // The player is told once that a bound of the log was reached.
    void TellBound(std::atomic<bool>& told, const char* utf8Text);

    void SyncShowPending();
    // The queued call of FlushBatch: shows the pending lines for a few milliseconds and comes
    // back for the rest kContinueMs later, so that the main thread is never busy with a flood
    // for long.
    void SyncShowQueued();
    // Queues SyncShowQueued unless it is queued already.
    void QueueShow();
    // SyncShowQueued again in `ms` through the view's timer; false when the view has none.
    bool ShowLater(classIeView& view, long long ms);
    // With `viewShowsLog` the view is taken to hold this log's lines (the rebuild that the
    // line counter asks for while the character is active).
    void SyncRebuildView(bool viewShowsLog);

    void WriteHtmlHeader(std::FILE* file);
    void WriteHtmlLog(const std::string& fragment);
    void WriteTextLog(const std::string& text, bool deleteTags);
    // Writes the line; the log folder is made (with its parents) only when the file cannot
    // be opened without it (the first line, a new day, a folder that was removed), never for
    // every line.
    bool WriteMakingFolder(classLogFile& file, const std::string& line);
    // The result of one write: a failure tells the player once, a success ends the failure.
    void NoteWrite(bool written, std::atomic<bool>& failing, classLogFile& file);
    // Copies the skin's Log.css into the folder (ending in a separator) unless one is there.
    void CopyLogCss(const std::string& folder) const;

    classLockObject<classHtmlLogLock> content;
    const std::string logFolder;
    std::atomic<int> lineCounter{0};
    std::atomic<std::size_t> weightCounter{0};
    std::atomic<bool> toldLineCut{false};
    std::atomic<bool> toldWeight{false};
    classLogFile htmlFile;
    classLogFile textFile;
    std::atomic<bool> htmlFailing{false};
    std::atomic<bool> textFailing{false};
    std::atomic<bool> showQueued{false};
    // The main thread's last drawing of waiting lines (steady ms), and until when a drawing
    // waits for the view's timer (the connection thread then queues none).
    long long lastShowMs = -1'000'000;
    // The wait after the last drawing: kFloodShowIntervalMs from a drawing that redrew the
    // whole buffer until one that needs no redraw.
    long long showIntervalMs = kShowIntervalMs;
    std::atomic<long long> showDeferredUntil{-1'000'000};
    // This log while it lives, for the calls queued for the main thread.
    std::shared_ptr<std::atomic<classHtmlLog*>> self;
};

} // namespace Qor
