#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

using namespace Platform;

TEST(Clock, ManualClockMovesOnlyWhenTold)
{
    ManualClock clock(5000, 86'399);  // one second before midnight, 2 Jan 1970 UTC
    Clock::Install(&clock);
    EXPECT_EQ(Clock::Current().NowMs(), 5000);
    Clock::Current().SleepMs(999);
    EXPECT_EQ(Clock::Current().WallNow(), 86'399);
    Clock::Current().SleepMs(1);
    EXPECT_EQ(Clock::Current().NowMs(), 6000);
    EXPECT_EQ(Clock::Current().WallNow(), 86'400);
    Clock::Install(nullptr);
    const long long a = Clock::Current().NowMs();
    Clock::Current().SleepMs(2);
    EXPECT_GE(Clock::Current().NowMs() - a, 2);
}

// A stop cuts a wait of the steady clock at once, from another thread or before it began; a
// manual clock advances unless the stop came first.
TEST(Clock, AStopCutsAWait)
{
    SteadyClock steady;
    std::stop_source stop;
    std::thread stopper([&] { stop.request_stop(); });
    EXPECT_FALSE(steady.WaitMs(3'600'000, stop.get_token()));  // an hour, unless cut
    stopper.join();
    EXPECT_FALSE(steady.WaitMs(3'600'000, stop.get_token()));
    EXPECT_TRUE(steady.WaitMs(1, std::stop_source().get_token()));

    ManualClock manual(1000);
    EXPECT_TRUE(manual.WaitMs(500, std::stop_source().get_token()));
    EXPECT_EQ(manual.NowMs(), 1500);
    EXPECT_FALSE(manual.WaitMs(500, stop.get_token()));
    EXPECT_EQ(manual.NowMs(), 1500);
}
