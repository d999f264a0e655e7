// The staged updater program as the tests of its whole runs start it, and the wait for its end.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace UpdaterTest {

// The updater staged beside the test programs (build/stage/bin/KarvelUpdate).
inline std::filesystem::path StagedUpdater()
{
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "stage" / "bin" / "KarvelUpdate";
}

// Starts `args` (the first found on PATH when it names no folder) with the variables of `own`
// ("NAME=value") and every other variable of this process but DISPLAY, its standard error into
// the file `errors`; the process id, or -1.
inline pid_t Spawn(std::vector<std::string> args, std::vector<std::string> own, const std::string& errors)
{
    const auto ownName = [&own](const std::string& variable) {
        const std::string name = variable.substr(0, variable.find('=') + 1);
        return name == "DISPLAY=" || std::any_of(own.begin(), own.end(), [&](const std::string& o) {
                   return o.rfind(name, 0) == 0;
               });
    };
    std::vector<std::string> env = own;
    for (char** e = environ; *e; ++e)
        if (!ownName(*e))
            env.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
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
