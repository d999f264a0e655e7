/*
 * Computes SHA-1 by running each full 64-byte block through ProcessBlock, then one or two padded
 * tail blocks, carrying the five-word state in the caller's digest. ProcessBlock works in the
 * instance's W, K and A to TEMP members, so one instance cannot digest two texts at once.
 */
#include "foundation/SHA1.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr std::uint32_t Rotl(std::uint32_t value, int bits)
{
    // Callers pass 1, 5 or 30, so neither shift reaches 32.
    return (value << bits) | (value >> (32 - bits));
}

} // namespace

classSHA1::classSHA1() : W(new std::uint32_t[80]), K(new std::uint32_t[80])
{
    static constexpr std::uint32_t constants[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};
    // Each constant serves 20 consecutive steps.
    for (int t = 0; t < 80; ++t)
        K[t] = constants[t / 20];
}

void classSHA1::ProcessBlock(const unsigned char* block, TDigest& digest)
{
    for (int t = 0; t < 16; ++t)
        W[t] = (std::uint32_t(block[4 * t]) << 24) | (std::uint32_t(block[4 * t + 1]) << 16) |
               (std::uint32_t(block[4 * t + 2]) << 8) | std::uint32_t(block[4 * t + 3]);
    // Expands the 16 message words to 80, each from four earlier words rotated left by one.
    for (int t = 16; t < 80; ++t)
        W[t] = Rotl(W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16], 1);

    A = digest[0];
    B = digest[1];
    C = digest[2];
    D = digest[3];
    E = digest[4];
    for (int t = 0; t < 80; ++t) {
        std::uint32_t f;
        // Steps 0-19 choose C or D by the bits of B, 20-39 and 60-79 take parity, 40-59 majority.
        if (t < 20)
            f = (B & C) | (~B & D);
        else if (t < 40 || t >= 60)
            f = B ^ C ^ D;
        else
            f = (B & C) | (B & D) | (C & D);
        TEMP = Rotl(A, 5) + f + E + W[t] + K[t];
        E = D;
        D = C;
        C = Rotl(B, 30);
        B = A;
        A = TEMP;
    }
    digest[0] += A;
    digest[1] += B;
    digest[2] += C;
    digest[3] += D;
    digest[4] += E;
}

void classSHA1::Digest(const void* bytes, std::size_t length, TDigest& digest)
{
    digest = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    const unsigned char* data = static_cast<const unsigned char*>(bytes);
    std::size_t offset = 0;
    // Stops with fewer than 64 bytes left; offset never passes length, so the subtraction cannot
    // wrap.
    for (; length - offset >= 64; offset += 64)
        ProcessBlock(data + offset, digest);

    // The rest, 0x80, zeros, and the length in bits as a 64-bit big-endian number; an
    // extra block when fewer than 9 bytes remain free in the last one.
    unsigned char tail[128] = {};
    const std::size_t rest = length - offset;
    if (rest > 0)
        std::memcpy(tail, data + offset, rest);
    tail[rest] = 0x80;
    // 55 bytes: rest 55, 55 + 9 = 64, one block; 56 bytes need two, with the length in bytes
    // 120-127.
    const std::size_t tailLength = rest + 9 <= 64 ? 64 : 128;
    const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8;
    for (int i = 0; i < 8; ++i)
        tail[tailLength - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    for (std::size_t block = 0; block < tailLength; block += 64)
        ProcessBlock(tail + block, digest);
}

void classSHA1::DigestText(const std::string& text, TDigest& digest)
{
    Digest(text.data(), text.size(), digest);
}

std::string classSHA1::HexDigest(const std::string& text)
{
    TDigest digest;
    DigestText(text, digest);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%08X %08X %08X %08X %08X", digest[0], digest[1], digest[2],
                  digest[3], digest[4]);
    // Five 8-digit words and four spaces make 44 characters, inside the 48-byte buffer.
    return buffer;
}
