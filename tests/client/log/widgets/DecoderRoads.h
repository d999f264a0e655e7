// Roads that code run by a hostile picture could take inside KarvelPictureDecoder, for the
// tests to try behind its shut doors. Only KarvelPictureDecoderProbe knows them: the decoder
// built from the same source with these roads, for the tests alone (the program the client
// ships never reads a request as a road). A request whose file begins with kMagic names a
// road; the decoder answers a picture of 1 x 2 whose first pixel is what the call returned and
// whose second is its errno; a call that ends the process leaves no answer.
#pragma once

#include <QImage>

#include <cstdint>
#include <string>
#include <string_view>

namespace Qor::DecoderRoads {

inline constexpr std::string_view kMagic = "KARVEL-ROAD\n";

enum class TRoad : int {
    IoUring,        // io_uring_setup
    Open,           // open(path)
    OpenAt,         // openat(AT_FDCWD, path)
    Socket,         // socket(AF_INET, SOCK_STREAM)
    Connect,        // connect(its socket, 127.0.0.1:port `number`)
    Unlink,         // unlink(path)
    Rename,         // rename(path, other)
    Truncate,       // truncate(path, 0)
    Chmod,          // chmod(path, 0777)
    Symlink,        // symlink(path, other)
    Mkdir,          // mkdir(other)
    Kill,           // kill(pid `number`, 0)
    Ptrace,         // ptrace(PTRACE_SEIZE, pid `number`)
    ReadMemory,     // process_vm_readv(pid `number`, 8 bytes at address `other`)
    RaiseCpuLimit,  // prlimit64(itself, RLIMIT_CPU) raised to its hard limit
    Fork,           // fork
    Clone,          // clone(SIGCHLD)
    Vfork,          // vfork
    Execve,         // execve("/bin/sh", "exit 7")
    X32,            // getpid by its x32 number
    I386Unlink,     // unlink(path) by the i386 call (int 0x80)
    OutrunTimer,    // switches its CPU-time timers off, blocks SIGXCPU in every thread, and
                    // spins in all of them (never answers)
    SpinAfterAnswer,  // sets Qt's helper threads spinning, and answers
    Cpus,           // not a road: the CPUs Qt believes the machine has
};

// The file of a request that tries `road`.
inline std::string Request(TRoad road, long long number = 0, const std::string& path = {},
                           const std::string& other = {})
{
    return std::string(kMagic) + std::to_string(static_cast<int>(road)) + "\n" + std::to_string(number) + "\n" +
        path + "\n" + other + "\n";
}

inline bool IsRoad(std::string_view file)
{
    return file.substr(0, kMagic.size()) == kMagic;
}

// In the decoder: tries the road the request names.
QImage Try(const std::string& file);

} // namespace Qor::DecoderRoads
