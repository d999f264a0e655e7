#include "foundation/ThreadQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct Command {
    static inline std::atomic<int> alive{0};
    int producer, sequence;
    Command(int p, int s) : producer(p), sequence(s) { ++alive; }
    ~Command() { --alive; }
};

} // namespace

TEST(ThreadQueue, FifoAndOwnershipOnlyWhileQueued)
{
    {
        classThreadQueue<Command> queue;
        EXPECT_EQ(queue.Pop(), nullptr);
        EXPECT_TRUE(queue.IsEmpty());

        EXPECT_EQ(queue.Push(new Command(0, 1)), 0);
        EXPECT_EQ(queue.Push(new Command(0, 2)), 1);
        EXPECT_FALSE(queue.IsEmpty());
        std::unique_ptr<Command> first(queue.Pop());
        ASSERT_TRUE(first);
        EXPECT_EQ(first->sequence, 1);  // handed out, not deleted
        EXPECT_EQ(Command::alive, 2);

        queue.Push(new Command(0, 3));
        queue.Clear();  // deletes the two still queued
        EXPECT_EQ(Command::alive, 1);
        EXPECT_TRUE(queue.IsEmpty());
        EXPECT_EQ(queue.Pop(), nullptr);

        // Afterwards the queue again hands items out instead of deleting them.
        queue.Push(new Command(0, 4));
        std::unique_ptr<Command> fourth(queue.Pop());
        ASSERT_TRUE(fourth);
        EXPECT_EQ(fourth->sequence, 4);
        EXPECT_EQ(Command::alive, 2);

        queue.Push(new Command(0, 5));
        queue.Push(new Command(0, 6));
    }  // the destructor deletes what is still queued
    EXPECT_EQ(Command::alive, 0);
}

TEST(ThreadQueue, SeveralProducersOneConsumerLoseAndDuplicateNothing)
{
    constexpr int producers = 4, perProducer = 20000;
    classThreadQueue<Command> queue;

    std::vector<std::vector<int>> received(producers);
    std::thread consumer([&] {
        int total = 0;
        while (total < producers * perProducer) {
            std::unique_ptr<Command> c(queue.PopWait(std::chrono::milliseconds(50)));
            if (!c)
                continue;
            received[c->producer].push_back(c->sequence);
            ++total;
        }
    });
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            for (int s = 0; s < perProducer; ++s)
                queue.Push(new Command(p, s));
        });
    for (auto& t : threads)
        t.join();
    consumer.join();

    // Each producer's items arrive whole, once each, in the order it pushed them.
    for (int p = 0; p < producers; ++p) {
        ASSERT_EQ(received[p].size(), static_cast<std::size_t>(perProducer)) << "producer " << p;
        for (int s = 0; s < perProducer; ++s)
            ASSERT_EQ(received[p][s], s) << "producer " << p;
    }
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(queue.Pop(), nullptr);
    EXPECT_EQ(Command::alive, 0);
}

TEST(ThreadQueue, PopWaitWakesOnPushAndOnStop)
{
    classThreadQueue<Command> queue;
    EXPECT_EQ(queue.PopWait(std::chrono::milliseconds(1)), nullptr);  // nothing came in time

    // A consumer that waits a long time is woken by the push.
    std::unique_ptr<Command> got;
    std::thread consumer([&] { got.reset(queue.PopWait(std::chrono::hours(1))); });
    queue.Push(new Command(1, 7));
    consumer.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->sequence, 7);

    // A stop request ends the wait with nothing.
    Command* stopped = reinterpret_cast<Command*>(1);
    std::jthread waiter([&](std::stop_token stop) { stopped = queue.PopWait(std::chrono::hours(1), stop); });
    waiter.request_stop();
    waiter.join();
    EXPECT_EQ(stopped, nullptr);
}
