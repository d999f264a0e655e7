/*
 * Implements the traffic trace. Received and sent text is formatted into blocks whose two panes
 * always have the same number of lines. Each block is queued under `Lock` with a rising id, and
 * `SyncShow` is handed to the main thread through the character's synchronize object. `SyncShow`
 * drains the whole queue into the registered view. The calling thread then pops everything up to
 * its own id, so a block that could not be shown does not linger. `classDebugPanes` keeps the pane
 * lines and trims both panes before adding. The masking helpers rewrite text line by line and keep
 * its line breaks.
 */
#include "client/log/Debug.h"

#include "client/characters/CommonData.h"
#include "foundation/TextUtils.h"

#include <cstdio>
#include <exception>

namespace Qor {

std::atomic<bool> AddDebugData{false};

namespace {

std::atomic<classDebugView*> openView{nullptr};

const std::string kRecvBlockStart = "--- Recv Block Start ---";
const std::string kSendBlockStart = "--- Send Block Start ---";
const std::string kMask = "********";
// The full-width blank U+3000 in code page 932.
const std::string kWideBlank = "\x81\x40";

bool StartsWith(std::string_view text, std::string_view prefix)
{
    // The length test comes first, so `compare` never reads past the end of `text`.
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

unsigned char At(const std::string& line, std::size_t oneBased)
{
    // Positions are one-based to match the byte numbers in the grid comments, so `At(line, 19)`
    // reads `line[18]`. There is no bounds check: callers test the line's size first.
    return static_cast<unsigned char>(line[oneBased - 1]);
}

// Applies `change` to every line of the text (the part before its CR / LF), keeping the breaks.
// An empty text and the end after a last break are no lines: `change` must keep an empty line empty.
template <class Change>
std::string EachLine(const std::string& text, Change change)
{
    std::string out;
    out.reserve(text.size());
    ForEachLine(text, [&](std::string_view line) {
        out += change(line);
        // `line` views into `text`, so the distance between their data pointers is the line's
        // offset, and `end` is the first byte after it.
        const std::size_t end = static_cast<std::size_t>(line.data() - text.data()) + line.size();
        std::size_t next = end;
        // Copies the break exactly as written (CR, LF or CR LF). For example, "a\r\nb" gives
        // change("a") + "\r\n" + change("b").
        if (next < text.size() && text[next] == '\r')
            ++next;
        if (next < text.size() && text[next] == '\n')
            ++next;
        out.append(text, end, next - end);
    });
    return out;
}

} // namespace

void SetDebugView(classDebugView* view) noexcept
{
    openView.store(view);
}

classDebugView* DebugView() noexcept
{
    return openView.load();
}

// ---- classDebugPanes ------------------------------------------------------------------------

classDebugPanes::Trim classDebugPanes::Add(const std::vector<TDebugBlock>& blocks)
{
    Trim trim;
    // Only the received pane's size triggers a trim. For example, 520 received lines lose their
    // first 220, and the sent pane loses its lines above 300 only if it has more than 300.
    if (recv_.size() > TrimAbove) {
        trim.recv = recv_.size() - TrimTo;
        trim.send = send_.size() > TrimTo ? send_.size() - TrimTo : 0;
        recv_.erase(recv_.begin(), recv_.begin() + static_cast<std::ptrdiff_t>(trim.recv));
        send_.erase(send_.begin(), send_.begin() + static_cast<std::ptrdiff_t>(trim.send));
    }
    // Each block's two vectors have equal lengths, so appending both keeps the panes level line
    // for line.
    for (const TDebugBlock& block : blocks) {
        recv_.insert(recv_.end(), block.recv.begin(), block.recv.end());
        send_.insert(send_.end(), block.send.begin(), block.send.end());
    }
    return trim;
}

void classDebugPanes::Clear()
{
    recv_.clear();
    send_.clear();
}

// ---- classDebug ---------------------------------------------------------------------------

classDebug::classDebug(classCommonData* common) : classCharacterBase(common) {}

classDebug::~classDebug() = default;

bool classDebug::Tracing() const
{
    // Every link is checked before it is used: the global switch, then `common`, its `flags` and
    // the `active` flag.
    return AddDebugData.load() && common && common->flags && common->flags->active.load();
}

void classDebug::TraceRecvBlockStart()
{
    if (Tracing())
        TraceRecv(kRecvBlockStart);
}

void classDebug::TraceRecvLine(const std::string& line)
{
    if (Tracing())
        TraceRecv(line);
}

void classDebug::TraceSend(const std::string& text)
{
    if (Tracing())
        AppendSendText(MaskLoginIds(text));
}

void classDebug::TraceSendSecret(const std::string& text)
{
    if (Tracing())
        AppendSendText(MaskAll(text));
}

void classDebug::TraceRecv(std::string text)
{
    if (StartsWith(text, "#m57 M")) {
        text = FormatMap57Line(text);
    } else if (StartsWith(text, "#map M")) {
        text = FormatMapLine(text);
    } else if (StartsWith(text, "#ex-eagleeye")) {
        // From byte index 22 on, every second byte becomes a space (22, 24, 26 …). The first 22
        // bytes and the odd bytes after them are kept.
        for (std::size_t i = 22; i < text.size(); i += 2)
            text[i] = ' ';
    }
    TDebugBlock block;
    block.recv = PaneLines(text);
    // The sent pane gets one empty line per received line.
    block.send.assign(block.recv.size(), std::string());
    QueueAndFlush(std::move(block));
}

void classDebug::AppendSendText(const std::string& text)
{
    TDebugBlock block;
    // The marker line opens every sent block, and the received pane is padded to match, marker
    // included.
    block.send.push_back(kSendBlockStart);
    for (std::string& line : PaneLines(text))
        block.send.push_back(std::move(line));
    block.recv.assign(block.send.size(), std::string());
    QueueAndFlush(std::move(block));
}

void classDebug::QueueAndFlush(TDebugBlock block)
{
    unsigned long long id;
    {
        std::lock_guard lock(Lock);
        // Ids rise once per call under the lock. The id marks which queued entries belong to this
        // call or to earlier ones.
        id = ++lastId;
        Pending.emplace_back(id, std::move(block));
    }
    // The lock is not held while the main thread runs SyncShow.
    try {
        // An exception from the hand-over is swallowed. The queue is then cleaned below, as after
        // a normal return.
        if (common && common->synchronize)
            common->synchronize->Synchronize([this] { SyncShow(); });
    } catch (const std::exception&) {
        // The trace never disturbs the connection: what could not be shown is dropped.
    }
    std::lock_guard lock(Lock);
    // Entries with a larger id were queued by other threads after this one, and their own calls
    // pop them. `SyncShow` may already have emptied the queue.
    while (!Pending.empty() && Pending.front().first <= id)
        Pending.pop_front();
}

void classDebug::SyncShow()
{
    // While the switch is up, the queue is left alone, and the calling `QueueAndFlush` drops it.
    if (!AddDebugData.load())
        return;
    std::vector<TDebugBlock> blocks;
    {
        // The blocks are moved out under the lock and shown without it, so connection threads can
        // keep queuing while the view draws.
        std::lock_guard lock(Lock);
        blocks.reserve(Pending.size());
        for (auto& entry : Pending)
            blocks.push_back(std::move(entry.second));
        Pending.clear();
    }
    if (classDebugView* view = DebugView())
        view->ShowTrace(blocks);
}

// ---- formatting ---------------------------------------------------------------------------

std::string classDebug::FormatMap57Line(const std::string& line)
{
    constexpr std::size_t GridEnd = 116;  // bytes 19 to 116: 7 rows of 7 two-byte cells
    if (!StartsWith(line, "#m57 M") || line.size() < GridEnd)
        return line;
    // The first 18 bytes and everything after byte 116 are kept, and the grid bytes 19 to 116 are
    // replaced by the table that follows.
    std::string out = line.substr(0, 18) + line.substr(GridEnd);
    out += "\r\n" + kWideBlank + "0";
    for (int c = 1; c <= 6; ++c)
        out += kWideBlank + " " + std::to_string(c);
    out += "\r\n";
    char cell[8];
    for (int r = 0; r < 7; ++r) {
        out += std::to_string(r) + " ";
        for (int c = 0; c < 7; ++c) {
            // Cell (r, c) starts at byte 19 + 14r + 2c. For example, r = 1, c = 2 gives bytes 37
            // and 38, and the last cell, r = c = 6, ends at byte 116.
            const std::size_t at = 19 + 14 * r + 2 * c;
            out += static_cast<char>(At(line, at));
            // The cell's first byte is written as a character and its second as two hex digits
            // plus a space, for example 0x0a as " a ".
            std::snprintf(cell, sizeof cell, "%2x ", static_cast<unsigned>(At(line, at + 1)));
            out += cell;
        }
        out += "\r\n";
    }
    return out;
}

std::string classDebug::FormatMapLine(const std::string& line)
{
    constexpr std::size_t GridEnd = 118;  // bytes 19 to 68 and 69 to 118: two layers of 5×5 cells
    if (!StartsWith(line, "#map M") || line.size() < GridEnd)
        return line;
    std::string out = line.substr(0, 18) + line.substr(GridEnd);
    out += "\r\n" + kWideBlank + "0";
    // Two wide blanks per column heading match the width of the four-byte cells below.
    for (int c = 1; c <= 4; ++c)
        out += kWideBlank + kWideBlank + std::to_string(c);
    out += "\r\n";
    for (int r = 0; r < 5; ++r) {
        out += std::to_string(r) + " ";
        for (int c = 0; c < 5; ++c) {
            // The two layers lie 50 bytes apart. For example, cell (0, 0) is made of bytes 19 and
            // 20 and bytes 69 and 70, and cell (4, 4) ends at byte 118.
            const std::size_t at = 19 + 10 * r + 2 * c;
            out += static_cast<char>(At(line, at));
            out += static_cast<char>(At(line, at + 1));
            out += static_cast<char>(At(line, at + 50));
            out += static_cast<char>(At(line, at + 51));
            out += ' ';
        }
        out += "\r\n";
    }
    return out;
}

std::string classDebug::MaskLoginIds(const std::string& text)
{
    return EachLine(text, [](std::string_view line) {
        // "#reserve abc" becomes "#reserve ********". An empty rest and "#open newuser" break out
        // of the loop and keep the line unchanged.
        for (std::string_view command : {std::string_view("#open "), std::string_view("#reserve ")}) {
            if (!StartsWith(line, command))
                continue;
            const std::string_view rest = line.substr(command.size());
            if (rest.empty() || (command == "#open " && rest == "newuser"))
                break;
            return std::string(command) + kMask;
        }
        return std::string(line);
    });
}

std::string classDebug::MaskAll(const std::string& text)
{
    // Each non-empty line becomes the mask whatever its length. Empty lines stay empty, as
    // `EachLine` requires.
    return EachLine(text, [](std::string_view line) { return line.empty() ? std::string() : kMask; });
}

std::vector<std::string> classDebug::PaneLines(std::string_view text)
{
    std::vector<std::string> lines = SplitLines(text);
    // The extra empty line turns a trailing break, or an empty text, into a last empty line. For
    // example, "a\r\n" gives {"a", ""} and "" gives {""}.
    if (text.empty() || text.back() == '\r' || text.back() == '\n')
        lines.emplace_back();
    return lines;
}

} // namespace Qor
