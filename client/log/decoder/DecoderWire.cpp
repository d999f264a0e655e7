/*
 * Turns requests and answers into fixed-size byte arrays and back. Each field is a 32-bit
 * little-endian number at a fixed offset after the magic. Reading checks the magic, and for a
 * request also Fits. An answer's width, height and flags come back exactly as sent.
 */
#include "client/log/decoder/DecoderWire.h"

namespace Qor::DecoderWire {

namespace {

// Least significant byte first: 0x01020304 is written as 04 03 02 01.
void Put(unsigned char* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t Get(const unsigned char* at)
{
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
        static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

} // namespace

// Each side is bounded before the product is taken, so width * height cannot overflow 64 bits.
// 2048 x 2048 fits exactly and 2049 x 2048 does not; 1 x 4194304 also fits.
bool Fits(std::uint64_t width, std::uint64_t height, std::uint64_t fileBytes)
{
    return width > 0 && height > 0 && width <= kMaxPixels && height <= kMaxPixels && width * height <= kMaxPixels &&
        fileBytes <= kMaxFileBytes;
}

std::array<unsigned char, kRequestBytes> Write(const TRequest& request)
{
    std::array<unsigned char, kRequestBytes> bytes{};
    Put(bytes.data(), kRequestMagic);
    Put(bytes.data() + 4, request.width);
    Put(bytes.data() + 8, request.height);
    Put(bytes.data() + 12, request.fileBytes);
    return bytes;
}

std::array<unsigned char, kAnswerBytes> Write(const TAnswer& answer)
{
    std::array<unsigned char, kAnswerBytes> bytes{};
    Put(bytes.data(), kAnswerMagic);
    Put(bytes.data() + 4, answer.status);
    Put(bytes.data() + 8, answer.width);
    Put(bytes.data() + 12, answer.height);
    Put(bytes.data() + 16, answer.flags);
    return bytes;
}

std::optional<TRequest> ReadRequest(const std::array<unsigned char, kRequestBytes>& bytes)
{
    // The fields are read before the magic is checked. A wrong magic, or a size or length that
    // does not fit, gives none.
    const TRequest request{Get(bytes.data() + 4), Get(bytes.data() + 8), Get(bytes.data() + 12)};
    if (Get(bytes.data()) != kRequestMagic || !Fits(request.width, request.height, request.fileBytes))
        return std::nullopt;
    return request;
}

std::optional<TAnswer> ReadAnswer(const std::array<unsigned char, kAnswerBytes>& bytes)
{
    if (Get(bytes.data()) != kAnswerMagic)
        return std::nullopt;
    return TAnswer{Get(bytes.data() + 4), Get(bytes.data() + 8), Get(bytes.data() + 12), Get(bytes.data() + 16)};
}

} // namespace Qor::DecoderWire
