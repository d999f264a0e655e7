// Reading and writing fixed-size integers of file formats byte by byte, whatever the host's
// order: little-endian (RIFF chunks, stream records) and big-endian (Standard MIDI Files).
// The caller makes sure the bytes are there.
#pragma once

#include <cstdint>

namespace ByteOrder {

inline std::uint16_t Le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t Le24(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16;
}

inline std::uint32_t Le32(const unsigned char* p)
{
    return Le24(p) | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::uint16_t Be16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

inline std::uint32_t Be32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

inline void PutLe32(unsigned char* p, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

} // namespace ByteOrder
