// SHA-1 digests (FIPS 180-1) of byte texts, and their fixed hexadecimal form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/scoped_array.hpp>

// One instance serves one thread at a time; every call digests a whole text afresh.
class classSHA1 {
public:
    using TDigest = std::array<std::uint32_t, 5>;  // H0..H4

    classSHA1();
    virtual ~classSHA1() = default;

    // One compression step on a 64-byte block whose words are read big-endian.
    void ProcessBlock(const unsigned char* block, TDigest& digest);
    // The SHA-1 of `length` bytes.
    void Digest(const void* bytes, std::size_t length, TDigest& digest);
    // The SHA-1 of the text's bytes as they stand.
    void DigestText(const std::string& text, TDigest& digest);
    // "%08X %08X %08X %08X %08X" of the text's digest: 44 characters.
    std::string HexDigest(const std::string& text);

private:
    boost::scoped_array<std::uint32_t> W;  // message schedule of the block in hand
    boost::scoped_array<std::uint32_t> K;  // the constants of the 80 steps
    std::uint32_t A = 0, B = 0, C = 0, D = 0, E = 0, TEMP = 0;
};
