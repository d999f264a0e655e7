// Snapshots of folder trees into list files, and whole list files read into tables.
#pragma once

#include "installer/core/ListRecord.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Installer {

// Writes the list file of the tree below `folder` ("a/b/" or the pattern "a/b/*"): record 0
// is the folder itself, then depth-first one record per entry. Folders whose name begins with
// '.' are skipped with everything in them; files beginning with '.' are listed. A symbolic
// link is listed as a file and never followed. With `crc` each file carries the CRC of its
// upper-cased relative path. With a backup folder, each file is copied below it under its
// relative path (keeping times and attributes; links are not copied) and the folders are made
// there. Answers 0, -45 when the folder does not exist (the list then holds nothing), -55 a
// record not written, -73 a folder not listed, -74 a name with no code page 932 form, -9 a
// path too long, -136 a backup copy failed, or a code of the file layer. The list file stays
// also after a failure.
int SnapshotFolder(std::string_view listPath, std::string_view folder, std::optional<std::string_view> backupFolder,
                   bool crc, int& sysError);

// A whole record file in one zero-filled block owned by the object.
class RecordTable {
public:
    RecordTable() = default;
    std::size_t Count() const { return count_; }
    std::size_t RecordSize() const { return recordSize_; }
    char* Data() { return data_.get(); }
    const char* Data() const { return data_.get(); }
    // The records as list records (only for tables read with sizeof(ListRecord)).
    ListRecord* Records() { return reinterpret_cast<ListRecord*>(data_.get()); }
    const ListRecord* Records() const { return reinterpret_cast<const ListRecord*>(data_.get()); }
    ListRecord& operator[](std::size_t i) { return Records()[i]; }
    const ListRecord& operator[](std::size_t i) const { return Records()[i]; }
    // Empties the table.
    void Reset();
    // A table of `count` zeroed records of `recordSize` bytes.
    void Allocate(std::size_t recordSize, std::size_t count);

private:
    friend int ReadRecordFile(std::string_view, std::size_t, RecordTable&, int&);
    std::unique_ptr<char[]> data_;
    std::size_t count_ = 0;
    std::size_t recordSize_ = 0;
};

// Reads every whole record of the file (a trailing partial record is dropped); a record size
// of 0x7FFFFFFF reads the file as one record. -8 for a record size below 1; an empty file
// gives an empty table.
int ReadRecordFile(std::string_view path, std::size_t recordSize, RecordTable& table, int& sysError);

// Creates or replaces the file with `size` bytes of data, atomically (a temporary file beside
// it, synced and renamed). Only this mode is offered: no caller writes single records.
int WriteRecordFile(std::string_view path, const void* data, std::size_t size, int& sysError);

// A folder tree in memory for the program-group browser: the records with their relative
// path and depth (the separators in the relative path; a folder's trailing one counts).
struct TreeEntry {
    ListRecord record;
    std::string relative;
    int depth = 0;
};
// Flag 1: folders only; flag 2: ordered by depth (stable). Entry 0 is the root.
int ListFolderTree(std::string_view folder, unsigned flags, std::vector<TreeEntry>& entries, int& sysError);

} // namespace Installer
