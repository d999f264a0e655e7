/*
 * A blocking TCP client whose every wait (name lookup, connect, read, write) can be broken by
 * Close from another thread. Each connection is a shared Link holding the socket and an eventfd;
 * waits poll the socket beside that eventfd, and Close writes to it and shuts the socket down, so
 * every waiter wakes. Calls copy the Link under the mutex before using it, so its descriptors
 * close only when the last call has left. Name lookups that need the network run on a detached
 * thread that shares a Lookup with the waiter, so neither a time-out nor Close waits for the name
 * servers.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Platform {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;
using Reason = ESocketError::Reason;

std::string ErrorText(int error)
{
    char buffer[256];
    // The GNU strerror_r answers a pointer that may or may not be the buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

// Groups connect errors into the reasons callers branch on; anything unlisted is Failed.
Reason ReasonOf(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return Reason::Refused;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
    case EADDRNOTAVAIL:
        return Reason::Unreachable;
    case ETIMEDOUT:
        return Reason::TimedOut;
    default:
        return Reason::Failed;
    }
}

std::string Where(const std::string& host, int port)
{
    return host + ":" + std::to_string(port);
}

// Milliseconds left until the deadline, rounded up so that a wait never ends early.
int MsLeft(SteadyTime deadline)
{
    // E.g. 1.2 ms left gives 2, so poll does not return just before the deadline and spin; larger
    // values are clamped to what poll takes.
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

SteadyTime DeadlineAfter(int ms)
{
    // A negative wait gives a deadline of now.
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
}

enum class Wait { Ready, TimedOut, Woken };

// Waits for `events` on fd, or for the wake descriptor to become readable, at most
// timeoutMs (negative: without limit). Interrupted polls are resumed with the time left.
Wait PollBeside(int fd, short events, int wake, int timeoutMs)
{
    const bool limited = timeoutMs >= 0;
    const SteadyTime deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
        const int rc = ::poll(fds, 2, limited ? MsLeft(deadline) : -1);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            throw ESocketError(Reason::Failed, "poll: " + ErrorText(error));
        }
        // Wake is tested first, so a Close wins even when data also arrived; error or hang-up
        // flags on fd count as Ready, and the following call reports them.
        if (fds[1].revents != 0)
            return Wait::Woken;
        if (fds[0].revents != 0)
            return Wait::Ready;
        // Poll woke with nothing ready before the deadline: wait again with the time left.
        if (limited && MsLeft(deadline) == 0)
            return Wait::TimedOut;
    }
}

// A copy of one addrinfo entry, so connecting does not depend on the list, which the lookup's
// owner frees.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

std::vector<Address> CopyAddresses(const addrinfo* list)
{
    std::vector<Address> addresses;
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Address a;
        std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
        a.length = ai->ai_addrlen;
        a.family = ai->ai_family;
        addresses.push_back(a);
    }
    return addresses;
}

addrinfo LookupHints(bool numericOnly)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // The port is always digits; AI_NUMERICHOST makes the first try a pure parse that never
    // touches the network.
    hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
    return hints;
}

// A name lookup running on a thread of its own, so that the waiter can give up on time-out
// or on Close. Whoever leaves last frees it.
struct Lookup {
    // The thread fills status, savedErrno and result under mutex and then writes to done; the
    // waiter reads them only after done became readable. The last shared_ptr to go runs the
    // destructor, which frees the list and closes the eventfd.
    std::mutex mutex;
    int done = -1;  // eventfd, readable once the lookup has finished
    int status = 0;
    int savedErrno = 0;
    addrinfo* result = nullptr;
    ~Lookup()
    {
        if (result)
            ::freeaddrinfo(result);
        if (done >= 0)
            ::close(done);
    }
};

// EAI_SYSTEM means the reason is in the saved errno; every other status has its own text.
[[noreturn]] void ThrowLookupFailure(int status, int savedErrno, const std::string& host, int port)
{
    if (status == EAI_SYSTEM)
        throw ESocketError(Reason::Failed,
                           "name lookup of " + Where(host, port) + ": " + ErrorText(savedErrno));
    throw ESocketError(Reason::BadAddress,
                       "name lookup of " + Where(host, port) + ": " + ::gai_strerror(status));
}

std::vector<Address> Resolve(const std::string& host, int port, SteadyTime deadline, int wake)
{
    if (host.empty())
        throw ESocketError(Reason::BadAddress, "no host to connect to");
    const std::string service = std::to_string(port);

    // An address needs no lookup.
    {
        const addrinfo hints = LookupHints(true);
        addrinfo* list = nullptr;
        const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
        if (status == 0) {
            std::vector<Address> addresses = CopyAddresses(list);
            ::freeaddrinfo(list);
            return addresses;
        }
        if (status != EAI_NONAME)
            ThrowLookupFailure(status, errno, host, port);
    }

    auto lookup = std::make_shared<Lookup>();
    lookup->done = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (lookup->done < 0) {
        const int error = errno;
        throw ESocketError(Reason::Failed, "eventfd: " + ErrorText(error));
    }
    try {
        // host and service are copied and lookup is shared, so the thread needs nothing from this
        // frame after Resolve has thrown or returned.
        std::thread([lookup, host, service] {
            const addrinfo hints = LookupHints(false);
            addrinfo* list = nullptr;
            const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
            // Saved at once, before the lock and the write can change errno.
            const int savedErrno = errno;
            {
                std::lock_guard lock(lookup->mutex);
                lookup->status = status;
                lookup->savedErrno = savedErrno;
                lookup->result = list;
            }
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(lookup->done, &one, sizeof one);
        }).detach();
    }
    catch (const std::system_error& e) {
        throw ESocketError(Reason::Failed, std::string("cannot start the name lookup: ") + e.what());
    }

    // MsLeft answers 0 or more, so this wait is always bounded by the connect's deadline.
    switch (PollBeside(lookup->done, POLLIN, wake, MsLeft(deadline))) {
    case Wait::Woken:
        // The thread goes on alone and frees the Lookup when it finishes.
        throw ESocketError(Reason::Closed, "closed while looking up " + host);
    case Wait::TimedOut:
        throw ESocketError(Reason::TimedOut, "name lookup of " + host + " timed out");
    case Wait::Ready:
        break;
    }
    std::lock_guard lock(lookup->mutex);
    if (lookup->status != 0)
        ThrowLookupFailure(lookup->status, lookup->savedErrno, host, port);
    return CopyAddresses(lookup->result);
}

// Connects to the first address that answers; answers the connected descriptor.
int ConnectAny(const std::vector<Address>& addresses, SteadyTime deadline, int wake,
               const std::string& host, int port)
{
    // Reported when there is no address at all.
    int lastError = EADDRNOTAVAIL;
    for (const Address& address : addresses) {
        // Non-blocking, so the connect can be waited for beside the wake descriptor.
        const int fd = ::socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length);
        // An interrupted non-blocking connect goes on in the kernel, so it is waited for like
        // EINPROGRESS.
        if (rc != 0 && (errno == EINPROGRESS || errno == EINTR)) {
            Wait w;
            try {
                w = PollBeside(fd, POLLOUT, wake, MsLeft(deadline));
            }
            catch (...) {
                ::close(fd);
                throw;
            }
            // A time-out or Close ends the whole connect instead of moving on to the next address.
            if (w != Wait::Ready) {
                ::close(fd);
                if (w == Wait::Woken)
                    throw ESocketError(Reason::Closed, "closed while connecting to " + Where(host, port));
                throw ESocketError(Reason::TimedOut, "connect to " + Where(host, port) + " timed out");
            }
            int error = 0;
            socklen_t length = sizeof error;
            // Once the socket is writable, SO_ERROR holds the connect's outcome; it is put into
            // errno so the code below treats it like a direct failure.
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
            rc = error == 0 ? 0 : -1;
            errno = error;
        }
        // The descriptor stays non-blocking; Read and Write wait with poll instead.
        if (rc == 0) {
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        lastError = errno;
        ::close(fd);
        // With no time left the remaining addresses are skipped; after the last one its own error
        // is reported instead of a time-out.
        if (MsLeft(deadline) == 0 && &address != &addresses.back())
            throw ESocketError(Reason::TimedOut, "connect to " + Where(host, port) + " timed out");
    }
    throw ESocketError(ReasonOf(lastError), "connect to " + Where(host, port) + ": " + ErrorText(lastError));
}

} // namespace

// One connection (or one connect in progress). Calls keep a reference while they run, so the
// descriptors are closed only when the last of them has left.
struct ClientSocket::Link {
    int fd = -1;    // set once, under the owner's mutex, when the connect succeeded
    int wake = -1;  // eventfd: readable from Close on
    // Set by Close; Read and Write test it so that Close's shutdown is reported as Closed.
    std::atomic<bool> closed{false};

    ~Link()
    {
        if (fd >= 0)
            ::close(fd);
        if (wake >= 0)
            ::close(wake);
    }
};

ClientSocket::ClientSocket() = default;

ClientSocket::~ClientSocket()
{
    Close();
}

// A link still connecting has fd -1 and counts as no connection.
std::shared_ptr<ClientSocket::Link> ClientSocket::Current() const
{
    std::lock_guard lock(mutex_);
    if (link_ && link_->fd >= 0)
        return link_;
    return nullptr;
}

void ClientSocket::Connect(const std::string& host, int port, int timeoutMs)
{
    if (port < 1 || port > 65535)
        throw ESocketError(Reason::BadAddress, "port out of range: " + std::to_string(port));
    auto attempt = std::make_shared<Link>();
    attempt->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (attempt->wake < 0) {
        const int error = errno;
        throw ESocketError(Reason::Failed, "eventfd: " + ErrorText(error));
    }
    {
        std::lock_guard lock(mutex_);
        // Already connected: the call does nothing, even for another host.
        if (active_.load())
            return;
        // link_ set while not active means another Connect is still running.
        if (link_)
            throw ESocketError(Reason::Failed, "another connect is in progress");
        // Published before the slow part, so a Close can find it and wake it.
        link_ = attempt;
    }

    const SteadyTime deadline = DeadlineAfter(timeoutMs);
    int fd = -1;
    try {
        const std::vector<Address> addresses = Resolve(host, port, deadline, attempt->wake);
        fd = ConnectAny(addresses, deadline, attempt->wake, host, port);
    }
    catch (...) {
        std::lock_guard lock(mutex_);
        // Cleared only if it is still this attempt, since Close may already have taken it.
        if (link_ == attempt)
            link_.reset();
        throw;
    }

    std::lock_guard lock(mutex_);
    // A Close between the end of the connect and this lock already took the link; the new
    // descriptor is then closed instead of published.
    if (attempt->closed.load() || link_ != attempt) {
        ::close(fd);
        throw ESocketError(Reason::Closed, "closed while connecting to " + Where(host, port));
    }
    attempt->fd = fd;
    peerClosed_.store(false);
    active_.store(true);
}

// Takes the link out under the mutex, marks it closed, wakes its waiters and shuts the socket
// down; the descriptors close when this copy and every running call's copy are gone. Answers
// whether a connection had been made, so an idle socket, one still connecting or a second Close
// answers false.
bool ClientSocket::Close() noexcept
{
    std::shared_ptr<Link> link;
    bool wasActive;
    {
        std::lock_guard lock(mutex_);
        link.swap(link_);
        wasActive = active_.exchange(false);
        if (link) {
            link->closed.store(true);
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(link->wake, &one, sizeof one);
            if (link->fd >= 0)
                ::shutdown(link->fd, SHUT_RDWR);
        }
    }
    return wasActive;  // the descriptors go with the last reference to the link
}

// A negative ms waits without limit; a Close during the wait answers false, a poll failure answers
// true so that the caller's next Read throws.
bool ClientSocket::WaitForData(int ms)
{
    const auto link = Current();
    if (!link)
        return false;
    try {
        return PollBeside(link->fd, POLLIN, link->wake, ms) == Wait::Ready;
    }
    catch (const ESocketError&) {
        return true;  // let the read that follows report the failure
    }
}

std::size_t ClientSocket::Read(void* buffer, std::size_t size)
{
    const auto link = Current();
    if (!link)
        throw ESocketError(Reason::NotConnected, "read on a socket that is not connected");
    if (size == 0)
        return 0;
    // With a read time-out of 0 this checks without waiting and answers 0 when nothing is there;
    // peerClosed_ tells that apart from the end of the stream.
    switch (PollBeside(link->fd, POLLIN, link->wake, readTimeoutMs_.load())) {
    case Wait::Woken:
        throw ESocketError(Reason::Closed, "the socket was closed during a read");
    case Wait::TimedOut:
        return 0;
    case Wait::Ready:
        break;
    }
    for (;;) {
        const ssize_t n = ::recv(link->fd, buffer, size, 0);
        if (n > 0)
            return static_cast<std::size_t>(n);
        const int error = errno;
        // Tested before n == 0, because after Close's shutdown recv answers 0, which would
        // otherwise look like the peer ending the stream.
        if (link->closed.load())
            throw ESocketError(Reason::Closed, "the socket was closed during a read");
        if (n == 0) {
            peerClosed_.store(true);
            return 0;
        }
        if (error == EINTR)
            continue;
        // Ready, yet nothing to read: answered like a time-out.
        if (error == EAGAIN || error == EWOULDBLOCK)
            return 0;
        throw ESocketError(Reason::Failed, "read: " + ErrorText(error));
    }
}

// Answers the bytes sent before the write time-out, which can be fewer than size; the deadline
// covers the whole call, not each send.
std::size_t ClientSocket::Write(const void* data, std::size_t size)
{
    const auto link = Current();
    if (!link)
        throw ESocketError(Reason::NotConnected, "write on a socket that is not connected");
    const auto* bytes = static_cast<const char*>(data);
    const SteadyTime deadline = DeadlineAfter(writeTimeoutMs_.load());
    std::size_t taken = 0;
    while (taken < size) {
        const ssize_t n = ::send(link->fd, bytes + taken, size - taken, MSG_NOSIGNAL);
        if (n > 0) {
            taken += static_cast<std::size_t>(n);
            continue;
        }
        const int error = errno;
        if (link->closed.load())
            throw ESocketError(Reason::Closed, "the socket was closed during a write");
        if (n < 0 && error == EINTR)
            continue;
        if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
            const int left = MsLeft(deadline);
            if (left == 0)
                break;
            const Wait w = PollBeside(link->fd, POLLOUT, link->wake, left);
            if (w == Wait::Woken)
                throw ESocketError(Reason::Closed, "the socket was closed during a write");
            if (w == Wait::TimedOut)
                break;
            continue;
        }
        // A send that answers 0 is reported as EPIPE.
        throw ESocketError(Reason::Failed, "write: " + ErrorText(n == 0 ? EPIPE : error));
    }
    return taken;
}

// Negatives become 0; the next Read or Write picks up the new values, and calls already waiting
// keep theirs.
void ClientSocket::SetTimeouts(int readMs, int writeMs) noexcept
{
    readTimeoutMs_.store(readMs < 0 ? 0 : readMs);
    writeTimeoutMs_.store(writeMs < 0 ? 0 : writeMs);
}

} // namespace Platform
