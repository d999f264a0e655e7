#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace Platform {

namespace {

// The end of a temporary's name after its tag; mkostemp fills in the X.
constexpr std::string_view RandomPart = "XXXXXX";

void SyncFolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    if (const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

TAtomicFile::TAtomicFile(std::string nativeTarget, std::string_view tag)
    : target_(std::move(nativeTarget)), tag_(tag), temporary_(target_ + tag_ + std::string(RandomPart))
{
}

TAtomicFile::~TAtomicFile()
{
    Discard();
}

bool TAtomicFile::Create()
{
    if (fd_ >= 0 || committed_) {
        errno = EINVAL;
        return false;
    }
    // A remover that locked the new file before we did has taken its name away: then a fresh
    // one. (A file system without flock leaves it unlocked; a remover never takes those.)
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary_ = target_ + tag_ + std::string(RandomPart);
        fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
        if (fd_ < 0)
            return false;
        int locked;
        while ((locked = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        struct stat st {};
        if (locked != 0 || (::fstat(fd_, &st) == 0 && st.st_nlink > 0))
            return true;
        ::close(fd_);
        fd_ = -1;
    }
    errno = EAGAIN;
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

// Removes `path` when it is of the kind asked for and no live run holds it: a live run keeps
// its temporary or folder under an exclusive flock, one that a killed run left is free. The
// name must still be the entry that was locked when it goes.
bool RemoveIfFree(const std::string& path, bool folder)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && (folder ? S_ISDIR(held.st_mode) && held.st_uid == ::geteuid() : S_ISREG(held.st_mode)) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
        if (folder) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);  // removes links, never what they point at
            removed = !ec;
        } else {
            removed = ::unlink(path.c_str()) == 0;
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
        removed += RemoveIfFree(folder + name, false);
    return removed;
}

std::size_t RemoveAbandonedTemporariesIn(const std::string& nativeFolder, std::string_view tag)
{
    const std::string folder = FolderWithSlash(nativeFolder);
    std::size_t removed = 0;
    for (const std::string& name : NamesIn(folder, [&](std::string_view n) {
             if (n.size() <= tag.size() + RandomPart.size())
                 return false;
             const std::size_t at = n.size() - RandomPart.size() - tag.size();
             return n.substr(at, tag.size()) == tag && IsRandomPart(n.substr(at + tag.size()));
         }))
        removed += RemoveIfFree(folder + name, false);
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
    // A remover that locked the new folder before we did has taken it away: then a fresh one.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string path = FolderWithSlash(nativeBase) + std::string(prefix) + std::string(RandomPart);
        if (!::mkdtemp(path.data()))
            return false;
        fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0)
            continue;
        int locked;
        while ((locked = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        struct stat st {};
        if (locked != 0 || (::fstat(fd_, &st) == 0 && st.st_nlink > 0)) {
            path_ = path + "/";
            return true;
        }
        ::close(fd_);
        fd_ = -1;
    }
    errno = EAGAIN;
    return false;
}

void THeldFolder::Remove()
{
    if (fd_ < 0)
        return;
    const int saved = errno;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);  // while the lock is held
    ::close(fd_);
    fd_ = -1;
    path_.clear();
    errno = saved;
}

std::size_t RemoveAbandonedFolders(const std::string& nativeBase, std::string_view prefix)
{
    const std::string base = FolderWithSlash(nativeBase);
    std::size_t removed = 0;
    for (const std::string& name : NamesIn(base, [&](std::string_view n) {
             return n.size() == prefix.size() + RandomPart.size() && n.substr(0, prefix.size()) == prefix &&
                    IsRandomPart(n.substr(prefix.size()));
         }))
        removed += RemoveIfFree(base + name, true);
    return removed;
}

}  // namespace Platform
