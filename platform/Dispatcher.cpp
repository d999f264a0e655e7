/*
 * Hands calls from other threads to the UI thread. Invoke and Post push a shared Task under the
 * mutex and call WakeUiThread once per batch; ServePending takes the whole queue and runs it.
 * RunTask marks each task done, which wakes a blocked Invoke through doneCv_. Waits on the UI
 * thread serve in a loop, woken through uiCv_ by a queued call or Notify, or after 10 ms.
 * ServedThread runs work on a jthread and notifies the dispatcher that waits for it once the work
 * has ended.
 */
#include "platform/Dispatcher.h"

#include <stdexcept>

namespace Platform {

namespace {
std::atomic<Dispatcher*> g_installed{nullptr};
// How often a wait tests its condition when nobody calls Notify.
constexpr std::chrono::milliseconds kPollInterval{10};
} // namespace

Dispatcher::Dispatcher() : uiThread_(std::this_thread::get_id()) {}

Dispatcher::~Dispatcher()
{
    Stop();
    Dispatcher* self = this;
    // Clears the installed pointer only while it still points at this dispatcher; another
    // installed dispatcher stays.
    g_installed.compare_exchange_strong(self, nullptr);
}

void Dispatcher::Invoke(const std::function<void()>& call)
{
    if (IsUiThread()) {
        call();
        return;
    }
    auto task = std::make_shared<Task>();
    task->call = call;
    std::unique_lock lock(mutex_);
    if (stopped_)
        throw EDispatcherStopped();
    queue_.push_back(task);
    if (!wakePending_) {
        wakePending_ = true;
        WakeUiThread();
    }
    uiCv_.notify_all();
    // Woken by RunTask or by Stop, which marks a still-queued task done with EDispatcherStopped as
    // its error.
    doneCv_.wait(lock, [&] { return task->done; });
    // The caller takes the exception over, so that it is released on this thread only.
    std::exception_ptr error = std::move(task->error);
    lock.unlock();
    if (error)
        std::rethrow_exception(std::move(error));
}

void Dispatcher::Post(std::function<void()> call)
{
    auto task = std::make_shared<Task>();
    task->call = std::move(call);
    std::lock_guard lock(mutex_);
    // A call posted after Stop is dropped without any error, unlike Invoke, which throws.
    if (stopped_)
        return;
    queue_.push_back(std::move(task));
    if (!wakePending_) {
        wakePending_ = true;
        WakeUiThread();
    }
    uiCv_.notify_all();
}

void Dispatcher::RunTask(Task& task)
{
    try {
        task.call();
    } catch (...) {
        task.error = std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        task.done = true;
    }
    doneCv_.notify_all();
}

std::size_t Dispatcher::ServePending()
{
    if (!IsUiThread())
        return 0;
    std::deque<std::shared_ptr<Task>> batch;
    {
        std::lock_guard lock(mutex_);
        // Swapping under the lock lets the calls run without holding it, so they may Invoke or
        // Post themselves. Clearing wakePending_ makes the next queued call send a new wake-up.
        batch.swap(queue_);
        wakePending_ = false;
    }
    for (auto& task : batch)
        RunTask(*task);
    return batch.size();
}

bool Dispatcher::ServeWhileWaitingFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const bool serve = IsUiThread();
    for (;;) {
        if (serve)
            ServePending();
        if (done())
            return true;
        std::unique_lock lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        // The wait ends before `until` only for a Notify after this snapshot or, on the UI thread,
        // for a newly queued call.
        const unsigned long long seen = notifyCount_;
        const auto until = std::min(deadline, now + kPollInterval);
        uiCv_.wait_until(lock, until, [&] {
            return notifyCount_ != seen || (serve && !queue_.empty());
        });
    }
}

void Dispatcher::ServeWhileWaiting(const std::function<bool()>& done)
{
    // The one-hour limit only slices the wait; the loop never gives up.
    while (!ServeWhileWaitingFor(done, std::chrono::hours(1))) {
    }
}

void Dispatcher::RunServing(const std::function<void(std::stop_token)>& work)
{
    ServedThread thread;
    thread.Start(work);
    thread.JoinServing(*this);
}

void Dispatcher::Notify()
{
    {
        std::lock_guard lock(mutex_);
        ++notifyCount_;
    }
    uiCv_.notify_all();
}

void Dispatcher::Stop()
{
    std::deque<std::shared_ptr<Task>> dropped;
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        stopped_ = true;
        dropped.swap(queue_);
        for (auto& task : dropped) {
            // Each dropped task counts as done, so its Invoke caller wakes and throws
            // EDispatcherStopped. Posted tasks have no waiter and are simply lost.
            task->error = std::make_exception_ptr(EDispatcherStopped());
            task->done = true;
        }
        // Bumping the count makes every ServeWhileWaiting test its condition at once.
        ++notifyCount_;
    }
    doneCv_.notify_all();
    uiCv_.notify_all();
}

bool Dispatcher::Stopped() const
{
    std::lock_guard lock(mutex_);
    return stopped_;
}

std::size_t Dispatcher::QueuedCount() const
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}

Dispatcher* Dispatcher::Installed() noexcept
{
    return g_installed.load(std::memory_order_acquire);
}

void Dispatcher::Install(Dispatcher* dispatcher) noexcept
{
    g_installed.store(dispatcher, std::memory_order_release);
}

// ---- ServedThread ----------------------------------------------------------------------------

ServedThread::~ServedThread()
{
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void ServedThread::Start(std::function<void(std::stop_token)> work)
{
    if (thread_.joinable())
        throw std::logic_error("ServedThread started twice");
    state_ = std::make_shared<State>();
    thread_ = std::jthread([state = state_, work = std::move(work)](std::stop_token token) {
        try {
            work(token);
        } catch (...) {
            state->error = std::current_exception();
        }
        // finished is set before Notify, so the waiter's next test sees it. The lambda holds its
        // own share of State, so State outlives this object.
        state->finished.store(true);
        if (Dispatcher* waiter = state->waiter.load())
            waiter->Notify();
    });
}

void ServedThread::RequestStop()
{
    thread_.request_stop();
}

bool ServedThread::Finished() const
{
    return state_ && state_->finished.load();
}

void ServedThread::JoinServing(Dispatcher& dispatcher)
{
    if (!thread_.joinable())
        return;
    // If the work ended before this store, no Notify comes, but the 10 ms poll still sees
    // finished.
    state_->waiter.store(&dispatcher);
    dispatcher.ServeWhileWaiting([&] { return state_->finished.load(); });
    thread_.join();
    if (std::exception_ptr error = std::move(state_->error))
        std::rethrow_exception(error);
}

} // namespace Platform
