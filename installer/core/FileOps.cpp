/*
 * Wraps the POSIX file calls the installer uses in functions that answer installer codes, with the
 * errno kept in sysError. Most system calls go through Call, which first asks the process-wide
 * injector set by Sys::SetInjector whether to fail that operation with a chosen errno. That lets
 * tests produce failures without a real file system. Opening retries busy files with pauses.
 * Copies are written through a temporary file that is committed into place. Folder creation can
 * build missing parents and log what it made, and tree deletion removes files below a folder,
 * optionally only those older than a limit.
 */
#include "installer/core/FileOps.h"

#include "installer/core/Paths.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <type_traits>
#include <sys/stat.h>
#include <unistd.h>

namespace Installer {

namespace {

// The mutex guards the injector. The atomic flag lets Injected return without locking while no
// injector is set.
std::mutex g_injectorMutex;
Sys::Injector g_injector;
std::atomic<bool> g_hasInjector{false};

// Runs a system call unless the seam injects an error; answers the call's result, or -1
// with errno set to the injected value.
template <class F>
auto Call(Sys::Op op, const std::string& native, F&& call) -> decltype(call())
{
    // A pointer-returning call such as opendir fails with nullptr; all others fail with -1. These
    // are the same values the real calls return on failure.
    if (const int e = Sys::Injected(op, native)) {
        errno = e;
        using R = decltype(call());
        if constexpr (std::is_pointer_v<R>)
            return nullptr;
        else
            return static_cast<R>(-1);
    }
    return call();
}

// Tells FileNotFound from PathNotFound after ENOENT. A path with no slash names something in the
// current folder, whose parent is taken to exist; "/x" checks "/".
bool ParentExists(const std::string& native)
{
    const auto slash = native.rfind('/');
    if (slash == std::string::npos)
        return true;
    const std::string parent = slash == 0 ? std::string("/") : native.substr(0, slash);
    struct stat st;
    return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// These dispositions may create a file, and they decide between CreateFailed and OpenFailed.
bool IsCreate(Disposition d)
{
    return d == Disposition::CreateNew || d == Disposition::CreateAlways || d == Disposition::OpenAlways;
}

// Mode bits the layer never hands out.
constexpr mode_t Forbidden = S_ISUID | S_ISGID | S_ISVTX | S_IWGRP | S_IWOTH;

// Strips trailing slashes but keeps a lone "/". For example, "a/b//" becomes "a/b".
std::string NativeTrimmed(const std::string& native)
{
    std::string n = native;
    while (n.size() > 1 && n.back() == '/')
        n.pop_back();
    return n;
}

} // namespace

namespace Sys {

void SetInjector(Injector injector)
{
    // Setting an empty injector clears the flag, so later checks skip the lock again.
    std::lock_guard lock(g_injectorMutex);
    g_injector = std::move(injector);
    g_hasInjector = static_cast<bool>(g_injector);
}

int Injected(Op op, const std::string& nativePath)
{
    // This is a cheap check while no injector is set. The injector itself is read under the lock,
    // because SetInjector may replace it at the same time.
    if (!g_hasInjector.load(std::memory_order_acquire))
        return 0;
    std::lock_guard lock(g_injectorMutex);
    return g_injector ? g_injector(op, nativePath) : 0;
}

} // namespace Sys

unsigned CurrentUmask()
{
    // Reads the umask from /proc/self/status, because umask() can only report the mask by changing
    // it. The value is computed once and falls back to 022 when the file or line is missing.
    static const unsigned mask = [] {
        unsigned value = 022;
        if (FILE* f = std::fopen("/proc/self/status", "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, f)) {
                if (std::strncmp(line, "Umask:", 6) == 0) {
                    // The value after "Umask:" is octal. For example, "\t0027" gives 027.
                    value = static_cast<unsigned>(std::strtoul(line + 6, nullptr, 8));
                    break;
                }
            }
            std::fclose(f);
        }
        return value;
    }();
    return mask;
}

unsigned AttemptsFor(unsigned rounds)
{
    // NoRetry gives one attempt and 0 the default of 5. Any other value gives 5 per round, capped
    // at 225. Rounds of 3 give 15 attempts with 14 pauses of 200 ms between them.
    if (rounds == NoRetry)
        return 1;
    if (rounds == 0)
        return 5;
    if (rounds >= 45)
        return 225;
    return 5 * rounds;
}

int OpenFileRetry(std::string_view path, int& fd, Access access, Disposition disposition, int& sysError,
                  unsigned rounds, unsigned mode)
{
    fd = -1;
    sysError = 0;
    if (path.empty() || path.size() >= MaxPath)
        return Code::OpenBadPath;
    const auto native = NativePath(path);
    if (!native)
        return Code::InvalidName;

    // O_CLOEXEC keeps the descriptor out of any program this process later executes.
    int flags = O_CLOEXEC;
    flags |= access == Access::Read ? O_RDONLY : access == Access::Write ? O_WRONLY : O_RDWR;
    switch (disposition) {
    case Disposition::CreateNew:
        flags |= O_CREAT | O_EXCL;
        break;
    case Disposition::CreateAlways:
        flags |= O_CREAT | O_TRUNC;
        break;
    case Disposition::OpenExisting:
        break;
    case Disposition::OpenAlways:
        flags |= O_CREAT;
        break;
    case Disposition::TruncateExisting:
        flags |= O_TRUNC;
        break;
    }
    // The requested mode loses the set-id, sticky, group-write and other-write bits. The umask
    // applies on top when the file is created.
    const mode_t fileMode = static_cast<mode_t>(mode) & ~Forbidden;

    const unsigned attempts = AttemptsFor(rounds);
    int result = IsCreate(disposition) ? Code::CreateFailed : Code::OpenFailed;
    bool sawBusy = false;
    for (unsigned attempt = 0; attempt < attempts; ++attempt) {
        bool existed = false;
        // For dispositions that may open an existing file, whether the file was present before the
        // call decides between answering 0 and Existed.
        if (disposition == Disposition::CreateAlways || disposition == Disposition::OpenAlways) {
            struct stat st;
            existed = lstat(native->c_str(), &st) == 0;
        }
        const int got = Call(Sys::Op::Open, *native, [&] { return ::open(native->c_str(), flags, fileMode); });
        if (got >= 0) {
            fd = got;
            sysError = 0;
            return existed ? Code::Existed : 0;
        }
        sysError = errno;
        // Busy and resource errors are retried; every other errno ends the call at once with its
        // own code. Once a busy error has been seen, the final answer stays StillBusy even if
        // later attempts fail with EMFILE, ENFILE or EINTR.
        switch (sysError) {
        case EBUSY:
        case ETXTBSY:
            sawBusy = true;
            result = Code::StillBusy;
            break;
        case EMFILE:
        case ENFILE:
        case EINTR:
            result = sawBusy ? Code::StillBusy : Code::OpenFailed;
            break;
        case ENOENT:
            return ParentExists(*native) ? Code::FileNotFound : Code::PathNotFound;
        case ENOTDIR:
            return Code::PathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
            return Code::AccessDenied;
        case EEXIST:
            return Code::FileExists;
        case EINVAL:
            return Code::InvalidParameter;
        case ENAMETOOLONG:
            return Code::InvalidName;
        default:
            return IsCreate(disposition) ? Code::CreateFailed : Code::OpenFailed;
        }
        // There is no pause after the last attempt.
        if (rounds != NoRetry && attempt + 1 < attempts)
            Platform::Clock::Current().SleepMs(200);
    }
    return result;
}

int FileRead(int fd, void* buffer, std::size_t count, std::size_t& done, int& sysError)
{
    done = 0;
    sysError = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < count) {
        // Descriptor calls pass an empty path to the injector, which must decide on the operation
        // alone.
        const ssize_t n = Call(Sys::Op::Read, {}, [&] { return ::read(fd, out + done, count - done); });
        if (n < 0) {
            if (errno == EINTR)
                continue;
            sysError = errno;
            return sysError == EACCES ? Code::InvalidParameter : Code::ReadFailed;
        }
        // End of file before `count` bytes gives ShortRead, with `done` holding how many bytes did
        // arrive.
        if (n == 0)
            return Code::ShortRead;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int FileWrite(int fd, const void* buffer, std::size_t count, int& sysError)
{
    sysError = 0;
    const auto* in = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = Call(Sys::Op::Write, {}, [&] { return ::write(fd, in + done, count - done); });
        if (n < 0) {
            if (errno == EINTR)
                continue;
            sysError = errno;
            // A full disk or exceeded quota gives DiskFull. A write of zero bytes gives ShortWrite
            // instead of looping forever.
            if (sysError == ENOSPC || sysError == EDQUOT)
                return Code::DiskFull;
            return sysError == EACCES ? Code::InvalidParameter : Code::WriteFailed;
        }
        if (n == 0)
            return Code::ShortWrite;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int FileSeek(int fd, std::int64_t distance, int method, int& sysError)
{
    sysError = 0;
    // Method 0 counts from the start, 1 from the current place and 2 from the end. Starting at
    // 100, a distance of -150 with method 1 reaches -50, which gives SeekBeforeStart.
    if (method < 0 || method > 2) {
        sysError = EINVAL;
        return Code::SeekInvalid;
    }
    // A place before the start is told apart from other failures, as the system does not.
    if (method != 0) {
        std::int64_t base = 0;
        const int r = method == 1 ? FileTell(fd, base, sysError) : FileSize(fd, base, sysError);
        if (r != 0)
            return r == Code::InvalidHandle ? r : Code::SeekFailed;
        if (distance < 0 && base + distance < 0) {
            sysError = EINVAL;
            return Code::SeekBeforeStart;
        }
    } else if (distance < 0) {
        sysError = EINVAL;
        return Code::SeekBeforeStart;
    }
    const int whence = method == 0 ? SEEK_SET : method == 1 ? SEEK_CUR : SEEK_END;
    if (Call(Sys::Op::Seek, {}, [&] { return ::lseek(fd, static_cast<off_t>(distance), whence); }) < 0) {
        sysError = errno;
        return sysError == EBADF ? Code::InvalidHandle : sysError == EINVAL ? Code::SeekInvalid : Code::SeekFailed;
    }
    return 0;
}

int FileTell(int fd, std::int64_t& position, int& sysError)
{
    sysError = 0;
    position = 0;
    const off_t at = Call(Sys::Op::Seek, {}, [&] { return ::lseek(fd, 0, SEEK_CUR); });
    if (at < 0) {
        sysError = errno;
        return sysError == EBADF ? Code::InvalidHandle : Code::PositionNotRead;
    }
    position = at;
    return 0;
}

int FileSize(int fd, std::int64_t& size, int& sysError)
{
    sysError = 0;
    size = 0;
    struct stat st {};
    if (Call(Sys::Op::Stat, {}, [&] { return ::fstat(fd, &st); }) != 0) {
        sysError = errno;
        return sysError == EBADF ? Code::InvalidHandle : Code::SizeNotRead;
    }
    size = st.st_size;
    return 0;
}

int FileTruncate(int fd, std::int64_t distance, int mode, std::int64_t& newEnd, int& sysError)
{
    sysError = 0;
    newEnd = 0;
    std::int64_t end = distance;
    // Mode 1 sets the end to `distance`, mode 2 to the current place plus it, and mode 3 to the
    // size plus it. A 1000-byte file with mode 3 and -200 ends at 800.
    if (mode == 1) {
        if (distance < 0)
            return Code::NegativeEnd;
    } else if (mode == 2 || mode == 3) {
        std::int64_t base = 0;
        const int r = mode == 2 ? FileTell(fd, base, sysError) : FileSize(fd, base, sysError);
        if (r != 0)
            return r == Code::InvalidHandle ? r : Code::CreateFailed;
        end = base + distance;
        if (end < 0)
            return Code::EndBeforeStart;
    } else {
        return Code::BadArgument;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        sysError = errno;
        return Code::InvalidHandle;
    }
    // A descriptor opened read-only is refused before ftruncate and answered with
    // InvalidParameter, the same code used for access errors below.
    if ((flags & O_ACCMODE) == O_RDONLY) {
        sysError = EBADF;
        return Code::InvalidParameter;
    }
    if (Call(Sys::Op::Truncate, {}, [&] { return ::ftruncate(fd, static_cast<off_t>(end)); }) != 0) {
        sysError = errno;
        return sysError == EACCES || sysError == EPERM || sysError == EROFS ? Code::InvalidParameter : Code::CreateFailed;
    }
    // The file position is left at the new end, which is also what newEnd reports.
    if (const int r = FileSeek(fd, end, 0, sysError); r != 0)
        return r;
    newEnd = end;
    return 0;
}

int CreateEmptyFile(std::string_view path, int& sysError)
{
    int fd = -1;
    // CreateAlways truncates an existing file to zero bytes, so Existed still counts as success.
    const int r = OpenFileRetry(path, fd, Access::Write, Disposition::CreateAlways, sysError, 0);
    if (fd >= 0)
        ::close(fd);
    return r == Code::Existed ? 0 : r;
}

int TestOpenFile(std::string_view path, int mode, int& sysError)
{
    sysError = 0;
    // Mode 0 only checks that the file opens for reading. Mode 1 also deletes the file when it is
    // empty. A size that cannot be read leaves the file in place and answers 0.
    if (mode != 0 && mode != 1)
        return Code::BadArgument;
    int fd = -1;
    const int r = OpenFileRetry(path, fd, Access::Read, Disposition::OpenExisting, sysError, 0);
    if (r != 0)
        return r;
    std::int64_t size = 0;
    const int sized = FileSize(fd, size, sysError);
    ::close(fd);
    if (mode == 0 || sized != 0 || size != 0)
        return 0;
    const std::string native = NativePath(path).value_or(std::string());
    if (Call(Sys::Op::Unlink, native, [&] { return ::unlink(native.c_str()); }) != 0) {
        sysError = errno;
        // A file still in use gives TestOpenBusy; any other unlink failure gives TestOpenFailed.
        return sysError == EBUSY || sysError == ETXTBSY ? Code::TestOpenBusy : Code::TestOpenFailed;
    }
    return 0;
}

namespace {

int MakeOneFolder(const std::string& native, int& sysError)
{
    // Makes one folder with mode 0755, narrowed by the umask. ENOENT and ENOTDIR mean a parent is
    // missing. EEXIST gives FolderExists whether a folder or a file holds the name.
    if (Call(Sys::Op::Mkdir, native, [&] { return ::mkdir(native.c_str(), 0755); }) == 0) {
        sysError = 0;
        return 0;
    }
    sysError = errno;
    switch (sysError) {
    case ENOENT:
    case ENOTDIR:
        return Code::ChainPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return Code::ChainAccessDenied;
    case EEXIST:
        return Code::FolderExists;
    default:
        return Code::ChainFailed;
    }
}

} // namespace

int CreateFolderNative(const std::string& native, int& sysError)
{
    return MakeOneFolder(NativeTrimmed(native), sysError);
}

int CreateFolderChainLogged(std::string_view path, bool chain, std::vector<std::string>& created, int& sysError)
{
    // Tries the folder itself first. Only when a parent is missing (ENOENT) and `chain` is set
    // does it build every level. Each folder actually made goes into `created` in code page 932
    // form, top level first.
    created.clear();
    sysError = 0;
    if (path.empty() || path.size() >= MaxPath)
        return Code::BadPath;
    const std::string folder = WithoutTrailingSeparator(path);
    const auto native = NativePath(folder);
    if (!native)
        return Code::InvalidName;
    const std::string target = NativeTrimmed(*native);
    int result = MakeOneFolder(target, sysError);
    if (result == 0)
        created.push_back(folder);
    // ENOTDIR also maps to ChainPathNotFound but is not retried, because a non-folder stands in
    // the path.
    if (result != Code::ChainPathNotFound || !chain || sysError != ENOENT)
        return result;

    // Create each missing level from the top; levels that exist are left as they are.
    for (std::size_t i = 1; i < target.size(); ++i) {
        // Index 0 is skipped, so the leading '/' of an absolute path does not give an empty
        // prefix. For "/a/b/c" the prefixes are "/a" and "/a/b".
        if (target[i] != '/')
            continue;
        const std::string prefix = target.substr(0, i);
        int err = 0;
        const int r = MakeOneFolder(prefix, err);
        if (r == 0) {
            if (auto cp = Cp932Path(prefix))
                created.push_back(*cp);
        } else if (r != Code::FolderExists) {
            sysError = err;
            return Code::ChainPathNotFound;
        } else {
            // An existing entry that is not a folder blocks the chain and is reported as ENOTDIR.
            struct stat st;
            if (stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                sysError = ENOTDIR;
                return Code::ChainPathNotFound;
            }
        }
    }
    // The last level is tried again now that its parents exist.
    result = MakeOneFolder(target, sysError);
    if (result == 0)
        created.push_back(folder);
    return result;
}

int CreateFolderChain(std::string_view path, bool chain, int& sysError)
{
    std::vector<std::string> created;
    return CreateFolderChainLogged(path, chain, created, sysError);
}

int RemoveFolder(std::string_view path, int& sysError)
{
    sysError = 0;
    if (path.empty() || path.size() >= MaxPath)
        return Code::BadPath;
    const auto native = NativePath(WithoutTrailingSeparator(path));
    if (!native)
        return Code::InvalidName;
    struct stat st;
    int rc;
    // A symbolic link in place of the folder is unlinked, so the folder it points to is left
    // alone. A real folder must already be empty for rmdir to succeed.
    if (lstat(native->c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        rc = Call(Sys::Op::Unlink, *native, [&] { return ::unlink(native->c_str()); });
    else
        rc = Call(Sys::Op::Rmdir, *native, [&] { return ::rmdir(native->c_str()); });
    if (rc == 0)
        return 0;
    sysError = errno;
    switch (sysError) {
    case ENOENT:
    case ENOTDIR:
        return Code::ChainPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return Code::ChainAccessDenied;
    case ENOTEMPTY:
    case EEXIST:
        return Code::FolderNotEmpty;
    default:
        return Code::RemoveFailed;
    }
}

namespace {

void DeleteTreeNative(const std::string& dir, bool recurse, std::optional<std::time_t> limit, int& sysError)
{
    // Deletes the files in `dir`, and with `recurse` those in each subfolder whose name does not
    // start with '.'. With a limit, only files last modified before it are deleted. Entries that
    // lstat cannot read are passed over. sysError holds the errno of a failure, and a retried
    // unlink that succeeds sets it back to 0.
    DIR* d = Call(Sys::Op::OpenDir, dir, [&] { return ::opendir(dir.c_str()); });
    if (!d) {
        sysError = errno;
        return;
    }
    std::vector<std::string> subfolders;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string child = dir + "/" + name;
        struct stat st;
        if (lstat(child.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // Hidden subfolders are never entered or removed. Subfolders are collected and handled
            // after closedir, so the listing is not changed while it is being read.
            if (name[0] != '.' && recurse)
                subfolders.push_back(child);
            continue;
        }
        if (limit && st.st_mtime >= *limit)
            continue;
        if (Call(Sys::Op::Unlink, child, [&] { return ::unlink(child.c_str()); }) != 0) {
            sysError = errno;
            // Before the second try, the file gets owner write permission added to its other bits,
            // minus Forbidden. Links are not changed, because chmod would follow them.
            if (!S_ISLNK(st.st_mode))
                ::chmod(child.c_str(), (st.st_mode | S_IWUSR) & 07777 & ~Forbidden);
            if (Call(Sys::Op::Unlink, child, [&] { return ::unlink(child.c_str()); }) == 0)
                sysError = 0;
        }
    }
    closedir(d);
    for (const auto& sub : subfolders) {
        DeleteTreeNative(sub, recurse, limit, sysError);
        // rmdir fails without any report when something is left in the subfolder, such as newer
        // files or hidden folders.
        Call(Sys::Op::Rmdir, sub, [&] { return ::rmdir(sub.c_str()); });
    }
}

} // namespace

int DeleteTree(std::string_view folder, bool recurse, std::optional<std::time_t> limit, int& sysError)
{
    sysError = 0;
    std::string_view f = folder;
    if (f.size() >= 2 && f.substr(f.size() - 2) == "/*")
        f.remove_suffix(1);
    if (f.empty() || f.size() >= MaxPath) {
        sysError = ENAMETOOLONG;
        return 0;
    }
    const auto native = NativePath(WithoutTrailingSeparator(f));
    if (!native) {
        sysError = EILSEQ;
        return 0;
    }
    struct stat st;
    if (lstat(native->c_str(), &st) != 0) {
        sysError = errno;
        return 0;
    }
    if (!S_ISDIR(st.st_mode)) {
        sysError = ENOTDIR;
        return 0;
    }
    DeleteTreeNative(NativeTrimmed(*native), recurse, limit, sysError);
    return 0;
}

int CopyFileKeepModeNative(const std::string& source, const std::string& target, bool durable, int& sysError)
{
    struct stat st {};
    // The copy is made with the source's attributes, and then its permission bits are set exactly
    // to the source's 0777 bits. This way neither the umask nor the 0644/0755 choice applies to
    // the result. stat follows links here, but the copy itself refuses a link source.
    if (Call(Sys::Op::Stat, source, [&] { return ::stat(source.c_str(), &st); }) != 0) {
        sysError = errno;
        return sysError == ENOENT ? Code::FileNotFound : Code::AttributesNotRead;
    }
    if (const int r = CopyFileKeepTimesNative(source, target, true, durable, sysError); r != 0)
        return r;
    const mode_t mode = st.st_mode & 0777;
    if (Call(Sys::Op::Chmod, target, [&] { return ::chmod(target.c_str(), mode); }) != 0) {
        sysError = errno;
        return Code::AttributesNotSet;
    }
    return 0;
}

int CopyFileKeepMode(std::string_view source, std::string_view target, int& sysError, bool durable)
{
    sysError = 0;
    // Both paths are checked for length and converted to native form before the native copy.
    if (source.empty() || target.empty() || source.size() >= MaxPath || target.size() >= MaxPath)
        return Code::BadPath;
    const auto src = NativePath(source);
    const auto dst = NativePath(target);
    if (!src || !dst)
        return Code::InvalidName;
    return CopyFileKeepModeNative(*src, *dst, durable, sysError);
}

int CopyFileKeepTimes(std::string_view source, std::string_view target, bool sourceAttributes, int& sysError,
                      bool durable)
{
    sysError = 0;
    if (source.empty() || target.empty() || source.size() >= MaxPath || target.size() >= MaxPath)
        return Code::BadPath;
    const auto src = NativePath(source);
    const auto dst = NativePath(target);
    if (!src || !dst)
        return Code::InvalidName;
    return CopyFileKeepTimesNative(*src, *dst, sourceAttributes, durable, sysError);
}

void SyncFolder(std::string_view folder)
{
    const auto native = NativePath(folder);
    if (!native)
        return;
    const int fd = ::open(native->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

int CopyFileKeepTimesNative(const std::string& source, const std::string& target, bool sourceAttributes,
                            bool durable, int& sysError)
{
    sysError = 0;
    const std::string* src = &source;
    const std::string* dst = &target;
    // O_NOFOLLOW makes a symbolic link as source fail the open with ELOOP, which answers
    // CopyFailed.
    const int in = Call(Sys::Op::Open, *src, [&] { return ::open(src->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); });
    if (in < 0) {
        sysError = errno;
        switch (sysError) {
        case ENOENT:
            return ParentExists(*src) ? Code::FileNotFound : Code::PathNotFound;
        case ENOTDIR:
            return Code::PathNotFound;
        case ENAMETOOLONG:
            return Code::InvalidName;
        default:
            return Code::CopyFailed;
        }
    }
    struct stat srcStat;
    // Only regular files are copied, and a folder as source sets EISDIR.
    if (fstat(in, &srcStat) != 0 || !S_ISREG(srcStat.st_mode)) {
        sysError = S_ISDIR(srcStat.st_mode) ? EISDIR : errno;
        ::close(in);
        return Code::CopyFailed;
    }

    // The mode of the copy: execute bits from the source; read-only from the source (with
    // the switch) or from the file it replaces.
    mode_t mode = (srcStat.st_mode & 0111) ? 0755 : 0644;
    // Any execute bit in the source gives 0755, otherwise 0644. Read-only means no owner write
    // bit. With sourceAttributes off, an existing regular target passes its read-only state on to
    // the copy. For example, source 0555 with the switch on gives 0755, minus 0222 is 0555, and
    // then the umask applies.
    bool readOnly = false;
    if (sourceAttributes) {
        readOnly = !(srcStat.st_mode & S_IWUSR);
    } else {
        struct stat old;
        if (lstat(dst->c_str(), &old) == 0 && S_ISREG(old.st_mode))
            readOnly = !(old.st_mode & S_IWUSR);
    }
    if (readOnly)
        mode &= ~static_cast<mode_t>(0222);
    mode &= ~static_cast<mode_t>(CurrentUmask());

    // The data goes to the temporary file, and Commit, injected as a Rename, puts it in place of
    // the target. Every failure before that discards the temporary.
    Platform::TAtomicFile file(*dst);
    const std::string& tmp = file.Temporary();
    if (Call(Sys::Op::Open, tmp, [&] { return file.Create() ? 0 : -1; }) != 0) {
        sysError = errno;
        ::close(in);
        return errno == ENOENT || errno == ENOTDIR ? Code::PathNotFound : Code::CopyFailed;
    }
    const int out = file.Fd();
    // Closes the source, discards the temporary, and answers `code` with sysError set to the errno
    // found on entry. Write failures set errno from FileWrite's error before calling it.
    auto fail = [&](int code) {
        const int saved = errno;
        ::close(in);
        file.Discard();
        sysError = saved;
        return code;
    };

    // The data is copied in blocks of 128 KiB.
    static constexpr std::size_t Block = 1 << 17;
    std::vector<char> buf(Block);
    for (;;) {
        const ssize_t n = Call(Sys::Op::Read, *src, [&] { return ::read(in, buf.data(), Block); });
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(Code::CopyFailed);
        }
        if (n == 0)
            break;
        int err = 0;
        if (const int w = FileWrite(out, buf.data(), static_cast<std::size_t>(n), err); w != 0) {
            errno = err;
            return fail(w == Code::DiskFull ? Code::DiskFull : Code::CopyFailed);
        }
    }
    // Mode and times are set on the open descriptor after all the data, because writing changes
    // the modification time.
    const struct timespec times[2] = {srcStat.st_atim, srcStat.st_mtim};
    if (Call(Sys::Op::Chmod, tmp, [&] { return ::fchmod(out, mode); }) != 0)
        return fail(Code::AttributesNotSet);
    if (Call(Sys::Op::SetTimes, tmp, [&] { return ::futimens(out, times); }) != 0)
        return fail(Code::TimesNotSet);
    if (durable && Call(Sys::Op::Sync, tmp, [&] { return ::fsync(out); }) != 0)
        return fail(Code::CopyFailed);
    ::close(in);
    // The folder is not flushed after each copy (the copy itself is, when durable).
    if (Call(Sys::Op::Rename, *dst, [&] { return file.Commit(false) ? 0 : -1; }) != 0) {
        sysError = errno;
        file.Discard();
        return Code::CopyFailed;
    }
    return 0;
}

int SetFileFlags(std::string_view path, int readOnly, int& sysError)
{
    sysError = 0;
    if (path.empty() || path.size() >= MaxPath)
        return Code::BadPath;
    const auto native = NativePath(WithoutTrailingSeparator(path));
    if (!native)
        return Code::InvalidName;
    struct stat st;
    if (Call(Sys::Op::Stat, *native, [&] { return ::lstat(native->c_str(), &st); }) != 0) {
        sysError = errno;
        switch (sysError) {
        case ENOENT:
            return ParentExists(*native) ? Code::FileNotFound : Code::PathNotFound;
        case ENOTDIR:
            return Code::PathNotFound;
        case ENAMETOOLONG:
            return Code::InvalidName;
        default:
            return Code::AttributesNotRead;
        }
    }
    if (readOnly < 0 || S_ISLNK(st.st_mode))
        return 0;
    mode_t mode = st.st_mode & 07777 & ~Forbidden;
    if (readOnly == 0)
        mode |= S_IWUSR;
    else
        mode &= ~static_cast<mode_t>(0222);
    if (mode == (st.st_mode & 07777))
        return 0;
    if (Call(Sys::Op::Chmod, *native, [&] { return ::chmod(native->c_str(), mode); }) != 0) {
        sysError = errno;
        return Code::AttributesNotSet;
    }
    return 0;
}

int IsReadOnlyFile(std::string_view path)
{
    const auto native = NativePath(path);
    struct stat st;
    if (!native || lstat(native->c_str(), &st) != 0)
        return -1;
    return (st.st_mode & S_IWUSR) ? 0 : 1;
}

void ClearReadOnly(std::string_view path)
{
    // Errors are dropped.
    int err = 0;
    SetFileFlags(path, 0, err);
}

int ListFolder(std::string_view path, int* kind)
{
    if (path.empty() || path.size() >= MaxPath)
        return Code::BadPath;
    const auto native = NativePath(WithoutTrailingSeparator(path));
    if (!native)
        return Code::EnumInvalidName;
    struct stat st;
    if (Call(Sys::Op::Stat, *native, [&] { return ::lstat(native->c_str(), &st); }) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return -2;
        return errno == ENAMETOOLONG ? Code::EnumInvalidName : Code::EnumNotStarted;
    }
    if (kind)
        *kind = S_ISDIR(st.st_mode) ? 1 : 2;
    return 0;
}

} // namespace Installer
