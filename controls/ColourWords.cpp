/*
 * Maps colour words and "#" hex values to 0xRRGGBB numbers by lookup in a fixed table or by
 * parsing digits. ColourOfValue picks the parser by the leading "#" and gives 0 for anything
 * unrecognised.
 */
#include "controls/ColourWords.h"

#include <array>
#include <utility>

namespace Controls {

namespace {

constexpr std::array<std::pair<std::string_view, std::uint32_t>, 22> kWords{{
    {"black", 0x000000},  {"gray", 0x808080},    {"silver", 0xC0C0C0}, {"white", 0xD0D0FF},
    {"red", 0xFF0000},    {"yellow", 0xFFD200},  {"lime", 0x00FF00},   {"aqua", 0x00FFFF},
    {"blue", 0x0000FF},   {"fuchsia", 0xFF00FF}, {"maroon", 0x800000}, {"olive", 0x808000},
    {"green", 0x008000},  {"teal", 0x008080},    {"navy", 0x000080},   {"purple", 0x800080},
    {"+hp", 0x008000},    {"-hp", 0xFF0000},     {"+mp", 0x0000FF},    {"-mp", 0xFF0000},
    {"cyan", 0x00E0E0},   {"magenta", 0xFF00FF},
}};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The match is exact and case-sensitive, so "Red" or an empty word gives nothing.
std::optional<std::uint32_t> ColourOfWord(std::string_view word) {
    for (const auto& [name, rgb] : kWords) {
        if (name == word) return rgb;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> ColourOfHex(std::string_view value) {
    if (value.empty() || value.front() != '#') return std::nullopt;
    std::uint32_t rgb = 0;
    std::size_t digits = 0;
    // The parse stops at the sixth digit or the first non-digit; "#fff" gives 0xFFF, "#12zz" gives
    // 0x12, and "#" alone gives nothing.
    for (std::size_t i = 1; i < value.size() && digits < 6; ++i, ++digits) {
        const int d = HexDigit(value[i]);
        if (d < 0) break;
        rgb = rgb * 16 + static_cast<std::uint32_t>(d);
    }
    if (digits == 0) return std::nullopt;
    return rgb;
}

std::uint32_t ColourOfValue(std::string_view value) {
    if (!value.empty() && value.front() == '#') return ColourOfHex(value).value_or(0);
    return ColourOfWord(value).value_or(0);
}

}  // namespace Controls
