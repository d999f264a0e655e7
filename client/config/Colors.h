// Colour values as the settings file names them.
//
// A colour is a 32-bit value: 0x00BBGGRR for a plain colour, or 0x80000000 plus the index
// of a system colour (the desktop's window, button face, highlight ... colours, which the
// windows resolve through their palette). The settings name a colour by one of the names
// below ("clYellow", "clWindow") or by a number: decimal, or hexadecimal after "$" or "0x".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace Qor {

using TColor = std::int32_t;

// The flag that marks an index into the system colours.
constexpr TColor SystemColorFlag = static_cast<TColor>(0x80000000u);

constexpr bool IsSystemColor(TColor color)
{
    return (static_cast<std::uint32_t>(color) & 0xFF000000u) == 0x80000000u;
}
constexpr int SystemColorIndex(TColor color)
{
    return static_cast<int>(static_cast<std::uint32_t>(color) & 0xFFu);
}

// The named colours most settings use.
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clWindow = SystemColorFlag | 5;
constexpr TColor clWindowText = SystemColorFlag | 8;
constexpr TColor clBtnFace = SystemColorFlag | 15;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

// The colour that a name (ASCII letter case does not count) or a number stands for;
// nullopt for any other text.
std::optional<TColor> StringToColor(std::string_view text);

} // namespace Qor
