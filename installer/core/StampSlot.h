// Stamp slots: five 32-byte slots in the installer program's writable data that carry check
// values. The package builder stamps slots 1 (the archive's CRC and the space it needs) and 2
// (the install description's CRC) into the package; the copy engine stamps slot 9 into the
// uninstaller copy it leaves behind.
//
// A slot is an 8-byte tag (7 marker bytes and the slot's number) followed by six 32-bit
// little-endian values called [2] to [7] after their 4-byte index in the slot. Unstamped
// values hold SlotPlaceholder; a stamped [2] of slot 9 holds StampMarker.
//
// Slots are always read from a program file, never from this process's memory, so the same
// code reads a package, an uninstaller copy or a test's copy of a program. Writing changes
// the file in place: only ever write to a copy.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Installer {

constexpr std::uint32_t SlotPlaceholder = 0x5AA5C33Cu;
constexpr std::uint32_t StampMarker = 0x54534E56u;  // "VNST"
constexpr std::size_t SlotSize = 32;

// The tag of slot 1, 2, 3, 4 or 9.
std::array<char, 8> SlotTag(int slot);

// mode 1 reads `length` bytes at the slot position (tag + offset) into buffer; when the
// buffer's first byte is non-zero it first compares and answers -1 when equal, then reads
// from position + 20. Mode 2 writes `length` bytes from buffer. Mode 3 writes the low byte
// of `value` (when non-zero) and the data 4 bytes further on; other modes write one byte.
// Results: 0, 1 not opened, 2 empty file, 3 not mapped, 4 no ELF magic, 5 not a 64-bit
// little-endian ELF of this machine, 6 tag not found in a writable section, 99 the section
// table or the slot lies outside the file, or a write would fall on the ELF header or the
// section table. A write keeps the file's times.
int AccessStampSlot(std::string_view programPath, int mode, const char* tag, std::size_t tagLength,
                    std::size_t offset, unsigned char* buffer, std::size_t length, int& value);

// Values [2] to [7] of a slot, or none (with the code in *result).
std::optional<std::array<std::uint32_t, 6>> ReadStampSlot(std::string_view programPath, int slot,
                                                            int* result = nullptr);
// Writes value [index] (2 to 7) of a slot; answers AccessStampSlot's code.
int WriteStampSlot(std::string_view programPath, int slot, int index, std::uint32_t value);

// Keeps this process's slots in the program (a program that never reads its slots still
// carries them for the package builder).
const volatile unsigned char* ProgramStampSlots();

} // namespace Installer
