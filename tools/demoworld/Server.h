// The demo world server: the server's side of the line protocol, on 127.0.0.1 only, for tests
// (in-process) and for trying the client by hand (the program karvel-demoworld).
//
// Every client line is cut at LF (a CR before it is dropped), recorded, and handed to the
// handler of its command: the bytes before the first blank ("#open", "#ex-switch", "go"), or
// "" for the empty line. Built-in handlers log a character in:
//
//   "#open ID"        takes the ID (a refused ID gets a message and the connection closes)
//   "#version-cli V", "#map-iv N", "#status-iv N"   are noted
//   "#ex-switch ...", "#ex-map ..."                  known switches are echoed unless refused
//   ""                ends the switch block: "#name NAME", "#ex-notice land=LAND",
//                     "#ex-notice area=AREA" and the welcome lines go out
//
// After the log-in a text line comes back as the character's speech ("NAME > text"); any
// other control line is only recorded, and nothing is sent unasked (idle silence). Tests
// replace or add handlers with On(), push lines with Send() and end clients with Close().
// Texts are code page 932.
#pragma once

#include "tools/demoworld/Loopback.h"
#include "tools/demoworld/Scenario.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace DemoWorld {

using Ms = std::chrono::milliseconds;

struct Received {
    int client;
    std::string line;
};

// Where a client stands in the log-in.
enum class Stage { AwaitingOpen, SwitchBlock, InWorld };

// What the server knows of one client.
struct SessionState {
    bool connected = true;
    Stage stage = Stage::AwaitingOpen;
    std::string loginId;
    Character character;
    std::string clientVersion;
    int mapInterval = -1;
    int statusInterval = -1;
    std::vector<std::string> switches;  // the switch lines echoed, in order
};

class Server;

// One client as a handler sees it. Handlers run on the server's thread while it holds its
// lock: they may call the server's methods, but must not wait for anything.
class Session {
public:
    int Id() const { return id_; }
    SessionState& State();
    const Scenario& GetScenario() const;
    Server& GetServer() { return server_; }
    // Queues a line followed by the scenario's line end.
    void Send(std::string_view line);
    // Queues bytes as they are.
    void SendRaw(std::string_view bytes);
    // Ends the connection once everything queued has gone.
    void Close();
    // Takes the ID of "#open ID": the scenario's character with that ID waits for the switch
    // block; an ID the scenario lacks gets a refusal and the connection closes.
    void LogInAs(const std::string& id);
    // The answers that complete a log-in: name, land, area and the welcome lines.
    void SendLogInAnswers();

private:
    friend class Server;
    Session(Server& server, int id) : server_(server), id_(id) {}
    Server& server_;
    int id_;
};

using Handler = std::function<void(Session&, const std::string& line)>;
// A handler that may leave a line alone: true when it took the line.
using Fallback = std::function<bool(Session&, const std::string& line)>;

struct TraceEvent {
    enum class Kind { Connected, Received, Sent, Closed };
    int client;
    Kind kind;
    std::string text;  // the line without its end (Received, Sent)
};

class Server {
public:
    explicit Server(Scenario scenario = Scenario::Default());
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on 127.0.0.1:port (0: any free port; Port() tells which). Throws Exception
    // when the port cannot be had.
    void Start(int port = 0);
    // Ends every connection and the listener. The recorded lines and states stay readable.
    void Stop();
    int Port() const;

    // The handler for lines whose command is `command` (replacing the built-in one); an
    // empty handler restores the built-in behaviour.
    void On(const std::string& command, Handler handler);
    // Sees the lines whose command has no handler of its own (before the built-in answer,
    // which follows when it answers false); an empty one removes it.
    void OnOther(Fallback fallback);
    // Called for every event on the server's thread; set it before Start.
    void SetTrace(std::function<void(const TraceEvent&)> trace);
    // The command of a line: its bytes before the first blank.
    static std::string CommandOf(std::string_view line);
    // The built-in answer to a line (for a handler that adds to it).
    void BuiltInAnswer(Session& session, const std::string& line) const;
    const Scenario& GetScenario() const { return scenario_; }

    // The id of the nth client ever accepted (ids count from 1), once it has connected.
    std::optional<int> WaitForClient(Ms timeout, int nth = 1) const;
    // True once the client's connection has ended (from either side).
    bool WaitForDisconnect(int client, Ms timeout) const;
    std::optional<SessionState> State(int client) const;

    // Push a line (the line end is added) or raw bytes to a client; false when it is gone.
    bool Send(int client, std::string_view line);
    bool SendRaw(int client, std::string_view bytes);
    // Ends a client's connection after what was queued for it has gone.
    bool Close(int client);

    // Every line received, of every client, in arrival order.
    std::vector<Received> Lines() const;
    std::vector<std::string> LinesOf(int client) const;
    // The index in Lines() of the first line at or after `from` equal to `line`.
    std::optional<std::size_t> WaitForLine(std::string_view line, Ms timeout, std::size_t from = 0) const;
    // Waits until `ready` holds for the received lines.
    bool WaitUntil(const std::function<bool(const std::vector<Received>&)>& ready, Ms timeout) const;

private:
    friend class Session;
    struct Client;

    void Run();
    void Accept();
    void ReadFrom(int id);
    void Dispatch(int id, const std::string& line);
    void Flush(int id);
    void End(int id);
    bool Queue(int id, std::string bytes, std::string_view traceText);
    void Wake();
    void Trace(int client, TraceEvent::Kind kind, std::string_view text);
    Handler BuiltIn(const std::string& command) const;

    const Scenario scenario_;
    mutable std::recursive_mutex mutex_;
    mutable std::condition_variable_any changed_;
    std::map<std::string, Handler> handlers_;
    Fallback fallback_;
    std::function<void(const TraceEvent&)> trace_;
    std::map<int, std::unique_ptr<Client>> clients_;
    std::vector<Received> lines_;
    int lastId_ = 0;
    TLoopbackListener loopback_;
    bool stopping_ = false;
    std::jthread thread_;
};

} // namespace DemoWorld
