#include "tools/demoworld/Loopback.h"

#include "platform/Exception.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace DemoWorld {

std::string SystemErrorText(int error)
{
    char buffer[256];
    // The returned char pointer is copied into the string, so it can point into buffer or
    // elsewhere without outliving this call.
    return ::strerror_r(error, buffer, sizeof buffer);
}

TLoopbackListener ListenOnLoopback(int port, int backlog)
{
    if (port < 0 || port > 65535)
        throw Exception("port out of range: " + std::to_string(port));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw Exception("socket: " + SystemErrorText(errno));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // getsockname reads the bound address back, so a request for port 0 returns the port the
    // kernel chose.
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // errno is saved first because close may overwrite it.
        const int error = errno;
        ::close(fd);
        throw Exception("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + SystemErrorText(error));
    }
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        const int error = errno;
        ::close(fd);
        throw Exception("eventfd: " + SystemErrorText(error));
    }
    return {fd, wake, ntohs(address.sin_port)};
}

void CloseListener(TLoopbackListener& listener)
{
    if (listener.listener >= 0)
        ::close(listener.listener);
    if (listener.wake >= 0)
        ::close(listener.wake);
    // Resetting to -1 makes a second call do nothing.
    listener.listener = listener.wake = -1;
}

void Wake(int wake)
{
    // Each write adds one to the eventfd counter, so several wakes before one TakeWake make a
    // single readable event.
    const std::uint64_t one = 1;
    if (wake >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
    }
}

void TakeWake(int wake)
{
    std::uint64_t count;
    // One read returns the whole counter and resets it to zero; when nothing was written it fails,
    // and the result is ignored.
    [[maybe_unused]] const ssize_t n = ::read(wake, &count, sizeof count);
}

} // namespace DemoWorld
