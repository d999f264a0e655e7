// A first-in, first-out queue of object pointers that any thread may push into and another
// thread pops from: the command queue of a worker thread.
//
// An item belongs to the queue only while it waits: Pop hands it to the caller, Clear and the
// destructor delete what is still queued. Destroy the queue only after its consumer has
// stopped.
#pragma once

#include "foundation/LinkedList.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

template <class T>
class classThreadQueue : private TLinkedListVoid {
public:
    classThreadQueue() : TLinkedListVoid(false) {}

    ~classThreadQueue() override
    {
        std::lock_guard guard(Lock);
        ClearLocked();
    }

    // Appends the item and wakes a consumer waiting in PopWait; answers the item's index.
    int Push(T* item)
    {
        int index;
        {
            std::lock_guard guard(Lock);
            index = Add(item);
            Size.store(Count, std::memory_order_release);
        }
        Pushed.notify_one();
        return index;
    }

    // Takes the first item out of the queue (the caller owns it); null when the queue is empty.
    T* Pop()
    {
        std::lock_guard guard(Lock);
        return PopLocked();
    }

    // As Pop, but waits up to `timeout` for an item; null when none came in time or a stop
    // was requested through `stop`.
    T* PopWait(std::chrono::milliseconds timeout, std::stop_token stop = {})
    {
        std::unique_lock guard(Lock);
        Pushed.wait_for(guard, stop, timeout, [this] { return Count > 0; });
        return PopLocked();
    }

    // Deletes every queued item.
    void Clear()
    {
        std::lock_guard guard(Lock);
        ClearLocked();
    }

    // A snapshot that takes no lock: another thread may change the answer at once.
    bool IsEmpty() const { return Size.load(std::memory_order_acquire) == 0; }

protected:
    void DeleteItem(void* item) override { delete static_cast<T*>(item); }
    bool Compare(void*, void*) override { return false; }

private:
    T* PopLocked()
    {
        T* item = static_cast<T*>(First());
        if (item) {
            DeleteFirst();  // the queue does not own its items: only the node goes
            Size.store(Count, std::memory_order_release);
        }
        return item;
    }

    void ClearLocked()
    {
        SetOwnsItems(true);
        TLinkedListVoid::Clear();
        SetOwnsItems(false);
        Size.store(0, std::memory_order_release);
    }

    std::mutex Lock;
    std::condition_variable_any Pushed;
    std::atomic<int> Size{0};  // Count as the last operation left it, for IsEmpty
};
