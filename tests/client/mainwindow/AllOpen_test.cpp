// Connect-all's walk over the tabs, with fake characters and a timer fired by hand.
#include "client/mainwindow/AllOpen.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Qor;

namespace {

struct Tabs {
    std::vector<bool> connected;
    std::vector<int> connects;  // the indexes connected, in order
};

class FakeTargets final : public TAllOpenTargets {
public:
    explicit FakeTargets(Tabs& tabs) : tabs_(tabs) {}
    int Count() const override { return static_cast<int>(tabs_.connected.size()); }
    bool NeedsConnect(int index) const override { return !tabs_.connected.at(static_cast<std::size_t>(index)); }
    void Connect(int index) override
    {
        tabs_.connects.push_back(index);
        tabs_.connected.at(static_cast<std::size_t>(index)) = true;
    }

private:
    Tabs& tabs_;
};

class FakeTimer final : public TAllOpenTimer {
public:
    void Start(int milliseconds) override
    {
        starts.push_back(milliseconds);
        pending = true;
    }
    void Stop() override { pending = false; }

    std::vector<int> starts;
    bool pending = false;
};

class AllOpenTest : public testing::Test {
protected:
    void Make(std::vector<bool> connected)
    {
        tabs_.connected = std::move(connected);
        tabs_.connects.clear();
        auto timer = std::make_unique<FakeTimer>();
        timer_ = timer.get();
        run_ = std::make_unique<classAllOpen>(std::make_unique<FakeTargets>(tabs_), std::move(timer));
        run_->OnRunningChanged = [this](bool running) { changes_.push_back(running); };
    }

    // The pause ends (only when the run started it).
    void Fire()
    {
        ASSERT_TRUE(timer_->pending) << "no pause was running";
        timer_->pending = false;
        timer_->onTimer();
    }

    Tabs tabs_;
    FakeTimer* timer_ = nullptr;
    std::vector<bool> changes_;
    std::unique_ptr<classAllOpen> run_;
};

TEST_F(AllOpenTest, ConnectsTheUnconnectedInTabOrderWithAPauseAfterEach)
{
    Make({false, true, false});
    run_->AllOpenExecute();
    // The first at once, then a pause of 500 ms.
    EXPECT_EQ(tabs_.connects, std::vector<int>({0}));
    EXPECT_TRUE(run_->AllOpenRunning());
    EXPECT_EQ(changes_, std::vector<bool>({true}));
    Fire();
    // The connected second is skipped without a pause of its own.
    EXPECT_EQ(tabs_.connects, std::vector<int>({0, 2}));
    EXPECT_TRUE(run_->AllOpenRunning()) << "the pause after the last connection belongs to the run";
    Fire();
    EXPECT_FALSE(run_->AllOpenRunning());
    EXPECT_FALSE(timer_->pending);
    EXPECT_EQ(timer_->starts, std::vector<int>({classAllOpen::StepMs, classAllOpen::StepMs}));
    EXPECT_EQ(changes_, std::vector<bool>({true, false}));
}

TEST_F(AllOpenTest, NothingToConnectEndsAtOnce)
{
    for (const std::vector<bool>& tabs : {std::vector<bool>{}, std::vector<bool>{true, true}}) {
        SCOPED_TRACE(tabs.size());
        changes_.clear();
        Make(tabs);
        run_->AllOpenExecute();
        EXPECT_TRUE(tabs_.connects.empty());
        EXPECT_FALSE(run_->AllOpenRunning());
        EXPECT_TRUE(timer_->starts.empty());
        EXPECT_EQ(changes_, std::vector<bool>({true, false}));
    }
}

TEST_F(AllOpenTest, TheTabCountIsReadAgainAtEachStep)
{
    Make({false, false, false});
    run_->AllOpenExecute();
    // A tab opened during the pause is connected too; one closed is not looked for.
    tabs_.connected.push_back(false);
    Fire();
    Fire();
    Fire();
    EXPECT_EQ(tabs_.connects, std::vector<int>({0, 1, 2, 3}));
    Fire();
    EXPECT_FALSE(run_->AllOpenRunning());

    Make({false, false, false});
    run_->AllOpenExecute();
    tabs_.connected.resize(1);
    Fire();
    EXPECT_EQ(tabs_.connects, std::vector<int>({0}));
    EXPECT_FALSE(run_->AllOpenRunning());
}

TEST_F(AllOpenTest, StopEndsTheRunAndTheWaitingStepNeverComes)
{
    Make({false, false, false});
    run_->AllOpenExecute();
    run_->Stop();
    EXPECT_FALSE(run_->AllOpenRunning());
    EXPECT_FALSE(timer_->pending);
    EXPECT_EQ(changes_, std::vector<bool>({true, false}));
    // A step already on its way (the timer fired just before it was stopped) connects nothing.
    timer_->onTimer();
    EXPECT_EQ(tabs_.connects, std::vector<int>({0}));
    // Stopping again, or when idle, tells nobody.
    run_->Stop();
    EXPECT_EQ(changes_, std::vector<bool>({true, false}));
}

TEST_F(AllOpenTest, ASecondStartWhileRunningDoesNothing)
{
    Make({false, false});
    run_->AllOpenExecute();
    run_->AllOpenExecute();
    EXPECT_EQ(tabs_.connects, std::vector<int>({0}));
    EXPECT_EQ(run_->NextIndex(), 1);
    EXPECT_EQ(changes_, std::vector<bool>({true}));
    Fire();
    Fire();
    // A new run after the end starts from the first tab again.
    tabs_.connected = {false, true};
    run_->AllOpenExecute();
    EXPECT_EQ(tabs_.connects, std::vector<int>({0, 1, 0}));
}

} // namespace
