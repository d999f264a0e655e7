// What the map keeps of what a world or the program folder hands it: the limits of the map
// records, the picture caches and their files. Beyond a limit the rest is dropped or refused
// and the player is told once.
#pragma once

#include <cstddef>

namespace Qor::MapBounds {

// Figures of one map block: at most this many on one cell, and in the whole block. A block
// of a crowded town holds a few dozen.
constexpr std::size_t kMaxFiguresPerCell = 32;
constexpr std::size_t kMaxFiguresPerBlock = 512;

// Figure names with a size of their own ("#ex-obj ... S"); names beyond it keep the default
// size until the next log-in.
constexpr std::size_t kMaxObjectSizes = 4096;

// An alias file of the picture folder is read up to this size; a larger one is skipped.
constexpr std::size_t kMaxAliasFileBytes = 4u << 20;
// Aliases kept from all alias files together.
constexpr std::size_t kMaxAliases = 100'000;

} // namespace Qor::MapBounds
