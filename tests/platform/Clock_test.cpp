#include "platform/Clock.h"

#include <gtest/gtest.h>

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
