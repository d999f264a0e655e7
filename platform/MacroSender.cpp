/*
 * Delivers one encoded macro to a user-private local socket and, when asked, starts the server
 * program and retries until it answers. Send encodes and size-checks the lines, then runs TryOnce,
 * which checks the folder, connects through LocalAddress, checks the peer's user id, writes,
 * half-closes and waits for the one-byte answer. Each step maps its failure to an Attempt, and
 * Send turns the last Attempt into a SendResult; only NoServer leads to starting the program and
 * trying again.
 */
#include "platform/MacroSender.h"

#include "platform/Clock.h"
#include "platform/Detached.h"
#include "platform/LocalAddress.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>


namespace Platform::Macro {

namespace {

// Delivered also means "passed" when CheckFolder answers it.
enum class Attempt { Delivered, NoServer, UnsafeFolder, WrongPeer, NotTaken };

// Closes the descriptor on every return from TryOnce.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// E.g. "/run/x/s" gives "/run/x", "/s" gives "/", and "s" gives ".".
std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// Missing folder: no server yet. A folder that is a link, not ours, or open to others: unsafe.
Attempt CheckFolder(const std::string& folder)
{
    struct stat st {};
    // lstat judges a link as the link itself, so a linked folder is refused; any error but ENOENT
    // counts as unsafe, not as no server.
    if (::lstat(folder.c_str(), &st) != 0)
        return errno == ENOENT ? Attempt::NoServer : Attempt::UnsafeFolder;
    // 077 masks the group and other bits: mode 0700 passes, 0750 fails.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return Attempt::UnsafeFolder;
    return Attempt::Delivered;
}

bool WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE; a send stopped by
        // SO_SNDTIMEO fails and ends the write.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Waits for the server's '1' (anything else, the end of the stream or the time-out: not taken).
bool AwaitAnswer(int fd, int timeoutMs)
{
    // A socket wait: real time, whatever clock the process runs on.
    using namespace std::chrono;
    // Fixed once, so interrupted polls resume with the time left rather than start over.
    const auto deadline = steady_clock::now() + milliseconds(timeoutMs);
    for (;;) {
        long long left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left < 0)
            left = 0;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        char c = 0;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // One byte decides: anything but '1', or the end of the stream, is not taken.
        return n == 1 && c == '1';
    }
}

Attempt TryOnce(const std::string& socketPath, const std::string& bytes, int answerTimeoutMs)
{
    const Attempt folder = CheckFolder(FolderOf(socketPath));
    if (folder != Attempt::Delivered)
        return folder;

    // A long path goes through the folder's descriptor, as the server's bind does.
    const LocalAddress address(socketPath);
    if (!address.Valid())
        return address.Error() == ENOENT ? Attempt::NoServer : Attempt::NotTaken;

    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return Attempt::NotTaken;
    if (::connect(fd.get(), address.Get(), address.Size()) != 0)
        return (errno == ENOENT || errno == ECONNREFUSED) ? Attempt::NoServer : Attempt::NotTaken;

    ucred peer{};
    socklen_t length = sizeof peer;
    // The peer's credentials are checked before any byte is written.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer ||
        peer.uid != ::geteuid())
        return Attempt::WrongPeer;

    // A server that reads nothing must not hold us for good.
    timeval writeLimit{answerTimeoutMs / 1000, (answerTimeoutMs % 1000) * 1000};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &writeLimit, sizeof writeLimit);
    if (!WriteAll(fd.get(), bytes))
        return Attempt::NotTaken;
    ::shutdown(fd.get(), SHUT_WR);
    // The shutdown above tells the server the macro is complete; its answer comes only after that.
    return AwaitAnswer(fd.get(), answerTimeoutMs) ? Attempt::Delivered : Attempt::NotTaken;
}

} // namespace

std::string SocketFolder()
{
    // An empty XDG_RUNTIME_DIR counts as unset; e.g. "/run/user/1000" gives
    // "/run/user/1000/karvel/".
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        std::string folder = runtime;
        if (folder.back() != '/')
            folder += '/';
        return folder + "karvel/";
    }
    return "/tmp/karvel-" + std::to_string(::geteuid()) + "/";
}

const char* Describe(SendResult result)
{
    switch (result) {
    case SendResult::Delivered: return "delivered";
    case SendResult::NoServer: return "no macro server answers";
    case SendResult::UnsafeFolder: return "the socket folder is not private to this user";
    case SendResult::WrongPeer: return "the macro server runs as another user";
    case SendResult::TooLarge: return "the macro is too large";
    case SendResult::NotTaken: return "the macro server did not take the macro";
    case SendResult::StartFailed: return "the client could not be started";
    }
    return "unknown";
}

std::string Encode(const std::vector<std::string>& lines)
{
    std::string bytes;
    for (const std::string& line : lines) {
        bytes += line;
        bytes += "\r\n";
    }
    return bytes;
}

SendResult Send(const std::string& path, const std::vector<std::string>& lines, const SendOptions& options)
{
    const std::string bytes = Encode(lines);
    // Checked before any connection, so an oversized macro never starts the program.
    if (bytes.size() > MaxMacroBytes)
        return SendResult::TooLarge;

    auto finish = [](Attempt a) {
        switch (a) {
        case Attempt::Delivered: return SendResult::Delivered;
        case Attempt::UnsafeFolder: return SendResult::UnsafeFolder;
        case Attempt::WrongPeer: return SendResult::WrongPeer;
        case Attempt::NotTaken: return SendResult::NotTaken;
        case Attempt::NoServer: break;
        }
        return SendResult::NoServer;
    };

    Attempt attempt = TryOnce(path, bytes, options.answerTimeoutMs);
    // Only NoServer with a program to start goes on; an unsafe folder or wrong peer ends here.
    if (attempt != Attempt::NoServer || options.startProgram.empty())
        return finish(attempt);
    if (!Platform::StartDetached(options.startProgram, options.startArguments, options.startEnvironment))
        return SendResult::StartFailed;

    Clock& clock = Clock::Current();
    // On the process's Clock, so a controlled clock can drive the retries; with the defaults about
    // 600 sleeps of 100 ms fit.
    const long long deadline = clock.NowMs() + options.retryForMs;
    while (attempt == Attempt::NoServer && clock.NowMs() < deadline) {
        clock.SleepMs(options.retryIntervalMs);
        attempt = TryOnce(path, bytes, options.answerTimeoutMs);
    }
    return finish(attempt);
}

} // namespace Platform::Macro
