/*
 * The process clock is a pointer that starts at a static SteadyClock; Install publishes with
 * release and Current reads with acquire, so a thread that sees a new clock also sees it fully
 * built. SteadyClock reads std::chrono's steady clock and std::time.
 */
#include "platform/Clock.h"

#include <atomic>
#include <condition_variable>
#include <thread>

namespace Platform {

namespace {
SteadyClock g_steady;
std::atomic<Clock*> g_currentClock{&g_steady};
} // namespace

Clock& Clock::Current()
{
    return *g_currentClock.load(std::memory_order_acquire);
}

void Clock::Install(Clock* clock)
{
    g_currentClock.store(clock ? clock : &g_steady, std::memory_order_release);
}

long long SteadyClock::NowMs() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::time_t SteadyClock::WallNow() const
{
    return std::time(nullptr);
}

void SteadyClock::SleepMs(long long ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool SteadyClock::WaitMs(long long ms, std::stop_token stop)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is never true, so only the timeout or a stop request ends the wait, not a
    // spurious wakeup. A stop that comes at the same moment the time runs out still answers false.
    wake.wait_for(lock, stop, std::chrono::milliseconds(ms > 0 ? ms : 0), [] { return false; });
    return !stop.stop_requested();
}

} // namespace Platform
