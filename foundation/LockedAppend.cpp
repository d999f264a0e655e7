#include "foundation/LockedAppend.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LockedAppend {

bool Append(const std::string& nativePath, std::string_view bytes)
{
    // A merger renames the file away at most once per merge; a few rounds always suffice, and
    // the bound keeps a pathological race from spinning.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(nativePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        int locked;
        do
            locked = ::flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        struct stat opened {}, named {};
        const bool same = locked == 0 && ::fstat(fd, &opened) == 0 && ::stat(nativePath.c_str(), &named) == 0
                          && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
        if (!same) {
            ::close(fd);
            if (locked != 0)
                return false;
            continue;
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                const int saved = errno;
                ::close(fd);
                errno = saved;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);   // closing releases the lock
        return true;
    }
    errno = EAGAIN;
    return false;
}

}  // namespace LockedAppend
