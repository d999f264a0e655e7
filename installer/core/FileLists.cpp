/*
 * Walks a folder tree depth-first and writes one fixed-size ListRecord per folder and per file
 * into a list file, optionally copying each file into a backup tree on the way. It also reads
 * whole record files into a RecordTable, writes record files atomically, and builds an in-memory
 * tree listing. SnapshotFolder opens the list file, gives a buffering RecordWriter to a recursive
 * Walk, and flushes the writer at the end. ListFolderTree chains these steps: it snapshots into a
 * temporary list, reads that list back, deletes it, and turns the records into TreeEntry values
 * with relative paths and depths.
 */
#include "installer/core/FileLists.h"

#include "installer/core/Crc32.h"
#include "installer/core/FileOps.h"
#include "installer/core/Paths.h"
#include "installer/core/SystemInfo.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Installer {

namespace {

// Records are gathered in a buffer and written in large pieces.
class RecordWriter {
public:
    // The buffer is reserved once, so Add does not reallocate before the first flush.
    explicit RecordWriter(int fd) : fd_(fd) { buffer_.reserve(Capacity); }
    // Appends the record's raw bytes and flushes once the buffer has reached Capacity. Answers 0,
    // or WriteFailed from the flush with sysError set.
    int Add(const ListRecord& r)
    {
        const char* p = reinterpret_cast<const char*>(&r);
        buffer_.insert(buffer_.end(), p, p + sizeof r);
        return buffer_.size() >= Capacity ? Flush() : 0;
    }
    int Flush()
    {
        // With nothing buffered there is nothing to write, so a final Flush right after a flush at
        // capacity answers 0.
        if (buffer_.empty())
            return 0;
        int err = 0;
        const int r = FileWrite(fd_, buffer_.data(), buffer_.size(), err);
        // The buffer is cleared even when the write fails, so a later Flush does not write those
        // bytes again.
        buffer_.clear();
        if (r != 0) {
            sysError = err;
            return Code::WriteFailed;
        }
        return 0;
    }
    // The errno of the last failed write, read by callers after Add or Flush answers WriteFailed.
    int sysError = 0;

private:
    static constexpr std::size_t Capacity = 552 * 2048;
    int fd_;
    std::vector<char> buffer_;
};

// Every byte is zeroed, the flag fields are set to '0', and the record ends in CR LF. The walk
// uses kind '1' for folders and '2' for files.
ListRecord BlankRecord(char kind)
{
    ListRecord r;
    std::memset(&r, 0, sizeof r);
    r.kind = kind;
    r.hasCrc = '0';
    r.state = '0';
    r.comServer = '0';
    r.crlf[0] = '\r';
    r.crlf[1] = '\n';
    return r;
}

// Holds the state shared by every level of the recursion: the writer, the length of the root
// prefix used for relative CRC paths, the CRC switch, and the optional native backup root.
struct Walk {
    RecordWriter& out;
    std::size_t rootLength = 0;  // bytes of the root's path, with its '/'
    bool crc = false;
    std::optional<std::string> backup;  // native, with '/'
    int sysError = 0;
    // The length of the native root with its '/'. It is cut from native child paths to get the
    // part appended below the backup root.
    std::size_t nativeRootLength = 0;

    // `folder` is the code page 932 path with '/', `native` its native form, both with '/'.
    int Level(const std::string& folder, const std::string& native)
    {
        // The folder's own record is written before its contents, so the list reads as each folder
        // followed by what is inside it. The size check also rejects paths that fit the field but
        // reach MaxPath.
        ListRecord self = BlankRecord('1');
        if (!ListRecord::SetField(self.path, folder) || folder.size() >= MaxPath)
            return Code::BadPath;
        if (out.Add(self) != 0) {
            sysError = out.sysError;
            return Code::WriteFailed;
        }
        DIR* d = nullptr;
        // The injection seam can fail this open with a chosen errno, which is then treated exactly
        // as an opendir failure.
        if (const int e = Sys::Injected(Sys::Op::OpenDir, native)) {
            errno = e;
        } else {
            d = opendir(native.c_str());
        }
        if (!d) {
            sysError = errno;
            return Code::EnumNotStarted;
        }
        int result = 0;
        while (dirent* e = readdir(d)) {
            const char* name = e->d_name;
            const std::string childNative = native + name;
            bool isDir = false;
            // DT_UNKNOWN comes from file systems that do not fill in d_type, and lstat decides
            // instead. Because lstat does not follow links, a link to a folder counts as a file.
            if (e->d_type == DT_DIR) {
                isDir = true;
            } else if (e->d_type == DT_UNKNOWN) {
                struct stat st;
                isDir = lstat(childNative.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            }
            // This skips "." and "..", together with every folder whose name starts with '.' and
            // everything inside it. Files starting with '.' fall through and are listed.
            if (isDir && name[0] == '.')
                continue;
            // Names are stored in code page 932. A name with no such form stops the whole walk
            // with EnumInvalidName and EILSEQ.
            const auto cpName = Platform::Cp932::FromUtf8(name);
            if (!cpName) {
                sysError = EILSEQ;
                result = Code::EnumInvalidName;
                break;
            }
            const std::string child = folder + *cpName;
            if (isDir) {
                if (backup) {
                    int err = 0;
                    // The matching backup folder is made before recursing, so copies of its files
                    // have somewhere to go. A folder that already exists is accepted.
                    const int r = CreateFolderNative(*backup + childNative.substr(nativeRootLength), err);
                    if (r != 0 && r != Code::FolderExists) {
                        sysError = err;
                        result = r;
                        break;
                    }
                }
                // Both forms get a trailing '/', so the next level appends names directly. The
                // first failure from below also ends this level.
                result = Level(child + "/", childNative + "/");
                if (result != 0)
                    break;
                continue;
            }
            ListRecord r = BlankRecord('2');
            if (child.size() >= MaxPath || !ListRecord::SetField(r.path, child)) {
                result = Code::BadPath;
                break;
            }
            if (crc) {
                r.hasCrc = '1';
                // The CRC covers only the path below the root. For root "a/b/" and file
                // "a/b/c/d.txt" it covers "c/d.txt".
                r.SetCrc(PathCrc(std::string_view(child).substr(rootLength)));
            }
            if (out.Add(r) != 0) {
                sysError = out.sysError;
                result = Code::WriteFailed;
                break;
            }
            // Links reported by d_type are never copied, and for DT_UNKNOWN the lstat below
            // catches them. A file that lstat cannot read is skipped without error.
            if (backup && e->d_type != DT_LNK) {
                struct stat st;
                if (lstat(childNative.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
                    continue;
                int err = 0;
                // The backup keeps the file's mode, so a rollback gives the file back as it was.
                if (CopyFileKeepModeNative(childNative, *backup + childNative.substr(nativeRootLength), false, err)
                    != 0) {
                    sysError = err;
                    result = Code::BackupFailed;
                    break;
                }
            }
        }
        // The directory is closed on every way out of the loop, including each break.
        closedir(d);
        return result;
    }
};

} // namespace

int SnapshotFolder(std::string_view listPath, std::string_view folder, std::optional<std::string_view> backupFolder,
                   bool crc, int& sysError)
{
    sysError = 0;
    std::string root(folder);
    if (root.size() >= 1 && root.back() == '*')
        root.pop_back();
    root = WithTrailingSeparator(root);
    if (root.size() >= MaxPath)
        return Code::BadPath;

    std::optional<std::string> backup;
    // The backup root is made with its whole chain of parents first. It is kept in native form
    // because the walk joins it with native relative paths.
    if (backupFolder) {
        const std::string folder = WithTrailingSeparator(*backupFolder);
        const int r = CreateFolderChain(folder, true, sysError);
        if (r != 0 && r != Code::FolderExists)
            return r;
        const auto native = NativePath(folder);
        if (!native)
            return Code::InvalidName;
        backup = *native;
        if (backup->back() != '/')
            *backup += '/';
    }

    int fd = -1;
    // The list is created, or truncated, with mode 0600 before the folder is checked. This is why
    // the list file exists even when the folder is missing.
    const int opened = OpenFileRetry(listPath, fd, Access::ReadWrite, Disposition::CreateAlways, sysError, 5, 0600);
    if (opened < 0)
        return opened;

    // The folder must exist; -45 when it does not (nothing installed yet).
    const auto native = NativePath(root);
    struct stat st;
    int result = 0;
    if (!native) {
        result = Code::InvalidName;
    } else if (Sys::Injected(Sys::Op::Stat, *native) != 0 || stat(native->c_str(), &st) != 0) {
        sysError = errno;
        // ENOENT and ENOTDIR mean the folder is not there, which gives PathNotFound. Any other
        // stat failure gives AttributesNotRead.
        result = errno == ENOENT || errno == ENOTDIR ? Code::PathNotFound : Code::AttributesNotRead;
    } else if (!S_ISDIR(st.st_mode)) {
        result = Code::PathNotFound;
    } else {
        RecordWriter writer(fd);
        std::string nativeRoot = *native;
        if (nativeRoot.empty() || nativeRoot.back() != '/')
            nativeRoot += '/';
        Walk walk{writer, root.size(), crc, backup, 0, nativeRoot.size()};
        result = walk.Level(root, nativeRoot);
        sysError = walk.sysError;
        // The final flush runs even after a failed walk, so records already buffered still reach
        // the list. Its error is reported only when the walk itself succeeded.
        if (const int f = writer.Flush(); result == 0 && f != 0) {
            sysError = writer.sysError;
            result = f;
        }
    }
    ::close(fd);
    return result;
}

void RecordTable::Reset()
{
    data_.reset();
    count_ = 0;
    recordSize_ = 0;
}

void RecordTable::Allocate(std::size_t recordSize, std::size_t count)
{
    // The previous block, if any, is freed when this one replaces it.
    data_ = std::make_unique<char[]>(recordSize * count);  // value-initialised: zero-filled
    recordSize_ = recordSize;
    count_ = count;
}

int ReadRecordFile(std::string_view path, std::size_t recordSize, RecordTable& table, int& sysError)
{
    // The table is emptied first, so every early return leaves it empty.
    table.Reset();
    sysError = 0;
    if (recordSize < 1)
        return Code::BadArgument;
    int fd = -1;
    const int opened = OpenFileRetry(path, fd, Access::Read, Disposition::OpenExisting, sysError, 5);
    if (opened < 0)
        return opened;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        sysError = errno;
        ::close(fd);
        return -63;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size == 0) {
        ::close(fd);
        return 0;
    }
    // A record size of 0x7FFFFFFF reads the whole file as one record. Otherwise, a 1000-byte file
    // with 300-byte records gives 3 records, and only 900 bytes are read.
    const std::size_t count = recordSize == 0x7FFFFFFF ? 1 : size / recordSize;
    const std::size_t bytes = recordSize == 0x7FFFFFFF ? size : count * recordSize;
    if (count == 0) {
        ::close(fd);
        return 0;
    }
    // The block has the full file size even though only `bytes` are read, so any tail past the
    // last whole record stays zero.
    table.data_ = std::make_unique<char[]>(size);
    std::size_t done = 0;
    const int r = FileRead(fd, table.data_.get(), bytes, done, sysError);
    ::close(fd);
    if (r != 0) {
        table.Reset();
        return r;
    }
    table.count_ = count;
    // For a whole-file read the record size becomes the file size, so RecordSize() tells the
    // caller how many bytes arrived.
    table.recordSize_ = recordSize == 0x7FFFFFFF ? size : recordSize;
    return 0;
}

int WriteRecordFile(std::string_view path, const void* data, std::size_t size, int& sysError)
{
    sysError = 0;
    if (path.empty() || path.size() >= MaxPath)
        return Code::OpenBadPath;
    const auto native = NativePath(path);
    if (!native)
        return Code::InvalidName;
    if (const int e = Sys::Injected(Sys::Op::Write, *native)) {
        sysError = e;
        return Code::WriteFailed;
    }
    // A null data pointer writes an empty file, whatever `size` says.
    const std::string_view bytes(static_cast<const char*>(data), data ? size : 0);
    // A new file gets 0644 narrowed by the process umask. The errno of a failed atomic write is
    // mapped to the installer's codes below.
    if (!Platform::Fs::WriteFileAtomic(path, bytes, 0644 & ~CurrentUmask())) {
        sysError = errno;
        if (errno == ENOENT || errno == ENOTDIR)
            return Code::PathNotFound;
        if (errno == EACCES || errno == EPERM || errno == EROFS)
            return Code::AccessDenied;
        if (errno == ENOSPC)
            return Code::DiskFull;
        return Code::WriteFailed;
    }
    return 0;
}

int ListFolderTree(std::string_view folder, unsigned flags, std::vector<TreeEntry>& entries, int& sysError)
{
    entries.clear();
    const std::string temp = TempFolder();
    if (temp.empty())
        return Code::CreateFailed;
    const std::string list = temp + "LWT-SRH-TEMP-XXX.LST";
    // The snapshot goes to a fixed name in the temporary folder, with CRCs switched on.
    int r = SnapshotFolder(list, folder, std::nullopt, true, sysError);
    RecordTable table;
    if (r == 0)
        r = ReadRecordFile(list, sizeof(ListRecord), table, sysError);
    // The temporary list is removed whether or not the snapshot and the read succeeded.
    if (const auto n = NativePath(list))
        ::unlink(n->c_str());
    if (r != 0)
        return r;
    if (table.Count() == 0)
        return 0;
    // Record 0 is the root folder, so the length of its path is the prefix cut from every later
    // record.
    const std::size_t rootLength = table[0].Path().size();
    for (std::size_t i = 0; i < table.Count(); ++i) {
        // With flag 1, only folder records (kind '1') are kept after the root.
        if ((flags & 1) && i > 0 && table[i].kind != '1')
            continue;
        TreeEntry e;
        e.record = table[i];
        if (i > 0) {
            e.relative = std::string(table[i].Path().substr(rootLength));
            // Depth counts the '/' that begin a character, stepping by CharLength so multi-byte
            // characters are skipped whole. "c/d/" has depth 2, "c/x.txt" depth 1, and the root
            // depth 0.
            for (std::size_t k = 0; k < e.relative.size(); k += Platform::Cp932::CharLength(e.relative, k))
                if (e.relative[k] == '/')
                    ++e.depth;
        }
        entries.push_back(std::move(e));
    }
    // Entry 0, the root, never moves, because both loops start at 1.
    if (flags & 2) {
        // Pairwise exchange: a record is swapped with a later, strictly shallower one.
        for (std::size_t i = 1; i < entries.size(); ++i)
            for (std::size_t j = i + 1; j < entries.size(); ++j)
                if (entries[j].depth < entries[i].depth)
                    std::swap(entries[i], entries[j]);
    }
    return 0;
}

} // namespace Installer
