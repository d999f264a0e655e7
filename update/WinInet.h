// The updater's HTTP access (on the programs' HTTP client, platform/Http.h): the
// Last-Modified date of an archive, and downloads.
//
// One object holds one client (connections are reused) and is used by one thread at a time.
// Only http and https are spoken, also when following redirects (at most 10); proxies come
// from the environment as curl reads them. Only a final 2xx answer counts: an error page is
// never taken for the archive, nor its date for the archive's date.
//
// Every request is bounded: a deadline for the whole request (a date check, a download), a
// low-speed limit (a server that drips bytes is dropped), and a cancel flag that ends it
// within about 50 ms, also while the server sends nothing.
//
// Dates are UTC seconds since the epoch (0: no date). They are read with curl_getdate and
// written as RFC 1123 texts with fixed English names.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace Platform::Http {
class TClient;
}

namespace KarvelUpdate {

// The user agent the updater sends.
inline constexpr const char* UserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)";

struct THttpLimits {
    long connectTimeoutS = 30;
    long lowSpeedBytesPerS = 256;  // slower than this over lowSpeedTimeS ends the transfer
    long lowSpeedTimeS = 60;
    long dateDeadlineS = 120;         // a date check in all
    long downloadDeadlineS = 2 * 3600;  // one download in all
    long maxRedirects = 10;
    std::uint64_t maxDownloadBytes = 1ull << 30;
};

struct THttpResult {
    bool ok = false;           // a final 2xx answer (and, for a download, the whole body saved)
    bool transportFailure = false;  // no answer at all: name, connection, time-out, protocol
    bool cancelled = false;
    bool timedOut = false;     // a transport failure by a deadline or the low-speed limit
    long status = 0;           // the final HTTP status, 0 when none came
    std::time_t date = 0;      // the final answer's Last-Modified, 0 when it gave none
    std::uint64_t bytes = 0;   // body bytes saved (downloads)
    std::string error;         // what went wrong, for status texts and logs (ASCII)
    int systemError = 0;       // the errno of a download file that could not be made or written
};

class classWinInet {
public:
    // Throws Exception with "WinInet が利用できません。\nIE4 以上が必要です。" when curl cannot start.
    explicit classWinInet(const std::string& userAgent, THttpLimits limits = {});
    virtual ~classWinInet();
    classWinInet(const classWinInet&) = delete;
    classWinInet& operator=(const classWinInet&) = delete;

    // A GET whose body is cut at its first byte; the answer's date is in the result.
    THttpResult GetRemoteDate(const std::string& url, const std::atomic<bool>* cancelled = nullptr);

    // Saves the body of a final 2xx answer into the new file `nativePath` (created with
    // O_EXCL, mode 0600). The file is removed again unless the result is ok.
    THttpResult Download(const std::string& url, const std::string& nativePath,
                         const std::atomic<bool>* cancelled = nullptr);

    const THttpLimits& Limits() const { return limits_; }

private:
    THttpResult Perform(const std::string& url, long deadlineS, bool dateOnly, int fd,
                        const std::atomic<bool>* cancelled);

    std::unique_ptr<Platform::Http::TClient> client_;
    std::string userAgent_;
    THttpLimits limits_;
};

// The date of an HTTP date text (RFC 1123, RFC 850 or asctime form); 0 when empty or unreadable.
std::time_t InternetTextToDate(const std::string& text);
// "Sun, 06 Nov 1994 08:49:37 GMT"; empty for 0 and dates that do not convert.
std::string DateToInternetText(std::time_t date);
// The text after the last '/'; the whole text without one; empty when it ends with '/'.
std::string FileNameFromUrl(const std::string& url);

} // namespace KarvelUpdate
