/*
 * Wraps the platform HTTP client for the updater's two kinds of request: a date check and a
 * download into a file. GetRemoteDate and Download both go through Perform, which builds one
 * request from the object's limits, takes the body (cut at its first piece for a date check,
 * otherwise written to the given descriptor) and turns the client's outcome into a THttpResult.
 * Download owns its file: it creates it, and removes it again unless the result is ok. The free
 * functions convert dates between epoch seconds and HTTP text, and take a file name from a URL.
 */
#include "update/WinInet.h"

#include "platform/Cp932.h"
#include "platform/Exception.h"
#include "platform/Http.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace KarvelUpdate {

classWinInet::classWinInet(const std::string& userAgent, THttpLimits limits)
    : client_(std::make_unique<Platform::Http::TClient>()), userAgent_(userAgent), limits_(limits)
{
    // The client is made first and checked after, so a client that cannot start ends construction
    // with the user's message.
    if (!client_->Ok())
        throw Exception(Platform::Cp932::FromUtf8OrThrow("WinInet が利用できません。\nIE4 以上が必要です。"));
}

classWinInet::~classWinInet() = default;

THttpResult classWinInet::Perform(const std::string& url, long deadlineS, bool dateOnly, int fd,
                                  const std::atomic<bool>* cancelled)
{
    Platform::Http::TRequest request;
    request.url = url;
    request.userAgent = userAgent_;
    request.fileTime = true;
    request.only2xx = !dateOnly;
    request.limits.connectTimeoutMs = limits_.connectTimeoutS * 1000;
    request.limits.totalTimeoutMs = deadlineS * 1000;
    request.limits.lowSpeedBytesPerS = limits_.lowSpeedBytesPerS;
    request.limits.lowSpeedTimeS = limits_.lowSpeedTimeS;
    request.limits.maxRedirects = limits_.maxRedirects;
    request.limits.maxBytes = dateOnly ? 0 : limits_.maxDownloadBytes;
    bool cut = false;         // a date request: the first body byte ends it
    bool writeFailed = false;
    int writeError = 0;
    request.body = [&](std::string_view piece) {
        if (dateOnly) {
            cut = true;
            return false;
        }
        // Loops over short writes and retries on EINTR. A write that returns 0 is reported as
        // ENOSPC, so the error always carries an errno.
        for (std::size_t done = 0; done < piece.size();) {
            const ssize_t w = ::write(fd, piece.data() + done, piece.size() - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                writeFailed = true;
                writeError = w < 0 ? errno : ENOSPC;
                return false;
            }
            done += static_cast<std::size_t>(w);
        }
        return true;
    };
    if (cancelled)
        request.cancelled = [cancelled] { return cancelled->load(); };

    const Platform::Http::TResult h = client_->Get(request);
    THttpResult r;
    r.status = h.status;
    r.date = h.date;
    r.bytes = h.bytes;
    const bool twoHundred = r.status >= 200 && r.status <= 299;
    // The order decides the error shown. A cancel wins over everything else. A write failure is
    // checked before the catch-all, so its errno is not reported as a transport failure.
    if (h.cancelled) {
        r.cancelled = true;
        r.error = "cancelled";
    } else if (h.completed || (h.refused && cut)) {
        r.ok = twoHundred;
        if (!r.ok)
            r.error = "HTTP " + std::to_string(r.status);
    } else if (h.badStatus) {
        r.error = "HTTP " + std::to_string(r.status);
    } else if (h.tooLarge) {
        r.error = "the download passes its size cap";
    } else if (writeFailed) {
        r.error = std::string("cannot write the download: ") + std::strerror(writeError);
        r.systemError = writeError;
    } else {
        r.transportFailure = true;
        r.timedOut = h.timedOut;
        r.error = h.error;
    }
    if (!r.ok)
        r.date = 0;  // an error page's date is not the archive's
    return r;
}

THttpResult classWinInet::GetRemoteDate(const std::string& url, const std::atomic<bool>* cancelled)
{
    return Perform(url, limits_.dateDeadlineS, true, -1, cancelled);
}

THttpResult classWinInet::Download(const std::string& url, const std::string& nativePath,
                                   const std::atomic<bool>* cancelled)
{
    THttpResult r;
    // O_EXCL with O_NOFOLLOW makes creation fail when any file or link already has this name; that
    // errno is returned without a request being made.
    const int fd = ::open(nativePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        r.systemError = errno;
        r.error = std::string("cannot create the download file: ") + std::strerror(r.systemError);
        return r;
    }
    r = Perform(url, limits_.downloadDeadlineS, false, fd, cancelled);
    // A download lives only until it is unpacked: it is not flushed to the disk.
    if (::close(fd) != 0 && r.ok) {
        r.ok = false;
        r.systemError = errno;
        r.error = std::string("cannot write the download: ") + std::strerror(r.systemError);
    }
    if (!r.ok)
        ::unlink(nativePath.c_str());
    return r;
}

std::time_t InternetTextToDate(const std::string& text)
{
    return Platform::Http::ParseDate(text);
}

std::string DateToInternetText(std::time_t date)
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    // Rejects 0 (no date), negative dates and years past 9999, so the year always fits its four
    // digits within the buffer.
    if (date <= 0 || !::gmtime_r(&date, &tm) || tm.tm_year + 1900 > 9999)
        return {};
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

std::string FileNameFromUrl(const std::string& url)
{
    const auto slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

} // namespace KarvelUpdate
