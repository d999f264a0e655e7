// The end on a termination signal, for the programs' Qt event loops.
//
// SIGTERM, SIGINT and SIGHUP (a desktop logout, a terminal closed) should end a program the
// orderly way. The handler only counts the signal and bumps an event counter; a socket
// notifier of the loop then calls the program's handler on the UI thread. A third signal
// before the end has come through ends the process at once with the signal's default action.
#pragma once

#include <csignal>
#include <functional>
#include <iterator>
#include <memory>

class QSocketNotifier;

namespace Platform {

class TTerminationSignals {
public:
    // Installs the handlers; `onSignal` runs on the UI thread, from the event loop. Build it
    // on the thread of the loop. One object at a time.
    explicit TTerminationSignals(std::function<void()> onSignal);
    // Puts the previous handlers back.
    ~TTerminationSignals();
    TTerminationSignals(const TTerminationSignals&) = delete;
    TTerminationSignals& operator=(const TTerminationSignals&) = delete;

    static constexpr int Signals[] = {SIGTERM, SIGINT, SIGHUP};

private:
    std::function<void()> onSignal_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction previous_[std::size(Signals)] {};
    bool installed_[std::size(Signals)] = {};
};

} // namespace Platform
