// The package: a copy of the installer program with its data appended as numbered
// resources (the install archive, the install description, pictures, texts).
//
// Layout after the program's own bytes: the entries one after another, each
//   number u32, size u64, then `size` bytes,
// then a trailer of 20 bytes: the 8-byte magic "VNPKRES1", the offset of the first entry
// (u64) and the number of entries (u32); all integers little-endian. A program file
// without the trailer has no resources.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace Installer {

// Where a resource's bytes lie in the package file.
struct ResourceSpan {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// The place of resource `number` in the package, or none (no table, no such resource, or a
// table that does not fit the file).
std::optional<ResourceSpan> FindResource(std::string_view packagePath, std::uint32_t number);

// The bytes of resource `number`, or none.
std::optional<std::string> ReadResource(std::string_view packagePath, std::uint32_t number);

// Writes resource `number` to the file `target` (created or replaced), a block at a time, so
// that a resource of any size costs a block of memory; crc gets the CRC-32 of its bytes.
// Answers 0, Code::FileNotFound when the package has no such resource, or a code of the file
// layer (sysError set); a failed write leaves no target behind.
int CopyResourceToFile(std::string_view packagePath, std::uint32_t number, std::string_view target,
                       std::uint32_t& crc, int& sysError);

// Copies the program file `program` to `package` and appends a table of `resources` (a
// resource table the program already carries is dropped first). Written atomically; answers
// 0 or a code of the file layer.
int WritePackage(std::string_view program, std::string_view package,
                 const std::map<std::uint32_t, std::string>& resources, int& sysError);

} // namespace Installer
