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
// downloads on threads of its own (the first started by the first request), a few pictures at a
// time and no more than two of one server (LogBounds.h), and hands the bytes back.
#pragma once

#include "client/log/PictureFetcher.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <stop_token>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Qor {

namespace PictureSource {

enum class TKind { Web, Local, None };

// What the source names. Without `nativePath` only the text is looked at; with it, a Local
// source also gets the file's Linux path (finding it may read folders: not on the UI thread).
TKind Classify(const std::string& src, std::string* nativePath = nullptr);
// Whether `src` is a file URL (which Classify takes only inside the program folder).
bool IsFileUrl(const std::string& src);
// The server a source is loaded from: an http or https address's scheme, host and port (in
// lower case), or "" for the program folder's files.
std::string ServerOf(const std::string& src);
// The host whose share of the room for files a source takes: an http or https address's host
// (in lower case, without its port), or "" for the program folder's files.
std::string HostOf(const std::string& src);

// The room the files of pictures on their way take, in every view together (downloading or
// read, waiting for a decode, decoding): at most LogBounds::kMaxPictureFilesBytes, and those of
// one host at most LogBounds::kMaxPictureFilesBytesPerHost.
class TFileRoom {
public:
    // Takes `bytes` of room for a file of `host`, waiting up to `waitMs` (and while `stop` is
    // not requested) for it; false when there was none.
    static bool Take(const std::string& host, std::size_t bytes, int waitMs, std::stop_token stop = {});
    static void Give(const std::string& host, std::size_t bytes);
    // The room taken in all, and by the files of `host`.
    static std::size_t Taken();
    static std::size_t Taken(const std::string& host);
    // Whether a file of `host` would find any room now.
    static bool HasRoom(const std::string& host);
};

// A picture's file, holding its room until it goes.
struct TFile {
    std::string bytes;
    std::string host;      // whose room it holds
    std::size_t room = 0;  // taken from TFileRoom for it
    TFile() = default;
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;
    ~TFile() { TFileRoom::Give(host, room); }
};
// The bytes of a file, shared with what holds them (the room goes with the last of them).
using TFileBytes = std::shared_ptr<const std::string>;
TFileBytes Share(std::unique_ptr<TFile> file);

// What reading or downloading a picture's file gave: the file, or nothing; `noRoom` when
// nothing because no room was found for it in time (it may be asked for again later).
struct TLoad {
    std::unique_ptr<TFile> file;
    bool noRoom = false;
};

// How long a file waits for room before its picture is given up for now.
constexpr int kRoomWaitMs = 10000;

// The bytes of a regular file of at most maxBytes; nothing for anything else. Opening never
// waits (a FIFO or device is refused before anything is read). The file's size is taken from
// TFileRoom first (waiting up to roomWaitMs): nothing is read without it.
TLoad ReadLocal(const std::string& nativePath, std::size_t maxBytes, int roomWaitMs = kRoomWaitMs,
                std::stop_token stop = {});
// The body of an http or https address within the limits, its room taken from TFileRoom (as
// its host's) as its Content-Length says (or as it comes, when it says nothing); nothing
// when it failed, found no room, or `stop` was requested.
TLoad Fetch(const std::string& url, const TPictureFetchLimits& limits, std::stop_token stop = {},
            int roomWaitMs = kRoomWaitMs);

} // namespace PictureSource

class classPictureLoader {
public:
    // What a request gave: the bytes (which the callee may keep), or nothing when the source
    // cannot be shown now; `noRoom` when nothing because the file found no room in time.
    struct TLoaded {
        PictureSource::TFileBytes bytes;
        bool noRoom = false;
    };
    // Called on a loader's thread for every request, with its id and source.
    using Done = std::function<void(const std::string& id, const std::string& src, TLoaded loaded)>;

    explicit classPictureLoader(Done done, TPictureFetchLimits limits = {}, std::size_t maxQueued = 64);
    // Stops the downloads under way and waits for the threads.
    ~classPictureLoader();
    classPictureLoader(const classPictureLoader&) = delete;
    classPictureLoader& operator=(const classPictureLoader&) = delete;

    // Queues a source under the caller's id; false (and no call of Done) when it names nothing
    // that may be shown, the id is queued already, or the queue is full.
    bool Request(const std::string& src, const std::string& id);
    bool Request(const std::string& src) { return Request(src, src); }
    // Requests not done yet (queued or under way).
    std::size_t Pending() const;

private:
    struct TJob {
        std::string id, src, server;
    };
    void Run(std::stop_token stop);
    // The oldest queued job whose server has a load to spare (under the lock), or the end.
    std::deque<TJob>::iterator Next();

    Done done_;
    TPictureFetchLimits limits_;
    std::size_t maxQueued_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<TJob> queue_;
    std::unordered_set<std::string> ids_;                  // queued, under way or being handed over
    std::unordered_map<std::string, std::size_t> busy_;  // loads under way by server
    std::size_t running_ = 0;     // loads under way
    std::size_t delivering_ = 0;  // loaded, being handed to Done
    // Last: they stop before what they use. The first starts with the first request, the
    // others when requests wait while every one is loading (up to kMaxPictureLoadsPerView).
    std::vector<std::jthread> threads_;
};

} // namespace Qor
