/*
 * Reads and writes a resource package: a program's bytes followed by numbered resources and a
 * 20-byte trailer that points back at them. Each entry is a 4-byte number, an 8-byte size and the
 * data. The trailer is an eight-byte magic, the 8-byte offset where the entries start and a 4-byte
 * count, all little-endian. ReadTable checks the trailer, Find walks the entries with bounds
 * checks, and each public reader opens the package, searches it and closes it again. WritePackage
 * drops any resources the program already carries and appends a fresh table; both writers go
 * through TAtomicFile.
 */
#include "installer/core/Package.h"

#include "installer/core/Crc32.h"
#include "installer/core/FileOps.h"
#include "installer/core/Paths.h"
#include "platform/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Installer {

namespace {

constexpr char Magic[8] = {'V', 'N', 'P', 'K', 'R', 'E', 'S', '1'};
constexpr std::size_t TrailerSize = 20;
constexpr std::size_t EntryHeader = 12;

// Little-endian: the bytes 01 02 read with n = 2 give 0x0201.
std::uint64_t Le(const unsigned char* p, int n)
{
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void PutLe(std::string& out, std::uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Retries interruptions and short reads. End of file fails without setting errno, which callers
// cover with EIO.
bool ReadAt(int fd, void* buf, std::size_t n, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = pread(fd, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

// The table of an open package: offset and count, with the size of the program part.
struct TPackageTable {
    std::uint64_t start = 0;
    std::uint32_t count = 0;
    std::uint64_t end = 0;  // where the trailer begins
};

std::optional<TPackageTable> ReadTable(int fd)
{
    struct stat st;
    // A file shorter than the trailer has no table.
    if (fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < TrailerSize)
        return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    unsigned char trailer[TrailerSize];
    if (!ReadAt(fd, trailer, TrailerSize, size - TrailerSize) || std::memcmp(trailer, Magic, 8) != 0)
        return std::nullopt;
    TPackageTable t;
    t.start = Le(trailer + 8, 8);
    t.count = static_cast<std::uint32_t>(Le(trailer + 16, 4));
    t.end = size - TrailerSize;
    // A table start past the trailer rejects the file. The count is checked only as Find walks the
    // entries.
    if (t.start > t.end)
        return std::nullopt;
    return t;
}

int OpenNative(std::string_view path)
{
    const auto native = NativePath(path);
    if (!native)
        return -1;
    return ::open(native->c_str(), O_RDONLY | O_CLOEXEC);
}

std::optional<ResourceSpan> Find(int fd, std::uint32_t number)
{
    const auto table = ReadTable(fd);
    if (!table)
        return std::nullopt;
    std::uint64_t pos = table->start;
    for (std::uint32_t i = 0; i < table->count; ++i) {
        // pos never passes end, since start does not and each step checks the room left, so these
        // subtractions cannot wrap. A header that would run into the trailer ends the search.
        if (table->end - pos < EntryHeader)
            return std::nullopt;
        unsigned char head[EntryHeader];
        if (!ReadAt(fd, head, EntryHeader, pos))
            return std::nullopt;
        const auto n = static_cast<std::uint32_t>(Le(head, 4));
        const std::uint64_t size = Le(head + 4, 8);
        pos += EntryHeader;
        // The size is checked against the room left rather than added to pos, so a huge size
        // cannot overflow.
        if (size > table->end - pos)
            return std::nullopt;
        // The first entry with the number wins.
        if (n == number)
            return ResourceSpan{pos, size};
        pos += size;
    }
    return std::nullopt;
}

} // namespace

std::optional<ResourceSpan> FindResource(std::string_view packagePath, std::uint32_t number)
{
    const int fd = OpenNative(packagePath);
    if (fd < 0)
        return std::nullopt;
    auto span = Find(fd, number);
    ::close(fd);
    return span;
}

std::optional<std::string> ReadResource(std::string_view packagePath, std::uint32_t number)
{
    const int fd = OpenNative(packagePath);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> out;
    if (const auto span = Find(fd, number)) {
        std::string bytes(static_cast<std::size_t>(span->size), '\0');
        // A zero-size resource gives an empty text without a read.
        if (span->size == 0 || ReadAt(fd, bytes.data(), bytes.size(), span->offset))
            out = std::move(bytes);
    }
    ::close(fd);
    return out;
}

int CopyResourceToFile(std::string_view packagePath, std::uint32_t number, std::string_view target,
                       std::uint32_t& crc, int& sysError)
{
    // crc is set only when the copy succeeds; sysError keeps the system error behind a failing
    // code.
    crc = 0;
    sysError = 0;
    const int in = OpenNative(packagePath);
    if (in < 0) {
        sysError = errno;
        return Code::FileNotFound;
    }
    const auto span = Find(in, number);
    if (!span) {
        ::close(in);
        return Code::FileNotFound;
    }
    const std::string native = NativePath(target).value_or(std::string());
    if (native.empty()) {
        ::close(in);
        return Code::InvalidName;
    }
    // Through a temporary file beside the target, renamed over it when complete.
    Platform::TAtomicFile out(native);
    int code = 0;
    if (const int e = Sys::Injected(Sys::Op::Write, native)) {
        sysError = e;
        code = Code::WriteFailed;
    } else {
        if (!out.Create()) {
            sysError = errno;
            code = errno == ENOENT || errno == ENOTDIR ? Code::PathNotFound
                 : errno == EACCES || errno == EPERM || errno == EROFS ? Code::AccessDenied
                                                                        : Code::CreateFailed;
        }
    }
    // Copies in 1 MiB blocks, with the CRC chained over the bytes in the order written, starting
    // from 0.
    std::vector<char> block(1 << 20);
    std::uint32_t sum = 0;
    // The loop does not start when creating the output already failed.
    for (std::uint64_t done = 0; code == 0 && done < span->size;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), span->size - done));
        if (!ReadAt(in, block.data(), n, span->offset + done)) {
            // A read cut short by end of file may leave errno at 0, which is then reported as EIO.
            sysError = errno ? errno : EIO;
            code = Code::ReadFailed;
            break;
        }
        int err = 0;
        if (FileWrite(out.Fd(), block.data(), n, err) != 0) {
            sysError = err;
            code = err == ENOSPC ? Code::DiskFull : Code::WriteFailed;
            break;
        }
        sum = Crc32Update(block.data(), n, sum);
        done += n;
    }
    ::close(in);
    // The expanded file is not flushed to the disk here: the install flushes what it keeps.
    if (code == 0 && !(out.Finish(0644 & ~CurrentUmask(), false) && out.Commit(false))) {
        sysError = errno;
        code = Code::WriteFailed;
    }
    out.Discard();
    if (code == 0)
        crc = sum;
    return code;
}

int WritePackage(std::string_view program, std::string_view package,
                 const std::map<std::uint32_t, std::string>& resources, int& sysError)
{
    sysError = 0;
    const int in = OpenNative(program);
    if (in < 0) {
        sysError = errno;
        return Code::FileNotFound;
    }
    struct stat st;
    if (fstat(in, &st) != 0) {
        sysError = errno;
        ::close(in);
        return Code::OpenFailed;
    }
    // A program that already carries a table keeps only the bytes before it. Writing again
    // therefore replaces its resources rather than stacking a second set.
    std::uint64_t programSize = static_cast<std::uint64_t>(st.st_size);
    if (const auto table = ReadTable(in))
        programSize = table->start;
    std::string bytes(static_cast<std::size_t>(programSize), '\0');
    const bool ok = programSize == 0 || ReadAt(in, bytes.data(), bytes.size(), 0);
    sysError = errno;
    ::close(in);
    if (!ok)
        return Code::ReadFailed;

    const std::uint64_t start = bytes.size();
    // std::map order writes the entries by ascending number.
    for (const auto& [number, data] : resources) {
        PutLe(bytes, number, 4);
        PutLe(bytes, data.size(), 8);
        bytes += data;
    }
    bytes.append(Magic, sizeof Magic);
    PutLe(bytes, start, 8);
    PutLe(bytes, resources.size(), 4);

    const auto native = NativePath(package);
    if (!native)
        return Code::InvalidName;
    Platform::TAtomicFile out(*native);
    if (!out.Create()) {
        sysError = errno;
        return Code::CreateFailed;
    }
    int err = 0;
    int r = FileWrite(out.Fd(), bytes.data(), bytes.size(), err);
    // The package is made executable: 0755 less the umask.
    if (r == 0 && !(out.Finish(0755 & ~CurrentUmask()) && out.Commit()))
        r = Code::WriteFailed, err = errno;
    if (r != 0) {
        out.Discard();
        sysError = err;
    }
    return r;
}

} // namespace Installer
