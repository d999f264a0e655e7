#include "platform/Dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Platform::EDispatcherStopped;
using Platform::HeadlessDispatcher;

namespace {

// Waits, without serving, until `n` calls are waiting in the queue.
void WaitUntilQueued(HeadlessDispatcher& d, std::size_t n)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (d.QueuedCount() < n && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(d.QueuedCount(), n);
}

} // namespace

TEST(Dispatcher, CallOnTheUiThreadRunsAtOnceWithoutQueueing)
{
    HeadlessDispatcher d;
    std::thread::id ranOn;
    d.Invoke([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(d.Call([] { return 42; }), 42);
    EXPECT_EQ(d.WakeCount(), 0u);
    EXPECT_THROW(d.Invoke([] { throw std::runtime_error("x"); }), std::runtime_error);
}

TEST(Dispatcher, CallsFromOtherThreadsRunOnTheUiThreadAndTheCallerWaits)
{
    HeadlessDispatcher d;
    const auto ui = std::this_thread::get_id();
    constexpr int kWorkers = 4;
    std::atomic<int> finished{0};
    std::vector<int> results(kWorkers, -1);
    std::vector<bool> onUi(kWorkers, false);
    {
        std::vector<std::jthread> workers;
        for (int i = 0; i < kWorkers; ++i) {
            workers.emplace_back([&, i] {
                // The result is only there when Call returns, so the caller did wait.
                results[i] = d.Call([&, i] {
                    onUi[i] = std::this_thread::get_id() == ui;
                    return i * 10;
                });
                ++finished;
            });
        }
        d.ServeWhileWaiting([&] { return finished.load() == kWorkers; });
    }
    for (int i = 0; i < kWorkers; ++i) {
        EXPECT_EQ(results[i], i * 10);
        EXPECT_TRUE(onUi[i]) << i;
    }
}

TEST(Dispatcher, OneWakeUpPerBatchOfQueuedCalls)
{
    HeadlessDispatcher d;
    constexpr std::size_t kWorkers = 5;
    std::atomic<int> ran{0};
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < kWorkers; ++i)
        workers.emplace_back([&] { d.Invoke([&] { ++ran; }); });
    WaitUntilQueued(d, kWorkers);
    EXPECT_EQ(d.WakeCount(), 1u);
    EXPECT_EQ(d.ServePending(), kWorkers);
    EXPECT_EQ(ran.load(), static_cast<int>(kWorkers));
    workers.clear();

    // The next call is a new batch with a wake-up of its own.
    std::jthread again([&] { d.Invoke([&] { ++ran; }); });
    WaitUntilQueued(d, 1);
    EXPECT_EQ(d.WakeCount(), 2u);
    d.ServePending();
}

TEST(Dispatcher, ExceptionsTravelBackToTheCaller)
{
    HeadlessDispatcher d;
    std::string message;
    bool caughtRuntime = false;
    std::atomic<bool> done{false};
    std::jthread worker([&] {
        try {
            d.Invoke([] { throw Exception("\x83\x5C\x95\x5C failed"); });
        } catch (const Exception& e) {
            message = e.Message();
        }
        try {
            d.Invoke([] { throw std::runtime_error("plain"); });
        } catch (const std::runtime_error&) {
            caughtRuntime = true;
        }
        done = true;
    });
    d.ServeWhileWaiting([&] { return done.load(); });
    EXPECT_EQ(message, "\x83\x5C\x95\x5C failed");
    EXPECT_TRUE(caughtRuntime);
}

// The UI thread waits for a thread that itself hands calls to the UI thread (a tab
// change): the wait serves the queue, so neither side blocks for good.
TEST(Dispatcher, UiThreadWaitThatServesTheQueueDoesNotDeadlock)
{
    HeadlessDispatcher d;
    std::vector<std::string> steps;
    d.RunServing([&](std::stop_token) {
        d.Invoke([&] { steps.push_back("deactivate"); });
        d.Invoke([&] { steps.push_back("activate"); });
    });
    EXPECT_EQ(steps, (std::vector<std::string>{"deactivate", "activate"}));

    // The same inside a served call: a handed-over call that waits for another thread.
    std::atomic<bool> outerDone{false};
    int inner = 0;
    std::jthread worker([&] {
        d.Invoke([&] {
            d.RunServing([&](std::stop_token) { inner = d.Call([] { return 7; }); });
        });
        outerDone = true;
    });
    d.ServeWhileWaiting([&] { return outerDone.load(); });
    EXPECT_EQ(inner, 7);

    // An exception of the thread's work reaches the waiting UI thread.
    EXPECT_THROW(d.RunServing([](std::stop_token) { throw std::logic_error("w"); }), std::logic_error);
}

TEST(Dispatcher, WaitWithALimitGivesUp)
{
    HeadlessDispatcher d;
    EXPECT_FALSE(d.ServeWhileWaitingFor([] { return false; }, std::chrono::milliseconds(30)));
    EXPECT_TRUE(d.ServeWhileWaitingFor([] { return true; }, std::chrono::milliseconds(0)));
}

TEST(Dispatcher, StopFailsQueuedAndLaterCallsFromOtherThreads)
{
    HeadlessDispatcher d;
    std::atomic<int> stoppedCalls{0};
    bool ran = false;
    std::jthread queued([&] {
        try {
            d.Invoke([&] { ran = true; });
        } catch (const EDispatcherStopped&) {
            ++stoppedCalls;
        }
    });
    WaitUntilQueued(d, 1);
    d.Stop();
    queued.join();
    std::jthread late([&] {
        try {
            d.Invoke([&] { ran = true; });
        } catch (const EDispatcherStopped&) {
            ++stoppedCalls;
        }
    });
    late.join();
    EXPECT_EQ(stoppedCalls.load(), 2);
    EXPECT_FALSE(ran);
    // The UI thread itself still runs its own calls directly.
    d.Invoke([&] { ran = true; });
    EXPECT_TRUE(ran);
}

// Stopping a connection thread that keeps handing calls over: the UI thread's wait for its
// end serves the queue, so a thread blocked in a hand-off can reach its stop check.
TEST(Dispatcher, AServedThreadIsJoinedWhileTheUiThreadServes)
{
    HeadlessDispatcher d;
    Platform::ServedThread connection;
    int handed = 0;
    connection.Start([&](std::stop_token stop) {
        while (!stop.stop_requested())
            d.Invoke([&] { ++handed; });
    });
    d.ServeWhileWaiting([&] { return handed >= 3; });
    connection.RequestStop();
    connection.JoinServing(d);
    EXPECT_TRUE(connection.Finished());
    EXPECT_FALSE(connection.Joinable());
    EXPECT_GE(handed, 3);

    connection.Start([](std::stop_token) { throw std::runtime_error("lost"); });
    EXPECT_THROW(connection.JoinServing(d), std::runtime_error);
}

// A posted call is queued (on the UI thread too) and nobody waits for it: it runs in order
// with the other queued calls, its exception is dropped, and a stopped dispatcher drops it.
TEST(Dispatcher, PostedCallsRunInOrderWhenServedAndNobodyWaits)
{
    HeadlessDispatcher d;
    std::vector<std::string> ran;
    std::thread worker([&] {
        d.Post([&] { ran.push_back("first"); });
        d.Post([] { throw std::runtime_error("dropped"); });
        d.Post([&] { ran.push_back("second"); });
    });
    worker.join();  // returned although nothing was served
    d.Post([&] { ran.push_back("from the UI thread"); });
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(d.QueuedCount(), 4u);
    EXPECT_EQ(d.ServePending(), 4u);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "from the UI thread"}));

    d.Stop();
    d.Post([&] { ran.push_back("late"); });
    EXPECT_EQ(d.QueuedCount(), 0u);
    EXPECT_EQ(d.ServePending(), 0u);
    EXPECT_EQ(ran.size(), 3u);
}
