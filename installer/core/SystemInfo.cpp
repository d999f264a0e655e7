/*
 * Carries out the system services the installer's stages share: path and free-space queries
 * answered from POSIX calls, a private temporary folder made once under a mutex and removed at
 * exit, the protected-folder test, and 14-digit time stamps. Paths come in as code page 932 text
 * and go through NativePath before any system call; results go back through Cp932Path. Time stamps
 * pass one way through ParseFields and mktime and back through localtime_r and FormatText, so
 * every successful conversion leaves the fields and the text agreeing. The private folder's path
 * is cached in g_tempCp932, which RemoveTempFolder clears so the next TempFolder makes a new
 * folder.
 */
#include "installer/core/SystemInfo.h"

#include "installer/core/FileOps.h"
#include "installer/core/FolderCodes.h"
#include "installer/core/Paths.h"
#include "platform/AtomicFile.h"
#include "platform/Fs.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Installer {

// Always reports code 0 and clears the name when one is asked for.
int DetectOsVersion(std::string* name)
{
    if (name)
        name->clear();
    return 0;
}

namespace {

std::string CurrentFolderNative()
{
    char buf[PATH_MAX];
    // On failure the result is empty, which callers take as the failure.
    if (!getcwd(buf, sizeof buf))
        return {};
    return buf;
}

// Stores the result only when it fits with its terminator: with capacity 10 up to 9 bytes go in,
// 10 give -6 and leave `out` unchanged.
int Fit(std::string& out, std::string value, std::size_t capacity)
{
    if (value.size() + 1 > capacity)
        return -6;
    out = std::move(value);
    return 0;
}

} // namespace

int GetSystemPath(int kind, std::string& out, std::size_t capacity, int& sysError)
{
    sysError = 0;
    switch (kind) {
    case 1:
        return -126;
    case 2:
    case 4: {
        const std::string cwd = CurrentFolderNative();
        auto cp = Cp932Path(cwd);
        // A failed getcwd or a folder with no code page 932 form both give -126.
        if (cwd.empty() || !cp) {
            sysError = errno;
            return -126;
        }
        return Fit(out, kind == 4 ? WithTrailingSeparator(*cp) : *cp, capacity);
    }
    case 3: {
        std::string folder;
        // Exceptions from the platform folder calls become -126 instead of leaving this function.
        try {
            folder = Platform::Fs::FromNative(Platform::Fs::Native(Platform::Fs::ProgramFolder()));
        } catch (const std::exception&) {
            return -126;
        }
        return Fit(out, WithTrailingSeparator(folder), capacity);
    }
    case 5: {
        // Here `out` is the input path, read and never written.
        if (out.empty() || out.size() >= MaxPath)
            return -123;
        const auto native = NativePath(out);
        if (!native)
            return -125;
        struct stat st;
        // lstat tests the entry itself, so a dangling link still counts as present.
        if (lstat(native->c_str(), &st) == 0)
            return 0;
        sysError = errno;
        // A missing entry is told apart by its parent: with the parent present (or no '/' at all)
        // it is -2 file not found, else -124 path not found. sysError keeps the errno of the first
        // lstat.
        if (errno == ENOENT) {
            const auto slash = native->rfind('/');
            struct stat parent;
            if (slash == std::string::npos || stat(slash == 0 ? "/" : native->substr(0, slash).c_str(), &parent) == 0)
                return -2;
            return -124;
        }
        if (errno == ENOTDIR)
            return -124;
        return errno == ENAMETOOLONG ? -125 : -122;
    }
    case 6:
        return Fit(out, "/ ", capacity);
    default:
        return -8;
    }
}

int GetDriveFreeSpace(std::string_view path, std::uint64_t requiredKb, std::uint64_t& freeKb,
                      std::uint64_t& totalKb, int& sysError)
{
    sysError = 0;
    freeKb = totalKb = 0;
    // An empty path measures the root file system.
    auto native = NativePath(path.empty() ? std::string_view("/") : path);
    if (!native)
        return -127;
    // The nearest existing folder on the way up.
    std::string probe = *native;
    struct stat st;
    // Walks up one component at a time, e.g. "/a/b/c" missing gives "/a/b", then "/a", then "/";
    // only a failing root ends the walk with -128.
    for (;;) {
        if (stat(probe.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            break;
        const auto slash = probe.find_last_of('/');
        if (slash == std::string::npos || probe.size() <= 1)
            return -128;
        probe.resize(slash == 0 ? 1 : slash);
    }
    struct statvfs vfs;
    if (statvfs(probe.c_str(), &vfs) != 0) {
        sysError = errno;
        return errno == ENOENT ? -128 : -127;
    }
    // Counts only blocks available to unprivileged users: 4096 such blocks of 4096 bytes give
    // 16384 KB.
    freeKb = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize / 1024;
    totalKb = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize / 1024;
    // The free space must be strictly above the requirement: 16384 free against 16384 required
    // gives -3.
    if (requiredKb > 0 && freeKb <= requiredKb)
        return -3;
    return 0;
}

// ---- the private temporary folder ----

namespace {

// Guards the four fields below; TempFolder and RemoveTempFolder hold it for their whole run.
std::mutex g_tempMutex;
Platform::THeldFolder g_temp;
std::string g_tempCp932;
// Keeps atexit from registering RemoveAtExit again when the folder is made a second time after
// RemoveTempFolder.
bool g_atExitSet = false;

void RemoveAtExit()
{
    RemoveTempFolder();
}

} // namespace

std::string TemporaryBase()
{
    const char* base = std::getenv("TMPDIR");
    // A relative or empty TMPDIR is ignored; trailing separators are then trimmed to one, e.g.
    // "/var/tmp//" gives "/var/tmp/".
    std::string folder = (base && *base == '/') ? std::string(base) : std::string("/tmp");
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder + "/";
}

std::string TempFolder()
{
    std::lock_guard lock(g_tempMutex);
    // The cached path answers every later call until RemoveTempFolder clears it.
    if (!g_tempCp932.empty())
        return g_tempCp932;
    if (!g_temp.Create(TemporaryBase(), TempFolderPrefix))
        return {};
    auto cp = Cp932Path(g_temp.Path());
    // A folder whose path has no code page 932 form is removed at once, so nothing is left behind
    // for a result that is never given out.
    if (!cp) {
        g_temp.Remove();
        return {};
    }
    g_tempCp932 = *cp;
    // What the run makes beside its targets (a copy before its rename, a rewritten store or
    // launcher) is noted down here first: the sweep of a killed run's folder takes it too.
    Platform::NoteTemporariesIn(&g_temp);
    if (!g_atExitSet) {
        std::atexit(RemoveAtExit);
        g_atExitSet = true;
    }
    return g_tempCp932;
}

std::string TempFolderStripped()
{
    return WithoutTrailingSeparator(TempFolder());
}

void RemoveTempFolder()
{
    std::lock_guard lock(g_tempMutex);
    // Noting of temporaries stops only when a folder was handed out and noting was switched on for
    // it.
    if (!g_tempCp932.empty())
        Platform::NoteTemporariesIn(nullptr);
    g_temp.Remove();
    g_tempCp932.clear();
}

void RemoveAbandonedTemporaries()
{
    const std::string base = TemporaryBase();
    Platform::RemoveAbandonedFolders(base, TempFolderPrefix);
    Platform::RemoveAbandonedFolders(base, ReadmeFolderPrefix);
}

// ---- protected folders ----

namespace {

// Lexical canonical form: "." and ".." resolved, separators single, no trailing '/'.
std::string Lexical(const std::string& abs)
{
    // Splits on '/', drops empty and "." parts and lets ".." pop the last part, so "/a/./b//../c/"
    // gives "/a/c" and "/.." stays "/".
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= abs.size()) {
        auto next = abs.find('/', pos);
        if (next == std::string::npos)
            next = abs.size();
        const std::string comp = abs.substr(pos, next - pos);
        if (comp == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!comp.empty() && comp != ".") {
            parts.push_back(comp);
        }
        pos = next + 1;
    }
    std::string out;
    for (const auto& p : parts)
        out += "/" + p;
    return out.empty() ? std::string("/") : out;
}

// realpath when the path exists; else the nearest existing folder's real path with the
// rest appended lexically.
std::string Canonical(const std::string& abs)
{
    const std::string lex = Lexical(abs);
    // realpath is given the path as passed, and its result also resolves links.
    if (char* r = realpath(abs.c_str(), nullptr)) {
        std::string out = r;
        std::free(r);
        return out;
    }
    std::string head = lex, tail;
    // Moves one component at a time from head to tail until some ancestor resolves, e.g.
    // "/home/u/new/x" with only "/home/u" existing gives realpath("/home/u") + "/new/x"; when no
    // ancestor resolves, the lexical form is returned.
    while (head != "/") {
        const auto slash = head.rfind('/');
        tail = head.substr(slash) + tail;
        head = slash == 0 ? std::string("/") : head.substr(0, slash);
        if (char* r = realpath(head.c_str(), nullptr)) {
            std::string out = r;
            std::free(r);
            return Lexical(out + tail);
        }
    }
    return lex;
}

// Only A-Z are folded, so double-byte and other non-ASCII bytes must match exactly.
bool SameIgnoringAsciiCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

int IsProtectedFolder(std::string_view path)
{
    // An empty path, a path with no native form or a relative one is refused as protected rather
    // than tested.
    if (path.empty())
        return 1;
    const auto native = NativePath(path);
    if (!native || native->empty() || (*native)[0] != '/')
        return 1;
    const std::string candidate = Canonical(*native);

    const XdgFolders x = ReadXdgFolders();
    std::vector<std::string> guarded = {"/", "/usr", "/usr/local", "/opt", "/etc", "/var", "/bin", "/sbin", "/lib",
                                        "/lib64", "/boot", "/dev", "/home", "/media", "/mnt", "/proc", "/root",
                                        "/run", "/srv", "/sys", "/tmp", "/var/tmp"};
    // Adds $HOME and each folder above it, e.g. "/home/u" then "/home" then "/".
    for (std::string up = x.home; !up.empty();) {
        guarded.push_back(up);
        const auto slash = up.rfind('/');
        if (slash == std::string::npos || up == "/")
            break;
        up = slash == 0 ? std::string("/") : up.substr(0, slash);
    }
    for (const auto* s : {&x.dataHome, &x.configHome, &x.cacheHome, &x.stateHome, &x.runtimeDir, &x.desktop,
                          &x.documents})
        if (!s->empty())
            guarded.push_back(*s);
    guarded.insert(guarded.end(), x.userDirs.begin(), x.userDirs.end());
    guarded.insert(guarded.end(), x.dataDirs.begin(), x.dataDirs.end());
    guarded.insert(guarded.end(), x.configDirs.begin(), x.configDirs.end());
    guarded.push_back(x.home + "/.local");
    guarded.push_back(x.home + "/.local/bin");
    if (const char* t = std::getenv("TMPDIR"); t && *t == '/')
        guarded.push_back(t);
    // Each of these folder codes is resolved through ResolveFolderCode; a code with no native path
    // adds nothing.
    for (const char code : std::string("123456789@ABCDEF")) {
        if (auto n = NativePath(ResolveFolderCode(code)))
            guarded.push_back(*n);
    }
    for (const auto& g : guarded) {
        if (g.empty())
            continue;
        // Each guarded folder is compared both as canonical and as lexical, so a candidate matches
        // whether or not links under the guarded folder are resolved.
        if (SameIgnoringAsciiCase(candidate, Canonical(g)) || SameIgnoringAsciiCase(candidate, Lexical(g)))
            return 1;
    }
    return 0;
}

// ---- time stamps ----

namespace {

bool IsLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysIn(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12; February has 29 days by the Gregorian rule, so 2000 is a leap year and
    // 2100 is not.
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

bool ParseFields(std::string_view text, StampRecord& r)
{
    // Only the first 14 characters must be digits; anything after them is ignored and weekday is
    // not touched.
    if (text.size() < 14)
        return false;
    for (int i = 0; i < 14; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    auto num = [&](int pos, int len) { return static_cast<int>(ParseDecimal(text.substr(pos, len), len)); };
    r.year = num(0, 4);
    r.month = num(4, 2);
    r.day = num(6, 2);
    r.hour = num(8, 2);
    r.minute = num(10, 2);
    r.second = num(12, 2);
    return true;
}

void FormatText(StampRecord& r)
{
    // Negative fields print as 0 and each field is cut to its width, e.g. year 12345 prints as
    // "2345", so the text is always exactly 14 digits.
    auto part = [](int v, unsigned mod) { return static_cast<unsigned>(v < 0 ? 0 : v) % mod; };
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u%02u%02u%02u%02u%02u", part(r.year, 10000), part(r.month, 100),
                  part(r.day, 100), part(r.hour, 100), part(r.minute, 100), part(r.second, 100));
    std::memcpy(r.text, buf, 14);
    r.text[14] = '\0';
}

std::time_t ToTime(const StampRecord& r)
{
    std::tm tm{};
    tm.tm_year = r.year - 1900;
    tm.tm_mon = r.month - 1;
    tm.tm_mday = r.day;
    tm.tm_hour = r.hour;
    tm.tm_min = r.minute;
    tm.tm_sec = r.second;
    // With -1 mktime decides whether daylight saving applies. It also normalises fields out of
    // range, e.g. month 13 of 2023 becomes January 2024, and FromTime writes the normalised values
    // back.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

void FromTime(std::time_t t, StampRecord& r)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    r.year = tm.tm_year + 1900;
    r.month = tm.tm_mon + 1;
    r.day = tm.tm_mday;
    r.hour = tm.tm_hour;
    r.minute = tm.tm_min;
    r.second = tm.tm_sec;
    r.weekday = tm.tm_wday;
    FormatText(r);
}

} // namespace

int ConvertTimeStamp(int direction, StampRecord& rec)
{
    if (direction == 1) {
        // strnlen keeps a text without a terminator within the 15 bytes.
        if (!ParseFields(std::string_view(rec.text, strnlen(rec.text, sizeof rec.text)), rec))
            return -9;
    } else if (direction != 2) {
        return -8;
    }
    const std::time_t t = ToTime(rec);
    // A time mktime cannot represent fails with -9 and leaves the fields as parsed.
    if (t == static_cast<std::time_t>(-1))
        return -9;
    FromTime(t, rec);
    return 0;
}

int ValidateTimeStamp(const StampRecord* rec, std::string_view text)
{
    StampRecord r;
    // With rec given, its fields are checked and its text is ignored.
    if (rec) {
        r = *rec;
    } else if (!ParseFields(text, r)) {
        return -9;
    }
    if (r.year < 1970 || r.year > 2100)
        return -14;
    if (r.month < 1 || r.month > 12)
        return -15;
    if (r.day < 1 || r.day > DaysIn(r.year, r.month))
        return -16;
    if (r.hour < 0 || r.hour > 23)
        return -17;
    if (r.minute < 0 || r.minute > 59)
        return -18;
    if (r.second < 0 || r.second > 59)
        return -19;
    return 0;
}

int FileTimeStamps(std::string_view path, int mode, StampRecord* lastWrite, StampRecord* lastAccess, int& sysError)
{
    sysError = 0;
    if (path.empty() || path.size() >= MaxPath)
        return Code::OpenBadPath;
    if (!lastWrite && !lastAccess)
        return Code::BadPath;
    const auto native = NativePath(path);
    if (!native)
        return Code::InvalidName;
    // Both stamps are checked and converted before the file is touched, so an invalid second stamp
    // leaves the file unchanged.
    if (mode == 1) {
        if (lastWrite && (ValidateTimeStamp(nullptr, lastWrite->text) != 0 || ConvertTimeStamp(1, *lastWrite) != 0))
            return Code::BadLastWriteStamp;
        if (lastAccess && (ValidateTimeStamp(nullptr, lastAccess->text) != 0 || ConvertTimeStamp(1, *lastAccess) != 0))
            return Code::BadLastAccessStamp;
    }
    struct stat st;
    // A failure injected through Sys::Injected is reported like a failing lstat.
    if (Sys::Injected(Sys::Op::Stat, *native) || lstat(native->c_str(), &st) != 0) {
        sysError = errno;
        return Code::TimesNotRead;
    }
    if (mode == 0) {
        if (lastWrite)
            FromTime(st.st_mtime, *lastWrite);
        if (lastAccess)
            FromTime(st.st_atime, *lastAccess);
        return 0;
    }
    // Starts from the current times, so a stamp that is not given keeps its time; given stamps set
    // whole seconds with 0 nanoseconds.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (lastAccess)
        times[0] = {ToTime(*lastAccess), 0};
    if (lastWrite)
        times[1] = {ToTime(*lastWrite), 0};
    if (const int e = Sys::Injected(Sys::Op::SetTimes, *native)) {
        sysError = e;
        return Code::TimesNotSet;
    }
    // AT_SYMLINK_NOFOLLOW sets the times of a link itself, matching the lstat above.
    if (utimensat(AT_FDCWD, native->c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        sysError = errno;
        return Code::TimesNotSet;
    }
    return 0;
}

std::uint64_t ParseDecimal(std::string_view text, int count)
{
    std::uint64_t value = 0;
    // Stops at `count`, at the end of the text or at the first non-digit: "12a4" with count 4
    // gives 12, and an empty text gives 0.
    for (int i = 0; i < count && static_cast<std::size_t>(i) < text.size(); ++i) {
        const char c = text[static_cast<std::size_t>(i)];
        if (c < '0' || c > '9')
            break;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

int CompareUpperBounded(std::string_view a, std::string_view b, std::size_t count)
{
    // Only the first `count` bytes of each side count, so "abc" and "ABD" with count 2 are equal,
    // while "AB" against "ABC" with count 3 gives -1.
    const std::string ua = UpperAscii(a.substr(0, std::min(count, a.size())));
    const std::string ub = UpperAscii(b.substr(0, std::min(count, b.size())));
    const int c = ua.compare(ub);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

} // namespace Installer
