#include "client/log/PictureFetcher.h"

#include "client/log/HtmlText.h"
#include "client/log/IeView.h"

#include <curl/curl.h>

#include <memory>

namespace Qor {

// ---- what the window shows ------------------------------------------------------------------

namespace PicturePage {

int ClientWidth(int width)
{
    return width > 0 ? width + 4 : 100;
}

int ClientHeight(int height)
{
    return height > 0 ? height + 4 : 100;
}

std::string Html(const std::string& src, int width, int height)
{
    std::string html = "<img src=\"" + Qor::Html::Escape(src) + "\"";
    if (width > 0)
        html += " width=\"" + std::to_string(width) + "\"";
    if (height > 0)
        html += " height=\"" + std::to_string(height) + "\"";
    return html + ">";
}

} // namespace PicturePage

// ---- the download ---------------------------------------------------------------------------

namespace {

struct TTransfer {
    std::string bytes;
    std::size_t maxBytes = 0;
    bool tooLarge = false;
    std::stop_token stop;
};

std::size_t Write(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<TTransfer*>(user);
    const std::size_t n = size * count;
    if (transfer->bytes.size() + n > transfer->maxBytes) {
        transfer->tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    transfer->bytes.append(data, n);
    return n;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<TTransfer*>(user)->stop.stop_requested() ? 1 : 0;
}

void InitCurlOnce()
{
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

} // namespace

TPictureFetchResult classPictureFetcher::Fetch(const std::string& url, const TPictureFetchLimits& limits,
                                               std::stop_token stop)
{
    TPictureFetchResult result;
    if (!classIeView::IsWebAddress(url)) {
        result.error = "not an http or https address";
        return result;
    }
    InitCurlOnce();
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        result.error = "libcurl could not start";
        return result;
    }
    TTransfer transfer;
    transfer.maxBytes = limits.maxBytes;
    transfer.stop = stop;
    char message[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, limits.maxRedirects);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limits.totalTimeoutMs);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Karvel");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message);

    const CURLcode code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    if (char* type = nullptr; curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        result.contentType = type;
    if (char* effective = nullptr; curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        result.finalUrl = effective;
    if (code == CURLE_OK) {
        result.ok = true;
        result.bytes = std::move(transfer.bytes);
    } else if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        result.error = "the picture is larger than the limit";
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
        result.error = "cancelled";
    } else {
        result.error = message[0] ? message : curl_easy_strerror(code);
    }
    return result;
}

classPictureFetcher::classPictureFetcher(TPictureFetchLimits limits) : limits_(limits) {}

classPictureFetcher::~classPictureFetcher()
{
    Cancel();
}

void classPictureFetcher::Start(const std::string& url, Done done)
{
    Cancel();
    thread_ = std::jthread([url, done = std::move(done), limits = limits_](std::stop_token stop) {
        const TPictureFetchResult result = Fetch(url, limits, stop);
        if (!stop.stop_requested() && done)
            done(result);
    });
}

void classPictureFetcher::Cancel()
{
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

} // namespace Qor
