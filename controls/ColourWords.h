// The colour words of the server's markup, shared by every control that draws colour tags
// (the markup list boxes, Datrova's detail grid).
//
// Colours here are RGB numbers: bits 16 to 23 red, 8 to 15 green, 0 to 7 blue.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace Controls {

// The colour of one of the 22 markup colour words, compared exactly (case matters);
// nothing for any other word.
std::optional<std::uint32_t> ColourOfWord(std::string_view word);

// A "#rrggbb" value: up to six hexadecimal digits after the "#", read as far as they go.
// Nothing when the value does not begin with "#" or no hexadecimal digit follows it.
std::optional<std::uint32_t> ColourOfHex(std::string_view value);

// A colour value of a tag as the list boxes read it: "#..." as hexadecimal (black when
// no digit follows), otherwise a colour word, black for an unknown word.
std::uint32_t ColourOfValue(std::string_view value);

}  // namespace Controls
