// The picture window's side that needs no window (the HTML it shows for a picture source), and
// the download of a picture from the web.
//
// The server names a picture with the tag "img_wnd=SOURCE width=W height=H". The window shows
// it in an HTML view at the size the tag gives; the view loads it by the rule of
// client/log/PictureSource.h. The source is escaped wherever it goes into the HTML. A web
// picture is downloaded with libcurl, http and https only (also for redirects), with a size
// limit and time-outs.
#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace Qor {

namespace PicturePage {

// The client area for a size of the tag: the size + 4, or 100 when it is not given (0 or
// less).
int ClientWidth(int width);
int ClientHeight(int height);
// The size the picture is shown at in a window whose client area is at most `maxClientWidth`
// x `maxClientHeight` (the screen's available area): the tag's size, or where it is larger,
// scaled down keeping its shape (a size not given stays not given).
struct TShownSize {
    int width = -1, height = -1;
};
TShownSize Fit(int width, int height, int maxClientWidth, int maxClientHeight);
// "<img src="SRC" width="W" height="H">" with src escaped; width and height only when
// above 0.
std::string Html(const std::string& src, int width, int height);

} // namespace PicturePage

struct TPictureFetchLimits {
    std::size_t maxBytes = 16u << 20;  // a larger picture is refused
    long connectTimeoutMs = 10000;
    long totalTimeoutMs = 30000;
    long maxRedirects = 5;
};

struct TPictureFetchResult {
    bool ok = false;
    std::string bytes;  // the picture's bytes when ok
    std::string error;  // why not, for a log or a test (ASCII)
    long status = 0;          // the last answer's HTTP status (0: none came)
    std::string contentType;  // the last answer's Content-Type, as sent
    std::string finalUrl;     // the address the bytes came from, after redirects
};

class classPictureFetcher {
public:
    // Called on the fetching thread with the result, unless the fetch was cancelled first.
    using Done = std::function<void(const TPictureFetchResult&)>;

    explicit classPictureFetcher(TPictureFetchLimits limits = {});
    // Cancels and waits for a fetch that is still running.
    ~classPictureFetcher();
    classPictureFetcher(const classPictureFetcher&) = delete;
    classPictureFetcher& operator=(const classPictureFetcher&) = delete;

    // Fetches the address on a thread of its own; a fetch still running is cancelled (its
    // `done` is not called) and waited for first.
    void Start(const std::string& url, Done done);
    // Cancels a running fetch and waits for its thread.
    void Cancel();

    // The bytes at an http or https address, within the limits; ends early with an error
    // once `stop` is requested.
    static TPictureFetchResult Fetch(const std::string& url, const TPictureFetchLimits& limits,
                                     std::stop_token stop = {});

private:
    TPictureFetchLimits limits_;
    std::jthread thread_;
};

} // namespace Qor
