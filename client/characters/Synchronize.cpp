/*
 * Carries calls to the main thread. The thread that constructs the object is taken as the main
 * thread. Two installable functions, a blocking forwarder and a non-blocking poster, share one
 * mutex.
 */
#include "client/characters/Synchronize.h"

#include "platform/Dispatcher.h"
#include "platform/Exception.h"

#include <exception>

namespace Qor {

namespace {
// "メインスレッドから Synchronize の呼び出し\n"
const std::string kCalledFromMainThread =
    "\x83\x81\x83\x43\x83\x93\x83\x58\x83\x8C\x83\x62\x83\x68\x82\xA9\x82\xE7 Synchronize \x82\xCC\x8C\xC4\x82\xD1\x8F\x6F\x82\xB5\n";
} // namespace

classSynchronize::classSynchronize() : mainThreadId_(std::this_thread::get_id()) {}

classSynchronize::Forwarder classSynchronize::CurrentForwarder() const
{
    std::lock_guard lock(forwarderMutex_);
    return forwarder_;
}

void classSynchronize::Synchronize(const Method& method)
{
    if (IsMainThread()) {
        method();
        return;
    }
    // The forwarder is copied under the lock and called outside it, so a hand-off that waits for
    // the main thread holds no mutex, and a SetForwarder made on the main thread meanwhile cannot
    // deadlock.
    if (const Forwarder forward = CurrentForwarder())
        forward(method);
}

void classSynchronize::SynchronizeChecked(const std::string& callerName, const Method& method)
{
    try {
        // The refusal is thrown so that the same catch drops it along with a failing method;
        // callerName is appended to the message.
        if (IsMainThread())
            throw Exception(kCalledFromMainThread + callerName);
        if (const Forwarder forward = CurrentForwarder())
            forward(method);
    } catch (const std::exception&) {
        // A failing status-bar or message-list update must not end the connection thread.
    }
}

void classSynchronize::SetForwarder(Forwarder forwarder)
{
    std::lock_guard lock(forwarderMutex_);
    forwarder_ = std::move(forwarder);
}

bool classSynchronize::HasForwarder() const
{
    std::lock_guard lock(forwarderMutex_);
    return static_cast<bool>(forwarder_);
}

bool classSynchronize::Post(const Method& method)
{
    Forwarder post;
    {
        std::lock_guard lock(forwarderMutex_);
        post = poster_;
    }
    if (post) {
        post(method);
        return true;
    }
    if (!IsMainThread())
        return false;
    method();
    return true;
}

void classSynchronize::SetPoster(Forwarder poster)
{
    std::lock_guard lock(forwarderMutex_);
    poster_ = std::move(poster);
}

bool classSynchronize::HasPoster() const
{
    std::lock_guard lock(forwarderMutex_);
    return static_cast<bool>(poster_);
}

classSynchronize::Forwarder classSynchronize::PosterOf(Platform::Dispatcher& dispatcher)
{
    // The lambda holds the dispatcher by reference, so the dispatcher must outlive every installed
    // forwarder or poster made from it.
    return [&dispatcher](const Method& method) { dispatcher.Post(method); };
}

classSynchronize::Forwarder classSynchronize::ForwarderOf(Platform::Dispatcher& dispatcher)
{
    return [&dispatcher](const Method& method) { dispatcher.Invoke(method); };
}

} // namespace Qor
