#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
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

std::size_t RemoveAbandonedTemporaries(const std::string& nativeTarget, std::string_view tag)
{
    const auto slash = nativeTarget.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string("./") : nativeTarget.substr(0, slash + 1);
    const std::string stem = nativeTarget.substr(slash == std::string::npos ? 0 : slash + 1) + std::string(tag);
    auto ours = [&](std::string_view name) {
        if (name.size() != stem.size() + RandomPart.size() || name.substr(0, stem.size()) != stem)
            return false;
        for (const char c : name.substr(stem.size()))
            if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
                return false;
        return true;
    };
    std::vector<std::string> found;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (ours(e->d_name))
                found.emplace_back(e->d_name);
        ::closedir(d);
    }
    std::size_t removed = 0;
    for (const std::string& name : found) {
        const std::string path = folder + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // A live run holds its temporary locked; one that a killed run left is free. The name
        // must still be that file when it goes.
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
            ::unlink(path.c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

}  // namespace Platform
