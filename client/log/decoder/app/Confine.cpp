#include "client/log/decoder/app/Confine.h"

#include "client/log/decoder/DecoderWire.h"

#include <QSemaphore>
#include <QThreadPool>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Qor::DecoderConfine {

namespace {

// A helper's stack: Qt's conversions and scaling keep a few KiB on it.
constexpr std::size_t kHelperStackBytes = 2u << 20;

// No view of the file system and no network: namespaces of its own, where the system allows
// them (a user namespace needs a single-threaded process: this runs before any thread starts).
// Its root becomes an empty read-only file system and the old one is let go.
bool Isolate()
{
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
        return false;
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("karvel-decoder", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_RDONLY,
                "size=4k,nr_inodes=2,mode=0555") == 0 &&
        ::chdir("/tmp") == 0 && ::syscall(SYS_pivot_root, ".", ".") == 0 && ::umount2(".", MNT_DETACH) == 0;
}

// Qt converts and scales a large picture on the threads of its global pool, as many as the
// machine has CPUs unless it is told: on a machine of 48 or 64 their stacks alone pass the
// address space the decoder runs in, and a task whose thread could not start is waited for
// forever. The pool gets kHelperThreads threads of a small stack, started now (none can start
// once the doors are shut) and kept for the decoder's life.
bool StartHelpers()
{
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(DecoderWire::kHelperThreads);
    pool->setStackSize(kHelperStackBytes);
    pool->setExpiryTimeout(-1);
    // Each helper holds its task until all have started, so that each is a thread of its own.
    static QSemaphore started, go, done;  // never destroyed: a helper may still be leaving them
    for (int i = 0; i < DecoderWire::kHelperThreads; ++i)
        pool->start([] {
            started.release();
            go.acquire();
            done.release();
        });
    if (!started.tryAcquire(DecoderWire::kHelperThreads, 10000))
        return false;
    go.release(DecoderWire::kHelperThreads);
    done.acquire(DecoderWire::kHelperThreads);
    return true;
}

#if defined(__x86_64__) && !defined(__ILP32__)

// A seccomp program: checks that go on to the next or jump ahead to one of the three answers
// at its end.
class TProgram {
public:
    // Where a check goes: on, to an answer, or past that many more checks.
    static constexpr int kOn = 0, kRefuse = -1, kAllow = -2, kKill = -3;

    void Load(std::uint32_t offset) { steps_.push_back({BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset), kOn, kOn}); }
    void If(std::uint16_t test, std::uint32_t value, int yes, int no)
    {
        steps_.push_back({BPF_JUMP(BPF_JMP | test | BPF_K, value, 0, 0), yes, no});
    }
    // Whatever falls through the last check is refused.
    std::optional<std::vector<sock_filter>> Finish(std::uint32_t refusal) const
    {
        std::vector<sock_filter> code;
        const std::size_t answers = steps_.size();
        for (std::size_t i = 0; i < steps_.size(); ++i) {
            sock_filter step = steps_[i].code;
            if (BPF_CLASS(step.code) == BPF_JMP) {
                for (auto [to, field] : {std::pair{steps_[i].yes, &step.jt}, std::pair{steps_[i].no, &step.jf}}) {
                    const std::size_t offset = to >= 0 ? static_cast<std::size_t>(to)
                                                       : answers + static_cast<std::size_t>(-to - 1) - (i + 1);
                    if (offset > 255)
                        return std::nullopt;
                    *field = static_cast<std::uint8_t>(offset);
                }
            }
            code.push_back(step);
        }
        code.push_back(BPF_STMT(BPF_RET | BPF_K, refusal));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
        return code;
    }

private:
    struct TStep {
        sock_filter code;
        int yes, no;
    };
    std::vector<TStep> steps_;
};

} // namespace

std::optional<std::vector<sock_filter>> FilterProgram(pid_t self)
{
    constexpr std::uint32_t kX32Bit = 0x40000000;
    // An argument's low 32 bits (an int's whole value).
    auto arg = [](int n) { return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * n); };
    TProgram p;
    p.Load(offsetof(seccomp_data, arch));
    p.If(BPF_JEQ, AUDIT_ARCH_X86_64, TProgram::kOn, TProgram::kKill);
    p.Load(offsetof(seccomp_data, nr));
    p.If(BPF_JGE, kX32Bit, TProgram::kKill, TProgram::kOn);
    for (const long nr : {
             SYS_read, SYS_write, SYS_sendto,                                 // its request and answer
             SYS_munmap, SYS_mremap, SYS_brk, SYS_madvise,                     // memory
             SYS_futex, SYS_sched_yield, SYS_nanosleep, SYS_clock_nanosleep,  // waiting
             SYS_clock_gettime, SYS_clock_getres, SYS_gettimeofday, SYS_getrusage,
             SYS_getrandom, SYS_getpid, SYS_gettid, SYS_rt_sigprocmask, SYS_rt_sigreturn, SYS_restart_syscall,
             SYS_exit, SYS_exit_group})
        p.If(BPF_JEQ, static_cast<std::uint32_t>(nr), TProgram::kAllow, TProgram::kOn);
    // Memory, never executable.
    for (const long nr : {SYS_mmap, SYS_mprotect}) {
        p.If(BPF_JEQ, static_cast<std::uint32_t>(nr), TProgram::kOn, 2);
        p.Load(arg(2));
        p.If(BPF_JSET, PROT_EXEC, TProgram::kRefuse, TProgram::kAllow);
    }
    // A signal to its own threads (abort raises one).
    p.If(BPF_JEQ, SYS_tgkill, TProgram::kOn, 2);
    p.Load(arg(0));
    p.If(BPF_JEQ, static_cast<std::uint32_t>(self), TProgram::kAllow, TProgram::kRefuse);
    return p.Finish(SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA));
}

namespace {

bool InstallFilter()
{
    const std::optional<std::vector<sock_filter>> code = FilterProgram(::getpid());
    if (!code)
        return false;
    const sock_fprog program{static_cast<unsigned short>(code->size()), const_cast<sock_filter*>(code->data())};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

#else

} // namespace

// Only x86_64's system calls are listed: elsewhere the doors cannot be shut.
std::optional<std::vector<sock_filter>> FilterProgram(pid_t)
{
    return std::nullopt;
}

namespace {

bool InstallFilter()
{
    return false;
}

#endif

} // namespace

TDoors ShutTheDoors(bool* isolated)
{
    if (::setsid() < 0)
        return TDoors::Failed;
    const bool alone = Isolate();
    if (isolated)
        *isolated = alone;
    if (::chdir("/") != 0 || !StartHelpers())
        return TDoors::Failed;
    return InstallFilter() ? TDoors::Shut : TDoors::Refused;
}

} // namespace Qor::DecoderConfine
