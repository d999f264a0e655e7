/*
 * Keeps registry-like values in one text file per root under the user's config folder: sections
 * named by key, with lines "name=value" whose value is "sz:" plus escaped UTF-8 or "bin:" plus
 * hex. Each public call converts its code page 932 key and name to UTF-8, holds the store lock
 * through a Locked, reads the root's whole file, changes it in memory and writes it back. Keys and
 * names match ignoring ASCII case after NormalKey. A root left without values loses its file, and
 * the last file takes the lock and folders with it. RegistryJournal records each value before it
 * is written, so Undo can put the values back in reverse order.
 */
#include "installer/core/Registry.h"

#include "installer/core/FileOps.h"
#include "installer/core/FolderCodes.h"
#include "platform/AtomicFile.h"
#include "platform/Cp932.h"
#include "platform/TextLines.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Installer {

namespace Cp = Platform::Cp932;

RegRoot RootOfCode(char code)
{
    // Any code other than '1' or '2' selects Users.
    return code == '1' ? RegRoot::LocalMachine : code == '2' ? RegRoot::CurrentUser : RegRoot::Users;
}

std::string RegistryFolder()
{
    return ReadXdgFolders().configHome + "/LW-Vensar/registry";
}

namespace {

const char* FileName(RegRoot root)
{
    switch (root) {
    case RegRoot::LocalMachine:
        return "HKLM.ini";
    case RegRoot::CurrentUser:
        return "HKCU.ini";
    case RegRoot::Users:
        break;
    }
    return "HKU.ini";
}

std::string Escape(std::string_view utf8)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes that would break the line format become \xHH ("a=b" becomes "a\x3Db"); bytes from
        // 0x80 up pass as they are, so UTF-8 stays readable.
        if (c < 0x20 || c == 0x7F || c == '\\' || c == '=' || c == ';' || c == '[' || c == ']') {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string Unescape(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a backslash followed by 'x' and two hex digits is decoded; any other backslash is
        // copied unchanged.
        if (text[i] == '\\' && i + 3 < text.size() + 0 && text[i + 1] == 'x') {
            const int hi = Cp::HexDigitValue(text[i + 2]);
            const int lo = Cp::HexDigitValue(text[i + 3]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// One root's file in memory: sections in order, each with its lines "name=value".
struct Section {
    std::string key;  // UTF-8, as written
    std::vector<std::pair<std::string, std::string>> values;  // escaped name, stored value
};

std::vector<Section> Parse(const std::string& text)
{
    std::vector<Section> out;
    Platform::ForEachLine(text, [&out](std::string_view line) {
        if (line.empty() || line[0] == ';')
            return;
        // A bracketed line starts a section. A line without '=' or before the first section is
        // dropped and so vanishes at the next write. Names stay escaped.
        if (line.front() == '[' && line.back() == ']') {
            out.push_back({Unescape(line.substr(1, line.size() - 2)), {}});
            return;
        }
        const auto eq = line.find('=');
        if (eq == std::string_view::npos || out.empty())
            return;
        out.back().values.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    });
    return out;
}

std::string Serialise(const std::vector<Section>& sections)
{
    std::string out;
    for (const auto& s : sections) {
        // Sections without values are not written, so an emptied key leaves the file.
        if (s.values.empty())
            continue;
        out += "[" + Escape(s.key) + "]\n";
        for (const auto& [n, v] : s.values)
            out += n + "=" + v + "\n";
        out += "\n";
    }
    return out;
}

bool SameKey(std::string_view a, std::string_view b)
{
    return Cp::EqualsIgnoringAsciiCase(a, b);
}

// Key paths are compared with '\' as the separator, without leading or trailing ones.
std::string NormalKey(std::string_view utf8)
{
    std::string k(utf8);
    // Example: "/Software/A\" becomes "Software\A".
    for (auto& c : k)
        if (c == '/')
            c = '\\';
    while (!k.empty() && k.front() == '\\')
        k.erase(0, 1);
    while (!k.empty() && k.back() == '\\')
        k.pop_back();
    return k;
}

// Holds the store's lock; reads and writes one root's file.
class Locked {
public:
    explicit Locked(bool create)
    {
        folder_ = RegistryFolder();
        // The first level that could not be made says why the store cannot be written (a
        // folder of another owner: EACCES), where opening the lock would only say ENOENT.
        int madeError = 0;
        if (create) {
            std::string partial;
            // Starting at 1 skips the leading '/' of an absolute folder. Each level is made in
            // turn; an existing one (EEXIST) is no error.
            std::size_t pos = 1;
            while (pos <= folder_.size()) {
                auto next = folder_.find('/', pos);
                if (next == std::string::npos)
                    next = folder_.size();
                partial = folder_.substr(0, next);
                const bool last = next == folder_.size();
                if (mkdir(partial.c_str(), last ? 0700 : 0755) == 0) {
                    // chmod sets 0700 on the store folder, because mkdir's mode is narrowed by the
                    // umask.
                    if (last)
                        chmod(partial.c_str(), 0700);
                } else if (errno != EEXIST && madeError == 0) {
                    madeError = errno;
                }
                pos = next + 1;
            }
        }
        // The lock file goes with an emptied store: a lock taken on a file that was removed
        // meanwhile is taken again on the one that stands now (or none).
        const std::string lockPath = folder_ + "/.lock";
        // After flock, the open file is compared with the one now at the path. A mismatch means
        // another process removed the lock with its emptied store, so the lock is taken again.
        // After 100 mismatches lockFd_ stays -1 and Ok is false.
        for (int attempt = 0; attempt < 100; ++attempt) {
            lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
            if (lockFd_ < 0) {
                // Without create, ENOENT here means there is no store.
                if (errno == ENOENT && madeError != 0)
                    errno = madeError;
                return;
            }
            // Blocks until the lock is held exclusively; every change below runs under it.
            flock(lockFd_, LOCK_EX);
            struct stat held {}, named {};
            if (::fstat(lockFd_, &held) == 0 && ::stat(lockPath.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
                held.st_dev == named.st_dev)
                return;
            flock(lockFd_, LOCK_UN);
            ::close(lockFd_);
            lockFd_ = -1;
        }
    }
    ~Locked()
    {
        if (lockFd_ >= 0) {
            flock(lockFd_, LOCK_UN);
            ::close(lockFd_);
        }
    }
    bool Ok() const { return lockFd_ >= 0; }

    std::vector<Section> Read(RegRoot root) const
    {
        const std::string path = folder_ + "/" + FileName(root);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        // A root file that is missing or cannot be opened reads as an empty store.
        if (fd < 0)
            return {};
        std::string text;
        char buf[8192];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        return Parse(text);
    }

    bool Write(RegRoot root, const std::vector<Section>& sections) const
    {
        const std::string path = folder_ + "/" + FileName(root);
        // A non-zero answer from Sys::Injected stands for a failed write, with that errno.
        if (const int e = Sys::Injected(Sys::Op::Write, path)) {
            errno = e;
            return false;
        }
        // The whole file is replaced with mode 0600 through Platform::ReplaceFile.
        return Platform::ReplaceFile(path, Serialise(sections), 0600);
    }

    // A root without keys has no file; a store without files goes whole (its lock, its folder
    // and the product folder above it, when those hold nothing else). False (errno set) when the
    // root's file could not be removed; the rest is tidying.
    bool RemoveWhenEmpty(RegRoot root) const
    {
        const std::string path = folder_ + "/" + FileName(root);
        if (const int e = Sys::Injected(Sys::Op::Unlink, path)) {
            errno = e;
            return false;
        }
        // A root file that is already gone counts as removed.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return false;
        struct stat st {};
        // While any root file remains, the lock and the folders stay.
        for (RegRoot r : {RegRoot::LocalMachine, RegRoot::CurrentUser, RegRoot::Users})
            if (::lstat((folder_ + "/" + FileName(r)).c_str(), &st) == 0)
                return true;
        ::unlink((folder_ + "/.lock").c_str());
        // rmdir removes only empty folders: first the store folder, then the one above it.
        if (::rmdir(folder_.c_str()) == 0)
            ::rmdir(folder_.substr(0, folder_.rfind('/')).c_str());
        return true;
    }

private:
    std::string folder_;
    int lockFd_ = -1;
};

RegWrite WriteValue(RegRoot root, std::string_view subkey, std::string_view name, const std::string& stored)
{
    const auto key = Cp::ToUtf8(subkey);
    const auto utf8Name = Cp::ToUtf8(name);
    // Text without a UTF-8 form, or a key that normalises to nothing, is skipped and the store is
    // left alone.
    if (!key || !utf8Name || NormalKey(*key).empty())
        return RegWrite::Skipped;
    Locked lock(true);
    if (!lock.Ok())
        return RegWrite::StoreFailed;
    auto sections = lock.Read(root);
    const std::string k = NormalKey(*key);
    const std::string n = Escape(*utf8Name);
    Section* target = nullptr;
    // The first section matching the key is used; a new key is added in its normalised spelling.
    for (auto& s : sections)
        if (SameKey(s.key, k)) {
            target = &s;
            break;
        }
    if (!target) {
        sections.push_back({k, {}});
        target = &sections.back();
    }
    bool replaced = false;
    // A replaced value keeps the name spelling already in the file.
    for (auto& [vn, vv] : target->values)
        if (SameKey(vn, n)) {
            vv = stored;
            replaced = true;
            break;
        }
    if (!replaced)
        target->values.emplace_back(n, stored);
    return lock.Write(root, sections) ? RegWrite::Written : RegWrite::StoreFailed;
}

// The value as a line of the store keeps it; none for a text without a UTF-8 form.
std::optional<std::string> Stored(const RegValue& value)
{
    if (!value.binary) {
        const auto utf8 = Cp::ToUtf8(value.data);
        if (!utf8)
            return std::nullopt;
        // Bytes 0x01 0xAB become "bin:01ab".
        return "sz:" + Escape(*utf8);
    }
    static const char* hex = "0123456789abcdef";
    std::string stored = "bin:";
    for (const char ch : value.data) {
        const auto c = static_cast<unsigned char>(ch);
        stored += hex[c >> 4];
        stored += hex[c & 15];
    }
    return stored;
}

} // namespace

RegWrite SetRegistryValue(RegRoot root, std::string_view subkey, std::string_view name, const RegValue& value)
{
    const auto stored = Stored(value);
    if (!stored)
        return RegWrite::Skipped;
    return WriteValue(root, subkey, name, *stored);
}

bool WriteRegistryString(RegRoot root, std::string_view subkey, std::string_view name, std::string_view data)
{
    // Skipped also gives false: only a write that happened counts.
    return SetRegistryValue(root, subkey, name, RegValue{false, std::string(data)}) == RegWrite::Written;
}

bool WriteRegistryBinary(RegRoot root, std::string_view subkey, std::string_view name, std::string_view data)
{
    return SetRegistryValue(root, subkey, name, RegValue{true, std::string(data)}) == RegWrite::Written;
}

bool DeleteRegistryValue(RegRoot root, std::string_view subkey, std::string_view name)
{
    const auto key = Cp::ToUtf8(subkey);
    const auto utf8Name = Cp::ToUtf8(name);
    // A key or name no store can hold has no value to delete.
    if (!key || !utf8Name || NormalKey(*key).empty())
        return true;
    Locked lock(false);
    if (!lock.Ok())
        return errno == ENOENT;  // no store: nothing to remove
    auto sections = lock.Read(root);
    const std::string k = NormalKey(*key);
    const std::string n = Escape(*utf8Name);
    bool removed = false;
    // Every section matching the key is searched, not only the first.
    for (auto& s : sections)
        if (SameKey(s.key, k) && std::erase_if(s.values, [&](const auto& v) { return SameKey(v.first, n); }) > 0)
            removed = true;
    if (!removed)
        return true;
    // Emptied sections are dropped, and a root with none left loses its file.
    std::erase_if(sections, [](const Section& s) { return s.values.empty(); });
    if (sections.empty())
        return lock.RemoveWhenEmpty(root);
    return lock.Write(root, sections);
}

RegWrite RegistryJournal::Write(RegRoot root, std::string_view subkey, std::string_view name, const RegValue& value)
{
    // The earlier value is read before the write. An entry is kept only for a write that happened;
    // nullopt means Undo will delete the value.
    std::optional<RegValue> before = ReadRegistryValue(root, subkey, name);
    const RegWrite result = SetRegistryValue(root, subkey, name, value);
    if (result == RegWrite::Written)
        changes_.push_back({root, std::string(subkey), std::string(name), std::move(before)});
    return result;
}

bool RegistryJournal::Undo()
{
    // Every change is put back that can be; the first failure's errno stays.
    int failed = 0;
    // Going newest first means a value written several times ends at its oldest earlier state.
    for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
        errno = 0;
        // A Skipped restore counts as done; only StoreFailed is a failure.
        const bool ok = it->before ? SetRegistryValue(it->root, it->subkey, it->name, *it->before) != RegWrite::StoreFailed
                                   : DeleteRegistryValue(it->root, it->subkey, it->name);
        if (!ok && failed == 0)
            failed = errno != 0 ? errno : EIO;
    }
    // The journal is emptied even when some changes could not be put back.
    changes_.clear();
    errno = failed;
    return failed == 0;
}

std::optional<RegValue> ReadRegistryValue(RegRoot root, std::string_view subkey, std::string_view name)
{
    const auto key = Cp::ToUtf8(subkey);
    const auto utf8Name = Cp::ToUtf8(name);
    if (!key || !utf8Name)
        return std::nullopt;
    // Ok is not checked: Read still opens the root's file, and a missing file gives no value.
    Locked lock(false);
    const auto sections = lock.Read(root);
    const std::string k = NormalKey(*key);
    const std::string n = Escape(*utf8Name);
    for (const auto& s : sections) {
        if (!SameKey(s.key, k))
            continue;
        for (const auto& [vn, vv] : s.values) {
            if (!SameKey(vn, n))
                continue;
            RegValue v;
            if (vv.rfind("sz:", 0) == 0) {
                // Text without a code page 932 form gives no value.
                const auto cp = Cp::FromUtf8(Unescape(std::string_view(vv).substr(3)));
                if (!cp)
                    return std::nullopt;
                v.data = *cp;
                return v;
            }
            if (vv.rfind("bin:", 0) == 0) {
                v.binary = true;
                // Hex digits are taken in pairs: "bin:01ab" gives 0x01 0xAB.
                for (std::size_t i = 4; i + 1 < vv.size(); i += 2) {
                    const int hi = Cp::HexDigitValue(vv[i]);
                    const int lo = Cp::HexDigitValue(vv[i + 1]);
                    if (hi < 0 || lo < 0)
                        return std::nullopt;
                    v.data += static_cast<char>(hi * 16 + lo);
                }
                return v;
            }
            return std::nullopt;
        }
        // Only the first section matching the key is searched.
        return std::nullopt;
    }
    return std::nullopt;
}

bool DeleteRegistryTree(RegRoot root, std::string_view subkey)
{
    const auto key = Cp::ToUtf8(subkey);
    if (!key)
        return true;  // a key no store can hold is not there
    const std::string k = NormalKey(*key);
    if (k.empty())
        return true;
    Locked lock(false);
    if (!lock.Ok())
        return errno == ENOENT;  // no store: nothing to delete
    auto sections = lock.Read(root);
    const std::size_t before = sections.size();
    std::erase_if(sections, [&](const Section& s) {
        const std::string sk = NormalKey(s.key);
        // Removes the key and every key below it: "A\B" takes "a\b" and "A\B\C", but not "A\BC".
        return SameKey(sk, k) || (sk.size() > k.size() && sk[k.size()] == '\\' && SameKey(sk.substr(0, k.size()), k));
    });
    if (sections.size() == before)
        return true;
    if (sections.empty())
        return lock.RemoveWhenEmpty(root);
    return lock.Write(root, sections);
}

std::vector<std::string> RegistryKeys(RegRoot root)
{
    Locked lock(false);
    std::vector<std::string> out;
    // Only keys that hold values and have a code page 932 form are listed, in file order.
    for (const auto& s : lock.Read(root))
        if (!s.values.empty())
            if (auto cp = Cp::FromUtf8(s.key))
                out.push_back(*cp);
    return out;
}

} // namespace Installer
