// The suspend and resume settings over a fake source of the system's power signals.
#include "client/mainwindow/Power.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Qor;
using TInhibit = TPowerSource::TInhibit;

namespace {

// Stands in for the system's power signals. Every Inhibit request is recorded in calls and reasons
// before it is answered, so a refused request still shows up. With refuse set, any kind other than
// None fails, but letting go (None) always succeeds.
class FakePowerSource final : public TPowerSource {
public:
    explicit FakePowerSource(bool available, bool refuse = false) : available_(available), refuse_(refuse) {}
    bool Available() const override { return available_; }
    bool Inhibit(TInhibit kind, const std::string& why) override
    {
        calls.push_back(kind);
        reasons.push_back(why);
        if (log)
            log->push_back(kind);
        if (kind != TInhibit::None && refuse_)
            return false;
        return true;
    }
    std::vector<TInhibit> calls;
    std::vector<std::string> reasons;
    // The vector is owned by the test, so the requests the policy makes while it is destroyed, and
    // its fake with it, can still be read afterwards.
    std::vector<TInhibit>* log = nullptr;  // outlives the fake

private:
    bool available_;
    bool refuse_;
};

// The actions read suspend and resume through this on every call, so a test can change the setting
// between Apply calls. A copy or move of a Fixture would leave the lambdas pointing at the old
// object.
struct Fixture {
    explicit Fixture(bool available = true, bool refuse = false)
    {
        auto fake = std::make_unique<FakePowerSource>(available, refuse);
        // The raw pointer is taken before ownership moves into the policy. It stays valid only as
        // long as policy lives.
        source = fake.get();
        classPowerPolicy::TActions actions;
        actions.powerSuspend = [this] { return suspend; };
        actions.powerResume = [this] { return resume; };
        actions.forceCloseAll = [this] { events.push_back("force-close"); };
        actions.connectAll = [this] { events.push_back("connect-all"); };
        policy = std::make_unique<classPowerPolicy>(std::move(fake), std::move(actions));
    }
    void Signal(bool suspending) { source->onPrepareForSleep(suspending); }

    int suspend = 1;
    int resume = 0;
    std::vector<std::string> events;
    FakePowerSource* source = nullptr;
    std::unique_ptr<classPowerPolicy> policy;
};

TEST(PowerTest, TheSettingChoosesTheInhibitorHeld)
{
    const struct {
        int suspend;
        TInhibit held;
    } cases[] = {{0, TInhibit::None}, {1, TInhibit::Delay}, {2, TInhibit::Block}, {3, TInhibit::None}, {-1, TInhibit::None}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suspend);
        Fixture f;
        f.suspend = c.suspend;
        f.policy->Apply();
        EXPECT_EQ(f.policy->Held(), c.held);
    }
    // A change of the setting trades one inhibitor for the other; the same one is not taken twice.
    Fixture f;
    f.suspend = 2;
    f.policy->Apply();
    f.policy->Apply();
    f.suspend = 0;
    f.policy->Apply();
    // Two Apply calls with 2 request Block once. The switch to 0 requests only None, with no
    // second Block.
    EXPECT_EQ(f.source->calls, std::vector<TInhibit>({TInhibit::Block, TInhibit::None}));
}

TEST(PowerTest, SuspendOneForceClosesAllThenLetsTheSuspendGoOnAndResumeConnectsAll)
{
    Fixture f;
    f.resume = 1;
    f.policy->Apply();
    ASSERT_EQ(f.policy->Held(), TInhibit::Delay);
    // Going to sleep force-closes first and then lets the delay go. Waking with resume 1 connects
    // all and takes the delay again.
    f.Signal(true);
    EXPECT_EQ(f.events, std::vector<std::string>({"force-close"}));
    EXPECT_EQ(f.policy->Held(), TInhibit::None) << "the delay inhibitor holds the suspend until let go";
    f.Signal(false);
    EXPECT_EQ(f.events, std::vector<std::string>({"force-close", "connect-all"}));
    EXPECT_EQ(f.policy->Held(), TInhibit::Delay) << "taken again for the next suspend";
}

TEST(PowerTest, OtherSettingsLeaveTheConnectionsAlone)
{
    // 2: the block inhibitor stays through a suspend forced past it; resume 0 connects nothing.
    Fixture block;
    block.suspend = 2;
    block.policy->Apply();
    block.Signal(true);
    block.Signal(false);
    EXPECT_TRUE(block.events.empty());
    EXPECT_EQ(block.policy->Held(), TInhibit::Block);
    // 0 with resume 1: only the resume acts.
    Fixture none;
    none.suspend = 0;
    none.resume = 1;
    none.policy->Apply();
    none.Signal(true);
    none.Signal(false);
    EXPECT_EQ(none.events, std::vector<std::string>({"connect-all"}));
    // With setting 0 Inhibit is never called, not even with None.
    EXPECT_TRUE(none.source->calls.empty());
}

TEST(PowerTest, WithoutASystemBusOrWhenRefusedNothingIsHeld)
{
    // An unavailable source gets no requests, and neither signal runs an action, even with resume
    // 1.
    Fixture noBus(false);
    noBus.resume = 1;
    noBus.policy->Apply();
    noBus.Signal(true);
    noBus.Signal(false);
    EXPECT_EQ(noBus.policy->Held(), TInhibit::None);
    EXPECT_TRUE(noBus.source->calls.empty());
    EXPECT_TRUE(noBus.events.empty());

    Fixture refused(true, true);
    refused.policy->Apply();
    EXPECT_EQ(refused.policy->Held(), TInhibit::None);
    // The signal still comes: the connections are closed all the same.
    refused.Signal(true);
    EXPECT_EQ(refused.events, std::vector<std::string>({"force-close"}));
}

TEST(PowerTest, TheInhibitorIsLetGoWhenThePolicyGoes)
{
    std::vector<TInhibit> calls;
    {
        auto fake = std::make_unique<FakePowerSource>(true);
        fake->log = &calls;
        classPowerPolicy::TActions actions;
        actions.powerSuspend = [] { return 2; };
        // Only powerSuspend is set. The policy leaves scope at the brace, and the log shows Block
        // then None.
        classPowerPolicy policy(std::move(fake), actions);
        policy.Apply();
    }
    EXPECT_EQ(calls, std::vector<TInhibit>({TInhibit::Block, TInhibit::None}));
}

} // namespace
