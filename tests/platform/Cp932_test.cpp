#include "platform/Cp932.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Platform::Cp932;
using TestSupport::Sjis;

TEST(Cp932, TrailBytesThatLookLikeAsciiAreNotCharacters)
{
    // "ソ" is 83 5C and "表" is 95 5C: the 0x5C is a trail byte, never a backslash.
    const std::string text = Sjis("aソ\\表|");
    ASSERT_EQ(text, std::string("a\x83\x5C\\\x95\x5C|"));
    EXPECT_EQ(KindAt(text, 0), ByteKind::Single);
    EXPECT_EQ(KindAt(text, 1), ByteKind::Lead);
    EXPECT_EQ(KindAt(text, 2), ByteKind::Trail);
    EXPECT_EQ(KindAt(text, 3), ByteKind::Single);
    EXPECT_EQ(FindChar(text, '\\'), 3u);
    EXPECT_EQ(FindChar(text, '\\', 4), std::string::npos);
    EXPECT_EQ(FindChar(Sjis("ポ|"), '|'), 2u);  // ポ is 83 7C
    // A text is found only from a character's first byte: ポ's trail byte is no '|'.
    EXPECT_TRUE(Contains(Sjis("aポ|"), "|"));
    EXPECT_FALSE(Contains(Sjis("aポ"), "|"));
    EXPECT_FALSE(Contains(Sjis("ポポ"), "\x7C\x83"));
    EXPECT_TRUE(Contains(Sjis("ポポ"), Sjis("ポ")));
    EXPECT_TRUE(Contains("", ""));
    EXPECT_FALSE(Contains("a", "ab"));
    EXPECT_EQ(CharCount(text), 5u);
}

TEST(Cp932, SafeCutNeverSplitsACharacter)
{
    const std::string text = Sjis("aあい");  // 1 + 2 + 2 bytes
    struct { std::size_t max, cut; } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 5}, {9, 5}};
    for (auto c : cases)
        EXPECT_EQ(SafeCut(text, c.max), c.cut) << "max " << c.max;
    // A lead byte at the very end stands alone.
    EXPECT_EQ(SafeCut("a\x82", 2), 2u);
}

TEST(Cp932, ConvertsBothWaysAndKeepsBackslash)
{
    EXPECT_EQ(ToUtf8(Sjis("表示\\")).value(), "表示\\");
    EXPECT_EQ(FromUtf8("～").value(), "\x81\x60");  // the wave dash form Windows uses
    EXPECT_FALSE(FromUtf8("\xF0\x9F\x98\x80").has_value());  // no emoji in code page 932
    EXPECT_FALSE(ToUtf8("\x82").has_value());             // a lead byte without its trail
    EXPECT_EQ(ToDisplay("a\x82"), "a\xEF\xBF\xBD");
    EXPECT_EQ(ToDisplay("\xA0x"), "\xEF\xBF\xBDx");
    EXPECT_THROW(FromUtf8OrThrow("\xF0\x9F\x98\x80"), std::invalid_argument);
}

TEST(Cp932, AsciiCaseAndHexDigitsNeverReachIntoADoubleByteCharacter)
{
    // "ア" is 83 41 and "ャ" is 83 83: their trail bytes look like 'A' and nothing.
    const std::string a = Sjis("ア"), aLower = "\x83" "a";
    EXPECT_EQ(AsciiLowerText(Sjis("Xア表Z")), Sjis("xア表z"));
    EXPECT_EQ(AsciiLowerText("Q\x83"), "q\x83");  // a lead byte at the end stands alone

    struct {
        std::string a, b;
        bool equal;
    } cases[] = {
        {"clBtnFace", "CLBTNFACE", true},
        {".Chara", ".chara", true},
        {"", "", true},
        {"ab", "abc", false},
        {a, aLower, false},
        {"x" + a, "X" + a, true},
        {"@", "`", false},  // the bytes just before 'A' and 'a' are no letters
    };
    for (const auto& c : cases)
        EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;

    const std::string digits = "09afAFgG/:@`";
    const int values[] = {0, 9, 10, 15, 10, 15, -1, -1, -1, -1, -1, -1};
    for (std::size_t i = 0; i < digits.size(); ++i)
        EXPECT_EQ(HexDigitValue(digits[i]), values[i]) << digits[i];
}
