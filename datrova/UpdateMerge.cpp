#include "datrova/UpdateMerge.h"

#include "foundation/LockedAppend.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Datrova {

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error)
{
    throw Exception(Platform::Cp932::FromUtf8OrThrow(what) + path + " (" + std::strerror(error) + ")");
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat x {}, y {};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// An open, locked update file; closing it releases the lock.
class TLockedFile {
public:
    explicit TLockedFile(const std::string& nativePath)
    {
        fd_ = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0)
            return;
        int locked;
        do
            locked = ::flock(fd_, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~TLockedFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TLockedFile(const TLockedFile&) = delete;
    TLockedFile& operator=(const TLockedFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    bool ReadAll(std::string& out) const
    {
        out.clear();
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::pread(fd_, buffer, sizeof buffer, static_cast<off_t>(out.size()));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (n == 0)
                return true;
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
};

// Puts the rows of a renamed update file back where the client will find them.
void PutBack(const std::string& merging, const std::string& update, const std::string& bytes)
{
    if (::renameat2(AT_FDCWD, merging.c_str(), AT_FDCWD, update.c_str(), RENAME_NOREPLACE) == 0)
        return;
    // The client has started a new update file meanwhile: the rows are appended to it.
    if (LockedAppend::Append(update, bytes))
        ::unlink(merging.c_str());
}

// Merges one renamed update file; on success it is deleted. Records too wide for any table go
// back to the update file (when they cannot, the renamed file stays, to be merged again first).
int MergeOne(TCsvData& csv, const std::string& merging, const std::string& update, const std::string& cp932Merging,
             std::size_t& kept)
{
    TLockedFile file(merging);
    if (!file.IsOpen())
        Fail("更新ファイルを開けません: ", cp932Merging, errno);
    std::string bytes;
    if (!file.ReadAll(bytes))
        Fail("更新ファイルを読めません: ", cp932Merging, errno);

    // A record wider than the table widens it, up to the column limit; a wider one is kept.
    TCsvData rows;
    std::string wide;
    const std::size_t refused = rows.LoadRecords(bytes, MaxColumns, &wide);
    const std::size_t columns = csv.Columns.size();
    const std::vector<TCsvRow*> inserted = csv.Merge(rows);
    try {
        csv.SaveToFile(csv.FileName);
    } catch (...) {
        csv.RemoveRows(inserted);
        // The columns the merge added go; the rows keep every field they were read with (a
        // row may be wider than the table, and is then written back as it was read).
        if (columns > 0 && csv.Columns.size() > columns)
            csv.Columns.resize(columns);
        PutBack(merging, update, bytes);
        throw;
    }
    kept += refused;
    if (wide.empty() || LockedAppend::Append(update, wide))
        ::unlink(merging.c_str());
    return static_cast<int>(inserted.size());
}

}  // namespace

bool HasUpdateFile(const std::string& updatePath)
{
    return Platform::Fs::Exists(updatePath) || Platform::Fs::Exists(updatePath + MergingSuffix);
}

std::optional<int> MergeUpdateFile(TCsvData& csv, const std::string& updatePath, std::size_t* kept)
{
    std::size_t wide = 0;
    if (!kept)
        kept = &wide;
    *kept = 0;
    const std::string update = Platform::Fs::Native(updatePath);
    const std::string merging = update + MergingSuffix;
    const std::string cp932Merging = updatePath + MergingSuffix;
    if (!csv.FileName.empty() && SameFile(update, Platform::Fs::Native(csv.FileName)))
        return std::nullopt;

    std::optional<int> inserted;
    // A file that an earlier merge left behind comes first.
    if (::access(merging.c_str(), F_OK) == 0)
        inserted = MergeOne(csv, merging, update, cp932Merging, *kept);
    if (::renameat2(AT_FDCWD, update.c_str(), AT_FDCWD, merging.c_str(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        // No update file is nothing to merge, also where the rename fails before it looks for
        // the file (a read-only file system answers EROFS for a name that is not there).
        struct stat st {};
        if (error == ENOENT || (::lstat(update.c_str(), &st) != 0 && errno == ENOENT))
            return inserted;
        Fail("更新ファイルの名前を変えられません: ", updatePath, error);
    }
    // Records the first file kept went back into the update file and are counted again here.
    *kept = 0;
    return inserted.value_or(0) + MergeOne(csv, merging, update, cp932Merging, *kept);
}

}  // namespace Datrova
