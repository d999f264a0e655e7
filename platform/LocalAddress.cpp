/*
 * Builds a sockaddr_un for a local socket path, falling back to a /proc/self/fd path through an
 * opened folder descriptor when the path does not fit sun_path. Both constructors record an errno
 * value in error_ instead of throwing, and the destructor closes the folder descriptor they open
 * or duplicate.
 */
#include "platform/LocalAddress.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {

LocalAddress::LocalAddress(const std::string& path)
{
    address_.sun_family = AF_UNIX;
    if (path.empty() || path.find('\0') != std::string::npos) {
        error_ = EINVAL;
        return;
    }
    std::string text = path;
    // sun_path also needs the terminating NUL, so a path exactly as long as sun_path already goes
    // through its folder.
    if (text.size() >= sizeof address_.sun_path) {
        const auto slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        if (name.empty()) {
            error_ = EINVAL;
            return;
        }
        // The name alone must fit beside the descriptor's folder: tell that before opening.
        if (name.size() + sizeof "/proc/self/fd/2147483647/" > sizeof address_.sun_path) {
            error_ = ENAMETOOLONG;
            return;
        }
        // O_NOFOLLOW refuses a folder that is a link; O_PATH opens it only to name things through
        // it.
        folderFd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folderFd_ < 0) {
            error_ = errno;
            return;
        }
        ThroughHeldFolder(name);
        return;
    }
    std::memcpy(address_.sun_path, text.c_str(), text.size() + 1);
}

LocalAddress::LocalAddress(int folderFd, const std::string& name)
{
    address_.sun_family = AF_UNIX;
    if (folderFd < 0 || name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
        error_ = EINVAL;
        return;
    }
    if (name.size() + sizeof "/proc/self/fd/2147483647/" > sizeof address_.sun_path) {
        error_ = ENAMETOOLONG;
        return;
    }
    // A duplicate, so the caller may close its own descriptor whenever it likes.
    folderFd_ = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (folderFd_ < 0) {
        error_ = errno;
        return;
    }
    ThroughHeldFolder(name);
}

void LocalAddress::ThroughHeldFolder(const std::string& name)
{
    const std::string text = "/proc/self/fd/" + std::to_string(folderFd_) + "/" + name;
    std::memcpy(address_.sun_path, text.c_str(), text.size() + 1);
}

LocalAddress::~LocalAddress()
{
    if (folderFd_ >= 0)
        ::close(folderFd_);
}

} // namespace Platform
