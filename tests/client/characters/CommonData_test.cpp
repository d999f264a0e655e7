// A character's aggregate: what its parts start with, the order they are built and torn
// down in, and the locks of the flags.
#include "client/characters/CommonData.h"
#include "client/config/ConfigEx.h"
#include "tests/client/ClientTestFixture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThreadState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

using Qor::classCommonData;
using Qor::classConfigEx;
using Qor::classSaveData;

namespace {

class CommonDataTest : public TestSupport::ClientTestFixture {
protected:
    // These tests load no pattern library.
    static void SetUpTestSuite() {}
};

TEST_F(CommonDataTest, FlagsStartFromTheSettingsInForceWhenTheTabIsAdded)
{
    struct Case {
        bool size57, styleTurn, logAutoSave;
    };
    for (const Case c : {Case{true, false, false}, Case{false, true, true}}) {
        config_->Map->ExMapSize57 = c.size57;
        config_->Map->ExMapStyleTurn = c.styleTurn;
        config_->Log->LogAutoSave = c.logAutoSave;
        classCommonData common("Alice", *config_);
        const auto& flags = *common.flags;

        EXPECT_EQ(flags.name, "Alice");
        EXPECT_EQ(flags.GetDisplayName(), "Alice");
        EXPECT_EQ(flags.GetLand(), "?");
        EXPECT_EQ(flags.GetArea(), "?");
        EXPECT_EQ(flags.GetBgmName(), "?");
        EXPECT_EQ(flags.exMapSize57, c.size57);
        EXPECT_EQ(flags.exMapStyleTurn, c.styleTurn);
        EXPECT_EQ(flags.logToFile, c.logAutoSave);
        EXPECT_FALSE(flags.active || flags.blocked || flags.attacking || flags.casting
                     || flags.boarded || flags.floorItem);
        EXPECT_EQ(flags.facing, 0);

        // A later change of the settings leaves the open character alone.
        config_->Map->ExMapSize57 = !c.size57;
        config_->Map->ExMapStyleTurn = !c.styleTurn;
        config_->Log->LogAutoSave = !c.logAutoSave;
        EXPECT_EQ(flags.exMapSize57, c.size57);
        EXPECT_EQ(flags.exMapStyleTurn, c.styleTurn);
        EXPECT_EQ(flags.logToFile, c.logAutoSave);
    }
}

TEST_F(CommonDataTest, PartsAreBuiltInOrderOnTheBuildingThread)
{
    dir_.Write("Alice.chara/.qorrc", "alice-id\r\nworld.example 8000\r\n");
    classCommonData common("Alice", *config_);

    // The save data was built after the flags: it found the name and loaded the ID file.
    {
        classLockObjectKey<classSaveData> data(common.saveData);
        ASSERT_NE(data.Get(), nullptr);
        EXPECT_EQ(data->common, &common);
        EXPECT_EQ(data->id, "alice-id");
        EXPECT_EQ(data->charFolder, config_->ProgramFolder + "Alice.chara\\");
    }
    EXPECT_EQ(common.flags->common, &common);
    EXPECT_TRUE(common.connection && common.debug && common.sendToUI && common.moveCommand && common.listMode &&
                common.autoUnequip);

    // The hand-off takes the building thread for the main thread.
    EXPECT_TRUE(common.synchronize->IsMainThread());
    bool elsewhere = true;
    std::thread([&] { elsewhere = common.synchronize->IsMainThread(); }).join();
    EXPECT_FALSE(elsewhere);
}

TEST_F(CommonDataTest, TeardownDeletesTheSaveDataFirstWhileTheFlagsStillStand)
{
    auto common = std::make_unique<classCommonData>("Alice", *config_);
    classCommonData* raw = common.get();

    // A user of the save data holds its key while the aggregate goes: the teardown waits for
    // it, and until the key is released the flags are still there for it to read.
    std::atomic<bool> holding{false};
    std::atomic<bool> teardownStarted{false};
    std::string nameSeen;
    bool flagsThere = false;
    bool dataThere = false;
    bool teardownWaited = false;
    const pid_t teardownTid = TestSupport::CurrentTid();
    std::thread user([&] {
        classLockObjectKey<classSaveData> data(raw->saveData);
        holding = true;
        while (!teardownStarted)
            std::this_thread::yield();
        // The teardown runs on until it sleeps, waiting for the key held here.
        teardownWaited = TestSupport::WaitUntilInSyscall(teardownTid, {SYS_futex});
        dataThere = data.Get() != nullptr;
        flagsThere = raw->flags.get() != nullptr;
        if (flagsThere)
            nameSeen = raw->flags->name;
    });
    while (!holding)
        std::this_thread::yield();
    teardownStarted = true;
    common.reset();
    user.join();

    EXPECT_TRUE(teardownWaited);
    EXPECT_TRUE(dataThere);
    EXPECT_TRUE(flagsThere);
    EXPECT_EQ(nameSeen, "Alice");
}

TEST_F(CommonDataTest, EachCharacterHasItsOwnActivationLock)
{
    classCommonData alice("Alice", *config_);
    classCommonData bob("Bob", *config_);

    // Alice's connection thread holds her activation lock for a batch (and may take it again
    // inside it); the tab-change thread can neither deactivate nor activate her meanwhile,
    // while Bob stays free.
    std::atomic<bool> inBatch{false};
    std::atomic<bool> batchDone{false};
    bool reentered = false;
    std::thread connection([&] {
        alice.flags->activationLock->Acquire();
        reentered = alice.flags->activationLock->TryAcquire();
        if (reentered)
            alice.flags->activationLock->Release();
        inBatch = true;
        while (!batchDone)
            std::this_thread::yield();
        alice.flags->activationLock->Release();
    });
    while (!inBatch)
        std::this_thread::yield();

    std::atomic<bool> aliceLocked{false};
    std::atomic<bool> bobLocked{false};
    std::thread tabChange([&] {
        aliceLocked = alice.flags->activationLock->TryAcquire();
        if (aliceLocked)
            alice.flags->activationLock->Release();
        bobLocked = bob.flags->activationLock->TryAcquire();
        if (bobLocked)
            bob.flags->activationLock->Release();
    });
    tabChange.join();
    batchDone = true;
    connection.join();

    EXPECT_TRUE(reentered);
    EXPECT_FALSE(aliceLocked);
    EXPECT_TRUE(bobLocked);
    // Once the batch is over, Alice can be activated.
    std::thread later([&] {
        classAutoCriticalSection key(alice.flags->activationLock);
        alice.flags->active = true;
    });
    later.join();
    EXPECT_TRUE(alice.flags->active);
}

TEST_F(CommonDataTest, TextsAreCopiedWholeWhileAnotherThreadWritesThem)
{
    classCommonData common("Alice", *config_);
    const std::string a(200, 'a');
    const std::string b(300, 'b');
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            common.flags->SetLocation(i % 2 ? a : b, i % 2 ? b : a);
            common.flags->SetBgmName(i % 2 ? a : b);
        }
    });
    int torn = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string land = common.flags->GetLand();
        const std::string bgm = common.flags->GetBgmName();
        torn += !(land == a || land == b || land == "?") + !(bgm == a || bgm == b || bgm == "?");
    }
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
}

TEST_F(CommonDataTest, ASwappedConnectionLivesUntilItsLastUserLetsGo)
{
    classCommonData common("Alice", *config_);
    std::shared_ptr<Qor::classConnection> held = common.connection.Get();
    ASSERT_TRUE(held);
    const std::weak_ptr<Qor::classConnection> old = held;
    const auto next = std::make_shared<Qor::classConnection>(&common);
    EXPECT_EQ(common.connection.Swap(next), held);
    EXPECT_EQ(common.connection.Get(), next);
    EXPECT_FALSE(old.expired());  // in use here
    held.reset();
    EXPECT_TRUE(old.expired());

    // Users on another thread while the connection is swapped again and again: each use
    // keeps its connection whole (the sanitizers would see a freed one).
    std::atomic<bool> stop{false};
    std::atomic<long> uses{0};
    std::thread user([&] {
        while (!stop) {
            EXPECT_EQ(common.connection->Send("x\n"), -1);  // none is open
            ++uses;
        }
    });
    for (int i = 0; i < 2000 || uses < 100; ++i)
        common.connection.reset(new Qor::classConnection(&common));
    stop = true;
    user.join();
}

} // namespace
