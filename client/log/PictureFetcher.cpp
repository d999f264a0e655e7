/*
 * Computes the picture window's sizes and HTML, and downloads a picture on a worker thread. Fetch
 * copies the fetcher's limits into the HTTP layer's limits and turns its outcome into one result:
 * ok with the bytes for a completed answer below 400, otherwise an error text. Start cancels and
 * joins any earlier fetch, then runs Fetch and `done` on a new jthread; the destructor cancels the
 * same way, so the thread never outlives the object.
 */
#include "client/log/PictureFetcher.h"

#include "client/log/HtmlText.h"
#include "client/log/IeView.h"

#include "platform/Http.h"

#include <algorithm>
#include <climits>

namespace Qor {

// ---- what the window shows ------------------------------------------------------------------

namespace PicturePage {

int ClientWidth(int width)
{
    // The 64-bit sum keeps a width near INT_MAX from overflowing: INT_MAX - 1 gives INT_MAX, not a
    // negative size.
    return width > 0 ? static_cast<int>(std::min<long long>(width + 4LL, INT_MAX)) : 100;
}

int ClientHeight(int height)
{
    return height > 0 ? static_cast<int>(std::min<long long>(height + 4LL, INT_MAX)) : 100;
}

TShownSize Fit(int width, int height, int maxClientWidth, int maxClientHeight)
{
    // The picture's room is the client area less the 4 that ClientWidth adds, and at least 1, so a
    // side not given (-1) is never larger than it and stays -1.
    const long long maxWidth = std::max(1, maxClientWidth - 4), maxHeight = std::max(1, maxClientHeight - 4);
    TShownSize shown{width > 0 ? width : -1, height > 0 ? height : -1};
    double scale = 1;
    // One scale serves both sides so the shape is kept: 800x400 in a 404x1000 area gives maxWidth
    // 400, scale 0.5 and a shown size of 400x200.
    if (shown.width > maxWidth)
        scale = std::min(scale, static_cast<double>(maxWidth) / shown.width);
    if (shown.height > maxHeight)
        scale = std::min(scale, static_cast<double>(maxHeight) / shown.height);
    if (scale < 1) {
        if (shown.width > 0)
            shown.width = static_cast<int>(std::clamp<long long>(static_cast<long long>(shown.width * scale), 1, maxWidth));
        if (shown.height > 0)
            shown.height =
                static_cast<int>(std::clamp<long long>(static_cast<long long>(shown.height * scale), 1, maxHeight));
    }
    return shown;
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

TPictureFetchResult classPictureFetcher::Fetch(const std::string& url, const TPictureFetchLimits& limits,
                                               std::stop_token stop)
{
    TPictureFetchResult result;
    if (!classIeView::IsWebAddress(url)) {
        result.error = "not an http or https address";
        return result;
    }
    Platform::Http::TLimits httpLimits;
    httpLimits.maxBytes = limits.maxBytes;
    httpLimits.connectTimeoutMs = limits.connectTimeoutMs;
    httpLimits.totalTimeoutMs = limits.totalTimeoutMs;
    httpLimits.maxRedirects = limits.maxRedirects;
    std::string bytes;
    const Platform::Http::TResult r =
        Platform::Http::Fetch(url, httpLimits, bytes, [stop] { return stop.stop_requested(); });
    result.status = r.status;
    result.contentType = r.contentType;
    result.finalUrl = r.finalUrl;
    // A completed answer of 400 or more is an error even though bytes came, and the bytes are
    // dropped.
    if (r.completed && r.status >= 400) {
        result.error = "HTTP " + std::to_string(r.status);
    } else if (r.completed) {
        result.ok = true;
        result.bytes = std::move(bytes);
    } else if (r.tooLarge) {
        result.error = "the picture is larger than the limit";
    } else {
        result.error = r.error;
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
    // Joining the earlier thread first keeps at most one fetch running at a time.
    Cancel();
    // The captures are copies, so the thread reads none of the object's members while it runs.
    thread_ = std::jthread([url, done = std::move(done), limits = limits_](std::stop_token stop) {
        const TPictureFetchResult result = Fetch(url, limits, stop);
        if (!stop.stop_requested() && done)
            done(result);
    });
}

void classPictureFetcher::Cancel()
{
    if (thread_.joinable()) {
        // The stop is seen by Fetch through its cancel callback, which ends the download early;
        // join then waits for the thread.
        thread_.request_stop();
        thread_.join();
    }
}

} // namespace Qor
