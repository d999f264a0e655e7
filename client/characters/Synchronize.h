// Hands a character's calls to the main (UI) thread.
//
// One per character, built with the character's aggregate on the main thread. A call made
// on the main thread runs at once; a call from another thread goes to the forwarder that
// the character's connection thread installs (a hand-off through the dispatcher, which
// blocks the caller until the main thread has run the call). Without a forwarder, a call
// from another thread does nothing.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Platform {
class Dispatcher;
}

namespace Qor {

class classSynchronize {
public:
    using Method = std::function<void()>;
    // Runs the method on the main thread and returns once it has run there.
    using Forwarder = std::function<void(const Method&)>;

    // Records the current thread as the main thread.
    classSynchronize();
    virtual ~classSynchronize() = default;
    classSynchronize(const classSynchronize&) = delete;
    classSynchronize& operator=(const classSynchronize&) = delete;

    // On the main thread: calls the method. Elsewhere: hands it to the forwarder and waits;
    // nothing happens without one. An exception of the method reaches the caller.
    void Synchronize(const Method& method);

    // For calls that must come from another thread: on the main thread the call is
    // refused; elsewhere as Synchronize. Every failure (the refusal, an exception of the
    // method, a hand-off that fails) is dropped here: the caller never sees one.
    void SynchronizeChecked(const std::string& callerName, const Method& method);

    // Queues the method for the main thread without waiting for it (also when called there:
    // it runs after what is queued already). Without a poster it runs at once on the main
    // thread, and elsewhere nothing is done and the answer is false. The method must guard
    // whatever it reaches: it may run after the caller has gone.
    bool Post(const Method& method);
    void SetPoster(Forwarder poster);
    bool HasPoster() const;
    // The poster of a connection thread: the dispatcher's queue, not waited for.
    static Forwarder PosterOf(Platform::Dispatcher& dispatcher);

    // Installs (or with an empty one, removes) the forwarder. A new connection thread
    // installs its own before it runs.
    void SetForwarder(Forwarder forwarder);
    bool HasForwarder() const;

    // The forwarder of a connection thread: the dispatcher's blocking hand-off.
    static Forwarder ForwarderOf(Platform::Dispatcher& dispatcher);

    bool IsMainThread() const noexcept { return std::this_thread::get_id() == mainThreadId_; }

private:
    Forwarder CurrentForwarder() const;

    const std::thread::id mainThreadId_;
    mutable std::mutex forwarderMutex_;
    Forwarder forwarder_;
    Forwarder poster_;
};

} // namespace Qor
