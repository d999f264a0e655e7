/*
 * Computes the installer's CRC-32 over memory buffers, whole files and relative paths, using a
 * 256-entry table built at compile time. FileCrc32 feeds each block it reads into Crc32Update,
 * carrying the running value from block to block. PathCrc upper-cases a path before hashing it, so
 * paths that differ only in ASCII case get the same key.
 */
#include "installer/core/Crc32.h"

#include "installer/core/FileOps.h"
#include "installer/core/Paths.h"

#include <array>
#include <unistd.h>

namespace Installer {

namespace {

constexpr std::array<std::uint32_t, 256> MakeTable()
{
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        // Each of the 8 steps shifts right one bit and XORs in the reflected polynomial when the
        // bit shifted out was 1.
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

constexpr auto kCrcTable = MakeTable();

} // namespace

std::uint32_t Crc32Update(const void* data, std::size_t length, std::uint32_t start)
{
    if (!data || length == 0)
        return start;
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint32_t crc = start;
    for (std::size_t i = 0; i < length; ++i)
        crc = kCrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

int FileCrc32(std::string_view path, std::uint32_t& crc, int& sysError)
{
    // The crc is reset before the open, so a failed call leaves it 0.
    crc = 0;
    int fd = -1;
    const int r = OpenFileRetry(path, fd, Access::Read, Disposition::OpenExisting, sysError, 5);
    if (r < 0)
        return r;
    char block[8192];
    for (;;) {
        std::size_t done = 0;
        const int rr = FileRead(fd, block, sizeof block, done, sysError);
        if (rr != 0 && rr != Code::ShortRead) {
            ::close(fd);
            return rr;
        }
        crc = Crc32Update(block, done, crc);
        // The loop ends after the first block shorter than 8,192 bytes; a file whose size is an
        // exact multiple ends with a 0-byte read, which leaves the crc unchanged.
        if (done < sizeof block)
            break;
    }
    sysError = 0;
    ::close(fd);
    return 0;
}

std::uint32_t PathCrc(std::string_view relativePath)
{
    return Crc32(UpperAscii(relativePath));
}

} // namespace Installer
