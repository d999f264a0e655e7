// The queue of buffers a voice plays: at most three, oldest first across the wrap, each marked
// while it is queued.
#include "client/sound/AudioOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>

using Qor::Sound::TAudioBuffer;
using Qor::Sound::TBufferQueue;

TEST(BufferQueue, HoldsThreeInOrderAndMarksThem)
{
    TAudioBuffer b[5];
    TBufferQueue queue;
    for (int i = 0; i < TBufferQueue::kMax; ++i)
        ASSERT_TRUE(queue.Push(&b[i]));
    EXPECT_FALSE(queue.Push(&b[3]));
    EXPECT_FALSE(b[3].queued.load());
    EXPECT_EQ(queue.count, 3);

    // Taking the oldest frees a place; the next one goes in behind the others, across the wrap.
    EXPECT_EQ(queue.Front(), &b[0]);
    queue.PopFront();
    EXPECT_FALSE(b[0].queued.load());
    ASSERT_TRUE(queue.Push(&b[3]));
    for (TAudioBuffer* expected : {&b[1], &b[2], &b[3]}) {
        ASSERT_GT(queue.count, 0);
        EXPECT_EQ(queue.Front(), expected);
        EXPECT_TRUE(expected->queued.load());
        queue.PopFront();
        EXPECT_FALSE(expected->queued.load());
    }
    EXPECT_EQ(queue.count, 0);
}

TEST(BufferQueue, ClearUnmarksEveryQueuedBufferAndStartsOver)
{
    TAudioBuffer b[4];
    TBufferQueue queue;
    queue.Push(&b[0]);
    queue.PopFront();
    queue.Push(&b[1]);
    queue.Push(&b[2]);
    queue.Push(&b[3]); // wraps to the first place
    queue.Clear();
    EXPECT_EQ(queue.count, 0);
    for (const TAudioBuffer& buffer : b)
        EXPECT_FALSE(buffer.queued.load());
    ASSERT_TRUE(queue.Push(&b[0]));
    EXPECT_EQ(queue.Front(), &b[0]);
}

// Random pushes, pops, turns (a looping voice moving on to its next buffer) and clears against a
// plain list: the queue always holds exactly the listed buffers, in order, each marked, and no
// other buffer is marked.
TEST(BufferQueue, RandomOperationsKeepExactlyTheQueuedBuffersInOrder)
{
    for (unsigned seed = 1; seed <= 10; ++seed) {
        std::mt19937 random(seed);
        TAudioBuffer b[6];
        TBufferQueue queue;
        std::deque<TAudioBuffer*> model;
        for (int step = 0; step < 2000; ++step) {
            const int op = static_cast<int>(random() % 10);
            if (op < 4) {
                TAudioBuffer* next = nullptr;
                for (TAudioBuffer& buffer : b)
                    if (!buffer.queued.load()) {
                        next = &buffer;
                        break;
                    }
                ASSERT_NE(next, nullptr);
                EXPECT_EQ(queue.Push(next), model.size() < TBufferQueue::kMax);
                if (model.size() < TBufferQueue::kMax)
                    model.push_back(next);
            } else if (op < 6 && !model.empty()) {
                queue.PopFront();
                model.pop_front();
            } else if (op < 9 && !model.empty()) {
                queue.RotateFront();
                model.push_back(model.front());
                model.pop_front();
            } else if (op == 9) {
                queue.Clear();
                model.clear();
            }
            ASSERT_EQ(queue.count, static_cast<int>(model.size())) << "seed " << seed << ", step " << step;
            if (!model.empty()) {
                ASSERT_EQ(queue.Front(), model.front()) << "seed " << seed << ", step " << step;
            }
            for (TAudioBuffer& buffer : b) {
                const bool listed = std::find(model.begin(), model.end(), &buffer) != model.end();
                ASSERT_EQ(buffer.queued.load(), listed) << "seed " << seed << ", step " << step;
            }
        }
    }
}
