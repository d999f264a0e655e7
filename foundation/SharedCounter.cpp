#include "foundation/SharedCounter.h"

#include "platform/Cp932.h"
#include "platform/Exception.h"

#include <atomic>
#include <cstdint>

static_assert(sizeof(int) == sizeof(std::int32_t) && std::atomic_ref<int>::is_always_lock_free,
              "the shared slots are lock-free 32-bit ints");

classSharedCounter::classSharedCounter(const std::string& name, int slots)
    : classFileMappingBase(name, static_cast<int>(sizeof(int)) * (slots > 0 ? slots : 1), PageReadWrite),
      Slots(slots > 0 ? slots : 1), Slot(-1)
{
    // Slot i is owned by whoever locks byte 1 + i; a free lock means a free slot, or the
    // slot of an owner that is gone, whose counts no longer matter.
    for (int i = 0; i < Slots; ++i) {
        if (TryLockByte(1 + i)) {
            Slot = i;
            std::atomic_ref<int>(SlotCounts()[i]).store(0);
            return;
        }
    }
    throw Exception(Platform::Cp932::FromUtf8OrThrow(
        "classFileMappingBase Error：共有メモリが作成できませんでした"));
}

int classSharedCounter::Increment()
{
    return std::atomic_ref<int>(SlotCounts()[Slot]).fetch_add(1) + 1;
}

int classSharedCounter::Decrement()
{
    return std::atomic_ref<int>(SlotCounts()[Slot]).fetch_sub(1) - 1;
}

int classSharedCounter::OwnCount() const
{
    return std::atomic_ref<int>(SlotCounts()[Slot]).load();
}

int classSharedCounter::Count() const
{
    int total = 0;
    for (int i = 0; i < Slots; ++i) {
        if (i == Slot)
            total += OwnCount();
        else if (IsLockedElsewhere(1 + i))
            total += std::atomic_ref<int>(SlotCounts()[i]).load();
    }
    return total;
}
