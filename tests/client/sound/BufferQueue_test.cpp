// The queue of buffers a voice plays: at most three, oldest first across the wrap, each marked
// while it is queued.
#include "client/sound/AudioOutput.h"

#include <gtest/gtest.h>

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
