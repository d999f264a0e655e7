// Safe expansion of archives (ZIP, LZH, 7z, RAR, CAB, tar with any filter...) on libarchive.
//
// Archives come from the network or from install media, so their entries are treated as
// hostile input:
//  - only regular files are written; directories only shape the tree (or are skipped);
//  - a link (symbolic or hard), a device, a FIFO or a socket entry, an absolute name (also
//    "\name" and "C:name") or a ".." component refuses the whole archive;
//  - entry names are read as code page 932 (archives made on Japanese Windows; ZIP entries
//    flagged UTF-8, 7z and pax names are taken as they say); an entry whose name has no code
//    page 932 form is skipped; '\' separates folders as '/' does;
//  - every file and folder is opened below the target through descriptors, never following
//    a link (O_NOFOLLOW), files with O_CREAT|O_EXCL; two entries of one name: the later wins;
//  - the caller caps the size of one entry, the total unpacked and the number of entries;
//  - on any failure the files this call created are removed again, so a refused archive
//    leaves the target as it was (a file replaced under replaceExisting stays replaced).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Platform::Archive {

struct Limits {
    std::uint64_t maxEntryBytes = 1ull << 30;  // one file
    std::uint64_t maxTotalBytes = 2ull << 30;  // all files together
    std::size_t maxEntries = 65536;            // entries of any kind
};

enum class Layout {
    Tree,  // folders as the archive holds them (created 0755 below the target)
    Flat,  // every file straight in the target, under the last component of its name
};

struct Options {
    Layout layout = Layout::Tree;
    Limits limits;
    unsigned fileMode = 0600;
    // A file that was in the target before this call: replaced when true, a failure when false.
    bool replaceExisting = false;
    // Asked between entries and between blocks; true stops with Status::Cancelled.
    std::function<bool()> cancelled;
};

enum class Status {
    Ok,
    Unreadable,   // not an archive of a known format, or damaged
    Refused,      // a hostile entry (link, device, FIFO, absolute name, "..")
    TooLarge,     // a cap was passed
    WriteFailed,  // a file or folder could not be created or written
    Cancelled,
};

struct Result {
    Status status = Status::Ok;
    std::string detail;               // what went wrong (English, for logs), empty on success
    std::vector<std::string> files;   // code page 932 names written, relative, '/'-separated
    std::uint64_t bytes = 0;          // bytes written
    int systemError = 0;              // the errno of a WriteFailed (0: none)
};

// Expands the archive at `archivePath` (native) into the existing folder `targetFolder`
// (native). Never throws for what an archive holds.
Result Extract(const std::string& archivePath, const std::string& targetFolder, const Options& options = {});

const char* Describe(Status status);

} // namespace Platform::Archive
