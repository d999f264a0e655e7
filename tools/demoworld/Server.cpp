/*
 * A single poll thread does all socket work. Each round, Run rebuilds its descriptor list under
 * the lock, then accepts new clients and reads their bytes into lines. Each line goes to a
 * handler, and then every client's queued output is flushed. Other threads touch clients only
 * under the recursive mutex: Send, SendRaw and Close append to a buffer or set a flag, then wake
 * the poll through the loopback wake descriptor. Every new client, received line or ended
 * connection notifies changed_, which the Wait methods block on. Handlers run inside Dispatch with
 * the lock held, which is why the mutex is recursive.
 */
#include "tools/demoworld/Server.h"

#include "platform/Cp932.h"
#include "platform/Exception.h"
#include "tools/demoworld/Loopback.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace DemoWorld {

namespace {

// A client line without an end is delivered as a line once it grows this long.
constexpr std::size_t MaxLineBytes = 1 << 20;

bool IsControlLine(std::string_view line)
{
    // "#open" is a control line, while "##x", "# hi" and a lone "#" are not.
    return line.size() >= 2 && line[0] == '#' && line[1] != '#' && line[1] != ' ';
}

// The switch lines a world understands; each is answered with itself.
const std::set<std::string, std::less<>>& KnownSwitches()
{
    static const std::set<std::string, std::less<>> known = {
        "#ex-switch eagleeye=form",
        "#ex-switch eagleeye=text",
        "#ex-map size=40",
        "#ex-map size=57",
        "#ex-map style=turn",
        "#ex-map style=solid",
        "#ex-switch ex-move-recv=true",
        "#ex-switch ex-move-recv=false",
        "#ex-switch ex-list-mode-end=true",
        "#ex-switch ex-list-mode-end=false",
        "#ex-switch ex-disp-magic=true",
        "#ex-switch ex-disp-magic=false",
    };
    return known;
}

std::string After(const std::string& line, std::size_t tagLength)
{
    return line.size() > tagLength ? line.substr(tagLength + 1) : std::string();
}

int NumberOrMinusOne(const std::string& text)
{
    // Only a whole string of digits, with an optional leading minus, counts: "12" gives 12, while
    // "12a", "" or a value beyond int give -1.
    int value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : -1;
}

} // namespace

struct Server::Client {
    int fd = -1;
    // Bytes after the last LF that are not yet dispatched.
    std::string carry;
    // Queued output; outSent counts how much of it has been sent.
    std::string out;
    std::size_t outSent = 0;
    // closeRequested stops new output and answers. writeShut records that the write side was shut
    // after the queue drained.
    bool closeRequested = false;
    bool writeShut = false;
    // fd is -1 once the connection has ended, but the Client stays in clients_ so its state can
    // still be read.
    SessionState state;
};

// --- Session ---------------------------------------------------------------------------

SessionState& Session::State()
{
    // at() throws for an unknown id. Sessions are built in Dispatch only for ids already in
    // clients_.
    return server_.clients_.at(id_)->state;
}

const Scenario& Session::GetScenario() const
{
    return server_.scenario_;
}

void Session::Send(std::string_view line)
{
    // The trace gets the line without the scenario's line end.
    server_.Queue(id_, std::string(line) + server_.scenario_.lineEnd, line);
}

void Session::SendRaw(std::string_view bytes)
{
    server_.Queue(id_, std::string(bytes), bytes);
}

void Session::Close()
{
    server_.Close(id_);
}

void Session::LogInAs(const std::string& id)
{
    const Character* character = GetScenario().Find(id);
    if (!character) {
        // Converted once, on the first refusal.
        static const std::string refused = Platform::Cp932::FromUtf8OrThrow("DM > そのIDは登録されていません。");
        Send(refused);
        // Close only marks the client, so the refusal queued above still goes out before the write
        // side is shut.
        Close();
        return;
    }
    SessionState& state = State();
    state.loginId = id;
    state.character = *character;
    // The log-in completes when the empty line ending the switch block reaches the built-in ""
    // handler.
    state.stage = Stage::SwitchBlock;
}

void Session::SendLogInAnswers()
{
    const Character& c = State().character;
    Send("#name " + c.name);
    Send("#ex-notice land=" + c.land);
    Send("#ex-notice area=" + c.area);
    for (const std::string& line : server_.scenario_.welcome)
        Send(line);
}

// --- Server ----------------------------------------------------------------------------

Server::Server(Scenario scenario) : scenario_(std::move(scenario))
{
    // Scenario replies become ordinary handlers, so they take precedence over built-in answers and
    // On() can still replace them. Each lambda keeps its own copy of the lines.
    for (const auto& [command, lines] : scenario_.replies) {
        handlers_[command] = [lines = lines](Session& session, const std::string&) {
            for (const std::string& line : lines)
                session.Send(line);
        };
    }
}

Server::~Server()
{
    Stop();
}

std::string Server::CommandOf(std::string_view line)
{
    return std::string(line.substr(0, line.find(' ')));
}

Handler Server::BuiltIn(const std::string& command) const
{
    // "#open" is taken only before a log-in; a repeat in a later stage is ignored.
    if (command == "#open") {
        return [](Session& s, const std::string& line) {
            if (s.State().stage == Stage::AwaitingOpen)
                s.LogInAs(After(line, 5));
        };
    }
    if (command.empty()) {
        return [](Session& s, const std::string& line) {
            // A line starting with a blank also has the command "". Only an exactly empty line in
            // the switch block completes the log-in.
            if (!line.empty() || s.State().stage != Stage::SwitchBlock)
                return;
            s.State().stage = Stage::InWorld;
            s.SendLogInAnswers();
        };
    }
    if (command == "#version-cli")
        return [](Session& s, const std::string& line) { s.State().clientVersion = After(line, 12); };
    if (command == "#map-iv")
        return [](Session& s, const std::string& line) { s.State().mapInterval = NumberOrMinusOne(After(line, 7)); };
    if (command == "#status-iv") {
        return [](Session& s, const std::string& line) {
            s.State().statusInterval = NumberOrMinusOne(After(line, 10));
        };
    }
    if (command == "#ex-switch" || command == "#ex-map") {
        return [](Session& s, const std::string& line) {
            // Known switches are compared as whole lines, so any other spacing or value is dropped
            // without an answer. A known but refused switch is dropped too and not noted in the
            // state.
            if (!KnownSwitches().count(line) || s.GetScenario().refusedSwitches.count(line))
                return;
            s.State().switches.push_back(line);
            s.Send(line);
        };
    }
    // These lines are recorded but never answered, not even as speech.
    if (command == "board" || command == "floor")
        return [](Session&, const std::string&) {};
    // Anything else: a text line after the log-in is the character's speech.
    return [](Session& s, const std::string& line) {
        if (line.empty() || IsControlLine(line) || !s.GetScenario().speech ||
            s.State().stage != Stage::InWorld)
            return;
        s.Send(s.State().character.name + " > " + line);
    };
}

void Server::BuiltInAnswer(Session& session, const std::string& line) const
{
    // Builds the built-in handler for the line's command on each call, passing over any On() or
    // scenario handler.
    BuiltIn(CommandOf(line))(session, line);
}

void Server::Start(int port)
{
    std::lock_guard lock(mutex_);
    // The listener descriptor serves as the running flag here and in Stop.
    if (loopback_.listener >= 0)
        throw Exception("the demo world is already running");
    loopback_ = ListenOnLoopback(port, 64);
    stopping_ = false;
    // The thread starts while the lock is held, so Run's first round waits until Start has
    // returned.
    thread_ = std::jthread([this] { Run(); });
}

void Server::Stop()
{
    {
        std::lock_guard lock(mutex_);
        if (loopback_.listener < 0)
            return;
        // Run checks stopping_ at the top of each round, so the wake below makes its poll return
        // and the thread exit.
        stopping_ = true;
    }
    Wake();
    // Joined outside the lock, because Run needs the lock to see stopping_.
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    // End closes each open descriptor directly. Entries stay in clients_, so State() and the lines
    // remain readable after Stop.
    for (auto& [id, client] : clients_)
        if (client->fd >= 0)
            End(id);
    CloseListener(loopback_);
    changed_.notify_all();
}

int Server::Port() const
{
    std::lock_guard lock(mutex_);
    return loopback_.port;
}

void Server::On(const std::string& command, Handler handler)
{
    std::lock_guard lock(mutex_);
    if (handler)
        handlers_[command] = std::move(handler);
    else
        handlers_.erase(command);
}

void Server::OnOther(Fallback fallback)
{
    std::lock_guard lock(mutex_);
    fallback_ = std::move(fallback);
}

void Server::SetTrace(std::function<void(const TraceEvent&)> trace)
{
    std::lock_guard lock(mutex_);
    trace_ = std::move(trace);
}

void Server::Trace(int client, TraceEvent::Kind kind, std::string_view text)
{
    // Callers hold the lock, so trace events arrive one at a time.
    if (trace_)
        trace_(TraceEvent{client, kind, std::string(text)});
}

void Server::Wake()
{
    std::lock_guard lock(mutex_);
    // The lock guards reading the wake descriptor. Queue and Close call this after their own lock
    // scope, while handlers reach it with Dispatch's lock still held.
    DemoWorld::Wake(loopback_.wake);
}

void Server::Run()
{
    std::vector<pollfd> fds;
    std::vector<int> ids;
    for (;;) {
        fds.clear();
        ids.clear();
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            // Slots 0 and 1 are always the wake and the listener, and ids[i] belongs to slot i +
            // 2.
            fds.push_back({loopback_.wake, POLLIN, 0});
            fds.push_back({loopback_.listener, POLLIN, 0});
            for (const auto& [id, client] : clients_) {
                if (client->fd < 0)
                    continue;
                const bool pending = client->outSent < client->out.size();
                // POLLOUT is requested only while output is pending, so the poll does not return
                // for every writable socket.
                fds.push_back({client->fd, static_cast<short>(POLLIN | (pending ? POLLOUT : 0)), 0});
                ids.push_back(id);
            }
        }
        // The poll runs without the lock, so other threads can queue output and wake it meanwhile.
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;  // EINTR; nothing else is expected of a poll on valid descriptors

        std::lock_guard lock(mutex_);
        if (fds[0].revents)
            TakeWake(loopback_.wake);
        if (fds[1].revents)
            Accept();
        // Clients accepted this round have no slot yet and are polled next round. POLLHUP and
        // POLLERR also lead to recv, which then ends the client.
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR))
                ReadFrom(ids[i]);
        // Every client is flushed, including those whose handlers queued output this round. For an
        // ended client, Flush only empties the buffer.
        for (const auto& [id, client] : clients_)
            Flush(id);
    }
}

void Server::Accept()
{
    for (;;) {
        // Accepts until the non-blocking listener has nothing pending or fails, so one readiness
        // event can take in several clients.
        const int fd = ::accept4(loopback_.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Nagle's delay is turned off so each queued line leaves at once.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto client = std::make_unique<Client>();
        client->fd = fd;
        // Ids count from 1 and are never reused, which WaitForClient relies on.
        const int id = ++lastId_;
        clients_[id] = std::move(client);
        Trace(id, TraceEvent::Kind::Connected, "");
        changed_.notify_all();
    }
}

void Server::ReadFrom(int id)
{
    Client& client = *clients_.at(id);
    char buffer[65536];
    // Drains the non-blocking socket until it would block. End of stream or an error ends the
    // client.
    while (client.fd >= 0) {
        const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            End(id);
            return;
        }
        // Only the new bytes are searched for the first LF, since the carried prefix holds none.
        // For example, a carry of "ab" and a read of "c\nd" dispatch "abc" and leave a carry of
        // "d".
        const std::size_t scanFrom = client.carry.size();
        client.carry.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t lf = client.carry.find('\n', scanFrom); lf != std::string::npos;
             lf = client.carry.find('\n', start)) {
            std::string line = client.carry.substr(start, lf - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            start = lf + 1;
            Dispatch(id, line);
        }
        client.carry.erase(0, start);
        // A carry of MaxLineBytes or more with no LF is dispatched whole as one line and emptied,
        // so the buffer cannot keep growing.
        if (client.carry.size() >= MaxLineBytes) {
            const std::string line = std::move(client.carry);
            client.carry.clear();
            Dispatch(id, line);
        }
    }
}

void Server::Dispatch(int id, const std::string& line)
{
    // Every line is recorded, traced and announced before any handler runs. For a client that
    // asked to close, this is all that happens.
    lines_.push_back({id, line});
    Trace(id, TraceEvent::Kind::Received, line);
    changed_.notify_all();
    if (clients_.at(id)->closeRequested)
        return;
    const std::string command = CommandOf(line);
    const auto found = handlers_.find(command);
    Session session(*this, id);
    try {
        if (found != handlers_.end()) {
            found->second(session, line);
        } else {
            // Copied so that a fallback which replaces itself through OnOther is not destroyed
            // while it runs.
            const Fallback fallback = fallback_;
            if (!fallback || !fallback(session, line))
                BuiltIn(command)(session, line);
        }
    }
    catch (const std::exception& e) {
        Trace(id, TraceEvent::Kind::Closed, std::string("handler failed: ") + e.what());
        Close(id);
    }
}

void Server::Flush(int id)
{
    Client& client = *clients_.at(id);
    // Whatever is left when the socket would block stays counted in outSent for the next round.
    while (client.fd >= 0 && client.outSent < client.out.size()) {
        const ssize_t n = ::send(client.fd, client.out.data() + client.outSent,
                                 client.out.size() - client.outSent, MSG_NOSIGNAL);
        if (n > 0) {
            client.outSent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        End(id);
        return;
    }
    // Reached only when everything has gone or the client has ended, so the buffer is reset rather
    // than compacted.
    client.out.clear();
    client.outSent = 0;
    // Closing: the end of the stream goes after the queued lines; the descriptor is kept
    // (and read) until the client closes its side, so nothing it sends resets the connection.
    if (client.fd >= 0 && client.closeRequested && !client.writeShut) {
        ::shutdown(client.fd, SHUT_WR);
        // The flag keeps shutdown to one call; the descriptor stays polled until recv sees the
        // client's end.
        client.writeShut = true;
    }
}

void Server::End(int id)
{
    Client& client = *clients_.at(id);
    // A second End is a no-op, so Stop, ReadFrom and Flush may all call it.
    if (client.fd < 0)
        return;
    ::close(client.fd);
    client.fd = -1;
    client.state.connected = false;
    Trace(id, TraceEvent::Kind::Closed, "");
    changed_.notify_all();
}

bool Server::Queue(int id, std::string bytes, std::string_view traceText)
{
    {
        std::lock_guard lock(mutex_);
        const auto found = clients_.find(id);
        // An unknown, ended or closing client gets nothing queued, and the call answers false.
        if (found == clients_.end() || found->second->fd < 0 || found->second->closeRequested)
            return false;
        found->second->out += bytes;
        Trace(id, TraceEvent::Kind::Sent, traceText);
    }
    // The wake makes the poll thread rebuild its set with POLLOUT for this client.
    Wake();
    return true;
}

bool Server::Send(int client, std::string_view line)
{
    return Queue(client, std::string(line) + scenario_.lineEnd, line);
}

bool Server::SendRaw(int client, std::string_view bytes)
{
    return Queue(client, std::string(bytes), bytes);
}

bool Server::Close(int client)
{
    {
        std::lock_guard lock(mutex_);
        const auto found = clients_.find(client);
        if (found == clients_.end() || found->second->fd < 0)
            return false;
        found->second->closeRequested = true;
    }
    Wake();
    return true;
}

std::optional<int> Server::WaitForClient(Ms timeout, int nth) const
{
    std::unique_lock lock(mutex_);
    // Ids are handed out in order from 1, so the nth client exists once lastId_ reaches nth, and
    // its id is nth.
    if (!changed_.wait_for(lock, timeout, [&] { return lastId_ >= nth; }))
        return std::nullopt;
    return nth;
}

bool Server::WaitForDisconnect(int client, Ms timeout) const
{
    std::unique_lock lock(mutex_);
    // A client id not yet accepted counts as connected, so waiting on it runs until the timeout.
    return changed_.wait_for(lock, timeout, [&] {
        const auto found = clients_.find(client);
        return found != clients_.end() && found->second->fd < 0;
    });
}

std::optional<SessionState> Server::State(int client) const
{
    std::lock_guard lock(mutex_);
    const auto found = clients_.find(client);
    if (found == clients_.end())
        return std::nullopt;
    // The state is returned as a copy made under the lock.
    return found->second->state;
}

std::vector<Received> Server::Lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> Server::LinesOf(int client) const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    for (const Received& r : lines_)
        if (r.client == client)
            lines.push_back(r.line);
    return lines;
}

std::optional<std::size_t> Server::WaitForLine(std::string_view line, Ms timeout, std::size_t from) const
{
    std::unique_lock lock(mutex_);
    std::optional<std::size_t> index;
    changed_.wait_for(lock, timeout, [&] {
        for (std::size_t i = from; i < lines_.size(); ++i) {
            if (lines_[i].line == line) {
                index = i;
                return true;
            }
        }
        // Remembers how far the search got, so each wakeup scans only the lines added since.
        from = std::max(from, lines_.size());
        return false;
    });
    return index;
}

bool Server::WaitUntil(const std::function<bool(const std::vector<Received>&)>& ready, Ms timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ready(lines_); });
}

} // namespace DemoWorld
