#include "foundation/SHA1.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

// "a9993e36 4706..." -> "A9993E36 4706 ..." the way HexDigest writes it.
std::string Spaced(std::string hex)
{
    std::string out;
    for (std::size_t i = 0; i < hex.size(); ++i) {
        if (i > 0 && i % 8 == 0)
            out += ' ';
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
    }
    return out;
}

} // namespace

TEST(SHA1, MatchesTheStandardOnTestVectorsAndBlockBoundaries)
{
    struct Case {
        std::string text, sha1;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
         "lmnopqrsmnopqrstnopqrstu",
         "a49b2446a02c645bf419f995b67091253a04a259"},
        // Around the point where the length no longer fits in the last block.
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        // Code page 932 bytes digest as they stand, CR LF included.
        {TestSupport::Sjis("ソ表ポ\r\n"), "bdad0e3d868247808f9df5910e9513b45e4c031b"},
    };
    classSHA1 sha1;  // one instance for all: nothing is carried from one text to the next
    for (const Case& c : cases)
        EXPECT_EQ(sha1.HexDigest(c.text), Spaced(c.sha1)) << "length " << c.text.size();
}

TEST(SHA1, HexDigestIsFiveUpperCaseGroupsAndDigestGivesTheWords)
{
    classSHA1 sha1;
    const std::string hex = sha1.HexDigest("abc");
    EXPECT_EQ(hex, "A9993E36 4706816A BA3E2571 7850C26C 9CD0D89D");
    ASSERT_EQ(hex.size(), 44u);

    classSHA1::TDigest words;
    sha1.DigestText("abc", words);
    EXPECT_EQ(words, (classSHA1::TDigest{0xA9993E36u, 0x4706816Au, 0xBA3E2571u, 0x7850C26Cu, 0x9CD0D89Du}));
    // A text with a NUL inside is digested whole.
    EXPECT_NE(sha1.HexDigest(std::string("a\0b", 3)), sha1.HexDigest("a"));
}
