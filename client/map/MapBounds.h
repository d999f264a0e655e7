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

// The longest figure name: the name field of a map object record is 31 bytes, so a size or
// an alias given for a longer name can never apply to a figure and is not kept. With the
// count above, the sizes keep at most 4096 x 31 bytes of names.
constexpr std::size_t kMaxFigureNameBytes = 31;

// An alias file of the picture folder larger than MaxAliasFileBytes (foundation/AliasBounds.h,
// shared with the updater, which does not put such a file in place) is skipped whole.
// The largest picture a map-chip sheet (used: 1024 x 96) and a figure sprite (used: 96 x 128)
// of the data folders may declare; a larger header is refused before any pixel is decoded.
constexpr int kMaxChipSheetWidth = 2048;
constexpr int kMaxChipSheetHeight = 192;
constexpr int kMaxSpriteWidth = 192;
constexpr int kMaxSpriteHeight = 256;

// Aliases kept from all alias files together; the reading stops at the first alias beyond
// it. A figure name of an alias is at most kMaxFigureNameBytes (a longer one is skipped),
// its picture name at most kMaxAliasPictureBytes, the name of a file of the picture folder
// without its ".bmp" (a longer one is skipped). The alias files together are read up to
// kMaxAliasBytesRead (the rest is not read): a line of an alias file is a few dozen bytes, so
// 100,000 aliases take some 3 MiB, and reading the budget (on the main thread when the
// caches are emptied after an update) stays a matter of milliseconds.
constexpr std::size_t kMaxAliases = 100'000;
constexpr std::size_t kMaxAliasPictureBytes = 251;
constexpr std::size_t kMaxAliasBytesRead = 8u << 20;

} // namespace Qor::MapBounds
