// Time for waits and for dates, behind one injectable interface.
//
// Short waits and lapse times ("this repeat mode ends in 1200 ms") use the steady clock in
// milliseconds; dates (the day of a log file) use the wall clock. Tests install a
// ManualClock and move time on by hand, so nothing in a test sleeps for real.
#pragma once

#include <chrono>
#include <climits>
#include <ctime>
#include <mutex>
#include <stop_token>

namespace Platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds on a steady clock; only differences mean anything.
    virtual long long NowMs() const = 0;
    // Seconds since the epoch, for dates and file names.
    virtual std::time_t WallNow() const = 0;
    // Waits for the given time (a ManualClock advances instead of waiting).
    virtual void SleepMs(long long ms) = 0;
    // Waits for the given time unless a stop is requested first: answers false when the stop
    // cut the wait (or came before it), true when the time ran out. The steady clock wakes at
    // the stop at once; a clock without its own way advances as SleepMs does.
    virtual bool WaitMs(long long ms, std::stop_token stop)
    {
        if (stop.stop_requested())
            return false;
        SleepMs(ms);
        return !stop.stop_requested();
    }

    // The process's clock: the real one unless a test installed another.
    static Clock& Current();
    // Installs a clock for the whole process (nullptr restores the real one). The caller
    // keeps the object alive while it is installed.
    static void Install(Clock* clock);
};

// "No time set": the value that lapse times hold when nothing is pending.
constexpr long long NoTime = INT_MAX;

class SteadyClock final : public Clock {
public:
    long long NowMs() const override;
    std::time_t WallNow() const override;
    void SleepMs(long long ms) override;
    bool WaitMs(long long ms, std::stop_token stop) override;
};

// A clock that moves only when told to. SleepMs advances it, so code that polls with short
// sleeps runs at full speed in tests. Safe to use from several threads.
class ManualClock final : public Clock {
public:
    explicit ManualClock(long long startMs = 1'000'000, std::time_t wall = 1'700'000'000)
        : now_(startMs), wallMs_(static_cast<long long>(wall) * 1000) {}
    long long NowMs() const override
    {
        std::lock_guard lock(mutex_);
        return now_;
    }
    std::time_t WallNow() const override
    {
        std::lock_guard lock(mutex_);
        return static_cast<std::time_t>(wallMs_ / 1000);
    }
    void SleepMs(long long ms) override { Advance(ms); }

    void Advance(long long ms)
    {
        std::lock_guard lock(mutex_);
        now_ += ms;
        wallMs_ += ms;
    }
    void SetWall(std::time_t wall)
    {
        std::lock_guard lock(mutex_);
        wallMs_ = static_cast<long long>(wall) * 1000;
    }

private:
    mutable std::mutex mutex_;
    long long now_;
    long long wallMs_;
};

} // namespace Platform
