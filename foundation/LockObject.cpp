/*
 * Implements a re-entrant readers-writer lock on one mutex and one condition variable. It tracks
 * the writing thread and its depth, the number of waiting writers, and each reader's nesting
 * depth.
 */
#include "foundation/LockObject.h"

#include <cassert>

void TMultiReadExclusiveWriteSynchronizer::BeginRead()
{
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    auto it = readDepth_.find(self);
    if (writer_ == self || it != readDepth_.end()) {
        // Nested: the writer reading, or a reader reading again. Never blocks.
        ++readDepth_[self];
        return;
    }
    // A first read waits until writeDepth_ and waitingWriters_ are both zero.
    changed_.wait(lock, [&] { return writeDepth_ == 0 && waitingWriters_ == 0; });
    readDepth_[self] = 1;
}

void TMultiReadExclusiveWriteSynchronizer::EndRead()
{
    const auto self = std::this_thread::get_id();
    std::lock_guard lock(mutex_);
    auto it = readDepth_.find(self);
    assert(it != readDepth_.end() && "EndRead without BeginRead");
    if (it == readDepth_.end())
        return;
    if (--it->second == 0) {
        readDepth_.erase(it);
        // A reader's entry is erased only at its last EndRead, which may let a writer's wait for
        // an empty reader set succeed.
        changed_.notify_all();
    }
}

void TMultiReadExclusiveWriteSynchronizer::BeginWrite()
{
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    if (writer_ == self) {
        ++writeDepth_;
        return;
    }
    // The writer is counted before it waits, so readers that arrive meanwhile block in BeginRead.
    ++waitingWriters_;
    changed_.wait(lock, [&] {
        if (writeDepth_ != 0)
            return false;
        // Every reader but this thread itself must have left.
        return readDepth_.empty() || (readDepth_.size() == 1 && readDepth_.count(self) == 1);
    });
    --waitingWriters_;
    writer_ = self;
    writeDepth_ = 1;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite()
{
    std::lock_guard lock(mutex_);
    assert(writer_ == std::this_thread::get_id() && "EndWrite by a thread that does not write");
    if (writer_ != std::this_thread::get_id())
        return;
    if (--writeDepth_ == 0) {
        // Resetting to the empty id stops this thread from matching the writer checks in BeginRead
        // and BeginWrite.
        writer_ = std::thread::id();
        changed_.notify_all();
    }
}
