/*
 * Checks how the main bar's panels 1 and 2 and the map bar's panel 0 are written, and how one
 * shared timer clears timed texts. The timer is a fake driven by Advance in one-millisecond steps.
 * A timed text on either bar restarts that timer with its own interval, and an untimed text stops
 * it. When the timer fires, both text panels are cleared and the timer is left stopped.
 */
#include "client/mainwindow/StatusBars.h"

#include "client/characters/Neighbours.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace Qor;
using TestSupport::Sjis;

namespace {

// Keeps the last text for each panel index. Indexing a panel that was never written yields an
// empty string.
class FakeBar : public TStatusPanels {
public:
    void SetPanelText(int panel, const std::string& text) override { panels[panel] = text; }
    std::map<int, std::string> panels;
};

// A timer on a clock the test moves: it fires each time its interval has passed.
class FakeTimer : public TStatusTimer {
public:
    // Elapsed time is reset, so a restart counts from zero. Timed main text at 0 for 3000, then
    // timed map text at 1000 for 10000, clears at 11000: after 9999 more it has not fired, and one
    // more millisecond fires it.
    void Start(int milliseconds) override
    {
        enabled_ = true;
        interval_ = milliseconds;
        elapsed_ = 0;
    }
    void Stop() override { enabled_ = false; }
    bool Enabled() const override { return enabled_; }
    // Stepping one millisecond at a time means a stop or restart made inside onTimer applies to
    // the steps that remain.
    void Advance(int milliseconds)
    {
        for (int i = 0; i < milliseconds; ++i)
            if (enabled_ && ++elapsed_ >= interval_) {
                elapsed_ = 0;
                onTimer();
            }
    }

private:
    bool enabled_ = false;
    int interval_ = 0;
    int elapsed_ = 0;
};

struct Bars {
    Bars()
    {
        auto owned = std::make_unique<FakeTimer>();
        timer = owned.get();
        bars = std::make_unique<classStatusBars>(&main, &map, std::move(owned));
    }
    // These are declared before bars, so bars is destroyed first, while the panels it points to
    // still exist.
    FakeBar main, map;
    FakeTimer* timer;
    std::unique_ptr<classStatusBars> bars;
};

} // namespace

TEST(StatusBars, OneClearTimerForBothBars)
{
    {
        SCOPED_TRACE("an untimed text stops the pending clear");
        Bars b;
        b.bars->SetMainTextTimed("main", 3000);
        b.timer->Advance(1000);
        // The untimed text cancels the pending clear of the main text, so nothing clears it even
        // 10000 ms later.
        b.bars->SetMapText("map");
        b.timer->Advance(10000);
        EXPECT_EQ(b.main.panels[2], "main");
        EXPECT_EQ(b.map.panels[0], "map");
    }
    {
        SCOPED_TRACE("a timed text restarts the timer with its own interval; both panels clear");
        Bars b;
        b.bars->SetMainTextTimed("main", 3000);
        b.timer->Advance(1000);
        b.bars->SetMapTextTimed("map", 10000);
        b.timer->Advance(9999);
        EXPECT_EQ(b.main.panels[2], "main");
        EXPECT_EQ(b.map.panels[0], "map");
        b.timer->Advance(1);
        EXPECT_EQ(b.main.panels[2], "");
        EXPECT_EQ(b.map.panels[0], "");
        EXPECT_FALSE(b.timer->Enabled());
    }
}

TEST(StatusBars, ModeHintsAndMissingBars)
{
    Bars b;
    // The return value is the new mode. It is also stored in the global MoveMode.
    EXPECT_TRUE(b.bars->SetMoveMode(true));
    EXPECT_EQ(b.main.panels[1], Sjis("移動"));
    EXPECT_TRUE(MoveMode.load());
    EXPECT_FALSE(b.bars->SetMoveMode(false));
    EXPECT_EQ(b.main.panels[1], Sjis("発言"));
    EXPECT_FALSE(MoveMode.load());

    b.bars->ShowHint("hint");
    EXPECT_EQ(b.main.panels[2], "hint");
    EXPECT_EQ(b.map.panels[0], "hint");

    // Without bars nothing is written, but the move mode is still kept.
    b.bars->SetMainStatusBar(nullptr);
    b.bars->SetMapStatusBar(nullptr);
    b.main.panels.clear();
    b.map.panels.clear();
    b.bars->SetMoveMode(true);
    // A timed text for a missing bar leaves the timer stopped.
    b.bars->SetMainTextTimed("x", 10);
    b.bars->SetMapText("y");
    b.bars->ShowHint("z");
    EXPECT_TRUE(MoveMode.load());
    EXPECT_TRUE(b.main.panels.empty());
    EXPECT_TRUE(b.map.panels.empty());
    EXPECT_FALSE(b.timer->Enabled()) << "a timed text for a missing bar starts nothing";
    // MoveMode is global, so it is reset for the tests that run after this one.
    MoveMode.store(false);
}
