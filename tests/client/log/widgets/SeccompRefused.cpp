// KarvelDecoderSeccompRefused: runs KarvelPictureDecoder (beside it) with its arguments on a
// system that refuses it a seccomp filter, as a kernel built without one or a container's
// profile does: the seccomp call fails with ENOSYS. The decoder is the real one; only the system
// under it has changed. Built beside the tests only.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int, char** argv)
{
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_seccomp, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        return 126;
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return 126;
    std::string decoder(self, static_cast<std::size_t>(length));
    decoder = decoder.substr(0, decoder.rfind('/') + 1) + "KarvelPictureDecoder";
    argv[0] = decoder.data();
    ::execv(decoder.c_str(), argv);
    return 127;
}
