/*
 * Relays TCP connections from a loopback listener to a world port on loopback, delaying each chunk
 * by a fixed time per direction, and can hold back what goes to clients line by line until the
 * tests release it. Start opens the listener and a thread running Run. Run polls the wake
 * descriptor, the listener and both sockets of every link. It moves due chunks into output
 * buffers, or into held_ while holding, through Advance, and sends them with Write. links_, held_,
 * holding_ and stopping_ are touched under mutex_; public calls that change them call Wake so the
 * poll picks up the change, and changed_ lets WaitForHeld re-check.
 */
#include "tools/demoworld/DelayProxy.h"

#include "platform/Exception.h"
#include "tools/demoworld/Loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace DemoWorld {

namespace {

// IPv4 loopback address with the given port, both in network byte order.
sockaddr_in ProxyWorldAddress(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// Small chunks go out as soon as they are due instead of being merged; a failure of setsockopt is
// ignored.
void ProxyNoDelay(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace

// Counts carry, a partial held line, plus chunks not yet due; out, already being sent, is not
// counted.
std::size_t DelayProxy::Way::Queued() const
{
    std::size_t bytes = carry.size();
    for (const Chunk& chunk : onTheWay)
        bytes += chunk.bytes.size();
    return bytes;
}

DelayProxy::DelayProxy(int worldPort, Ms toClient, Ms toWorld)
    : worldPort_(worldPort), toClient_(toClient), toWorld_(toWorld)
{
}

DelayProxy::~DelayProxy()
{
    Stop();
}

// Throws while a listener is open; the listener and the relay thread start under the same lock, so
// Port answers from loopback_ as soon as Start returns.
void DelayProxy::Start(int port)
{
    std::lock_guard lock(mutex_);
    if (loopback_.listener >= 0)
        throw Exception("the delay proxy is already running");
    loopback_ = ListenOnLoopback(port, 16);
    stopping_ = false;
    thread_ = std::jthread([this] { Run(); });
}

// stopping_ is set under the lock, but the join runs outside it because Run takes mutex_ on every
// pass; Wake breaks a blocked poll so Run sees the flag. Afterwards links and held lines go, and
// changed_ wakes any WaitForHeld caller.
void DelayProxy::Stop()
{
    {
        std::lock_guard lock(mutex_);
        if (loopback_.listener < 0)
            return;
        stopping_ = true;
    }
    Wake();
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    while (!links_.empty())
        Drop(links_.begin()->first);
    held_.clear();
    CloseListener(loopback_);
    changed_.notify_all();
}

int DelayProxy::Port() const
{
    std::lock_guard lock(mutex_);
    return loopback_.port;
}

// Turning hold off releases every held line and end in order, then appends each link's unfinished
// carry.
void DelayProxy::Hold(bool on)
{
    {
        std::lock_guard lock(mutex_);
        holding_ = on;
        if (!on) {
            ReleaseLocked(held_.size());
            // An unfinished line held back goes on too, ahead of what comes after it.
            for (auto& [id, link] : links_) {
                link.toClient.out += link.toClient.carry;
                link.toClient.carry.clear();
            }
        }
    }
    Wake();
}

std::size_t DelayProxy::Release(std::size_t count, const std::string& mark)
{
    std::size_t released = 0;
    {
        std::lock_guard lock(mutex_);
        // Counts up to count lines, fewer when fewer are held; end entries are not counted.
        for (const HeldLine& line : held_) {
            if (released == count)
                break;
            if (!line.end)
                ++released;
        }
        // The ends of streams right behind the released lines go with them.
        std::size_t entries = 0;
        // Example: held [A, B, end, C] and count 2 give released 2 and entries 3, so A, B and the
        // end behind them go, while C stays held.
        for (std::size_t lines = 0; entries < held_.size(); ++entries) {
            if (!held_[entries].end && lines == released)
                break;
            if (!held_[entries].end)
                ++lines;
        }
        ReleaseLocked(entries);
        // The mark goes straight into every link's out, after the released lines, so it is neither
        // delayed nor held.
        if (!mark.empty())
            for (auto& entry : links_)
                entry.second.toClient.out += mark + "\n";
    }
    Wake();
    return released;
}

// Entries leave held_ from the front in order: a line into out, an end into endReady, so Write
// shuts down the write side once out is sent. Entries of links already gone are skipped but still
// count.
void DelayProxy::ReleaseLocked(std::size_t count)
{
    for (; count > 0 && !held_.empty(); --count) {
        HeldLine line = std::move(held_.front());
        held_.pop_front();
        const auto found = links_.find(line.link);
        if (found == links_.end())
            continue;
        Way& way = found->second.toClient;
        if (line.end)
            way.endReady = true;
        else
            way.out += line.bytes;
    }
    changed_.notify_all();
}

std::vector<std::string> DelayProxy::Held() const
{
    std::lock_guard lock(mutex_);
    return HeldLines();
}

// Drops end entries and strips trailing CR and LF, so "ok\r\n" becomes "ok" and a bare "\r\n"
// becomes an empty string; the caller holds mutex_.
std::vector<std::string> DelayProxy::HeldLines() const
{
    std::vector<std::string> lines;
    for (const HeldLine& line : held_)
        if (!line.end)
            lines.push_back(line.bytes.substr(0, line.bytes.find_last_not_of("\r\n") + 1));
    return lines;
}

// ready runs under mutex_, once at once and again after each notify of changed_; a timeout returns
// false without a last check.
bool DelayProxy::WaitForHeld(const std::function<bool(const std::vector<std::string>&)>& ready, Ms timeout) const
{
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (ready(HeldLines()))
            return true;
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout)
            return false;
    }
}

// Signals the descriptor Run polls first, so a blocked poll returns and rebuilds its set.
void DelayProxy::Wake()
{
    std::lock_guard lock(mutex_);
    DemoWorld::Wake(loopback_.wake);
}

void DelayProxy::Run()
{
    std::vector<pollfd> fds;
    std::vector<int> ids;
    for (;;) {
        int timeout = -1;
        fds.clear();
        ids.clear();
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            // Due chunks move first, and links whose two ways both ended are closed and removed
            // before the poll set is built.
            const Clock::time_point now = Clock::now();
            for (auto& [id, link] : links_)
                Advance(id, link, now);
            std::erase_if(links_, [](const auto& entry) {
                const Link& link = entry.second;
                const bool done = link.toWorld.ended && link.toClient.ended;
                if (done) {
                    ::close(link.client);
                    ::close(link.world);
                }
                return done;
            });
            fds.push_back({loopback_.wake, POLLIN, 0});
            fds.push_back({loopback_.listener, POLLIN, 0});
            for (auto& [id, link] : links_) {
                // A side is read only while its incoming way has not ended and Pending is under
                // MaxInFlight, and written only while out has unsent bytes.
                const auto events = [](const Way& in, const Way& out) {
                    short e = 0;
                    if (!in.readEnded && in.Pending() < MaxInFlight)
                        e |= POLLIN;
                    if (out.outSent < out.out.size())
                        e |= POLLOUT;
                    return e;
                };
                // fds holds the wake and listener at 0 and 1, then each link's client and world at
                // 2+2i and 3+2i, matching ids[i].
                fds.push_back({link.client, events(link.toWorld, link.toClient), 0});
                fds.push_back({link.world, events(link.toClient, link.toWorld), 0});
                ids.push_back(id);
                for (const Way* way : {&link.toWorld, &link.toClient}) {
                    if (way->onTheWay.empty())
                        continue;
                    // The poll timeout is the earliest due time of any way, rounded up and clamped
                    // to 0..60000 ms; a chunk due in 12.3 ms gives 13. With nothing queued it
                    // stays -1 and the poll waits for an event.
                    const auto wait = std::chrono::ceil<Ms>(way->onTheWay.front().due - now).count();
                    const int ms = static_cast<int>(std::clamp<long long>(wait, 0, 60000));
                    timeout = timeout < 0 ? ms : std::min(timeout, ms);
                }
            }
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0)
            continue;  // EINTR

        std::lock_guard lock(mutex_);
        if (fds[0].revents)
            TakeWake(loopback_.wake);
        if (fds[1].revents)
            Accept();
        // Links accepted in this pass are not in ids; they are first polled on the next pass.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto found = links_.find(ids[i]);
            if (found == links_.end())
                continue;
            Link& link = found->second;
            const short client = fds[2 + 2 * i].revents;
            const short world = fds[3 + 2 * i].revents;
            // POLLHUP and POLLERR also lead to Read, so recv sees the end or the error and ends
            // the way.
            if (client & (POLLIN | POLLHUP | POLLERR))
                Read(link.toWorld, toWorld_);
            if (world & (POLLIN | POLLHUP | POLLERR))
                Read(link.toClient, toClient_);
            Write(link.toWorld);
            Write(link.toClient);
            if ((client | world) & POLLNVAL)
                Drop(ids[i]);
        }
    }
}

void DelayProxy::Accept()
{
    // Loops until accept4 fails other than with EINTR, which ends the batch of waiting clients.
    for (;;) {
        const int client = ::accept4(loopback_.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The world is on this machine: a blocking connect is over at once.
        const int world = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = ProxyWorldAddress(worldPort_);
        // When the world can't be reached the client is closed at once, so it sees its connection
        // end.
        if (world < 0 || ::connect(world, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            if (world >= 0)
                ::close(world);
            ::close(client);
            continue;
        }
        ::fcntl(world, F_SETFL, ::fcntl(world, F_GETFL) | O_NONBLOCK);
        ProxyNoDelay(client);
        ProxyNoDelay(world);
        // Each new link takes the next id from lastId_, so a new link never reuses the id of a
        // dropped one.
        Link& link = links_[++lastId_];
        link.client = client;
        link.world = world;
        // toWorld reads the client and writes the world; toClient reads the world and writes the
        // client.
        link.toWorld.from = link.toClient.to = client;
        link.toClient.from = link.toWorld.to = world;
    }
}

// Each chunk is stamped with the time of reading plus this direction's delay, so a chunk read at
// t=0 with a 200 ms delay is due at t=200 and order is kept.
void DelayProxy::Read(Way& way, Ms delay)
{
    char buffer[65536];
    // Stops once Pending reaches MaxInFlight; the rest waits in the socket until a later poll.
    while (!way.readEnded && way.Pending() < MaxInFlight) {
        const ssize_t n = ::recv(way.from, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        const Clock::time_point due = Clock::now() + delay;
        if (n <= 0) {
            // The end, or a failed read, which ends the stream the same way.
            way.readEnded = true;
            way.onTheWay.push_back({due, {}, true});
            return;
        }
        way.onTheWay.push_back({due, std::string(buffer, static_cast<std::size_t>(n)), false});
    }
}

void DelayProxy::Advance(int id, Link& link, Clock::time_point now)
{
    for (Way* way : {&link.toWorld, &link.toClient}) {
        // Only the way toward the client is ever held.
        const bool held = way == &link.toClient && holding_;
        while (!way->onTheWay.empty() && way->onTheWay.front().due <= now) {
            Chunk chunk = std::move(way->onTheWay.front());
            way->onTheWay.pop_front();
            if (!held) {
                if (chunk.end)
                    way->endReady = true;
                else
                    way->out += chunk.bytes;
                continue;
            }
            way->carry += chunk.bytes;
            std::size_t start = 0;
            // Example: carry "ab" plus chunk "c\nde\nf" gives held lines "abc\n" and "de\n", and
            // "f" stays in carry.
            for (std::size_t lf; (lf = way->carry.find('\n', start)) != std::string::npos; start = lf + 1)
                held_.push_back({id, way->carry.substr(start, lf + 1 - start), false});
            way->carry.erase(0, start);
            if (chunk.end) {
                // An unfinished last line waits as a line of its own, then the end.
                if (!way->carry.empty())
                    held_.push_back({id, std::move(way->carry), false});
                way->carry.clear();
                held_.push_back({id, {}, true});
            }
            changed_.notify_all();
        }
        // Runs even when nothing became due, to finish a partial send or a pending shutdown.
        Write(*way);
    }
}

void DelayProxy::Write(Way& way)
{
    while (way.outSent < way.out.size()) {
        const ssize_t n = ::send(way.to, way.out.data() + way.outSent, way.out.size() - way.outSent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            // The receiver is gone: what was on its way to it goes nowhere.
            way.out.clear();
            way.outSent = 0;
            way.onTheWay.clear();
            way.ended = true;
            return;
        }
        if (n <= 0)
            break;  // full
        way.outSent += static_cast<std::size_t>(n);
    }
    // out is cleared only when fully sent, so outSent stays an index into it across passes.
    if (way.outSent < way.out.size())
        return;
    way.out.clear();
    way.outSent = 0;
    // The write side is shut only after every byte of out went, so the receiver sees the end after
    // all data.
    if (way.endReady && !way.ended) {
        ::shutdown(way.to, SHUT_WR);
        way.ended = true;
    }
}

// Closes both sockets and removes the link and all of its held entries.
void DelayProxy::Drop(int id)
{
    const auto found = links_.find(id);
    if (found == links_.end())
        return;
    ::close(found->second.client);
    ::close(found->second.world);
    links_.erase(found);
    std::erase_if(held_, [id](const HeldLine& line) { return line.link == id; });
}

} // namespace DemoWorld
