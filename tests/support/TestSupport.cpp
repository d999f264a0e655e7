/*
 * Gives tests scratch folders, temporary environment overrides, file-state tricks and child
 * processes on Linux. TempDir underlies the rest: PrivateRuntimeDir and FakeDesktopOpener each own
 * one, point XDG_RUNTIME_DIR or PATH at it, and in their destructors put back the earlier value or
 * unset the variable. The process helpers find this program through /proc/self/exe and start
 * children with fork or posix_spawn. Each child's environment comes from an ExecEnvironment built
 * beforehand. Unwritable, MakeOld and GiveToOtherUser change permissions, flags, times or owners
 * through plain system calls.
 */
#include "tests/support/TestSupport.h"

#include "platform/Cp932.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <iterator>
#include <chrono>
#include <stdexcept>

namespace TestSupport {

std::string Sjis(std::string_view utf8)
{
    return Platform::Cp932::FromUtf8OrThrow(utf8);
}

PrivateRuntimeDir::PrivateRuntimeDir()
{
    // saved_ stays empty when the variable was unset, so the destructor can tell "unset it" from
    // "put back an empty value".
    if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
        saved_ = old;
    ::setenv("XDG_RUNTIME_DIR", dir_.Path().c_str(), 1);
}

PrivateRuntimeDir::~PrivateRuntimeDir()
{
    if (saved_)
        ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

FakeDesktopOpener::FakeDesktopOpener(int exitCode)
{
    // Path() already ends with '/', so the script appends its arguments to the file "runs" in its
    // own folder.
    dir_.Write("xdg-open", "#!/bin/sh\necho \"$*\" >> \"" + dir_.Path() + "runs\"\nexit " + std::to_string(exitCode) + "\n");
    std::filesystem::permissions(dir_.Path() + "xdg-open", std::filesystem::perms::owner_all);
    // Drops the trailing '/' and puts the folder before the old PATH, so a lookup finds this
    // xdg-open first.
    std::string path = dir_.Path().substr(0, dir_.Path().size() - 1);
    if (const char* old = std::getenv("PATH")) {
        saved_ = old;
        path += ":" + *saved_;
    }
    ::setenv("PATH", path.c_str(), 1);
}

FakeDesktopOpener::~FakeDesktopOpener()
{
    if (saved_)
        ::setenv("PATH", saved_->c_str(), 1);
    else
        ::unsetenv("PATH");
}

std::string FakeDesktopOpener::Runs() const
{
    // Before the first run the file is missing; nothing is copied and the answer is "".
    std::ifstream in(dir_.Path() + "runs", std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in place, so tmpl then names
    // the created folder.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/karvel-test-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("cannot create a temporary folder");
    path_ = tmpl + "/";
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& relative, std::string_view bytes) const
{
    const std::filesystem::path p = path_ + relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so a failed open and a failed write both throw.
    if (!out)
        throw std::runtime_error("cannot write " + p.string());
}

std::string TempDir::Read(const std::string& relative) const
{
    std::ifstream in(path_ + relative, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path_ + relative);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime decide whether daylight saving applies on that date; it also normalizes
    // fields, so day 32 of January becomes 1 February.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

std::string SourceDir()
{
    const char* dir = std::getenv("KARVEL_TEST_SOURCE_DIR");
    return dir ? dir : ".";
}

std::string ExecutableFolder()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

std::string StagedProgram(const std::string& name)
{
    namespace fs = std::filesystem;
    // Climbs from the program's folder: for /a/b/test it tries /a/b/stage/name, then
    // /a/stage/name, then /stage/name. The root test ends the loop because the parent of "/" is
    // "/" itself.
    for (fs::path dir = fs::read_symlink("/proc/self/exe").parent_path(); !dir.empty(); dir = dir.parent_path()) {
        if (fs::exists(dir / "stage" / name))
            return dir / "stage" / name;
        if (dir == dir.root_path())
            break;
    }
    return {};
}

namespace {

// One try: the display's name, or empty when the server did not come up (then it is reaped).
std::string TryStartXvfb(pid_t& pid)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    // (Made before the fork: see ExecEnvironment.)
    const std::string fd = std::to_string(fds[1]);
    pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    // Reads the display number a byte at a time until a newline, end of file, an error, or 10 s
    // without data; "7\n" gives ":7".
    while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    // pid > 0 keeps a failed fork (-1) from turning kill into a signal to every process the caller
    // may signal.
    if (number.empty() && pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    return number.empty() ? std::string() : ":" + number;
}

} // namespace

std::string StartXvfb(pid_t& pid)
{
    pid = -1;
    // Without the binary every retry would fail the same way.
    if (::access("/usr/bin/Xvfb", X_OK) != 0)
        return {};
    // Servers started at the same moment by tests running side by side can pick the same free
    // display; the one that loses the race ends at once. Another try finds the next free one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::string display = TryStartXvfb(pid);
        if (!display.empty())
            return display;
        ::usleep(static_cast<useconds_t>(50000 * (attempt + 1)));
    }
    return {};
}

namespace {

// Sets or clears the immutable flag; false with errno set.
bool SetImmutable(const std::string& path, bool on)
{
    // O_NONBLOCK keeps the open from blocking on special files such as FIFOs.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // The ioctls work on the whole flag word, so it is read first and only the immutable bit
        // changes.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    // close may overwrite errno; the ioctl's error is what the caller's message reports.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

} // namespace

void MakeOld(const std::string& path, std::time_t seconds)
{
    timespec times[2];
    // Whole seconds for both access and modification time; seconds = 3600 means an hour before
    // now.
    times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - seconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    // Children first: a folder's time changes while the walk lists it only for changes of its
    // entries, which setting times does not make.
    std::error_code ec;
    struct stat st {};
    // lstat, so a link to a folder is changed itself and never descended into.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        for (const auto& e : std::filesystem::directory_iterator(path, ec))
            MakeOld(e.path().string(), seconds);
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

bool GiveToOtherUser(const std::string& path)
{
    // Only effective root may hand a file to another user; for anyone else lchown is not tried.
    return ::geteuid() == 0 && ::lchown(path.c_str(), OtherUser, OtherUser) == 0;
}

Unwritable::Unwritable(std::string path) : path_(std::move(path))
{
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
        reason_ = path_ + ": " + std::strerror(errno);
        return;
    }
    if (::geteuid() == 0) {
        // Root writes whatever the mode says; the immutable flag stops it.
        if (SetImmutable(path_, true)) {
            ok_ = immutable_ = true;
        } else {
            reason_ = "the immutable flag cannot be set on " + path_ + " (" + std::strerror(errno) +
                      "), and root writes whatever the mode says";
        }
        return;
    }
    // Keeps only the permission bits, so the destructor's chmod gets back exactly what it took
    // away.
    mode_ = st.st_mode & 07777;
    // Clears the write bit for owner, group and others: 0755 becomes 0555.
    if (::chmod(path_.c_str(), mode_ & ~0222u) == 0)
        ok_ = true;
    else
        reason_ = path_ + ": " + std::strerror(errno);
}

Unwritable::~Unwritable()
{
    // A failed constructor changed nothing, so there is nothing to undo.
    if (!ok_)
        return;
    if (immutable_)
        SetImmutable(path_, false);
    else
        ::chmod(path_.c_str(), mode_);
}

bool WaitEnded(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    // 3000 rounds of 10 ms make the 30 s ceiling.
    for (int i = 0; i < 3000; ++i) {
        // Read with plain calls: the process may be reaped between the open and the read, which
        // then fails (ESRCH), and a stream's buffer throws on that.
        std::string stat;
        if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
            char buffer[1024];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            ::close(fd);
            if (n > 0)
                stat.assign(buffer, static_cast<std::size_t>(n));
        }
        // The state letter follows ") " after the command name; rfind takes the last ')' because
        // the name itself may contain one. "123 (a)b) Z 1" reads as a zombie.
        const std::size_t name = stat.rfind(')');
        // An empty read (the entry is gone) also means the process has ended.
        if (name == std::string::npos || stat.compare(name + 2, 1, "Z") == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

ExecEnvironment::ExecEnvironment(const Vars& set)
{
    // Keeps each inherited variable that `set` does not name; the '=' test stops HOME from
    // matching HOMEDIR.
    for (char** e = environ; *e; ++e) {
        const bool replaced = std::any_of(set.begin(), set.end(), [e](const auto& v) {
            const std::size_t n = std::strlen(v.first);
            return std::strncmp(*e, v.first, n) == 0 && (*e)[n] == '=';
        });
        if (!replaced)
            vars_.emplace_back(*e);
    }
    for (const auto& [name, value] : set)
        vars_.push_back(std::string(name) + "=" + value);
    // Pointers are taken only after vars_ stops growing, since a reallocation moves the strings'
    // characters.
    for (std::string& v : vars_)
        pointers_.push_back(v.data());
    pointers_.push_back(nullptr);
}

long CountInFiles(const std::string& dir, const std::string& extension, const std::string& text)
{
    long count = 0;
    // Without an error_code the iterator throws when `dir` is missing or unreadable.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().extension() == extension) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Searching again from at + 1 counts overlapping matches: "aa" occurs twice in "aaa".
            for (std::size_t at = file.find(text); at != std::string::npos; at = file.find(text, at + 1))
                ++count;
        }
    return count;
}

pid_t StartSelf(const std::string& filter, const std::string& root, const std::string& errors,
                ExecEnvironment::Vars vars)
{
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filterArgument = "--gtest_filter=" + filter;
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {program.data(), filterArgument.data(), disabled.data(), nullptr};
    const char* asan = std::getenv("ASAN_OPTIONS");
    vars.emplace_back("KARVEL_ROOT", root);
    vars.emplace_back("QT_QPA_PLATFORM", "offscreen");
    // Keeps the caller's options and appends detect_leaks=0; as a set variable it replaces the
    // inherited ASAN_OPTIONS in the child.
    vars.emplace_back("ASAN_OPTIONS", (asan ? asan + std::string(":") : std::string()) + "detect_leaks=0");
    ExecEnvironment env(vars);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // The child's standard error (descriptor 2) goes to `errors`, truncated, readable only by this
    // user.
    posix_spawn_file_actions_addopen(&files, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // posix_spawn reports failure by its return value, and pid is then reset so callers see -1.
    if (::posix_spawn(&pid, program.c_str(), &files, nullptr, argv, env.Get()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

} // namespace TestSupport
