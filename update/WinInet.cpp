#include "update/WinInet.h"

#include "platform/Cp932.h"
#include "platform/Exception.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace KarvelUpdate {

namespace {

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURL* Handle(void* p)
{
    return static_cast<CURL*>(p);
}

} // namespace

struct classWinInet::Transfer {
    const std::atomic<bool>* cancelled = nullptr;
    bool cutAtFirstByte = false;  // a date request: the first body byte ends it
    bool cut = false;
    int fd = -1;                  // a download's file
    std::uint64_t maxBytes = 0;
    std::uint64_t bytes = 0;
    bool tooLarge = false;
    bool badStatus = false;
    bool writeFailed = false;
    CURL* curl = nullptr;

    static size_t Write(char* data, size_t size, size_t count, void* user)
    {
        auto* t = static_cast<Transfer*>(user);
        const size_t n = size * count;
        if (t->cutAtFirstByte) {
            t->cut = true;
            return 0;
        }
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) {
            t->badStatus = true;
            return 0;
        }
        if (t->bytes + n > t->maxBytes) {
            t->tooLarge = true;
            return 0;
        }
        size_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(t->fd, data + done, n - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                t->writeFailed = true;
                return 0;
            }
            done += static_cast<size_t>(w);
        }
        t->bytes += n;
        return n;
    }

    static int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto* t = static_cast<Transfer*>(user);
        return (t->cancelled && t->cancelled->load()) ? 1 : 0;
    }
};

classWinInet::classWinInet(const std::string& userAgent, THttpLimits limits)
    : userAgent_(userAgent), limits_(limits)
{
    GlobalInit();
    curl_ = curl_easy_init();
    if (!curl_)
        throw Exception(Platform::Cp932::FromUtf8OrThrow("WinInet が利用できません。\nIE4 以上が必要です。"));
}

classWinInet::~classWinInet()
{
    if (curl_)
        curl_easy_cleanup(Handle(curl_));
    curl_ = nullptr;
}

THttpResult classWinInet::Perform(const std::string& url, Transfer& t)
{
    CURL* c = Handle(curl_);
    curl_easy_reset(c);
    t.curl = c;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits_.maxRedirects);
    curl_easy_setopt(c, CURLOPT_USERAGENT, userAgent_.c_str());
    curl_easy_setopt(c, CURLOPT_FILETIME, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits_.connectTimeoutS);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits_.lowSpeedBytesPerS);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits_.lowSpeedTimeS);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::Write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    if (t.maxBytes)
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.maxBytes));

    const CURLcode code = curl_easy_perform(c);
    THttpResult r;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_off_t filetime = -1;
    if (curl_easy_getinfo(c, CURLINFO_FILETIME_T, &filetime) == CURLE_OK && filetime > 0)
        r.date = static_cast<std::time_t>(filetime);
    r.bytes = t.bytes;
    const bool twoHundred = r.status >= 200 && r.status <= 299;

    if (code == CURLE_ABORTED_BY_CALLBACK && t.cancelled && t.cancelled->load()) {
        r.cancelled = true;
        r.error = "cancelled";
    } else if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.cut)) {
        r.ok = twoHundred;
        if (!r.ok)
            r.error = "HTTP " + std::to_string(r.status);
    } else if (t.badStatus) {
        r.error = "HTTP " + std::to_string(r.status);
    } else if (t.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        r.error = "the download passes its size cap";
    } else if (t.writeFailed) {
        r.error = "cannot write the download";
    } else {
        r.transportFailure = true;
        r.error = curl_easy_strerror(code);
    }
    if (!r.ok)
        r.date = 0;  // an error page's date is not the archive's
    return r;
}

THttpResult classWinInet::GetRemoteDate(const std::string& url, const std::atomic<bool>* cancelled)
{
    Transfer t;
    t.cancelled = cancelled;
    t.cutAtFirstByte = true;
    return Perform(url, t);
}

THttpResult classWinInet::Download(const std::string& url, const std::string& nativePath,
                                   const std::atomic<bool>* cancelled)
{
    THttpResult r;
    const int fd = ::open(nativePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        r.error = std::string("cannot create the download file: ") + std::strerror(errno);
        return r;
    }
    Transfer t;
    t.cancelled = cancelled;
    t.fd = fd;
    t.maxBytes = limits_.maxDownloadBytes;
    r = Perform(url, t);
    // A download lives only until it is unpacked: it is not flushed to the disk.
    if (::close(fd) != 0 && r.ok) {
        r.ok = false;
        r.error = "cannot write the download";
    }
    if (!r.ok)
        ::unlink(nativePath.c_str());
    return r;
}

std::time_t InternetTextToDate(const std::string& text)
{
    if (text.empty())
        return 0;
    const time_t t = curl_getdate(text.c_str(), nullptr);
    return t > 0 ? t : 0;
}

std::string DateToInternetText(std::time_t date)
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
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
