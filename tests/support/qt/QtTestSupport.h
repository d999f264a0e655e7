// What the widget tests share: waiting on the Qt event loop.
#pragma once

#include <chrono>
#include <functional>

namespace QtTestSupport {

// Runs the Qt event loop (and so the hand-off to the UI thread) until `done` answers true;
// false when `timeout` passed first.
bool WaitQt(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace QtTestSupport
