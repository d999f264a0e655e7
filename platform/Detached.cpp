/*
 * Starts a program in a new session through a double fork: the child calls setsid, forks the
 * grandchild that runs execve, and exits at once. The argv and environment arrays are built from
 * owned strings before the fork. A close-on-exec pipe tells the parent whether the exec failed.
 */
#include "platform/Detached.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Platform {

bool StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment)
{
    // Everything the child needs is built before the fork: after it only async-signal-safe
    // calls are allowed.
    std::vector<std::string> variables;
    // An inherited variable is kept unless an entry of `environment` has the same name. With
    // PATH=/bin inherited and PATH=/opt given, only PATH=/opt reaches the program, appended after
    // the kept ones.
    for (char** e = environ; e && *e; ++e) {
        const std::string v = *e;
        const std::string name = v.substr(0, v.find('='));
        bool replaced = false;
        for (const std::string& add : environment)
            replaced = replaced || add.substr(0, add.find('=')) == name;
        if (!replaced)
            variables.push_back(v);
    }
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    // These pointers point into `variables` and `words`, so neither vector may change after this
    // point.
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        // The child exits right after this fork with status 0 when the grandchild was forked and 1
        // when that fork failed. The grandchild is left without a parent here.
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::execve(argv[0], argv.data(), envp.data());
            // errno is saved before write can change it. The write end closes by itself only on a
            // successful exec, so bytes arrive in the parent only on failure.
            const int error = errno;
            [[maybe_unused]] const ssize_t n = ::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe reaches end-of-file once the exec succeeded (close-on-exec) or the grandchild
    // died; a written errno means the exec failed.
    int error = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // True only when the child exited 0 and the read hit end-of-file. A written errno makes n
    // positive and a failed read makes it negative.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

} // namespace Platform
