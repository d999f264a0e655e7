// Empties the process's picture caches on a thread of its own (the updater's "UpdateComplete"
// and "UpdateCancel", the menu's グラキャッシュ初期化), so that reading the skin's defaults
// and every alias file again never holds the UI thread.
//
// A request while a reset runs makes one more reset run after it (the files may have changed
// again meanwhile); any number of such requests make one. After each reset its failure text
// (a default that could not be read again) and what the alias files' bounds left out are
// handed to `report` on the UI thread, when either is not empty. The destructor waits for a
// running reset; the caches themselves may already be gone by then (the reset then does
// nothing).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Qor {

class TPictureCacheReload {
public:
    using TReport = std::function<void(const std::string& failure, const std::string& aliasNotice)>;
    explicit TPictureCacheReload(TReport report);
    ~TPictureCacheReload();
    TPictureCacheReload(const TPictureCacheReload&) = delete;
    TPictureCacheReload& operator=(const TPictureCacheReload&) = delete;

    // UI thread.
    void Request();
    // No reset runs or waits to run.
    bool Idle() const;

private:
    void Run(std::stop_token stop);

    const TReport report_;
    mutable std::mutex mutex_;
    bool running_ = false;
    bool again_ = false;
    std::jthread thread_;
};

} // namespace Qor
