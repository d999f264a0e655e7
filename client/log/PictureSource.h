// Where the pictures of the HTML views come from, and the one rule for what may be shown.
//
// A picture source (the src of an img element, or the source of the picture window) is shown
// when it is
//   - an http or https address: downloaded (classPictureFetcher, with its limits), or
//   - a path relative to the program folder, without "..", that names a regular file of at
//     most the size limit, or
//   - a file URL of such a file, written with the program folder's full path (how the log
//     names its screenshots, so that the saved log files find them too).
// Anything else shows nothing: other absolute paths and file URLs, other URLs, devices, FIFOs,
// folders, links to them. Nothing is ever read on the thread that asks: classPictureLoader reads and
// downloads on a thread of its own (started by the first request), one picture at a time, and
// hands the bytes back.
#pragma once

#include "client/log/PictureFetcher.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>

namespace Qor {

namespace PictureSource {

enum class TKind { Web, Local, None };

// What the source names. Without `nativePath` only the text is looked at; with it, a Local
// source also gets the file's Linux path (finding it may read folders: not on the UI thread).
TKind Classify(const std::string& src, std::string* nativePath = nullptr);
// Whether `src` is a file URL (which Classify takes only inside the program folder).
bool IsFileUrl(const std::string& src);
// The bytes of a regular file of at most maxBytes; nothing for anything else. Opening never
// waits (a FIFO or device is refused before anything is read).
std::optional<std::string> ReadLocal(const std::string& nativePath, std::size_t maxBytes);

} // namespace PictureSource

class classPictureLoader {
public:
    // Called on the loader's thread for every request: the source as asked, and its bytes,
    // or nothing when it cannot be shown.
    using Done = std::function<void(const std::string& src, const std::optional<std::string>& bytes)>;

    explicit classPictureLoader(Done done, TPictureFetchLimits limits = {}, std::size_t maxQueued = 64);
    // Stops a download under way and waits for the thread.
    ~classPictureLoader();
    classPictureLoader(const classPictureLoader&) = delete;
    classPictureLoader& operator=(const classPictureLoader&) = delete;

    // Queues a source; false (and no call of Done) when it names nothing that may be shown,
    // is queued already, or the queue is full.
    bool Request(const std::string& src);
    // Requests not done yet (queued or under way).
    std::size_t Pending() const;

private:
    void Run(std::stop_token stop);

    Done done_;
    TPictureFetchLimits limits_;
    std::size_t maxQueued_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::string> queue_;
    std::unordered_set<std::string> queued_;
    std::size_t running_ = 0;
    std::jthread thread_;  // last: stops before what it uses; started by the first Request
};

} // namespace Qor
