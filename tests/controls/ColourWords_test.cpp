#include "controls/ColourWords.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* value;
    std::uint32_t rgb;
};

TEST(ColourWords, ValuesAsTheListBoxesReadThem) {
    const Case cases[] = {
        {"red", 0xFF0000},    {"white", 0xD0D0FF},  {"cyan", 0x00E0E0}, {"aqua", 0x00FFFF},
        {"-mp", 0xFF0000},    {"+mp", 0x0000FF},    {"magenta", 0xFF00FF},
        {"Red", 0x000000},    // words are case-sensitive
        {"orange", 0x000000}, // unknown word
        {"#00ff00", 0x00FF00}, {"#0000FF", 0x0000FF},
        {"#12", 0x000012},    // fewer than six digits
        {"#1234567", 0x123456},  // only six are read
        {"#ff00zz", 0x00FF00},   // read as far as the digits go
        {"#", 0x000000},      {"#xyz", 0x000000},  // no digit: black
        {"", 0x000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Controls::ColourOfValue(c.value), c.rgb) << c.value;
    }
}

TEST(ColourWords, UnknownWordsAndEmptyHexAreAbsent) {
    EXPECT_FALSE(Controls::ColourOfWord("Red").has_value());
    EXPECT_FALSE(Controls::ColourOfWord("").has_value());
    EXPECT_FALSE(Controls::ColourOfHex("#").has_value());
    EXPECT_FALSE(Controls::ColourOfHex("red").has_value());
    EXPECT_EQ(Controls::ColourOfWord("teal"), 0x008080u);
}

}  // namespace
