// The dispatcher of the programs: the UI thread is the thread of the Qt event loop that
// builds it (the application's main thread). A call queued from another thread wakes the
// loop once per batch through an event counter that a socket notifier of the loop watches;
// the loop then serves the whole queue. (The counter, unlike a posted Qt event, carries no
// object from one thread to the other.)
#pragma once

#include "platform/Dispatcher.h"

#include <memory>

class QSocketNotifier;

namespace Platform {

class QtDispatcher final : public Dispatcher {
public:
    // Build on the thread that runs the Qt event loop, after the application object.
    // Throws std::system_error when the system gives no event counter.
    QtDispatcher();
    ~QtDispatcher() override;

protected:
    void WakeUiThread() override;

private:
    int eventFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;  // lives on the UI thread
};

} // namespace Platform
