/*
 * Listens on a Unix stream socket from a background thread. The thread accepts one connection at a
 * time, reads it to its end, stores the bytes as one macro and answers according to the current
 * mode. The constructor binds and listens, and only then starts the thread. The destructor signals
 * an eventfd, joins the thread and removes the socket file if it is still the one bound here.
 * Macros and WaitForMacros read the shared list under mutex_, and changed_ wakes waiters each time
 * a macro is added.
 */
#include "tests/support/IpcListener.h"

#include "platform/LocalAddress.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace TestSupport {

IpcListener::IpcListener(std::string socketPath, Mode mode) : path_(std::move(socketPath)), mode_(mode)
{
    const auto slash = path_.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string folder = path_.substr(0, slash);
        // Only the last folder is made; mkdir is not recursive, so a missing grandparent makes the
        // constructor throw.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot create " + folder);
    }
    // Bound as the client binds, so that a long path is served too.
    const Platform::LocalAddress address(path_);
    if (!address.Valid())
        throw std::runtime_error("no address for " + path_ + ": " + std::strerror(address.Error()));
    ::unlink(path_.c_str());
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 || ::bind(listenFd_, address.Get(), address.Size()) != 0 ||
        ::listen(listenFd_, 8) != 0) {
        if (listenFd_ >= 0)
            ::close(listenFd_);
        throw std::runtime_error("cannot listen on " + path_ + ": " + std::strerror(errno));
    }
    struct stat st {};
    // The inode lets the destructor recognise this listener's socket file.
    if (::stat(path_.c_str(), &st) == 0)
        inode_ = st.st_ino;
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    // Started last, so Serve sees every field already set.
    thread_ = std::thread([this] { Serve(); });
}

IpcListener::~IpcListener()
{
    const std::uint64_t one = 1;
    // Any nonzero count makes stopFd_ readable, which wakes both polls in Serve.
    [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
    thread_.join();
    ::close(listenFd_);
    ::close(stopFd_);
    // Only our own socket file goes: a newer listener may have taken the path meanwhile.
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0 && st.st_ino == inode_)
        ::unlink(path_.c_str());
}

std::vector<std::string> IpcListener::Macros() const
{
    std::lock_guard lock(mutex_);
    return macros_;
}

bool IpcListener::WaitForMacros(std::size_t count, int timeoutMs) const
{
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups; false means fewer than count macros arrived
    // within timeoutMs.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return macros_.size() >= count; });
}

void IpcListener::Serve()
{
    std::vector<int> silent;  // connections held open in Silent mode
    for (;;) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // A stop request wins over a pending connection.
        if (p[1].revents)
            break;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::string macro;
        char buffer[4096];
        for (;;) {
            pollfd r[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
            // Reading ends at the sender's end of writing (recv returning 0), an error, 5 s
            // without data, or a stop. The bytes read so far are kept in each case, so a macro may
            // be empty or partial.
            if (::poll(r, 2, 5000) <= 0 || r[1].revents)
                break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            macro.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            macros_.push_back(macro);
        }
        changed_.notify_all();
        // The mode is read per connection, after its macro is recorded, so SetMode changes the
        // answer to the next sender.
        switch (mode_.load()) {
        case Mode::Answer:
            [[maybe_unused]] ssize_t sent;
            // MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE in the test
            // process.
            sent = ::send(fd, "1", 1, MSG_NOSIGNAL);
            ::close(fd);
            break;
        case Mode::Close:
            ::close(fd);
            break;
        case Mode::Silent:
            silent.push_back(fd);
            break;
        }
    }
    for (int fd : silent)
        ::close(fd);
}

} // namespace TestSupport
