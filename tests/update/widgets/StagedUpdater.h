// The staged updater program as the tests of its whole runs start it, and the wait for its end.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <sys/wait.h>
#include <thread>

namespace UpdaterTest {

// The updater staged beside the test programs (build/stage/bin/KarvelUpdate).
inline std::filesystem::path StagedUpdater()
{
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "stage" / "bin" / "KarvelUpdate";
}

// The wait status of `pid` once it ends within `limit`; else it is killed, and none.
inline std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
}

} // namespace UpdaterTest
