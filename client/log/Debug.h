// The traffic trace: the raw lines of the active character, what the server sent on the right,
// what the client sent on the left, side by side in the trace window.
//
// classDebug, one per character (a part of its aggregate), is called by the connection code for
// every received line and every sent text. It formats the text into a block of lines for the
// two panes (the other pane gets as many empty lines, so the panes stay level line for line),
// queues it, and hands it to the trace window on the main thread through the character's
// classSynchronize; the calling thread waits until the window has shown it. It traces only
// while the trace window is open with its switch down (AddDebugData) and the character is the
// active tab; text that cannot be handed over, or that arrives while the switch is up, is
// dropped.
//
// Login IDs never reach the window: the text after "#open " and "#reserve " is shown masked,
// and a text sent as a secret (a password answer) is masked as a whole.
//
// The window itself (client/log/widgets/FormDebug.h) implements classDebugView and keeps its
// two panes through classDebugPanes.
#pragma once

#include "client/characters/CharacterBase.h"
#include "client/characters/Connection.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Qor {

// One piece of traffic: lines for the received-data pane and as many for the sent-data pane.
struct TDebugBlock {
    std::vector<std::string> recv;
    std::vector<std::string> send;
};

// The lines of the two panes. Before new blocks are added, a received-data pane of more than
// TrimAbove lines is cut from the top to its last TrimTo lines, and the sent-data pane to at
// most TrimTo lines.
class classDebugPanes {
public:
    static constexpr std::size_t TrimAbove = 500;
    static constexpr std::size_t TrimTo = 300;

    // Lines taken from the top of each pane by one Add.
    struct Trim {
        std::size_t recv = 0;
        std::size_t send = 0;
    };

    Trim Add(const std::vector<TDebugBlock>& blocks);
    void Clear();

    const std::deque<std::string>& Recv() const { return recv_; }
    const std::deque<std::string>& Send() const { return send_; }

private:
    std::deque<std::string> recv_;
    std::deque<std::string> send_;
};

// The trace window, as the trace sees it.
class classDebugView {
public:
    virtual ~classDebugView() = default;
    // Main thread: shows the blocks, in order.
    virtual void ShowTrace(const std::vector<TDebugBlock>& blocks) = 0;
};

// Tracing is switched on: true while the trace window is open and its switch is down. Written
// on the main thread only.
extern std::atomic<bool> AddDebugData;
// The open trace window, null while there is none (main thread).
void SetDebugView(classDebugView* view) noexcept;
classDebugView* DebugView() noexcept;

class classDebug : public classCharacterBase, public classSendTrace {
public:
    explicit classDebug(classCommonData* common);
    ~classDebug() override;

    // The start of a received batch: "--- Recv Block Start ---".
    void TraceRecvBlockStart();
    // One received line (map lines shown with their grid, eagle-eye lines thinned out).
    void TraceRecvLine(const std::string& line);
    // A text about to be sent; login IDs masked.
    void TraceSend(const std::string& text) override;
    // A text about to be sent that is a secret as a whole.
    void TraceSendSecret(const std::string& text) override;

    // A "#m57 M" line with its 7×7 grid of cells appended; any other line, or one too short
    // to hold the grid (116 bytes), unchanged.
    static std::string FormatMap57Line(const std::string& line);
    // A "#map M" line with its 5×5 grid of two-layer cells appended; any other line, or one
    // too short to hold the grid (118 bytes), unchanged.
    static std::string FormatMapLine(const std::string& line);
    // The text with what follows "#open " (but "newuser") and "#reserve " on a line masked.
    static std::string MaskLoginIds(const std::string& text);
    // Every line of the text masked, its line breaks kept.
    static std::string MaskAll(const std::string& text);
    // The lines of a text as a pane shows it: CR, LF and CR LF each end a line, and n line
    // breaks make n + 1 lines (a text ending in a break ends with an empty line).
    static std::vector<std::string> PaneLines(std::string_view text);

private:
    bool Tracing() const;
    void TraceRecv(std::string text);
    void AppendSendText(const std::string& text);
    // Queues the block, hands SyncShow to the main thread and drops what is still queued
    // from this call or before it (nothing could show it).
    void QueueAndFlush(TDebugBlock block);
    void SyncShow();

    std::mutex Lock;  // guards Pending and lastId
    std::deque<std::pair<unsigned long long, TDebugBlock>> Pending;
    unsigned long long lastId = 0;
};

} // namespace Qor
