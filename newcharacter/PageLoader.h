// Loads a world's home page off the user-interface thread; the latest request wins.
//
// Each Load cancels the fetches still running (their results are dropped) and starts one of
// its own on a thread of its own, so the window never waits for a slow or stalled server.
// http and https only, at most 2 MiB, 10 s to connect and 30 s in all; a failure or an answer
// outside 2xx gives no page, and so does an answer that is no text (or XHTML); the window then
// shows a line that says why (PageFailureText).
#pragma once

#include "platform/Http.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace KarvelNewCharacter {

// Why a page is not shown.
enum class TPageFailure { None, NotWeb, TooLarge, TimedOut, NoAnswer, BadStatus, NotAPage, Cancelled };

struct TPage {
    std::uint64_t generation = 0;
    bool ok = false;
    TPageFailure failure = TPageFailure::None;
    long status = 0;               // the answer's HTTP status (BadStatus)
    std::uint64_t maxBytes = 0;    // the bound a page passed (TooLarge)
    std::string url;   // where the page came from (after redirects)
    std::string html;  // the page in code page 932 when ok
    std::string error; // why not (ASCII)
};

Platform::Http::TLimits PageLimits();

// The line the window shows in place of a page that did not come (code page 932); empty for a
// page that came or a load that was cancelled.
std::string PageFailureText(const TPage& page);

class TPageLoader {
public:
    // Called on the loading thread, unless the load was cancelled or overtaken first.
    using Done = std::function<void(const TPage&)>;

    explicit TPageLoader(Platform::Http::TLimits limits = PageLimits());
    // Cancels every load and waits for the threads.
    ~TPageLoader();
    TPageLoader(const TPageLoader&) = delete;
    TPageLoader& operator=(const TPageLoader&) = delete;

    // Starts loading `url` (an http or https address); answers the request's generation.
    std::uint64_t Load(const std::string& url, Done done);
    // Cancels the loads in flight; a later Load starts a new generation.
    void Cancel();
    // Whether `generation` is the latest request (its page is the one to show).
    bool IsLatest(std::uint64_t generation) const { return generation == latest_.load(); }
    // How many loads have not ended yet, cancelled or overtaken ones still winding down
    // included (their pages are never handed on). Ask on the thread that calls Load.
    std::size_t Running() const;

    // The page at `url`, fetched on the calling thread.
    static TPage Fetch(const std::string& url, const Platform::Http::TLimits& limits, std::stop_token stop = {});

private:
    struct TWorker {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void Reap();

    Platform::Http::TLimits limits_;
    std::atomic<std::uint64_t> latest_{0};
    std::list<TWorker> workers_;
};

} // namespace KarvelNewCharacter
