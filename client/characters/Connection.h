// The connection of one open character to its world server.
//
// classConnection owns the character's socket. Its read side (Receive, WaitForData) is used
// by one thread at a time: the character's connection thread, or before that thread exists
// the thread that runs the new-character dialogue. Any thread may Send: each text is written
// whole under the send lock, with a bounded retry. Close may come from any thread at any time
// and wakes a read or wait that is blocked at once.
//
// Received bytes are cut into lines by classLineFramer; the lines of one read are what the
// connection thread processes as one batch.
//
// What the connection writes to the character's log and to the traffic trace goes through
// two narrow interfaces (classSystemMessageTarget, classSendTrace) that the character log and
// the trace implement; the aggregate connects them (SetSystemMessageTarget, SetSendTrace).
#pragma once

#include "client/characters/CharacterBase.h"
#include "platform/Socket.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Qor {

class classConfig;

// The character's log, as far as the connection writes to it.
class classSystemMessageTarget {
public:
    virtual ~classSystemMessageTarget() = default;
    // One system line of the client: `ok` chooses the style "class_system_ok", otherwise
    // "class_system_ng"; with a line break and a time stamp when asked.
    virtual void AddSystemMessage(const std::string& text, bool ok, bool lineBreak, bool timeStamp) = 0;
};

// The traffic trace, as far as sending feeds it.
class classSendTrace {
public:
    virtual ~classSendTrace() = default;
    // Records a text that is about to be sent (login IDs in it are shown masked).
    virtual void TraceSend(const std::string& text) = 0;
    // Records a text that is a secret as a whole (a password answer): shown masked.
    virtual void TraceSendSecret(const std::string& text) = 0;
};

// Cuts a byte stream into lines at CR, LF or CR LF. The breaks are not part of the lines; two
// breaks in a row give an empty line between them; a CR LF pair is one break, also when a read
// ends between its two bytes. NUL bytes are dropped and change nothing else. The unfinished
// last line is carried over to the next read; once the carried text grows beyond MaxCarry
// bytes it is delivered as a line of its own, cut between two characters.
class classLineFramer {
public:
    static constexpr std::size_t MaxCarry = std::size_t(1) << 20;

    struct Result {
        std::size_t lines = 0;    // complete lines appended
        std::size_t forced = 0;   // of them, lines cut because they grew beyond MaxCarry
    };

    // One read's bytes; the complete lines are appended to `lines`. An empty read (the peer
    // ended the stream) delivers the carried text, if any, as the last line.
    Result Feed(std::string_view bytes, std::vector<std::string>& lines);

    // An unfinished line is being carried.
    bool HasCarry() const noexcept { return !carry_.empty(); }
    const std::string& Carry() const noexcept { return carry_; }
    // Forgets the carried text and a CR at the end of the last read.
    void Clear() noexcept;

private:
    void AppendToCarry(const char* data, std::size_t size, std::vector<std::string>& lines, Result& result);

    std::string carry_;
    bool afterCr_ = false;  // the last byte seen was a CR: an LF next is its pair
};

// The settings that the log-in switch block depends on.
struct TLoginSwitchSettings {
    int mapUpdateTime = 2;             // Map/MapUpdateTime
    int statusUpdateTime = 2;          // Status/StatusUpdateTime
    bool autoBoardAfterTrans = false;  // Automation/AutoBoardAfterTrans
    bool autoFloorItemAfterTrans = false;  // Automation/AutoFloorItemAfterTrans
    bool dispMagicClientSide = false;  // Map/DispMagicClientSide

    static TLoginSwitchSettings From(const classConfig& config);
};

// The character's flags that the block depends on; `boarded` and `floorItem` are cleared when
// their setting is off.
struct TLoginSwitchFlags {
    bool boarded = false;
    bool floorItem = false;
    bool exMapSize57 = false;
    bool exMapStyleTurn = false;
};

class classConnection : public classCharacterBase {
public:
    static constexpr std::size_t BufferSize = 32768;
    static constexpr int SendAttempts = 20;
    static constexpr int SendPauseMs = 10;

    explicit classConnection(classCommonData* common);
    // Closes an active socket; never throws.
    ~classConnection() override;

    // Connects to host:port unless already connected (then true and nothing changes). False
    // when the connect fails; the caller writes the message. A new connection starts with no
    // carried text.
    bool Open(const std::string& host, int port);
    // Closes the connection (any thread); true when it was active. A read or wait that
    // another thread is blocked in returns at once.
    bool Close();

    // Writes the whole text: -1 the socket is not active (also when it was closed during the
    // write), 0 everything was written, -2 a write failed, below -2 minus the number of bytes
    // not written after 20 attempts. -2 and a partial write add "送信エラー" to the log.
    int Send(const std::string& text);
    // As Send, for a text that the trace must not show (a password answer).
    int SendSecret(const std::string& text);

    // Reads once (up to 32768 bytes; call it once WaitForData has answered true) and cuts
    // the bytes into lines. Answers the number of complete lines now in Lines(); -1 when the
    // socket is not active (also when Close ended the read); -2 when the read failed. 0 with
    // HasCarry() false: the server has ended the connection.
    int Receive();
    // True when the last read left something unfinished: an unfinished line is carried, or
    // the read brought bytes that completed no line (NUL bytes, the LF of a CR LF cut between
    // two reads). Tells a read that completed no line from the end of the connection.
    bool HasCarry() const noexcept;
    // The complete lines of the last Receive, in arrival order. Read by the connection
    // thread; the new-character dialogue replaces them before that thread starts.
    std::vector<std::string>& Lines() noexcept { return lines_; }

    // Waits up to ms milliseconds for bytes, or the end of the stream, to read.
    bool WaitForData(int ms);

    // The connection is up (any thread).
    bool Active() const noexcept { return socket_.Active(); }
    // True only while Open is connecting (any thread).
    bool Opening() const noexcept { return opening_.load(); }

    // Sends the log-in switch block (after a log-in, a new character, a world transfer), made
    // from the aggregate's settings and flags (without an aggregate: every flag clear).
    void SendLoginSwitches();
    // The block for these settings and flags (clears `boarded` / `floorItem` as it goes).
    static std::string LoginSwitches(const TLoginSwitchSettings& settings, TLoginSwitchFlags& flags);

    // Where system lines and the trace of sent texts go; null for nowhere.
    void SetSystemMessageTarget(classSystemMessageTarget* target) noexcept { log_.store(target); }
    void SetSendTrace(classSendTrace* trace) noexcept { trace_.store(trace); }

    // The socket, for the time-outs and tests.
    Platform::ClientSocket& Socket() noexcept { return socket_; }

private:
    int SendText(const std::string& text, bool secret);
    int WriteAll(const char* data, std::size_t length);
    void AddSystemMessage(const std::string& text, bool ok);

    Platform::ClientSocket socket_;
    std::mutex sendLock_;
    std::atomic<bool> opening_{false};
    std::unique_ptr<char[]> buffer_;
    std::vector<std::string> lines_;
    classLineFramer framer_;
    bool lastReadHadBytes_ = false;
    std::atomic<classSystemMessageTarget*> log_{nullptr};
    std::atomic<classSendTrace*> trace_{nullptr};
};

} // namespace Qor
