// The fixed-size record of every folder and file the installer deals with, and the lists made
// of them: snapshots of a folder tree, the table of the copy engine, and the installed-files
// list the uninstaller reads. Records lie back to back with no header; record 0 is the root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace Installer {

struct ListRecord {
    char kind;            // '1' folder, '2' file, '3' file the copy engine skipped
    char hasCrc;          // '1' when pathCrc holds the relative path's CRC
    char state;           // '0' listed; 'E' existed, 'N' new, 'U' replaces / replaced, 'B' failed, 'Z' set aside
    char comServer;       // '1' marked for registration
    char work[12];        // working space of a table in memory; meaningless on disk
    unsigned char pathCrc[4];  // little-endian CRC of the upper-cased relative path; 0 for folders
    char path[264];       // full path; a folder's ends with '/'
    char installedPath[264];
    char optional;        // 'M' when the file goes to an optional folder
    char copyResult;      // 'R' installed read-only, 'N' copied otherwise, 0 before
    char crlf[2];

    std::uint32_t Crc() const
    {
        return static_cast<std::uint32_t>(pathCrc[0]) | static_cast<std::uint32_t>(pathCrc[1]) << 8
               | static_cast<std::uint32_t>(pathCrc[2]) << 16 | static_cast<std::uint32_t>(pathCrc[3]) << 24;
    }
    void SetCrc(std::uint32_t c)
    {
        pathCrc[0] = static_cast<unsigned char>(c);
        pathCrc[1] = static_cast<unsigned char>(c >> 8);
        pathCrc[2] = static_cast<unsigned char>(c >> 16);
        pathCrc[3] = static_cast<unsigned char>(c >> 24);
    }
    // A path field holds its text and a terminator. A field with no terminator (a damaged or
    // forged list) holds no path: its bytes are not taken as one, nor cut into a shorter one that
    // could name another file.
    std::string_view Path() const { return Field(path); }
    std::string_view InstalledPath() const { return Field(installedPath); }
    // Copies text into a field, always leaving a terminator; false when it did not fit.
    template <std::size_t N>
    static bool SetField(char (&field)[N], std::string_view text)
    {
        std::memset(field, 0, N);
        if (text.size() >= N)
            return false;
        std::memcpy(field, text.data(), text.size());
        return true;
    }

private:
    template <std::size_t N>
    static std::string_view Field(const char (&field)[N])
    {
        const void* end = std::memchr(field, 0, N);
        return end ? std::string_view(field, static_cast<std::size_t>(static_cast<const char*>(end) - field))
                   : std::string_view();
    }
};

static_assert(sizeof(ListRecord) == 552, "a list record is 552 bytes on disk");
static_assert(offsetof(ListRecord, pathCrc) == 16 && offsetof(ListRecord, path) == 20
                  && offsetof(ListRecord, installedPath) == 284 && offsetof(ListRecord, optional) == 548,
              "list record layout");

} // namespace Installer
