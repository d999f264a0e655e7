/*
 * Polls a test's condition between short runs of the Qt event loop until it holds or the time is
 * up.
 */
#include "tests/support/qt/QtTestSupport.h"

#include <QCoreApplication>

#include <thread>

namespace QtTestSupport {

bool WaitQt(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The condition is asked before the clock, so one that already holds answers true even with a
    // zero timeout.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace QtTestSupport
