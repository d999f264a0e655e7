/*
 * Serves macros to local processes of the same user over a Unix stream socket, driven by the
 * owner's event loop. Start splits the path, checks the folder once through a held descriptor and,
 * under a lock file, decides whether this process serves; it keeps the folder descriptor, the
 * socket's name and its device and inode so Stop removes only the file it made. OnListenReadable
 * accepts and vets peers into a map keyed by descriptor, OnConnectionReadable gathers each peer's
 * bytes until end of data and queues the split lines, and Expire and NextExpiryMs time peers out
 * from their start. The owner drains the queue with TakeMacro.
 */
#include "client/mainwindow/MacroServer.h"

#include "platform/Clock.h"
#include "platform/LocalAddress.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Qor {

namespace {

// Peer start times and expiry arithmetic both come from this one clock.
long long NowMs()
{
    return Platform::Clock::Current().NowMs();
}

void Say(const std::string& text)
{
    // Problems go only to stderr, one line each with a fixed prefix.
    std::fprintf(stderr, "Karvel: %s\n", text.c_str());
}

// The lock file beside the socket, in the held folder `folderFd`; locked while this object
// lives.
class TLockFile {
public:
    TLockFile(int folderFd, const std::string& name)
    {
        // Opened relative to the held folder; O_NOFOLLOW refuses a symbolic link at the lock's
        // name, and a new file gets mode 0600.
        fd_ = ::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        // flock is retried only after a signal interrupted it; it waits while another process
        // holds the lock.
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~TLockFile()
    {
        // Closing the descriptor releases the flock, so the lock lasts as long as the object's
        // scope.
        if (fd_ >= 0)
            ::close(fd_);  // releases the lock
    }
    TLockFile(const TLockFile&) = delete;
    TLockFile& operator=(const TLockFile&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// True when a server answers on `path`.
bool Alive(const Platform::LocalAddress& address)
{
    // A throw-away socket: connect succeeds only while some process listens there; a stale socket
    // file refuses it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool alive = ::connect(fd, address.Get(), address.Size()) == 0;
    ::close(fd);
    return alive;
}

} // namespace

// By default only peers running under this process's effective user id are accepted.
classMacroServer::classMacroServer() : peerCheck_([](uid_t uid) { return uid == ::geteuid(); }) {}

classMacroServer::~classMacroServer()
{
    Stop();
}

classMacroServer::TStart classMacroServer::Start(const std::string& socketPath)
{
    // A second Start while serving changes nothing, even for another path.
    if (Serving())
        return TStart::Serving;
    const auto slash = socketPath.rfind('/');
    // E.g. "a/b/sock" gives folder "a/b" and name "sock"; a bare "sock" uses the current folder;
    // "a/b/" has no name and fails.
    const std::string folder = slash == std::string::npos ? std::string(".") : socketPath.substr(0, slash);
    const std::string name = slash == std::string::npos ? socketPath : socketPath.substr(slash + 1);
    if (name.empty()) {
        Say("the macro socket has no name: " + socketPath);
        return TStart::Failed;
    }
    // An existing folder passes here and is judged below by owner and mode.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        Say("cannot make the macro socket's folder " + folder + ": " + std::strerror(errno));
        return TStart::Failed;
    }
    // The folder is opened once (never through a link) and checked on that descriptor; from
    // here on everything goes through it, so a folder swapped after the check is never used.
    const int folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // The folder must be a real directory of the effective user with mode bits exactly 0700; any
    // group, other, setuid, setgid or sticky bit rejects it.
    if (folderFd < 0 || ::fstat(folderFd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 07777) != 0700) {
        if (folderFd >= 0)
            ::close(folderFd);
        Say("the folder " + folder + " is not a private folder of this user (mode 0700); macros are not served");
        return TStart::UnsafeFolder;
    }
    // Closes the folder on every early return below; setting held.fd to -1 on success hands it to
    // folderFd_.
    struct FolderCloser {
        int fd;
        ~FolderCloser()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } held{folderFd};
    // Any length of path: the address names the socket through the held folder.
    const Platform::LocalAddress address(folderFd, name);
    if (!address.Valid()) {
        // Too long a name is reported on its own; other errors name the folder and the errno text.
        if (address.Error() == ENAMETOOLONG)
            Say("the macro socket's name is too long; macros are not served: " + socketPath);
        else
            Say("cannot reach the macro socket's folder " + folder + ": " + std::strerror(address.Error()));
        return TStart::Failed;
    }

    // Held until Start returns, so the Alive check, removing an old file and the bind happen as
    // one step for every process taking the same lock.
    TLockFile lock(folderFd, name + ".lock");
    if (!lock.Held()) {
        Say("cannot lock " + socketPath + ".lock: " + std::strerror(errno));
        return TStart::Failed;
    }
    // A listener that already answers means another client serves; nothing is removed or bound.
    if (Alive(address))
        return TStart::OtherServes;
    // A dead socket (or anything else) in our private folder is replaced.
    ::unlinkat(folderFd, name.c_str(), 0);

    // Non-blocking so that the accept loop in OnListenReadable ends on EAGAIN instead of waiting.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        Say(std::string("cannot make the macro socket: ") + std::strerror(errno));
        return TStart::Failed;
    }
    // The fstatat after bind records which file this bind made; its device and inode let Stop
    // recognise it.
    if (::bind(fd, address.Get(), address.Size()) != 0 || ::listen(fd, 16) != 0 ||
        ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        Say("cannot listen on " + socketPath + ": " + std::strerror(errno));
        ::close(fd);
        return TStart::Failed;
    }
    ::fchmodat(folderFd, name.c_str(), 0600, 0);
    // The spare is opened once and kept across Starts; if the open fails, ShedOne has nothing to
    // give up.
    if (spareFd_ < 0)
        spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    listenFd_ = fd;
    folderFd_ = folderFd;
    // From here the folder belongs to the server and is closed in Stop.
    held.fd = -1;
    name_ = name;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    return TStart::Serving;
}

void classMacroServer::Stop()
{
    // Peers are closed even when not serving; queued macros stay in queue_ and can still be taken.
    for (auto& [fd, peer] : peers_)
        ::close(fd);
    peers_.clear();
    if (spareFd_ >= 0) {
        ::close(spareFd_);
        spareFd_ = -1;
    }
    // A server that never started, or a second Stop, ends here.
    if (listenFd_ < 0)
        return;
    ::close(listenFd_);
    listenFd_ = -1;
    {
        // In the folder checked at the start, wherever it stands now.
        TLockFile lock(folderFd_, name_ + ".lock");
        struct stat st {};
        // The socket file is removed only while its device and inode match what bind made; a file
        // another client put there under the same lock is left alone.
        if (::fstatat(folderFd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev_ &&
            st.st_ino == ino_)
            ::unlinkat(folderFd_, name_.c_str(), 0);
    }
    ::close(folderFd_);
    // With listenFd_ also -1, a later Start begins afresh.
    folderFd_ = -1;
}

std::vector<int> classMacroServer::ConnectionFds() const
{
    std::vector<int> fds;
    // In ascending descriptor order, as the map keeps them.
    for (const auto& [fd, peer] : peers_)
        fds.push_back(fd);
    return fds;
}

std::vector<int> classMacroServer::OnListenReadable()
{
    std::vector<int> accepted;
    if (listenFd_ < 0)
        return accepted;
    // At most 64 accepts per wake-up; connections still waiting keep the socket readable for the
    // next wake.
    for (int taken = 0; taken < MaxAcceptsPerWake; ++taken) {
        // Keeps open peers at MaxPeers or fewer by making room before the accept, never by
        // refusing the newcomer.
        if (peers_.size() >= MaxPeers)
            DropOldest();
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Interrupted or aborted accepts retry but still use up one of the 64 turns.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // No descriptor left: make room, or the socket would stay readable for ever.
                if (!exhaustionTold_) {
                    exhaustionTold_ = true;
                    Say("no file descriptor left for macro connections; the oldest are closed");
                }
                // Closing a peer frees a descriptor so the next accept can succeed.
                if (!peers_.empty()) {
                    DropOldest();
                    continue;
                }
                // With no peer to close, one waiting connection is taken off through the spare
                // descriptor; if that fails too, the loop stops.
                if (ShedOne())
                    continue;
            }
            // Ends on EAGAIN (nothing waiting) and on any other error.
            break;  // EAGAIN: no more waiting
        }
        ucred peer{};
        socklen_t length = sizeof peer;
        // SO_PEERCRED gives the connecting process's credentials; a failed or short answer or a
        // refused uid closes the connection unread.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer ||
            !peerCheck_(peer.uid)) {
            ::close(fd);
            continue;
        }
        // started is set at accept, so the time-out counts from the connection, not from its
        // latest data.
        peers_[fd] = Peer{{}, NowMs()};
        accepted.push_back(fd);
    }
    return accepted;
}

bool classMacroServer::OnConnectionReadable(int fd)
{
    const auto it = peers_.find(fd);
    // An unknown descriptor, e.g. one already dropped, is reported as ended so the caller stops
    // watching it.
    if (it == peers_.end())
        return true;
    Peer& peer = it->second;
    char buffer[8192];
    for (;;) {
        // Reads 8 KiB at a time until the socket would block, so one call drains all the peer has
        // written so far.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            peer.data.append(buffer, static_cast<std::size_t>(n));
            // Checked on the running total: 65536 bytes pass, 65537 drop the peer without an
            // answer.
            if (peer.data.size() > MaxMacroBytes) {
                Drop(fd);
                return true;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Nothing more for now: the connection stays open and watched.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        // An error, a full queue, or nothing at all (another client testing whether we are alive).
        if (n < 0 || queue_.size() >= MaxQueued || peer.data.empty()) {
            // An empty connection (as from Alive in another client) gets no '1' and queues
            // nothing; with 64 macros queued a complete one is dropped unanswered too.
            Drop(fd);
            return true;
        }
        // The end of data: the macro is taken.
        const char taken = '1';
        // MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE and MSG_DONTWAIT
        // keeps the send from blocking; the result is ignored.
        [[maybe_unused]] const ssize_t sent = ::send(fd, &taken, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        // Queued even when the answer byte could not be sent.
        queue_.push_back(SplitMacro(peer.data));
        Drop(fd);
        return true;
    }
}

std::vector<int> classMacroServer::Expire()
{
    std::vector<int> expired;
    const long long now = NowMs();
    // Descriptors are gathered first and dropped afterwards, because Drop erases from peers_ and
    // would invalidate this loop.
    for (const auto& [fd, peer] : peers_)
        if (now - peer.started >= timeoutMs_)
            expired.push_back(fd);
    for (int fd : expired)
        Drop(fd);
    return expired;
}

long long classMacroServer::NextExpiryMs() const
{
    if (peers_.empty())
        return -1;
    // Linear scan for the oldest start; e.g. time-out 5000, oldest started at 10000 and now 12000
    // give 3000.
    long long first = peers_.begin()->second.started;
    for (const auto& [fd, peer] : peers_)
        first = std::min(first, peer.started);
    // Clamped to 0 for a peer already overdue, so the owner's timer fires at once.
    return std::max(0LL, first + timeoutMs_ - NowMs());
}

std::vector<std::string> classMacroServer::TakeMacro()
{
    // Non-empty data always splits into at least one line, so an empty vector here only means the
    // queue was empty.
    if (queue_.empty())
        return {};
    std::vector<std::string> macro = std::move(queue_.front());
    queue_.pop_front();
    return macro;
}

std::vector<std::string> classMacroServer::SplitMacro(const std::string& bytes)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // E.g. "a\r\nb" gives "a" and "b", "a\r\n" gives only "a", and "\r\n" gives one empty line; a
    // lone LF stays inside its line.
    for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(bytes.substr(start, end - start));
    if (start < bytes.size())
        lines.push_back(bytes.substr(start));
    return lines;
}

void classMacroServer::Drop(int fd)
{
    ::close(fd);
    // After this the descriptor number may come back from the next accept, so callers must not use
    // it again.
    peers_.erase(fd);
}

void classMacroServer::DropOldest()
{
    if (peers_.empty())
        return;
    auto oldest = peers_.begin();
    // Ties keep the peer with the lowest descriptor, the first in map order.
    for (auto it = peers_.begin(); it != peers_.end(); ++it)
        if (it->second.started < oldest->second.started)
            oldest = it;
    // What it has sent is read first: a sender that wrote its whole macro is served, not lost.
    const int fd = oldest->first;
    // Reading may end the connection itself (taken or dropped); if it is still open, it is closed
    // here and its partial data lost.
    if (!OnConnectionReadable(fd))
        Drop(fd);
}

bool classMacroServer::ShedOne()
{
    // Without a spare descriptor nothing can be shed.
    if (spareFd_ < 0)
        return false;
    ::close(spareFd_);
    spareFd_ = -1;
    // Uses the descriptor just freed; the listening socket is non-blocking, so with nothing
    // waiting this returns at once.
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    // Reopened at once so the next exhaustion can shed again; if the open fails, ShedOne returns
    // false from then on.
    spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return fd >= 0;
}

} // namespace Qor
