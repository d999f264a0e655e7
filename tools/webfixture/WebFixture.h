// A loopback HTTP/1.1 server for tests and the demo: each path answers as scripted (status,
// headers, body, a truncated or stalled body, a slow stream), and every request is recorded.
// Each connection is served on a thread of its own and closed after one answer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace WebFixture {

struct TReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Length and Connection
    std::string body;
    // The body is cut after this many bytes although Content-Length announces all of it.
    std::optional<std::size_t> truncateAt;
    // After this many body bytes the server sends nothing more until it stops.
    std::optional<std::size_t> stallAt;
    // Sends the body in chunks of this size with a pause between them (0: at once).
    std::size_t chunkBytes = 0;
    int chunkPauseMs = 0;

    static TReply Ok(std::string body, std::time_t lastModified = 0);
    static TReply Status(int status, std::string body = {});
    static TReply Redirect(int status, std::string location);
};

struct TRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string Header(const std::string& name) const;  // first of that name (case ignored), or ""
};

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(std::time_t t);

class TWebServer {
public:
    // Listens on 127.0.0.1:port (0: a free port). Throws std::runtime_error when it cannot.
    explicit TWebServer(int port = 0);
    ~TWebServer();
    TWebServer(const TWebServer&) = delete;
    TWebServer& operator=(const TWebServer&) = delete;

    int Port() const { return port_; }
    std::string Url(const std::string& path) const;

    // The answer for one path (without the query). Unscripted paths answer 404, unless a
    // handler is set: then it answers them (nullopt: 404).
    void Script(const std::string& path, TReply reply);
    void SetHandler(std::function<std::optional<TReply>(const TRequest&)> handler);

    std::vector<TRequest> Requests() const;
    std::size_t RequestCount() const;
    // Waits (real time) until `count` requests came in.
    bool WaitForRequests(std::size_t count, int timeoutMs = 5000) const;

private:
    void Accept();
    void Serve(int fd);
    std::shared_ptr<const TReply> ReplyFor(const TRequest& request);

    int listenFd_ = -1;
    int stopFd_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, std::shared_ptr<const TReply>> script_;  // shared: bodies may be large
    std::function<std::optional<TReply>(const TRequest&)> handler_;
    std::vector<TRequest> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

} // namespace WebFixture
