// The installer's file layer.
//
// Every routine answers 0 (or a positive value for a success with a remark) or a small
// negative result code, hands back the system error (errno) where there is one, and shows
// nothing. Paths are code page 932 with '/' (see Paths.h).
//
// Modes: folders the layer creates get 0755 and files 0644, 0755 when the source had an
// execute bit, narrowed by the umask; nothing is ever group- or world-writable, setuid,
// setgid or sticky. A read-only file is one without the owner-write bit. Only folders the
// layer creates get a mode: folders that already exist are left as they are.
//
// All system calls go through one seam (Sys) where tests inject errno values: the installer's
// tests run as root, where permissions alone cannot make a call fail.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Installer {

namespace Code {
enum : int {
    Existed = 1,              // OpenFileRetry: the file existed (create-always, open-always)
    BadArgument = -8,
    BadPath = -9,             // missing, empty or MaxPath bytes or longer
    OpenBadPath = -41,
    InvalidName = -42,        // also: the path has no UTF-8 form, or a name too long
    AccessDenied = -43,
    FileExists = -44,
    PathNotFound = -45,
    FileNotFound = -46,
    OpenFailed = -48,
    StillBusy = -49,
    InvalidParameter = -51,
    ReadFailed = -52,
    ShortRead = -53,
    WriteFailed = -55,
    DiskFull = -56,
    ShortWrite = -57,
    SeekFailed = -59,
    SeekInvalid = -60,
    SeekBeforeStart = -61,
    PositionNotRead = -62,
    SizeNotRead = -63,
    InvalidHandle = -64,
    NegativeEnd = -65,
    EndBeforeStart = -66,
    CreateFailed = -67,
    TestOpenFailed = -71,
    TestOpenBusy = -72,
    CopyFailed = -69,
    EnumNotStarted = -73,
    EnumInvalidName = -74,
    AttributesNotRead = -75,
    AttributesNotSet = -76,
    BadLastWriteStamp = -78,
    BadLastAccessStamp = -79,
    TimesNotRead = -83,
    TimesNotSet = -84,
    ChainPathNotFound = -128,
    ChainFailed = -130,
    ChainAccessDenied = -132,
    FolderExists = -133,
    RemoveFailed = -134,
    FolderNotEmpty = -135,
    BackupFailed = -136,
};
} // namespace Code

// The seam in front of the system calls.
namespace Sys {
enum class Op { Open, Read, Write, Mkdir, Rmdir, Unlink, Rename, Stat, Chmod, SetTimes, Sync, OpenDir, Seek, Truncate };
// Answers an errno to make the call fail with, or 0 to let it run. `nativePath` is the
// path the call works on (empty for calls on an open file).
using Injector = std::function<int(Op op, const std::string& nativePath)>;
// Installs an injector for the whole process (an empty one removes it). Not for use while
// other threads call the layer.
void SetInjector(Injector injector);
// The injected errno for this call, or 0.
int Injected(Op op, const std::string& nativePath);
} // namespace Sys

enum class Access { Read, Write, ReadWrite };
enum class Disposition { CreateNew, CreateAlways, OpenExisting, OpenAlways, TruncateExisting };

// Rounds: 0 → 5 attempts, 1 to 44 → 5 × n, 45 or more → 225, NoRetry → one attempt.
constexpr unsigned NoRetry = 0xFFFFFFFFu;
// Attempts that a rounds value gives.
unsigned AttemptsFor(unsigned rounds);

// Opens a file, retrying every 200 ms (on the process's clock) while it is busy or the
// process has too many files open. Answers 0, 1 (Code::Existed) or a code; fd is -1 on failure.
// `mode` is the mode of a file it creates (before the umask).
int OpenFileRetry(std::string_view path, int& fd, Access access, Disposition disposition, int& sysError,
                  unsigned rounds = 0, unsigned mode = 0644);

// Whole reads and writes on an open file.
int FileRead(int fd, void* buffer, std::size_t count, std::size_t& done, int& sysError);
int FileWrite(int fd, const void* buffer, std::size_t count, int& sysError);

// Moves the position of an open file: method 0 from the start, 1 from the current position,
// 2 from the end. -60 for another method, -61 for a place before the start, -64 for a handle
// that is not open, -59 otherwise.
int FileSeek(int fd, std::int64_t distance, int method, int& sysError);
// The position of an open file (-64, -62) and its size (-64, -63).
int FileTell(int fd, std::int64_t& position, int& sysError);
int FileSize(int fd, std::int64_t& size, int& sysError);
// Sets the end of an open file: mode 1 at `distance` from the start (-65 when negative), 2
// from the current position, 3 from the end (-66 when that lies before the start); -8 for
// another mode. The position moves to the new end, which is handed back. -51 when the file
// is not open for writing or may not be written, -64 for a handle that is not open, -67
// otherwise.
int FileTruncate(int fd, std::int64_t distance, int mode, std::int64_t& newEnd, int& sysError);

// Creates a file, or empties an existing one, and closes it (5 rounds); codes as OpenFileRetry.
int CreateEmptyFile(std::string_view path, int& sysError);
// Mode 0: 0 when the file opens for reading (5 rounds), else the code of the open. Mode 1:
// the same, and an empty file is deleted as well (-72 when it is busy, -71 when the delete
// fails otherwise). -8 for another mode.
int TestOpenFile(std::string_view path, int mode, int& sysError);

// Creates the folder (0755 before the umask); with `chain` its missing parents as well.
// Folders that exist already keep their mode. -133 when the folder exists.
int CreateFolderChain(std::string_view path, bool chain, int& sysError);
// The same, reporting for each level below the root whether it was created, and the count.
int CreateFolderChainLogged(std::string_view path, bool chain, std::vector<std::string>& created, int& sysError);

// Removes an empty folder; a symbolic link in its place is removed as a file.
int RemoveFolder(std::string_view path, int& sysError);

// Deletes the files in `folder` (with `recurse` also its subfolders, which are then
// removed when empty); with a limit only files last written before it. Folders whose name
// begins with '.' are passed over; a symbolic link is deleted as a file, never followed.
// Answers 0; a folder that cannot be listed hands back the error.
int DeleteTree(std::string_view folder, bool recurse, std::optional<std::time_t> limit, int& sysError);

// Copies source to target through a temporary file beside the target (created exclusively,
// never through a link), synced, given its mode and the source's times, then renamed over
// the target. With `sourceAttributes` a read-only source makes a read-only copy; without it
// an existing read-only target stays read-only. Execute bits follow the source.
// Without `durable` the copy is not synced before the rename: for callers that copy a whole
// tree and sync it at once afterwards (SyncFolder).
int CopyFileKeepTimes(std::string_view source, std::string_view target, bool sourceAttributes, int& sysError,
                      bool durable = true);

// The same, and the copy gets the source's permission bits exactly (set-id and sticky bits
// dropped): for the backup of a file and its restoring, which give a file back as it was.
int CopyFileKeepMode(std::string_view source, std::string_view target, int& sysError, bool durable = true);
int CopyFileKeepModeNative(const std::string& source, const std::string& target, bool durable, int& sysError);

// Flushes the file system that holds `folder` to disk.
void SyncFolder(std::string_view folder);

// The same for callers that hold native paths already (a walk over a tree). Without
// `durable` the copy is not synced to disk: for copies that live only as long as the run
// (the backup of an install folder), where a crash loses the run anyway.
int CopyFileKeepTimesNative(const std::string& source, const std::string& target, bool sourceAttributes,
                            bool durable, int& sysError);
// Creates one folder from its native path (0755 before the umask); codes as CreateFolderChain.
int CreateFolderNative(const std::string& native, int& sysError);

// Read-only -1 keeps, 0 clears, 1 sets the state; with -1 it is a plain existence test.
int SetFileFlags(std::string_view path, int readOnly, int& sysError);

// 1 read-only (no owner-write bit), 0 not, -1 missing.
int IsReadOnlyFile(std::string_view path);
// Gives the file its owner-write bit back.
void ClearReadOnly(std::string_view path);

// Existence test: 0 exists (kind 1 folder, 2 file or link), -2 missing, -74 invalid name, -9
// bad path, -73 otherwise.
int ListFolder(std::string_view path, int* kind = nullptr);

// The process's umask (read once).
unsigned CurrentUmask();

} // namespace Installer
