/*
 * Wakes the UI thread through a non-blocking eventfd: each wake adds 1 to its counter, and a read
 * notifier on the loop drains it and serves the queue.
 */
#include "platform/qt/QtDispatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <system_error>

#include <sys/eventfd.h>
#include <unistd.h>

namespace Platform {

QtDispatcher::QtDispatcher() : eventFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (eventFd_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    notifier_ = std::make_unique<QSocketNotifier>(eventFd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
        // Reading zeroes the counter, so many wakes give one serve.
        eventfd_t count = 0;
        ::eventfd_read(eventFd_, &count);
        ServePending();
    });
}

QtDispatcher::~QtDispatcher()
{
    // Once stopped, nothing writes to the counter any more.
    Stop();
    notifier_.reset();
    ::close(eventFd_);
}

void QtDispatcher::WakeUiThread()
{
    ::eventfd_write(eventFd_, 1);
}

} // namespace Platform
