/*
 * Fetches a world's home page on its own worker thread for each request and turns the outcome into
 * a TPage. Fetch checks the scheme, downloads within the limits, rejects answers outside 2xx and
 * ones that are not text, then decodes the page and caps its nesting. The loader shares the
 * generation counter latest_ with its workers. Load calls Cancel, which raises that counter and
 * asks every thread to stop, so only the newest request can hand on its page. Each worker sets its
 * own finished flag, which Reap and Running read.
 */
#include "newcharacter/PageLoader.h"

#include "newcharacter/PageText.h"
#include "platform/Cp932.h"

namespace KarvelNewCharacter {

Platform::Http::TLimits PageLimits()
{
    Platform::Http::TLimits limits;
    limits.maxBytes = 2u << 20;
    limits.connectTimeoutMs = 10000;
    limits.totalTimeoutMs = 30000;
    limits.maxRedirects = 5;
    return limits;
}

std::string PageFailureText(const TPage& page)
{
    using Platform::Cp932::Text;
    switch (page.failure) {
    case TPageFailure::None:
    case TPageFailure::Cancelled:
        return {};
    case TPageFailure::NotWeb:
        return Text("ホームページのアドレスが http または https ではないため表示しません。");
    case TPageFailure::TooLarge: {
        // Example: 2u << 20 gives mib 2, and 2 << 20 equals the bound, so the text reads "2 MiB".
        // For 1500000, mib is 1 but 1 << 20 differs, so the exact byte count is shown.
        const std::uint64_t mib = page.maxBytes >> 20;
        const std::string bound = mib > 0 && (mib << 20) == page.maxBytes ? std::to_string(mib) + " MiB"
                                                                            : std::to_string(page.maxBytes) + Text(" バイト");
        return Text("ホームページが大きすぎるため表示しません（") + bound + Text(" まで）。");
    }
    case TPageFailure::TimedOut:
        return Text("ホームページのサーバーから時間内に応答がありませんでした。");
    case TPageFailure::NoAnswer:
        return Text("ホームページのサーバーに接続できませんでした。");
    case TPageFailure::BadStatus:
        return Text("ホームページを表示できません（HTTP ") + std::to_string(page.status) + Text("）。");
    case TPageFailure::NotAPage:
        return Text("ホームページの内容がページではないため表示しません。");
    }
    // Reached only for a value outside the enumerators.
    return {};
}

TPage TPageLoader::Fetch(const std::string& url, const Platform::Http::TLimits& limits, std::stop_token stop)
{
    TPage page;
    const std::string lower = Platform::Cp932::AsciiLowerText(url);
    if (!lower.starts_with("http://") && !lower.starts_with("https://")) {
        page.error = "not an http or https address";
        page.failure = TPageFailure::NotWeb;
        return page;
    }
    std::string bytes;
    const Platform::Http::TResult result =
        Platform::Http::Fetch(url, limits, bytes, [stop] { return stop.stop_requested(); });
    // An empty finalUrl keeps the requested address.
    page.url = result.finalUrl.empty() ? url : result.finalUrl;
    if (!result.completed) {
        page.error = result.error;
        page.maxBytes = limits.maxBytes;
        // Cancelled is tested first, so a stopped load reports Cancelled even if another flag is
        // also set, and its failure text stays empty.
        page.failure = result.cancelled  ? TPageFailure::Cancelled
                       : result.tooLarge ? TPageFailure::TooLarge
                       : result.timedOut ? TPageFailure::TimedOut
                                         : TPageFailure::NoAnswer;
        return page;
    }
    if (result.status < 200 || result.status > 299) {
        page.error = "HTTP status " + std::to_string(result.status);
        page.failure = TPageFailure::BadStatus;
        page.status = result.status;
        return page;
    }
    // A picture or a download is no page to show as text.
    const std::string type = Platform::Cp932::AsciiLowerText(result.contentType.substr(0, result.contentType.find(';')));
    if (!type.empty() && !type.starts_with("text/") && type.find("xhtml") == std::string::npos) {
        page.error = "not a page: " + type;
        page.failure = TPageFailure::NotAPage;
        return page;
    }
    page.ok = true;
    // Converted and cut to its nesting bound here, on the loading thread: the window only shows.
    page.html = CapNesting(DecodePage(bytes, result.contentType));
    return page;
}

TPageLoader::TPageLoader(Platform::Http::TLimits limits) : limits_(limits) {}

TPageLoader::~TPageLoader()
{
    Cancel();
    for (TWorker& worker : workers_)
        if (worker.thread.joinable())
            worker.thread.join();
}

void TPageLoader::Cancel()
{
    // The counter is raised before the threads are stopped, so a worker that ends in between still
    // fails IsLatest and drops its page.
    ++latest_;
    for (TWorker& worker : workers_)
        worker.thread.request_stop();
    // Only threads whose flag is set are joined here; the others stay listed until a later Reap or
    // the destructor.
    Reap();
}

void TPageLoader::Reap()
{
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->finished->load()) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

std::size_t TPageLoader::Running() const
{
    std::size_t running = 0;
    for (const TWorker& worker : workers_)
        if (!worker.finished->load())
            ++running;
    return running;
}

std::uint64_t TPageLoader::Load(const std::string& url, Done done)
{
    Cancel();
    // This is read after Cancel, so it is the value just raised.
    const std::uint64_t generation = latest_.load();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // The destructor joins every thread before the members go, so the captured this stays usable
    // for IsLatest.
    std::jthread thread([this, url, generation, finished, done = std::move(done),
                         limits = limits_](std::stop_token stop) {
        TPage page = Fetch(url, limits, stop);
        page.generation = generation;
        if (!stop.stop_requested() && IsLatest(generation) && done)
            done(page);
        // The flag is set after the callback returns, so Reap joins only threads that are at their
        // end.
        finished->store(true);
    });
    workers_.push_back(TWorker{std::move(thread), std::move(finished)});
    return generation;
}

} // namespace KarvelNewCharacter
