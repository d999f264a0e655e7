// Moving a character to another world server.
//
// The world the character is in (the source) sends "#ch-srv HOST [PORT]". The client then
// moves the character itself, on its connection thread:
//
//   1. open a second connection to the target world;
//   2. "#reserve ID" on it, and wait for "#rsv-ok" (refused by "#rsv-no" or "#x");
//   3. "#trans HOST PORT" on the source, and wait for "#trs-ok" (refused by "#trs-no");
//   4. "#ch-srv-ok" to the target; record the new server in the ID file and the transfer
//      history; send the log-in switches on the new connection; put it in the place of the
//      old one, which is closed.
//
// A failure before the hand-over is answered to the source with "#no-srv", a failure of the
// hand-over with "#ch-srv-no"; the character then stays on its old connection. Each wait is
// up to 300 turns of up to one second. Every step is reported in the character's log as one
// line (its start, then its result), unless Log/LogNotDispWorldTrans is on.
//
// Stopping: the caller's stop token ends the transfer within a wait slice (20 ms) wherever it
// stands; the request also closes the new connection at once, so that a connect or a wait on
// it returns. The caller (the connection thread's Stop) closes the old one itself.
//
// The connection swap: the character's connection is held by shared pointers. The swap
// replaces the site's pointer in one step; a thread that took the old connection a moment
// earlier keeps it alive for as long as it uses it, and finds it closed (sends answer -1).
//
// The login ID is a credential: it is sent only in "#reserve" (which the trace masks) and
// never written to the log.
#pragma once

#include "client/characters/Connection.h"

#include <initializer_list>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

namespace Qor {

class classCommonData;

// What a world transfer and the new-character dialogue need of the character around them,
// beyond the aggregate's flags, save data and settings: its connection, its log, its traffic
// trace, and the parts that a change of world resets. The connection thread implements it
// over the aggregate; tests use a recording fake. Called on the thread that runs the transfer
// or the dialogue.
class classProtocolSite {
public:
    virtual ~classProtocolSite() = default;

    // ---- the connection ----
    // The character's current connection; never null.
    virtual std::shared_ptr<classConnection> Connection() = 0;
    // A new connection for the character, not yet open, that writes to the log and the trace
    // as the current one does.
    virtual std::shared_ptr<classConnection> NewConnection() = 0;
    // Puts `next` in the place of the current connection in one step (other threads see the
    // one or the other) and answers the one it replaced.
    virtual std::shared_ptr<classConnection> ReplaceConnection(std::shared_ptr<classConnection> next) = 0;

    // ---- the log (classHtmlLog) ----
    // A line of the client to the player, then the log is flushed.
    virtual void AddSystemMessage(const std::string& text, bool ok, bool lineBreak, bool timeStamp) = 0;
    // A line the server sent; not flushed.
    virtual void AddReceivedLine(const std::string& line) = 0;
    virtual void FlushLog() = 0;

    // ---- the traffic trace (classDebug) ----
    virtual void TraceRecvBlockStart() = 0;
    virtual void TraceRecvLine(const std::string& line) = 0;

    // ---- what a change of world resets ----
    // The map builder's table of object sizes (learned from "#ex-obj"), under the map lock.
    virtual void ClearSpriteSizes() = 0;
    // The movement's "#ex-move-recv" switch (classMoveCommand::SetExMoveRecv(false)).
    virtual void ClearExMoveRecv() = 0;
    // Stops the process's music player when there is one.
    virtual void StopBgm() = 0;
};

// Waiting for a server's lines in turns of up to one second of the process clock
// (Platform::Clock), in slices of SliceMs: the stop request is tested every slice, and a
// test's manual clock runs the turns through without sleeping.
class classServerWait {
public:
    static constexpr int TurnMs = 1000;
    static constexpr int SliceMs = 20;

    enum class Turn {
        Lines,    // a read was made: the connection's Lines() hold what it completed
        Nothing,  // the turn passed without data
        Lost,     // the connection is closed, failed, or was ended by the server
        Stopped,  // the stop was requested
    };

    static Turn WaitTurn(classConnection& connection, const std::stop_token& stop);
};

class classTransportCharacter {
public:
    enum class Result {
        Moved,    // the character lives in the target world; drop the rest of the batch
        Failed,   // the character stays; the line goes on through the ordinary rules
        Stopped,  // the stop was requested; nothing more was said to the worlds
    };

    static constexpr int WaitTurns = 300;

    // `common` and `site` must outlive the object.
    classTransportCharacter(classCommonData* common, classProtocolSite& site);
    // Closes and releases the connection it still holds: the new one after a failure, the
    // old one after a move.
    ~classTransportCharacter();
    classTransportCharacter(const classTransportCharacter&) = delete;
    classTransportCharacter& operator=(const classTransportCharacter&) = delete;

    // The whole transfer for one "#ch-srv" line. A line without a host is a failed transfer.
    Result Run(const std::string& line, std::stop_token stop = {});

    // The target of a "#ch-srv" line: the text after the first blank up to the next one, and
    // the port after that (20017 when missing or not a decimal number). False without a host.
    static bool ParseLine(const std::string& line, std::string& host, int& port);

    // One progress line: 0 a finished step, 1 an error line, 2 the start of a step, 3 its
    // good end, 4 its bad end (any other kind as 0).
    void Log(int kind, const std::string& text);

private:
    enum class Step { Done, Failed, Stopped };

    Step ConnectGate(const std::string& host, int port);
    Step Reserve();
    Step Transfer(const std::string& host, int port);
    void UpdateIdFile(const std::string& host, int port);
    // Waits for a verdict line on the connection: Done at one of `yes`, Failed at one of
    // `no`, on a lost connection and after WaitTurns turns without a verdict. Every line
    // read meanwhile goes to the trace, and nowhere else.
    Step WaitVerdict(classConnection& connection, std::initializer_list<std::string_view> yes,
                     std::initializer_list<std::string_view> no);

    classCommonData* const common;
    classProtocolSite& site;
    std::shared_ptr<classConnection> source;       // the character's connection at the start
    std::shared_ptr<classConnection> destination;  // the new one; after a move the old one
    std::stop_token stop;
};

} // namespace Qor
