// The installer's CRC-32: zlib's reflected table (polynomial 0xEDB88320) with the caller's
// start value and no final complement, so "abc" from 0 gives 0xCA6598D0. Every check value
// of the installer (package, install description, file lists, path keys) uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Installer {

// A null buffer or an empty length answers the start value.
std::uint32_t Crc32Update(const void* data, std::size_t length, std::uint32_t start);

inline std::uint32_t Crc32(std::string_view bytes, std::uint32_t start = 0)
{
    return Crc32Update(bytes.data(), bytes.size(), start);
}

// CRC (start 0) of every byte of a file, read in 8,192-byte blocks; answers 0 or a code of
// the file layer.
int FileCrc32(std::string_view path, std::uint32_t& crc, int& sysError);

// The key of a relative path: the CRC of the path with its ASCII letters upper-cased.
std::uint32_t PathCrc(std::string_view relativePath);

} // namespace Installer
