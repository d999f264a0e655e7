// The address of a local stream socket's file, for bind and connect, whatever the length of
// its path.
//
// A local socket's address holds a path of at most 107 bytes, and a user's folders can be
// longer (a long TMPDIR or runtime folder, a deep home). A path that does not fit is reached
// through its folder instead: the folder is opened here (a real folder, not a link) and held
// while the object lives, and the address names the socket "/proc/self/fd/<n>/<name>", which
// the kernel resolves through that descriptor to the same file. Only the socket's own name
// must be short. The server that binds and the sender that connects both use it, so the two
// meet at the same file for any folder.
//
// A server that has checked its folder and holds it open names the socket through that held
// folder instead (the second constructor), whatever the length: a folder swapped for a link
// after the check is never written through.
#pragma once

#include <string>
#include <sys/socket.h>
#include <sys/un.h>

namespace Platform {

class LocalAddress {
public:
    explicit LocalAddress(const std::string& path);
    // The socket `name` in the folder open as `folderFd` (kept open by the caller; this object
    // holds a duplicate of it while it lives).
    LocalAddress(int folderFd, const std::string& name);
    ~LocalAddress();
    LocalAddress(const LocalAddress&) = delete;
    LocalAddress& operator=(const LocalAddress&) = delete;

    // False when no address could be made: the name alone is too long, or the folder of a long
    // path could not be opened (missing, a link, not a folder). Error() then tells why.
    bool Valid() const { return error_ == 0; }
    int Error() const { return error_; }
    // True when the address goes through the folder's descriptor.
    bool ThroughFolder() const { return folderFd_ >= 0; }

    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&address_); }
    socklen_t Size() const { return sizeof address_; }

private:
    // "/proc/self/fd/<folderFd_>/<name>"; error_ set when it cannot be made.
    void ThroughHeldFolder(const std::string& name);

    sockaddr_un address_{};
    int folderFd_ = -1;
    int error_ = 0;
};

} // namespace Platform
