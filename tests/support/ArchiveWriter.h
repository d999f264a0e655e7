// Archives built in tests: libarchive's writers for ZIP, 7z and tar, and a small writer of
// our own for LZH (-lh0-, header level 0), which libarchive reads but cannot write.
#pragma once

#include <string>
#include <vector>

namespace TestSupport {

struct ArchiveItem {
    enum class Kind { File, Folder, Symlink, Hardlink, Fifo, CharDevice };
    std::string name;  // UTF-8
    std::string body;  // a file's bytes; a link's target
    Kind kind = Kind::File;
    long long claimedSize = -1;  // the size written into the header, when not the body's
};

enum class ArchiveFormat {
    ZipCp932,  // names in code page 932, without the UTF-8 flag
    ZipUtf8,   // names in UTF-8, flagged
    ZipStored, // names in UTF-8, flagged; files stored, not compressed (quick for many files)
    SevenZip,
    TarGz,     // pax, gzip
};

// Writes the archive; throws std::runtime_error when libarchive refuses.
void WriteArchive(const std::string& path, ArchiveFormat format, const std::vector<ArchiveItem>& items);

// An LZH archive of stored (-lh0-) files with level 0 headers; names are converted to code
// page 932.
std::string LzhStored(const std::vector<ArchiveItem>& files);

} // namespace TestSupport
