/*
 * Builds test archives in two ways. WriteArchive drives libarchive's writer: it picks a format
 * from ArchiveFormat and turns each ArchiveItem into an entry header, plus the bytes for files.
 * LzhStored assembles an LZH archive by hand as a string. Both walk the items in order, so entries
 * appear in the archive in the order given. WriteArchive switches the thread's locale for its
 * whole run, because libarchive's name conversions depend on it.
 */
#include "tests/support/ArchiveWriter.h"

#include "platform/Cp932.h"

#include <archive.h>
#include <archive_entry.h>

#include <clocale>
#include <cstdint>
#include <locale.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace TestSupport {

namespace {

struct WriterDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Only results below ARCHIVE_WARN throw. ARCHIVE_OK and warnings pass. A failure carries
// libarchive's message when it has one.
void Check(archive* a, int r)
{
    if (r < ARCHIVE_WARN)
        throw std::runtime_error(archive_error_string(a) ? archive_error_string(a) : "archive write failed");
}

} // namespace

void WriteArchive(const std::string& path, ArchiveFormat format, const std::vector<ArchiveItem>& items)
{
    // libarchive converts entry names by the calling thread's locale. Running under C.UTF-8 lets
    // the UTF-8 names be read as UTF-8, including when they are converted to the CP932 header
    // charset.
    locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    const locale_t previous = ::uselocale(utf8);
    // Declared before the writer, so the writer is freed first. The old locale comes back on every
    // exit, including when Check throws.
    struct Restore {
        locale_t previous, utf8;
        ~Restore()
        {
            ::uselocale(previous);
            ::freelocale(utf8);
        }
    } restore{previous, utf8};

    std::unique_ptr<archive, WriterDeleter> w(archive_write_new());
    archive* a = w.get();
    switch (format) {
    case ArchiveFormat::ZipCp932:
        Check(a, archive_write_set_format_zip(a));
        // Names are written converted to CP932 and without the UTF-8 flag; the other ZIP cases
        // keep UTF-8.
        Check(a, archive_write_set_options(a, "hdrcharset=CP932"));
        break;
    case ArchiveFormat::ZipUtf8:
        Check(a, archive_write_set_format_zip(a));
        break;
    case ArchiveFormat::ZipStored:
        Check(a, archive_write_set_format_zip(a));
        Check(a, archive_write_set_options(a, "zip:compression=store"));
        break;
    case ArchiveFormat::SevenZip:
        Check(a, archive_write_set_format_7zip(a));
        break;
    case ArchiveFormat::TarGz:
        Check(a, archive_write_set_format_pax_restricted(a));
        Check(a, archive_write_add_filter_gzip(a));
        break;
    }
    Check(a, archive_write_open_filename(a, path.c_str()));
    for (const ArchiveItem& item : items) {
        std::unique_ptr<archive_entry, EntryDeleter> e(archive_entry_new());
        archive_entry_update_pathname_utf8(e.get(), item.name.c_str());
        // Every entry gets the same fixed modification time.
        archive_entry_set_mtime(e.get(), 1'700'000'000, 0);
        archive_entry_set_perm(e.get(), 0644);
        switch (item.kind) {
        case ArchiveItem::Kind::File:
            archive_entry_set_filetype(e.get(), AE_IFREG);
            // A non-negative claimedSize goes into the header as it is, whatever the body holds;
            // -1 means the body's length.
            archive_entry_set_size(e.get(), item.claimedSize >= 0 ? item.claimedSize
                                                                  : static_cast<long long>(item.body.size()));
            break;
        case ArchiveItem::Kind::Folder:
            archive_entry_set_filetype(e.get(), AE_IFDIR);
            break;
        case ArchiveItem::Kind::Symlink:
            archive_entry_set_filetype(e.get(), AE_IFLNK);
            archive_entry_update_symlink_utf8(e.get(), item.body.c_str());
            break;
        // A hard link is a regular entry naming another path. It gets no data below, since only
        // File kinds write bodies.
        case ArchiveItem::Kind::Hardlink:
            archive_entry_set_filetype(e.get(), AE_IFREG);
            archive_entry_update_hardlink_utf8(e.get(), item.body.c_str());
            break;
        case ArchiveItem::Kind::Fifo:
            archive_entry_set_filetype(e.get(), AE_IFIFO);
            break;
        case ArchiveItem::Kind::CharDevice:
            archive_entry_set_filetype(e.get(), AE_IFCHR);
            archive_entry_set_rdev(e.get(), makedev(1, 3));
            break;
        }
        Check(a, archive_write_header(a, e.get()));
        // Only files write their bytes, and only when the body is non-empty; the header's size is
        // not checked against what is written.
        if (item.kind == ArchiveItem::Kind::File && !item.body.empty())
            archive_write_data(a, item.body.data(), item.body.size());
    }
    Check(a, archive_write_close(a));
}

std::string LzhStored(const std::vector<ArchiveItem>& files)
{
    // Little-endian: 0x1234 gives bytes 0x34 then 0x12. le32 writes the low half, then the high
    // half.
    auto le16 = [](std::string& s, std::uint32_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>((v >> 8) & 0xFF);
    };
    auto le32 = [&](std::string& s, std::uint32_t v) {
        le16(s, v & 0xFFFF);
        le16(s, v >> 16);
    };
    // The reflected CRC-16 with 0xA001, starting from zero, computed over the stored body; it ends
    // a level 0 header.
    auto crc16 = [](const std::string& data) {
        std::uint16_t crc = 0;
        for (unsigned char c : data) {
            crc ^= c;
            for (int i = 0; i < 8; ++i)
                crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
        }
        return crc;
    };
    std::string out;
    for (const ArchiveItem& f : files) {
        const std::string name = Platform::Cp932::FromUtf8OrThrow(f.name);
        // h is finished first; its size and checksum bytes are then put in front of it.
        std::string h;  // from the method on
        h += "-lh0-";
        // Packed size, then original size. They are equal, because -lh0- stores the body
        // unchanged.
        le32(h, static_cast<std::uint32_t>(f.body.size()));
        le32(h, static_cast<std::uint32_t>(f.body.size()));
        le32(h, 0x5A210000u);  // a DOS date and time: 2025-01-01 00:00
        h += '\x20';            // attribute: archive
        h += '\x00';            // header level 0
        // The name length is one byte, so only names of up to 255 CP932 bytes fit.
        h += static_cast<char>(name.size());
        h += name;
        le16(h, crc16(f.body));
        // The header checksum is the byte sum of h modulo 256. It follows the byte giving
        // h.size().
        unsigned sum = 0;
        for (unsigned char c : h)
            sum += c;
        out += static_cast<char>(h.size());
        out += static_cast<char>(sum & 0xFF);
        out += h;
        out += f.body;
    }
    // A zero where the next header's size would be ends the archive.
    out += '\0';
    return out;
}

} // namespace TestSupport
