#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Platform {

namespace {

// The end of a temporary's or work folder's name: six random letters or digits (mkdtemp's X).
constexpr std::string_view RandomPart = "XXXXXX";

// Six random letters or digits.
std::string RandomLetters()
{
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[RandomPart.size()] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (errno != EINTR)
            break;
    }
    std::string out;
    for (const unsigned char b : bytes)
        out += letters[b % (sizeof letters - 1)];
    return out;
}

// The folder NoteTemporariesIn named, and the lock under which it is used.
std::mutex g_runNotesMutex;
THeldFolder* g_runNotes = nullptr;

void SyncFolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    SyncFolderEntries(slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1));
}

}  // namespace

void SyncFolderEntries(const std::string& nativeFolder)
{
    if (const int fd = ::open(nativeFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

TAtomicFile::TAtomicFile(std::string nativeTarget, std::string_view tag)
    : target_(std::move(nativeTarget)), tag_(tag), temporary_(target_ + tag_ + std::string(RandomPart))
{
}

TAtomicFile::~TAtomicFile()
{
    Discard();
}

bool TAtomicFile::Create(THeldFolder* notes)
{
    if (fd_ >= 0 || committed_) {
        errno = EINVAL;
        return false;
    }
    // The run's folder stays while its notes are written: it is let go only under this lock.
    std::unique_lock runNotes(g_runNotesMutex, std::defer_lock);
    if (!notes) {
        runNotes.lock();
        if (g_runNotes && !g_runNotes->Path().empty())
            notes = g_runNotes;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ = target_ + tag_ + RandomLetters();
        if (notes && !notes->NoteOutside(temporary_))
            return false;
        fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            const int saved = errno;
            if (notes)
                notes->NoteNotMade(temporary_);  // the name is someone else's, or nothing was made
            errno = saved;
            if (errno == EEXIST)
                continue;
            return false;
        }
        // A remover that locked the new file before we did has taken its name away: then a fresh
        // one. (A file system without flock leaves it unlocked; a remover never takes those.)
        int locked;
        while ((locked = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        struct stat st {};
        if (locked != 0 || (::fstat(fd_, &st) == 0 && st.st_nlink > 0))
            return true;
        ::close(fd_);
        fd_ = -1;
    }
    errno = EEXIST;
    return false;
}

bool TAtomicFile::Write(std::string_view bytes)
{
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool TAtomicFile::Finish(unsigned mode, bool durable)
{
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    return ::fchmod(fd_, static_cast<mode_t>(mode)) == 0 && (!durable || ::fsync(fd_) == 0);
}

bool TAtomicFile::Commit(bool syncFolder)
{
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    // A copy of the descriptor keeps the lock over the rename; closing the first one reports
    // what the write left undone.
    const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (::close(fd) != 0 || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary_.c_str());
        if (held >= 0)
            ::close(held);
        errno = saved;
        return false;
    }
    if (held >= 0)
        ::close(held);
    committed_ = true;
    if (syncFolder)
        SyncFolderOf(target_);
    return true;
}

void TAtomicFile::Discard()
{
    if (committed_ || fd_ < 0)
        return;
    const int saved = errno;
    ::unlink(temporary_.c_str());   // while the lock is held
    ::close(fd_);
    fd_ = -1;
    errno = saved;
}

THeldFolder* NoteTemporariesIn(THeldFolder* folder)
{
    const std::lock_guard lock(g_runNotesMutex);
    return std::exchange(g_runNotes, folder);
}

bool ReplaceFile(const std::string& nativeTarget, std::string_view bytes, unsigned mode, bool durable,
                 std::string_view tag)
{
    TAtomicFile file(nativeTarget, tag);
    return file.Create() && file.Write(bytes) && file.Finish(mode, durable) && file.Commit(durable);
}

namespace {

bool IsRandomPart(std::string_view text)
{
    if (text.size() != RandomPart.size())
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    return true;
}

std::string TemporaryFolderOf(const std::string& nativePath)
{
    const auto slash = nativePath.rfind('/');
    return slash == std::string::npos ? std::string("./") : nativePath.substr(0, slash + 1);
}

std::string FolderWithSlash(std::string folder)
{
    if (folder.empty())
        return "./";
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

// The names in `folder` that `ours` accepts.
template <typename Accept>
std::vector<std::string> NamesIn(const std::string& folder, Accept ours)
{
    std::vector<std::string> found;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (ours(std::string_view(e->d_name)))
                found.emplace_back(e->d_name);
        ::closedir(d);
    }
    return found;
}

// Removes the regular file `path` of this user when no live run holds it: a live run keeps its
// temporary under an exclusive flock, one that a killed run left is free. The name must still be
// the entry that was locked when it goes; with `unchangedSince`, the file must not have been
// modified after it. 1 removed, 0 not ours or gone, -1 ours but held or too new.
int RemoveFileIfFree(const std::string& path, std::optional<std::time_t> unchangedSince = std::nullopt)
{
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_uid != ::geteuid())
        return 0;
    if (unchangedSince && named.st_mtime > *unchangedSince)
        return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int result = -1;
    struct stat held {};
    if (::fstat(fd, &held) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino)
        result = 0;
    else if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
             named.st_ino == held.st_ino)
        result = ::unlink(path.c_str()) == 0 ? 1 : -1;
    ::close(fd);
    return result;
}

// The mark a THeldFolder of this name holds.
std::string MarkText(std::string_view folderName)
{
    return "karvel-held-folder " + std::string(folderName) + "\n";
}

// The file in a held folder where it notes down the files it makes outside: "+<path>" or
// "-<path>" (taken back), each ended by a NUL byte.
constexpr const char* OutsideNotesName = ".karvel-held-outside";
// More notes than this are not read: the folder is then left as it is.
constexpr off_t MaxNotesBytes = 64 << 20;
// A folder deeper or with more entries than this is not walked: it is then left as it is.
constexpr int MaxWalkDepth = 64;
constexpr std::size_t MaxWalkEntries = 1'000'000;

// The whole content of the regular file `name` of this user in the folder `dir`, up to `cap`
// bytes; none otherwise.
std::optional<std::string> ReadOwnFileAt(int dir, const char* name, off_t cap)
{
    const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size <= cap) {
        std::string text(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        if (done == text.size())
            out = std::move(text);
    }
    ::close(fd);
    return out;
}

// The newest modification time in the open folder `dir` and everything below it (the folder
// included), never following a link; false when a folder cannot be read or the walk passes its
// bounds.
bool NewestChange(int dir, std::time_t& newest, std::size_t& entries, int depth)
{
    struct stat st {};
    if (::fstat(dir, &st) != 0)
        return false;
    newest = std::max(newest, st.st_mtime);
    const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return false;
    DIR* d = ::fdopendir(listed);
    if (!d) {
        ::close(listed);
        return false;
    }
    bool ok = true;
    while (ok) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) {
            ok = errno == 0;
            break;
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == "..")
            continue;
        if (++entries > MaxWalkEntries) {
            ok = false;
            break;
        }
        struct stat es {};
        if (::fstatat(::dirfd(d), e->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = errno == ENOENT;
            continue;
        }
        newest = std::max(newest, es.st_mtime);
        if (S_ISDIR(es.st_mode)) {
            const int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ok = depth < MaxWalkDepth && sub >= 0 && NewestChange(sub, newest, entries, depth + 1);
            if (sub >= 0)
                ::close(sub);
        }
    }
    ::closedir(d);
    return ok;
}

// Removes the folder `name` in `base` when a killed run of ours left it (RemoveAbandonedFolders).
bool RemoveFolderIfAbandoned(const std::string& base, const std::string& name, std::time_t unchangedSince)
{
    const std::string path = base + name;
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !S_ISDIR(named.st_mode) || named.st_uid != ::geteuid() ||
        (named.st_mode & 077) != 0)
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat held {};
    std::time_t newest = 0;
    std::size_t entries = 0;
    if (::fstat(fd, &held) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ReadOwnFileAt(fd, std::string(THeldFolder::MarkName).c_str(), 4096) == MarkText(name) &&
        NewestChange(fd, newest, entries, 0) && newest <= unchangedSince) {
        // The files it noted down outside go first; one that is ours but still held or changed
        // since keeps the folder (and its notes) for a later sweep.
        bool outsideDone = true;
        struct stat noted {};
        const bool hasNotes = ::fstatat(fd, OutsideNotesName, &noted, AT_SYMLINK_NOFOLLOW) == 0;
        const auto notes = hasNotes ? ReadOwnFileAt(fd, OutsideNotesName, MaxNotesBytes) : std::nullopt;
        if (notes) {
            std::set<std::string> made;
            for (std::size_t at = 0; at < notes->size();) {
                const std::size_t end = std::min(notes->find('\0', at), notes->size());
                const std::string_view entry = std::string_view(*notes).substr(at, end - at);
                at = end + 1;
                if (entry.size() < 2 || entry[1] != '/')
                    continue;
                if (entry[0] == '+')
                    made.emplace(entry.substr(1));
                else if (entry[0] == '-')
                    made.erase(std::string(entry.substr(1)));
            }
            for (const std::string& file : made)
                if (RemoveFileIfFree(file, unchangedSince) < 0)
                    outsideDone = false;
        } else if (hasNotes) {
            outsideDone = false;  // notes that cannot be read: the folder stays with them
        }
        if (outsideDone && ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);  // removes links, never what they point at
            removed = !ec;
        }
    }
    ::close(fd);
    return removed;
}

}  // namespace

std::size_t RemoveAbandonedTemporaries(const std::string& nativeTarget, std::string_view tag)
{
    const auto slash = nativeTarget.rfind('/');
    const std::string folder = TemporaryFolderOf(nativeTarget);
    const std::string stem = nativeTarget.substr(slash == std::string::npos ? 0 : slash + 1) + std::string(tag);
    std::size_t removed = 0;
    for (const std::string& name : NamesIn(folder, [&](std::string_view n) {
             return n.size() == stem.size() + RandomPart.size() && n.substr(0, stem.size()) == stem &&
                    IsRandomPart(n.substr(stem.size()));
         }))
        removed += RemoveFileIfFree(folder + name) > 0;
    return removed;
}

THeldFolder::~THeldFolder()
{
    Remove();
}

bool THeldFolder::Create(const std::string& nativeBase, std::string_view prefix)
{
    if (fd_ >= 0) {
        errno = EINVAL;
        return false;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string path = FolderWithSlash(nativeBase) + std::string(prefix) + std::string(RandomPart);
        if (!::mkdtemp(path.data()))
            return false;
        fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0)
            continue;
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
        // The mark comes while the lock is held: no sweep takes a folder without it, and none
        // takes a locked one.
        const std::string name = path.substr(path.rfind('/') + 1);
        const std::string mark = MarkText(name);
        const int m = ::openat(fd_, std::string(MarkName).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        bool marked = m >= 0 && ::write(m, mark.data(), mark.size()) == static_cast<ssize_t>(mark.size());
        if (m >= 0 && ::close(m) != 0)
            marked = false;
        if (marked) {
            path_ = path + "/";
            return true;
        }
        const int saved = errno != 0 ? errno : EIO;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        ::close(fd_);
        fd_ = -1;
        errno = saved;
        return false;
    }
    errno = EAGAIN;
    return false;
}

bool THeldFolder::NoteOutside(const std::string& nativePath)
{
    if (fd_ < 0 || nativePath.empty() || nativePath[0] != '/' || nativePath.find('\0') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    if (notesFd_ < 0)
        notesFd_ = ::openat(fd_, OutsideNotesName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (notesFd_ < 0)
        return false;
    const std::string entry = "+" + nativePath + std::string(1, '\0');
    const ssize_t n = ::write(notesFd_, entry.data(), entry.size());
    if (n == static_cast<ssize_t>(entry.size()))
        return true;
    if (n >= 0)
        errno = ENOSPC;
    return false;
}

void THeldFolder::NoteNotMade(const std::string& nativePath)
{
    if (notesFd_ < 0)
        return;
    const int saved = errno;
    const std::string entry = "-" + nativePath + std::string(1, '\0');
    [[maybe_unused]] const ssize_t n = ::write(notesFd_, entry.data(), entry.size());
    errno = saved;
}

void THeldFolder::Remove()
{
    if (fd_ < 0)
        return;
    const int saved = errno;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);  // while the lock is held
    Release();
    errno = saved;
}

void THeldFolder::Release()
{
    if (notesFd_ >= 0)
        ::close(notesFd_);
    notesFd_ = -1;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    path_.clear();
}

std::size_t RemoveAbandonedFolders(const std::string& nativeBase, std::string_view prefix)
{
    const std::string base = FolderWithSlash(nativeBase);
    const std::time_t unchangedSince = std::time(nullptr) - AbandonedAfterSeconds;
    std::size_t removed = 0;
    for (const std::string& name : NamesIn(base, [&](std::string_view n) {
             return n.size() == prefix.size() + RandomPart.size() && n.substr(0, prefix.size()) == prefix &&
                    IsRandomPart(n.substr(prefix.size()));
         }))
        removed += RemoveFolderIfAbandoned(base, name, unchangedSince);
    return removed;
}

}  // namespace Platform
