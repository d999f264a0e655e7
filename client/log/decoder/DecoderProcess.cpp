#include "client/log/decoder/DecoderProcess.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KARVEL_DECODER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KARVEL_DECODER_SANITIZED 1
#endif
#endif

namespace Qor {

namespace {

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The CPU time a process has used, in ns, all its threads together (-1: unknown).
long long CpuNs(clockid_t clock)
{
    timespec now{};
    if (::clock_gettime(clock, &now) != 0)
        return -1;
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Waits for `events` on `fd` until the deadline; false past it or on an error. With a CPU
// limit, also false once the process on `cpuClock` has used that much CPU time: it is looked
// at often enough that its threads cannot pass the limit by more than a few milliseconds
// between two looks.
bool WaitFor(int fd, short events, long long deadlineMs, clockid_t cpuClock, long long cpuLimitNs)
{
    for (;;) {
        long long left = deadlineMs - NowMs();
        if (left <= 0)
            return false;
        if (cpuLimitNs > 0) {
            const long long used = CpuNs(cpuClock);
            if (used < 0 || used >= cpuLimitNs)
                return false;
            left = std::min(left, (cpuLimitNs - used) / 1'000'000 / DecoderWire::kMaxThreads + 1);
        }
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r > 0)
            return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    }
}

// What the child writes to its report pipe when the system refuses it its limits (an exec
// that fails writes its errno).
constexpr int kLimitsRefused = -1;

// The wait before a start after the second start that failed in a row, doubled after each
// further one up to the last.
constexpr long long kFirstBackOffMs = 250;
constexpr unsigned kBackOffDoublings = 4;  // 4 s at most

// A descriptor moved above the standard three (they are about to be replaced in the child).
int AboveStandard(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

} // namespace

TDecoderProcess::TDecoderProcess(std::string program, TDecoderLimits limits)
    : program_(std::move(program)), limits_(limits)
{
}

TDecoderProcess::~TDecoderProcess()
{
    Stop();
}

void TDecoderProcess::SetProgram(std::string program)
{
    if (program == program_)
        return;
    Stop();  // the next picture starts the program named now
    unconfined_ = false;
    failedStarts_ = 0;
    program_ = std::move(program);
}

void TDecoderProcess::WaitBeforeStart() const
{
    if (failedStarts_ < 2)
        return;
    const long long until = failedAtMs_ + (kFirstBackOffMs << std::min(failedStarts_ - 2, kBackOffDoublings));
    for (long long left = until - NowMs(); left > 0; left = until - NowMs())
        ::poll(nullptr, 0, static_cast<int>(left));
}

TDecoderProcess::TStart TDecoderProcess::Start()
{
    WaitBeforeStart();
    endedFromOutside_ = false;  // (no decoder of this start has ended yet)
    if (program_.empty() || ::access(program_.c_str(), X_OK) != 0)
        return TStart::Missing;
    // Everything the child needs is made before the fork: after it only calls that are safe
    // in a copy of a threaded process run.
    std::vector<std::string> keep;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        for (const char* prefix : {"LD_LIBRARY_PATH=", "QT_PLUGIN_PATH=", "ASAN_OPTIONS=", "TSAN_OPTIONS=",
                                   "UBSAN_OPTIONS=", "LSAN_OPTIONS="})
            if (entry.rfind(prefix, 0) == 0)
                keep.emplace_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& entry : keep)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string perPicture = std::to_string(limits_.cpuSecondsPerPicture);
    char* argv[] = {program_.data(), const_cast<char*>(perPicture.c_str()), nullptr};

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return TStart::Missing;
    int report[2];  // the exec's failure or refused limits, if any (closed on a successful exec)
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return TStart::Missing;
    }
    const int buffer = 4 << 20;  // as much as the system allows a user: pictures come in few pieces
    ::setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    const int child = AboveStandard(pair[1]);
    const int nullFd = AboveStandard(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    const int reportWrite = AboveStandard(report[1]);
    const rlim_t life = static_cast<rlim_t>(limits_.cpuSecondsLife);
    const rlim_t space = static_cast<rlim_t>(limits_.addressSpaceBytes);
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child: the socket as standard input and output, nothing else open.
        if (child < 0 || nullFd < 0 || reportWrite < 0 || ::dup2(child, 0) < 0 || ::dup2(child, 1) < 0 ||
            ::dup2(nullFd, 2) < 0)
            ::_exit(127);
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int signal : {SIGXCPU, SIGPIPE, SIGSEGV, SIGABRT, SIGBUS, SIGTERM})
            ::sigaction(signal, &dfl, nullptr);
        const rlimit zero{0, 0}, cpu{life, life};
        bool limited = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::setrlimit(RLIMIT_CORE, &zero) == 0 &&
            ::setrlimit(RLIMIT_CPU, &cpu) == 0;
#ifndef KARVEL_DECODER_SANITIZED
        // (A sanitizer's shadow memory needs terabytes of address space, and ThreadSanitizer's
        // runtime writes a file of its own as it starts, before the decoder shuts its doors.)
        const rlimit as{space, space};
        limited = limited && ::setrlimit(RLIMIT_AS, &as) == 0 && ::setrlimit(RLIMIT_FSIZE, &zero) == 0;
#else
        (void)space;
#endif
        if (!limited) {
            (void)!::write(reportWrite, &kLimitsRefused, sizeof kLimitsRefused);
            ::_exit(127);
        }
        // Everything above the three closes (the report pipe on exec).
        if ((reportWrite > 3 && ::close_range(3, static_cast<unsigned>(reportWrite) - 1, 0) != 0) ||
            ::close_range(static_cast<unsigned>(reportWrite) + 1, ~0u, 0) != 0) {
            rlimit files{};
            ::getrlimit(RLIMIT_NOFILE, &files);
            for (int fd = 3; fd < static_cast<int>(std::min<rlim_t>(files.rlim_cur, 65536)); ++fd)
                if (fd != reportWrite)
                    ::close(fd);
        }
        ::execve(argv[0], argv, envp.data());
        const int error = errno;
        (void)!::write(reportWrite, &error, sizeof error);
        ::_exit(127);
    }
    ::close(child);
    if (nullFd >= 0)
        ::close(nullFd);
    ::close(reportWrite);
    if (pid < 0) {
        ::close(report[0]);
        ::close(pair[0]);
        return TStart::Missing;
    }
    int error = 0;
    ssize_t got;
    do
        got = ::read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    pid_ = pid;
    fd_ = pair[0];
    // (-1 on a kernel without pidfds: its end is then seen at the next picture.)
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (got > 0) {
        Stop();
        if (error != kLimitsRefused)
            return TStart::Missing;
        // The system refused the child its limits: it would the next time too.
        unconfined_ = true;
        return TStart::Unconfined;
    }
    ++starts_;
    // Its doors shut; or its word that the system refused them, which it would the next time
    // too. Anything else before it is ready (its end by someone's kill, the system's memory
    // killer or its crash, another answer, no answer in time) says nothing of its doors: a
    // failed start, and the next starts another.
    unsigned char said = 0;
    const bool answered = ::clock_getcpuclockid(pid, &cpuClock_) == 0 && ReadAll(&said, 1, NowMs() + limits_.readyMs);
    if (answered && said == DecoderWire::kReady) {
        failedStarts_ = 0;
        return TStart::Ready;
    }
    Stop();
    if ((answered && said == DecoderWire::kUnconfined) ||
        (WIFEXITED(lastStatus_) && WEXITSTATUS(lastStatus_) == DecoderWire::kExitUnconfined)) {
        unconfined_ = true;
        return TStart::Unconfined;
    }
    ++failedStarts_;
    failedAtMs_ = NowMs();
    return TStart::Failed;
}

void TDecoderProcess::Stop()
{
    bool leaving = false;  // its socket is closed: the decoder's end has begun
    if (fd_ >= 0) {
        pollfd p{fd_, POLLRDHUP, 0};
        leaving = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP)) != 0;
        ::close(fd_);
        fd_ = -1;
    }
    // A decoder that has left, or is leaving, keeps the end it came to; one that runs is ended
    // here. (A process closes its files last but for telling its parent: a second is plenty.)
    constexpr int kLeavingMs = 1000;
    if (pid_ > 0 && !Reaped(leaving ? kLeavingMs : 0)) {
        ::kill(pid_, SIGKILL);
        Reaped(-1);
        endedFromOutside_ = false;
    }
}

bool TDecoderProcess::Reaped(int waitMs)
{
    const long long until = NowMs() + waitMs;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t got = ::wait4(pid_, &status, waitMs < 0 ? 0 : WNOHANG, &usage);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != 0)
            break;  // reaped (or not ours to reap: then nothing is known of its end)
        const long long left = until - NowMs();
        if (left <= 0)
            return false;
        if (pidfd_ >= 0) {
            pollfd p{pidfd_, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        } else {
            ::usleep(1000);
        }
    }
    lastStatus_ = status;
    const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    const double cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // The system ends a decoder at its CPU limit with SIGKILL too.
    endedFromOutside_ = (signal == SIGKILL && cpuSeconds + 1 < limits_.cpuSecondsLife) || signal == SIGTERM ||
        signal == SIGINT || signal == SIGHUP;
    if (pidfd_ >= 0) {
        ::close(pidfd_);
        pidfd_ = -1;
    }
    pid_ = 0;
    return true;
}

void TDecoderProcess::ReapIfEnded()
{
    if (pid_ > 0 && Reaped(0) && fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool TDecoderProcess::WriteAll(const void* data, std::size_t size, long long deadlineMs)
{
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        if (!WaitFor(fd_, POLLOUT, deadlineMs, cpuClock_, cpuLimitNs_))
            return false;
        const ssize_t n = ::send(fd_, at, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool TDecoderProcess::ReadAll(void* data, std::size_t size, long long deadlineMs)
{
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        if (!WaitFor(fd_, POLLIN, deadlineMs, cpuClock_, cpuLimitNs_))
            return false;
        const ssize_t n = ::recv(fd_, at, size, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

TDecoderProcess::TAnswer TDecoderProcess::Decode(std::string_view file, int width, int height)
{
    TAnswer answer;
    if (width <= 0 || height <= 0 || !DecoderWire::Fits(width, height, file.size()))
        return answer;  // Refused: never asked
    if (unconfined_) {
        answer.outcome = TOutcome::Unconfined;
        return answer;
    }
    const auto request = DecoderWire::Write(DecoderWire::TRequest{
        static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), static_cast<std::uint32_t>(file.size())});
    long long deadline = 0;
    // A decoder that has died while it waited, or fails to start (or dies again before it
    // takes the file), is started again once: the picture had no part in its end.
    for (int attempt = 0;; ++attempt) {
        if (pid_ == 0) {
            cpuLimitNs_ = 0;  // its start is no picture's
            const TStart started = Start();
            if (started == TStart::Failed && attempt == 0)
                continue;
            if (started != TStart::Ready) {
                answer.outcome = started == TStart::Unconfined ? TOutcome::Unconfined : TOutcome::Missing;
                return answer;
            }
        }
        deadline = NowMs() + limits_.wallMs;
        // The picture's CPU time is counted on this side, on the decoder's CPU clock, from its
        // request on: nothing the code in the decoder does can stop that count (its own timer
        // and signals it could). The clock is read while the decoder is still held stopped.
        const long long cpuNow = CpuNs(cpuClock_);
        cpuLimitNs_ = cpuNow < 0 ? 0 : cpuNow + static_cast<long long>(limits_.cpuSecondsPerPicture) * 1'000'000'000;
        ::kill(pid_, SIGCONT);
        unsigned char taken = 0;
        if (cpuNow >= 0 && WriteAll(request.data(), request.size(), deadline) &&
            WriteAll(file.data(), file.size(), deadline) && ReadAll(&taken, 1, deadline) &&
            taken == DecoderWire::kTaken)
            break;
        Stop();
        if (attempt == 1) {
            answer.outcome = TOutcome::Missing;
            return answer;
        }
    }
    // Its answer not read (`waited`) or not believed. A decoder held until the deadline with
    // the picture's CPU seconds not spent (stopped, or starved by a busy machine) was ended
    // for something the picture had no part in: as one killed from outside.
    auto ended = [&](bool waited) {
        const long long used = waited && cpuLimitNs_ > 0 && NowMs() >= deadline ? CpuNs(cpuClock_) : -1;
        Stop();
        if (used >= 0 && used < cpuLimitNs_)
            endedFromOutside_ = true;
        ++ends_;
        answer.outcome = TOutcome::Ended;
        return std::move(answer);
    };
    std::array<unsigned char, DecoderWire::kAnswerBytes> bytes{};
    if (!ReadAll(bytes.data(), bytes.size(), deadline))
        return ended(true);
    const std::optional<DecoderWire::TAnswer> head = DecoderWire::ReadAnswer(bytes);
    if (!head)
        return ended(false);
    const std::uint32_t status = head->status, flags = head->flags;
    if (status == DecoderWire::kOk) {
        // Exactly the size asked for, or the answer is not believed.
        if (head->width != static_cast<std::uint32_t>(width) || head->height != static_cast<std::uint32_t>(height))
            return ended(false);
        const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
        answer.pixels.reset(new (std::nothrow) unsigned char[bytes]);
        if (!answer.pixels) {
            Stop();
            return answer;
        }
        if (!ReadAll(answer.pixels.get(), bytes, deadline)) {
            answer.pixels.reset();
            return ended(true);
        }
        answer.outcome = TOutcome::Ok;
        answer.width = width;
        answer.height = height;
        answer.alpha = (flags & DecoderWire::kFlagAlpha) != 0;
    } else if (status != DecoderWire::kRefused) {
        return ended(false);
    }
    if (flags & DecoderWire::kFlagRetiring)
        Stop();  // near the end of its CPU time: the next picture starts a new one
    else
        ::kill(pid_, SIGSTOP);  // until the next picture nothing runs in it: its CPU is a picture's
    return answer;
}

} // namespace Qor
