#include "tools/webfixture/WebFixture.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace WebFixture {

namespace {

// Reason phrase for the status line. A code that is not listed gets the word "Status", so a
// scripted 418 goes out as "418 Status".
const char* Reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

bool Lower(char a, char b)
{
    // Casts to unsigned char first, because std::tolower of a negative char value (a byte above
    // 127 where char is signed) is undefined.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

bool SameName(const std::string& a, const std::string& b)
{
    // Header names compare ignoring case. The size check comes first, so std::equal never reads
    // past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), Lower);
}

} // namespace

TReply TReply::Ok(std::string body, std::time_t lastModified)
{
    TReply r;
    r.body = std::move(body);
    // A zero time stands for none, so no Last-Modified header is added.
    if (lastModified)
        r.headers.push_back({"Last-Modified", HttpDate(lastModified)});
    return r;
}

TReply TReply::Status(int status, std::string body)
{
    TReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

TReply TReply::Redirect(int status, std::string location)
{
    TReply r;
    r.status = status;
    r.headers.push_back({"Location", std::move(location)});
    return r;
}

std::string TRequest::Header(const std::string& name) const
{
    // Scans in arrival order, so among repeated headers the first one wins. A missing header gives
    // an empty string, the same as one sent empty.
    for (const auto& [k, v] : headers)
        if (SameName(k, name))
            return v;
    return {};
}

std::string HttpDate(std::time_t t)
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

TWebServer::TWebServer(int port)
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR lets a fixed port be bound again right after an earlier server on it has
    // closed.
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Bound to loopback only, so no other machine can connect.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // A failure of socket, bind or listen all end up here. errno is copied into a string before
    // close can change it.
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        const std::string error = std::strerror(errno);
        if (listenFd_ >= 0)
            ::close(listenFd_);
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error);
    }
    // With port 0 the kernel picks the port, and getsockname reads the real one back for Port and
    // Url.
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Created before the acceptor starts, because Accept polls it from its first pass.
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    acceptor_ = std::thread([this] { Accept(); });
}

TWebServer::~TWebServer()
{
    // Adding 1 to the eventfd counter makes it readable. Nothing reads it back, so it keeps waking
    // the acceptor and every connection until they all return.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
    // The acceptor is joined before connections_ is walked, because only the acceptor thread
    // appends to that vector.
    acceptor_.join();
    for (std::thread& t : connections_)
        t.join();
    ::close(listenFd_);
    ::close(stopFd_);
}

std::string TWebServer::Url(const std::string& path) const
{
    // path is appended as it is given, so it should start with '/'.
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TWebServer::Script(const std::string& path, TReply reply)
{
    std::lock_guard lock(mutex_);
    // Kept in a shared_ptr so that a connection which already looked up this path keeps the old
    // reply alive while a new one is scripted.
    script_[path] = std::make_shared<const TReply>(std::move(reply));
}

void TWebServer::SetHandler(std::function<std::optional<TReply>(const TRequest&)> handler)
{
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<TRequest> TWebServer::Requests() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so the caller can read it while connections keep
    // recording.
    return requests_;
}

std::size_t TWebServer::RequestCount() const
{
    std::lock_guard lock(mutex_);
    return requests_.size();
}

bool TWebServer::WaitForRequests(std::size_t count, int timeoutMs) const
{
    std::unique_lock lock(mutex_);
    // The predicate is tested under mutex_ before waiting and after each wake, so requests
    // recorded before the call also count. A result of false means fewer than count requests
    // arrived within timeoutMs.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= count; });
}

void TWebServer::Accept()
{
    for (;;) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        // EINTR is retried. Any other poll error ends the acceptor, and no new connections are
        // taken after that.
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The stop wins over a pending connection, which is then never accepted.
        if (p[1].revents)
            return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is skipped, and the loop polls again.
        if (fd < 0)
            continue;
        // Each connection thread closes its own descriptor after Serve returns, whichever way
        // Serve ended.
        connections_.emplace_back([this, fd] {
            Serve(fd);
            ::close(fd);
        });
    }
}

std::shared_ptr<const TReply> TWebServer::ReplyFor(const TRequest& request)
{
    std::string path = request.target;
    // The query is dropped only for the script lookup; the handler still gets the whole target.
    if (const auto q = path.find('?'); q != std::string::npos)
        path.resize(q);
    std::function<std::optional<TReply>(const TRequest&)> handler;
    {
        std::lock_guard lock(mutex_);
        if (const auto it = script_.find(path); it != script_.end())
            return it->second;
        // The handler is copied here and called after the lock is released, so it may itself call
        // Script, Requests or SetHandler without deadlocking on mutex_.
        handler = handler_;
    }
    // A scripted path wins over the handler. An empty handler or a nullopt answer falls through to
    // the 404 page.
    std::optional<TReply> answer = handler ? handler(request) : std::nullopt;
    return std::make_shared<const TReply>(answer ? std::move(*answer)
                                                 : TReply::Status(404, "<html><body>Not Found</body></html>\n"));
}

void TWebServer::Serve(int fd)
{
    // Waits for the socket or the stop; false on the stop, the time-out or an error.
    auto wait = [&](short events, int ms) {
        pollfd p[2] = {{fd, events, 0}, {stopFd_, POLLIN, 0}};
        // True only when poll saw the socket ready and no stop. A time-out returns 0 and an error
        // returns -1, and both give false.
        return ::poll(p, 2, ms) > 0 && !p[1].revents && p[0].revents;
    };
    auto sendAll = [&](const char* data, std::size_t size) {
        while (size > 0) {
            if (!wait(POLLOUT, 10000))
                return false;
            // MSG_NOSIGNAL keeps a peer that hung up from raising SIGPIPE; send fails instead, and
            // the caller gives up.
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    };

    std::string head;
    char buffer[4096];
    // Reads until the blank line that ends the head, or until 64 KiB have arrived. Any request
    // body is never read.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        if (!wait(POLLIN, 10000))
            return;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    TRequest request;
    std::size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const auto s1 = first.find(' ');
    const auto s2 = first.find(' ', s1 + 1);
    // A first line without two spaces is dropped unrecorded, and the connection closes without a
    // reply.
    if (s1 == std::string::npos || s2 == std::string::npos)
        return;
    request.method = first.substr(0, s1);
    request.target = first.substr(s1 + 1, s2 - s1 - 1);
    // Header lines run up to the first empty line, and a line without a colon is skipped. Only
    // spaces after the colon are trimmed, so "Host:  x " is stored with the value "x ".
    for (std::size_t p = lineEnd + 2; p < head.size();) {
        const std::size_t e = head.find("\r\n", p);
        if (e == std::string::npos || e == p)
            break;
        const std::string line = head.substr(p, e - p);
        if (const auto colon = line.find(':'); colon != std::string::npos) {
            std::size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ')
                ++v;
            request.headers.push_back({line.substr(0, colon), line.substr(v)});
        }
        p = e + 2;
    }
    {
        std::lock_guard lock(mutex_);
        // Recorded before the reply is chosen or sent, so WaitForRequests can return while the
        // answer is still on its way.
        requests_.push_back(request);
    }
    changed_.notify_all();

    const std::shared_ptr<const TReply> found = ReplyFor(request);
    const TReply& reply = *found;
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
    for (const auto& [k, v] : reply.headers)
        out += k + ": " + v + "\r\n";
    // Content-Length always announces the full body, even when truncateAt or stallAt will send
    // less.
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    // A HEAD request gets the same headers, Content-Length included, but no body.
    if (!sendAll(out.data(), out.size()) || request.method == "HEAD")
        return;

    // end is the number of body bytes actually sent. For example, a 100-byte body with truncateAt
    // 40 sends 40 bytes and closes, so the client sees a short body. With stallAt 60 and
    // chunkBytes 25 it sends 25, 25 and 10 bytes, then stalls.
    std::size_t end = reply.body.size();
    if (reply.truncateAt)
        end = std::min(end, *reply.truncateAt);
    if (reply.stallAt)
        end = std::min(end, *reply.stallAt);
    // Without chunkBytes the whole of end goes in one piece; the max with 1 keeps the step from
    // being zero.
    const std::size_t chunk = reply.chunkBytes ? reply.chunkBytes : std::max<std::size_t>(end, 1);
    for (std::size_t p = 0; p < end; p += chunk) {
        if (!sendAll(reply.body.data() + p, std::min(chunk, end - p)))
            return;
        // The pause comes only between chunks, not after the last one. A stop during the pause
        // abandons the rest of the body.
        if (reply.chunkPauseMs && p + chunk < end) {
            pollfd stop{stopFd_, POLLIN, 0};
            if (::poll(&stop, 1, reply.chunkPauseMs) > 0)
                return;
        }
    }
    // A stalled reply keeps the connection open with nothing more sent until the destructor
    // signals the stop. EINTR restarts the wait.
    if (reply.stallAt) {
        pollfd stop{stopFd_, POLLIN, 0};
        while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
        }
    }
}

} // namespace WebFixture
