/*
 * Routes SIGTERM, SIGINT and SIGHUP into the Qt event loop. The handler adds to an eventfd that a
 * socket notifier watches, and the notifier's slot drains it and runs the program's callback on
 * the UI thread. Two atomics pass the descriptor and the signal count to the handler.
 */
#include "platform/qt/TerminationSignals.h"

#include <QObject>
#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace Platform {

namespace {

std::atomic<int> g_signalFd{-1};
std::atomic<int> g_signalCount{0};

extern "C" void OnTerminationSignal(int signal)
{
    // The write may change errno, so it is restored for the interrupted code.
    const int savedErrno = errno;
    // The third signal counted since construction restores the default action and raises the
    // signal again, which ends the process.
    if (g_signalCount.fetch_add(1) + 1 >= 3) {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(signal, &fallback, nullptr);
        ::raise(signal);
    }
    const int fd = g_signalFd.load();
    if (fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
    }
    errno = savedErrno;
}

} // namespace

TTerminationSignals::TTerminationSignals(std::function<void()> onSignal) : onSignal_(std::move(onSignal))
{
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0)
        return;  // the signals keep their default action
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        std::uint64_t count = 0;
        // Reading resets the eventfd's counter, so several signals before the read give a single
        // callback.
        [[maybe_unused]] const ssize_t read = ::read(fd_, &count, sizeof count);
        if (onSignal_)
            onSignal_();
    });
    g_signalCount.store(0);
    g_signalFd.store(fd_);
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(Signals); ++i)
        installed_[i] = ::sigaction(Signals[i], &action, &previous_[i]) == 0;
}

TTerminationSignals::~TTerminationSignals()
{
    if (fd_ < 0)
        return;
    for (std::size_t i = 0; i < std::size(Signals); ++i)
        if (installed_[i])
            ::sigaction(Signals[i], &previous_[i], nullptr);
    // The descriptor is withdrawn after the old handlers are back and before it is closed, so a
    // later signal finds nothing to write to.
    g_signalFd.store(-1);
    notifier_.reset();
    ::close(fd_);
}

} // namespace Platform
