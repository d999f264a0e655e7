// Waiting in the tests of the text windows on the offscreen platform.
#pragma once

#include "platform/Dispatcher.h"

#include <QApplication>

#include <chrono>
#include <functional>
#include <thread>

namespace LogTest {

// Serves the dispatcher's hand-offs (when there is one) and the Qt events, the windows' timers
// included, until `done` holds; false when `patience` runs out first.
inline bool ServeUntil(Platform::Dispatcher* dispatcher, const std::function<bool()>& done,
                       std::chrono::milliseconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (dispatcher)
            dispatcher->ServePending();
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace LogTest
