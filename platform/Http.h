// The one HTTP client of every program, on libcurl: GET of an http or https address (also
// when following redirects), with limits on the time to connect, the whole transfer, a
// transfer that crawls, the redirects and the body's size, and a cancel that ends a transfer
// within about 50 ms, whatever the server does (a name lookup under way is left to end alone).
//
// One TClient holds one curl handle (connections are reused) and is used by one thread at a
// time. Proxies come from the environment as curl reads them.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Platform::Http {

struct TLimits {
    long connectTimeoutMs = 30000;
    long totalTimeoutMs = 0;       // the whole transfer; 0: no deadline
    long lowSpeedBytesPerS = 0;    // slower than this for lowSpeedTimeS ends the transfer; 0: off
    long lowSpeedTimeS = 0;
    long maxRedirects = 10;
    std::uint64_t maxBytes = 0;    // a longer body ends the transfer; 0: no cap
};

struct TRequest {
    std::string url;
    std::string userAgent;
    TLimits limits;
    bool fileTime = false;  // ask for the answer's Last-Modified (TResult::date)
    // Only the body of a final 2xx answer reaches `body`; another answer ends the transfer at
    // its first body byte (TResult::badStatus).
    bool only2xx = false;
    // Takes the body in pieces; false ends the transfer (TResult::refused).
    std::function<bool(std::string_view)> body;
    // Called once, before the first piece of the body, with the answer's Content-Length (-1
    // when it gave none): the taker may size its buffer; false ends the transfer
    // (TResult::refused).
    std::function<bool(std::int64_t)> length;
    // Asked about every 50 ms and on each piece; true ends the transfer (TResult::cancelled).
    std::function<bool()> cancelled;
};

struct TResult {
    bool completed = false;         // the transfer ran to its end
    bool cancelled = false;
    bool refused = false;           // `body` said no
    bool badStatus = false;         // a body outside 2xx with only2xx
    bool tooLarge = false;          // past maxBytes
    bool timedOut = false;          // connect, deadline or low-speed limit
    bool transportFailure = false;  // no answer at all: name, connection, time-out, protocol
    long status = 0;                // the last answer's HTTP status, 0 when none came
    std::time_t date = 0;           // Last-Modified of the last answer (with fileTime), 0: none
    std::uint64_t bytes = 0;        // body bytes handed to `body`
    std::string contentType;        // as sent
    std::string finalUrl;           // after redirects
    std::string error;              // what went wrong (ASCII), empty when completed
};

class TClient {
public:
    TClient();
    ~TClient();
    TClient(const TClient&) = delete;
    TClient& operator=(const TClient&) = delete;

    // False when libcurl could not start (then Get only fails).
    bool Ok() const;
    TResult Get(const TRequest& request);

private:
    struct TState;
    std::unique_ptr<TState> state_;
};

// The whole body of `url` as a string (within `limits`), with its result.
TResult Fetch(const std::string& url, const TLimits& limits, std::string& body,
              std::function<bool()> cancelled = {}, const std::string& userAgent = "Karvel");

// The date of an HTTP date text (RFC 1123, RFC 850 or asctime form); 0 when empty or unreadable.
std::time_t ParseDate(const std::string& text);

}  // namespace Platform::Http
