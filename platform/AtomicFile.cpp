#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// The suffix of a temporary; mkostemp fills in the X.
constexpr std::string_view TemporarySuffix = ".tmpXXXXXX";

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

TAtomicFile::TAtomicFile(std::string nativeTarget)
    : target_(std::move(nativeTarget)), temporary_(target_ + std::string(TemporarySuffix))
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
    temporary_ = target_ + std::string(TemporarySuffix);
    fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
    return fd_ >= 0;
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
    if (::close(fd) != 0 || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary_.c_str());
        errno = saved;
        return false;
    }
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
    ::close(fd_);
    fd_ = -1;
    ::unlink(temporary_.c_str());
    errno = saved;
}

bool ReplaceFile(const std::string& nativeTarget, std::string_view bytes, unsigned mode, bool durable)
{
    TAtomicFile file(nativeTarget);
    return file.Create() && file.Write(bytes) && file.Finish(mode, durable) && file.Commit(durable);
}

}  // namespace Platform
