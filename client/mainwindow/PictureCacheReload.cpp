/*
 * Runs picture-cache resets on a worker thread and guards them with mutex_ and two flags. running_
 * marks a reset in progress, and again_ merges later requests into one more pass. The thread hands
 * its results to the UI thread through the installed dispatcher.
 */
#include "client/mainwindow/PictureCacheReload.h"

#include "client/characters/ThreadNeighbours.h"
#include "platform/Dispatcher.h"

#include <cstdio>
#include <exception>

namespace Qor {

TPictureCacheReload::TPictureCacheReload(TReport report)
    : report_(std::move(report))
{
}

TPictureCacheReload::~TPictureCacheReload()
{
    // request_stop makes Run end after the current reset instead of looping for a pending request.
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void TPictureCacheReload::Request()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_) {
            again_ = true;
            return;
        }
        running_ = true;
    }
    // An earlier thread has ended its work already: joining it takes no time.
    if (thread_.joinable())
        thread_.join();
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

bool TPictureCacheReload::Idle() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !running_;
}

void TPictureCacheReload::Run(std::stop_token stop)
{
    for (;;) {
        std::string failure, notice;
        try {
            if (classPictureCachesLink* caches = ThreadNeighbours::PictureCaches()) {
                failure = caches->Reset();
                notice = caches->AliasNotice();
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Karvel: %s\n", error.what());
        }
        if (!failure.empty() || !notice.empty()) {
            if (Platform::Dispatcher* dispatcher = Platform::Dispatcher::Installed())
                dispatcher->Post([report = report_, failure, notice] { report(failure, notice); });
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Stopping and clearing running_ happen under the lock that Request checks, so a request
        // either sets again_ before this point or sees running_ false and starts a new thread.
        if (!again_ || stop.stop_requested()) {
            again_ = false;
            running_ = false;
            return;
        }
        again_ = false;
    }
}

} // namespace Qor
