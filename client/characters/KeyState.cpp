/*
 * Implements the process-wide key table: each key is an atomic flag indexed by its TKey value,
 * loaded and stored with relaxed ordering, so any thread may read or set it without a lock.
 */
#include "client/characters/KeyState.h"

namespace Qor {

classKeyState& classKeyState::Global()
{
    static classKeyState table;
    return table;
}

bool classKeyState::IsDown(TKey key) const noexcept
{
    const auto index = static_cast<std::size_t>(key);
    // A key value at or beyond Count is never out of range here: it reads as not down, and Set
    // ignores it.
    return index < down_.size() && down_[index].load(std::memory_order_relaxed);
}

void classKeyState::Set(TKey key, bool down) noexcept
{
    const auto index = static_cast<std::size_t>(key);
    if (index < down_.size())
        down_[index].store(down, std::memory_order_relaxed);
}

void classKeyState::ReleaseAll() noexcept
{
    for (auto& key : down_)
        key.store(false, std::memory_order_relaxed);
}

} // namespace Qor
