/*
 * Turns the code page 932 paths used inside the programs into native UTF-8 paths and back, and
 * does file work on them. Native turns stand-alone backslashes into slashes and converts the text.
 * When the result does not exist, it walks the path component by component and takes the on-disk
 * spelling of each name that differs only in ASCII case. The folder functions share overrides
 * guarded by one mutex, which are read before KARVEL_ROOT and the executable's own folder.
 * TNativeFolder reads a folder once into a map keyed by lowered names, so that many entries
 * resolve without a listing each.
 */
#include "platform/Fs.h"

#include "platform/AtomicFile.h"
#include "platform/Cp932.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::Fs {

namespace {

std::mutex g_folderMutex;
std::string g_folderOverride;
std::string g_executableOverride;

std::string ExecutableFolderNative()
{
    char buf[PATH_MAX];
    // readlink does not terminate its text, so one byte of the buffer is held back. On failure or
    // an empty answer "./" is returned.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "./";
    std::string path(buf, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    // The trailing slash is kept: "/opt/k/bin/karvel" gives "/opt/k/bin/".
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// Native names are UTF-8, whose bytes of a multi-byte character are never ASCII: the case of
// ASCII letters is folded byte by byte.
bool SameNativeName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return Cp932::AsciiLower(x) == Cp932::AsciiLower(y);
           });
}

bool NativeExists(const std::string& p)
{
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// Finds `name` in folder `dir` (native) by ASCII case; empty when there is no such entry.
std::string FindIgnoringCase(const std::string& dir, std::string_view name)
{
    // An empty folder means the current one, as for the first component of a relative path. When
    // several names differ only in case, the first in readdir order wins.
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return {};
    std::string found;
    while (dirent* e = readdir(d)) {
        if (SameNativeName(e->d_name, name)) {
            found = e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

} // namespace

std::string ProgramFolder()
{
    {
        std::lock_guard lock(g_folderMutex);
        if (!g_folderOverride.empty())
            return g_folderOverride;
    }
    // Order of precedence: the folder set by SetProgramFolder, then KARVEL_ROOT, then the
    // executable's folder.
    if (auto root = KarvelRoot())
        return *root;
    return FromNative(ExecutableFolderNative());
}

std::string ExecutableFolder()
{
    {
        std::lock_guard lock(g_folderMutex);
        if (!g_executableOverride.empty())
            return g_executableOverride;
    }
    return FromNative(ExecutableFolderNative());
}

void SetExecutableFolder(const std::string& cp932Folder)
{
    std::lock_guard lock(g_folderMutex);
    g_executableOverride = cp932Folder;
    // A folder without a final separator gets a slash. One ending in a backslash stays as given,
    // since Native turns that backslash into a slash.
    if (!g_executableOverride.empty() && g_executableOverride.back() != '/' && g_executableOverride.back() != '\\')
        g_executableOverride += '/';
}

std::optional<std::string> KarvelRoot()
{
    const char* root = std::getenv("KARVEL_ROOT");
    if (!root || !*root)
        return std::nullopt;
    std::string native = root;
    // root is known to be non-empty here, so back() is valid.
    if (native.back() != '/')
        native += '/';
    return FromNative(native);
}

std::string CompanionFolder()
{
    // Unlike ProgramFolder, this does not read the override set by SetProgramFolder.
    if (auto root = KarvelRoot())
        return *root + "bin/";
    return FromNative(ExecutableFolderNative());
}

void SetProgramFolder(const std::string& cp932Folder)
{
    std::lock_guard lock(g_folderMutex);
    g_folderOverride = cp932Folder;
    if (!g_folderOverride.empty() && g_folderOverride.back() != '/' && g_folderOverride.back() != '\\')
        g_folderOverride += '/';
}

std::string Join(std::string_view base, std::initializer_list<std::string_view> parts)
{
    std::string out(base);
    for (auto p : parts)
        out += p;
    return out;
}

std::string Native(std::string_view cp932Path)
{
    // Backslashes that stand as characters of their own become slashes; a 0x5C trail byte
    // of a double-byte character stays what it is.
    std::string slashed;
    slashed.reserve(cp932Path.size());
    for (std::size_t i = 0; i < cp932Path.size();) {
        const std::size_t len = Cp932::CharLength(cp932Path, i);
        if (len == 1 && cp932Path[i] == '\\')
            slashed += '/';
        else
            slashed.append(cp932Path.substr(i, len));
        i += len;
    }
    auto utf8 = Cp932::ToUtf8(slashed);
    if (!utf8)
        throw std::runtime_error("path is not valid code page 932 text");
    const std::string& path = *utf8;
    // A path that exists as written costs a single lstat. The component walk runs only otherwise.
    if (path.empty() || NativeExists(path))
        return path;

    // Walk the components, replacing each that exists only with another case.
    std::string out;
    std::size_t pos = 0;
    if (path[0] == '/') {
        out = "/";
        pos = 1;
    }
    bool resolving = true;
    // The <= lets the last component, after the final slash, be handled; pos ends at size+1.
    // Example: "Chip/a.bmp" stored as "chip/a.bmp": "Chip" does not exist, the listing of "."
    // finds "chip", out becomes "chip/", and "chip/a.bmp" exists as written.
    while (pos <= path.size()) {
        std::size_t next = path.find('/', pos);
        if (next == std::string::npos)
            next = path.size();
        std::string_view comp(path.data() + pos, next - pos);
        std::string piece(comp);
        // ".", ".." and the empty components of doubled slashes are copied unchanged.
        if (resolving && !comp.empty() && comp != "." && comp != "..") {
            const std::string candidate = out + piece;
            if (!NativeExists(candidate)) {
                std::string onDisk = FindIgnoringCase(out, comp);
                if (!onDisk.empty())
                    piece = onDisk;
                else
                    resolving = false;
            }
        }
        out += piece;
        if (next < path.size())
            out += '/';
        pos = next + 1;
    }
    return out;
}

std::string FromNative(std::string_view nativePath)
{
    auto cp = Cp932::FromUtf8(nativePath);
    if (!cp)
        throw std::runtime_error("path has a character that code page 932 lacks: " + std::string(nativePath));
    return *cp;
}

std::string Shown(std::string_view cp932Path)
{
    try {
        return FromNative(Native(cp932Path));
    } catch (const std::exception&) {
        std::string shown(cp932Path);
        // The loop steps by whole characters, so only a backslash at a character boundary changes;
        // a 0x5C trail byte stays.
        for (std::size_t i = 0; i < shown.size(); i += Cp932::CharLength(shown, i))
            if (shown[i] == '\\')
                shown[i] = '/';
        return shown;
    }
}

std::string ProgramFileName(std::string_view cp932Name)
{
    std::string name(cp932Name);
    // The length test leaves a name that is only ".exe" unchanged; "Tool.EXE" becomes "Tool".
    if (name.size() > 4
        && Cp932::EqualsIgnoringAsciiCase(std::string_view(name).substr(name.size() - 4), ".exe"))
        name.resize(name.size() - 4);
    return name;
}

bool Exists(std::string_view cp932Path)
{
    return NativeExists(Native(cp932Path));
}

bool IsDirectory(std::string_view cp932Path)
{
    struct stat st;
    return stat(Native(cp932Path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> ReadFile(std::string_view cp932Path)
{
    const int fd = open(Native(cp932Path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Keeps the errno of the failed read across close, so the caller sees it.
            const int saved = errno;
            close(fd);
            errno = saved;
            return std::nullopt;
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return data;
}

bool WriteFileAtomic(std::string_view cp932Path, std::string_view bytes, unsigned mode)
{
    return ReplaceFile(Native(cp932Path), bytes, mode);
}

bool MakeDirectories(std::string_view cp932Path, unsigned mode)
{
    std::string path = Native(cp932Path);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // Starting at 1 skips the root of an absolute path. Each prefix ending at a slash is made in
    // turn, and then the whole path: "/a/b" tries "/a", then "/a/b".
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            const std::string part = path.substr(0, pos);
            // mkdir also answers EEXIST when a file stands in the way; the stat after the loop
            // tells that case apart.
            if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
                return false;
        }
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

std::vector<std::string> ListDirectory(std::string_view cp932Path)
{
    std::vector<std::string> names;
    DIR* d = opendir(Native(cp932Path).c_str());
    if (!d)
        return names;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        // Entries whose names have no code page 932 form are left out of the list without notice.
        if (auto cp = Cp932::FromUtf8(e->d_name))
            names.push_back(*cp);
    }
    closedir(d);
    return names;
}

// ---- TNativeFolder ----

namespace {

std::string Folded(std::string_view nativeName)
{
    std::string folded(nativeName);
    // Native names are UTF-8, whose multi-byte characters use only bytes above 0x7F, so lowering
    // byte by byte changes ASCII letters alone.
    for (char& c : folded)
        c = Cp932::AsciiLower(c);
    return folded;
}

} // namespace

TNativeFolder::TNativeFolder(std::string_view cp932Folder) : path_(Native(cp932Folder))
{
    if (path_.empty() || path_.back() != '/')
        path_ += '/';
    if (DIR* d = opendir(path_.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                byFolded_.try_emplace(Folded(name), name);
        }
        closedir(d);
    }
}

std::string TNativeFolder::Entry(std::string_view cp932Name) const
{
    auto utf8 = Cp932::ToUtf8(cp932Name);
    if (!utf8)
        throw std::runtime_error("path is not valid code page 932 text");
    const auto found = byFolded_.find(Folded(*utf8));
    // An entry that exists exactly as written wins over a case-folded match. With no match, the
    // name as written is returned, as for a file still to be made.
    if (found == byFolded_.end() || NativeExists(path_ + *utf8))
        return path_ + *utf8;
    return path_ + found->second;
}

void TNativeFolder::Added(const std::string& nativeName)
{
    // Lets Entry find a file made after construction under another case; a folded name already
    // recorded is not replaced.
    byFolded_.try_emplace(Folded(nativeName), nativeName);
}

} // namespace Platform::Fs
