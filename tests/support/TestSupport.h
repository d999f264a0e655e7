// Helpers every test may use.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TestSupport {

// Code page 932 bytes of a UTF-8 literal: Sjis("ソ表") == "\x83\x5C\x95\x5C".
std::string Sjis(std::string_view utf8);

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes. Path() is native and ends with '/'.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    // Writes a file below the folder (folders are created); `relative` uses '/'.
    void Write(const std::string& relative, std::string_view bytes) const;
    std::string Read(const std::string& relative) const;

private:
    std::string path_;
};

// Makes a file or folder unwritable for the object's life, even for root: the immutable flag
// where this user may set it (root), else the write bits taken away (anyone else, whom they
// stop). Ok() is false, and Reason() says why, where neither works; the old state comes back
// when the object goes, so declare it after the TempDir that holds the path.
class Unwritable {
public:
    explicit Unwritable(std::string path);
    ~Unwritable();
    Unwritable(const Unwritable&) = delete;
    Unwritable& operator=(const Unwritable&) = delete;
    bool Ok() const { return ok_; }
    const std::string& Reason() const { return reason_; }

private:
    std::string path_;
    bool ok_ = false;
    bool immutable_ = false;
    unsigned mode_ = 0;
    std::string reason_;
};

// A private XDG_RUNTIME_DIR (where the client's macro socket lives) for the object's life;
// the earlier value comes back when it goes. Path() ends with '/'; ClientFolder() is the
// client's socket folder below it.
class PrivateRuntimeDir {
public:
    PrivateRuntimeDir();
    ~PrivateRuntimeDir();
    PrivateRuntimeDir(const PrivateRuntimeDir&) = delete;
    PrivateRuntimeDir& operator=(const PrivateRuntimeDir&) = delete;
    const std::string& Path() const { return dir_.Path(); }
    std::string ClientFolder() const { return dir_.Path() + "karvel"; }

private:
    TempDir dir_;
    std::optional<std::string> saved_;
};

// An "xdg-open" of the test's own, first on PATH for the object's life: it appends its
// arguments as one line to Runs() and ends with `exitCode`. The earlier PATH comes back
// when it goes.
class FakeDesktopOpener {
public:
    explicit FakeDesktopOpener(int exitCode);
    ~FakeDesktopOpener();
    FakeDesktopOpener(const FakeDesktopOpener&) = delete;
    FakeDesktopOpener& operator=(const FakeDesktopOpener&) = delete;
    std::string Runs() const;

private:
    TempDir dir_;
    std::optional<std::string> saved_;
};

// Sets the modification (and access) time of `path` and of everything below it, links
// themselves and never what they point at, to `seconds` before now: what a run left long ago.
void MakeOld(const std::string& path, std::time_t seconds);

// The user id that owns no test file (nobody); files are given to it to stand for another
// user's, which only root can do (false otherwise).
inline constexpr uid_t OtherUser = 65534;
bool GiveToOtherUser(const std::string& path);

// Seconds since the epoch of a local date and time (for clocks set to a given day).
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second);

// The source tree (for fixtures under data/).
std::string SourceDir();

// The folder of the running test program, ending with '/'.
std::string ExecutableFolder();
// The staged program `name` ("<folder>/stage/<name>") of the nearest folder above the test
// program that has one; "" when none has.
std::string StagedProgram(const std::string& name);

// Waits until process `pid` has ended: a zombie its parent has not reaped yet, or gone. False
// when it still runs after 30 s.
bool WaitEnded(pid_t pid);

// Starts Xvfb on a free display (it picks the number itself); answers ":n", or "" when it could
// not. `pid` is the server's process whenever one was started, for the caller to end and reap.
std::string StartXvfb(pid_t& pid);

// The environment of this process with some variables set, as execve takes it. It is made before
// a fork: the child of a threaded program may take no lock until its exec (one that another thread
// held at the fork, as an allocator's, stays held in the child for good), so it must not allocate.
class ExecEnvironment {
public:
    using Vars = std::vector<std::pair<const char*, std::string>>;
    explicit ExecEnvironment(const Vars& set);
    ExecEnvironment(const ExecEnvironment&) = delete;
    ExecEnvironment& operator=(const ExecEnvironment&) = delete;
    char** Get() { return pointers_.data(); }

private:
    std::vector<std::string> vars_;
    std::vector<char*> pointers_;
};

// How many times `text` stands in the files below `dir` whose names end in `extension`.
long CountInFiles(const std::string& dir, const std::string& extension, const std::string& text);

// Starts this test program again to run the tests `filter` names (disabled ones included: a
// child's tests are disabled so that the parent's run skips them), in the client's program folder
// `root` on Qt's offscreen platform, with `vars` set and its standard error in the file `errors`.
// A child that ends without freeing what it keeps is no leak finding (detect_leaks=0). Answers
// its process id, or -1.
pid_t StartSelf(const std::string& filter, const std::string& root, const std::string& errors,
                ExecEnvironment::Vars vars);

} // namespace TestSupport
