#pragma once
// Where another thread of this process is blocked, read from /proc (Linux): lets a test act
// once a thread really waits inside a call instead of sleeping and hoping it got there.

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

// The calling thread's id as the kernel knows it.
inline pid_t CurrentTid()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// The system call thread `tid` of this process is in, or -1 while it runs (or has ended).
inline long SyscallOf(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    if (!(in >> number))
        return -1;
    return number;
}

// True once thread `tid` sleeps in one of `calls`, or once `stop` says there is no point
// waiting (the thread went past); false after a generous ceiling.
inline bool WaitUntilInSyscall(pid_t tid, const std::vector<long>& calls,
                               const std::function<bool()>& stop = {})
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        const long now = SyscallOf(tid);
        for (const long call : calls)
            if (now == call)
                return true;
        if (stop && stop())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// poll(2) and ppoll(2), where sockets wait.
inline std::vector<long> PollCalls()
{
#ifdef SYS_poll
    return {SYS_poll, SYS_ppoll};
#else
    return {SYS_ppoll};
#endif
}

}  // namespace TestSupport
