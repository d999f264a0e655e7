// The client's macro socket as Datrova reaches it: "$XDG_RUNTIME_DIR/karvel/Karvel.KarvelDdeServer"
// (without XDG_RUNTIME_DIR: "/tmp/karvel-<uid>/"), a folder of ours with mode 0700, served by a
// process of our user id. One macro per connection: the lines, each ended by CR LF, then the
// writing side is shut; the client answers the byte '1' when it took the macro.
#include "datrova/ClientLink.h"

#include "platform/Fs.h"

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Datrova {

namespace {

std::string SocketFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/karvel";
    return "/tmp/karvel-" + std::to_string(::getuid());
}

bool WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

class TSocketLink final : public TClientLink {
public:
    bool TrySend(const std::vector<std::string>& lines) override
    {
        const std::string folder = SocketFolder();
        struct stat st {};
        // Only a folder of ours that nobody else may enter.
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
            return false;
        const std::string path = folder + "/Karvel.KarvelDdeServer";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            return false;
        path.copy(address.sun_path, path.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        bool taken = false;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            ucred peer{};
            socklen_t length = sizeof peer;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid()) {
                std::string macro;
                for (const std::string& line : lines)
                    macro += line + "\r\n";
                if (WriteAll(fd, macro) && ::shutdown(fd, SHUT_WR) == 0) {
                    pollfd p{fd, POLLIN, 0};
                    char answer = 0;
                    if (::poll(&p, 1, 5000) == 1 && ::recv(fd, &answer, 1, 0) == 1)
                        taken = answer == '1';
                }
            }
        }
        ::close(fd);
        return taken;
    }

    bool StartClient(const std::string& program) override
    {
        std::string native;
        try {
            native = Platform::Fs::Native(program);
        } catch (const std::exception&) {
            return false;
        }
        if (::access(native.c_str(), X_OK) != 0)
            return false;
        char* const argv[] = {native.data(), nullptr};
        // Detached: the grandchild runs the client, the child ends at once and is reaped here.
        const pid_t child = ::fork();
        if (child < 0)
            return false;
        if (child == 0) {
            ::setsid();
            if (::fork() == 0) {
                ::execv(argv[0], argv);
                ::_exit(127);
            }
            ::_exit(0);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return true;
    }
};

}  // namespace

std::unique_ptr<TClientLink> MakeSocketLink()
{
    return std::make_unique<TSocketLink>();
}

}  // namespace Datrova
