// The hand-off to the UI thread.
//
// Only the UI thread may touch windows. Other threads (connections, music, workers) reach
// them through a dispatcher: a call made on the UI thread runs at once; a call from any
// other thread is queued, the UI thread is woken, and the caller waits until the call has
// run there; an exception the call throws is thrown again in the caller.
//
// The UI thread serves the queue from its event loop (the Qt dispatcher wakes the loop once
// per batch of queued calls), and every place where the UI thread itself waits for another
// thread must serve the queue while it waits, or a thread blocked in a hand-off never
// finishes: use ServeWhileWaiting, RunServing or ServedThread::JoinServing for such waits.
//
// HeadlessDispatcher is the dispatcher of tests: the thread that builds it plays the UI
// thread and serves the queue by calling ServePending or one of the waits.
#pragma once

#include "platform/Exception.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

namespace Platform {

// A call handed to a dispatcher that no longer serves (the program is shutting down).
class EDispatcherStopped : public Exception {
public:
    EDispatcherStopped() : Exception("dispatcher stopped") {}
};

class Dispatcher {
public:
    // The thread that builds the dispatcher is its UI thread.
    Dispatcher();
    // Stops the dispatcher (see Stop). A derived class calls Stop in its own destructor.
    virtual ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    std::thread::id UiThreadId() const noexcept { return uiThread_; }
    bool IsUiThread() const noexcept { return std::this_thread::get_id() == uiThread_; }

    // Runs `call` on the UI thread and returns once it has run. On the UI thread the call
    // runs at once. From another thread the caller blocks until the UI thread has served
    // it; an exception of the call is rethrown here. Throws EDispatcherStopped when the
    // dispatcher no longer serves.
    void Invoke(const std::function<void()>& call);

    // Queues `call` for the UI thread and returns at once (also on the UI thread, where it
    // runs with the next serve). Nobody waits for it: an exception it throws is dropped, and
    // so is the call when the dispatcher stops first.
    void Post(std::function<void()> call);

    // Invoke for a call with a result.
    template <class F>
    std::invoke_result_t<F&> Call(F&& f)
    {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            Invoke(std::function<void()>(std::forward<F>(f)));
        } else {
            std::optional<R> result;
            Invoke([&] { result.emplace(f()); });
            return std::move(*result);
        }
    }

    // UI thread: runs every call queued so far and answers how many ran. Calls queued while
    // these run wait for the next serve (their own wake-up has been sent).
    std::size_t ServePending();

    // UI thread: serves the queue until `done` answers true. On another thread: waits
    // until `done` answers true without serving. `done` is tested after every Notify, every
    // served batch and at least every 10 ms.
    void ServeWhileWaiting(const std::function<bool()>& done);
    // The same with a limit; answers whether `done` became true in time.
    bool ServeWhileWaitingFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    // Runs `work` on a thread of its own and waits for it to end, serving the queue (on the
    // UI thread) meanwhile; an exception of `work` is rethrown here once the thread has
    // ended. `work` gets the stop token of its thread.
    void RunServing(const std::function<void(std::stop_token)>& work);

    // Makes every ServeWhileWaiting test its condition again now.
    void Notify();

    // Ends serving: every queued call and every later Invoke from another thread fails with
    // EDispatcherStopped. Idempotent.
    void Stop();
    bool Stopped() const;

    // Number of calls waiting to be served.
    std::size_t QueuedCount() const;

    // The process's dispatcher (none until the program or a test installs one). The caller
    // keeps the object alive while it is installed.
    static Dispatcher* Installed() noexcept;
    static void Install(Dispatcher* dispatcher) noexcept;

protected:
    // Asks the UI thread to call ServePending soon. Called once for each batch: when a call
    // is queued while no wake-up is outstanding. Called with the dispatcher's lock held, so
    // it must not call back into the dispatcher.
    virtual void WakeUiThread() = 0;

private:
    struct Task {
        std::function<void()> call;
        std::exception_ptr error;
        bool done = false;
    };

    void RunTask(Task& task);

    const std::thread::id uiThread_;
    mutable std::mutex mutex_;
    std::condition_variable uiCv_;     // UI-thread waits: a call was queued or Notify
    std::condition_variable doneCv_;   // callers: their call has run
    std::deque<std::shared_ptr<Task>> queue_;
    bool wakePending_ = false;
    bool stopped_ = false;
    unsigned long long notifyCount_ = 0;
};

// A worker thread that the UI thread can wait for while it serves the hand-off queue (a
// connection thread that is being stopped, for instance).
class ServedThread {
public:
    ServedThread() = default;
    // Requests a stop and joins without serving: on the UI thread, call JoinServing first.
    ~ServedThread();
    ServedThread(const ServedThread&) = delete;
    ServedThread& operator=(const ServedThread&) = delete;

    // Runs `work` on a new thread; throws std::logic_error while an earlier one is not joined.
    void Start(std::function<void(std::stop_token)> work);
    void RequestStop();
    bool Joinable() const { return thread_.joinable(); }
    // The work has returned (or thrown).
    bool Finished() const;
    // Waits for the thread to end, serving the dispatcher's queue when called on its UI
    // thread, and joins it; an exception of the work is rethrown here.
    void JoinServing(Dispatcher& dispatcher);

private:
    struct State {
        std::atomic<bool> finished{false};
        std::atomic<Dispatcher*> waiter{nullptr};
        std::exception_ptr error;
    };
    std::shared_ptr<State> state_;
    std::jthread thread_;
};

// The dispatcher of tests: the building thread plays the UI thread. Wake-ups are counted.
class HeadlessDispatcher final : public Dispatcher {
public:
    HeadlessDispatcher() = default;
    ~HeadlessDispatcher() override { Stop(); }

    // Number of wake-ups sent so far (one per batch of queued calls).
    unsigned long long WakeCount() const noexcept { return wakes_.load(); }

protected:
    void WakeUiThread() override { ++wakes_; }

private:
    std::atomic<unsigned long long> wakes_{0};
};

} // namespace Platform
