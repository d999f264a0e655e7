// The client's side of KarvelPictureDecoder: the program that decodes a world's pictures in a
// process of its own, under limits the system enforces, so that what a decoder allocates or
// computes for a file can never cost the client its memory, its threads or its life.
//
// The decoder is started with one socket as its standard input and output and nothing else
// open (standard error goes to /dev/null), no new privileges, no core files, no files
// written, an address space of `addressSpaceBytes` and `cpuSecondsLife` seconds of CPU in all;
// it is killed with the thread that started it. Once it has loaded its decoders it shuts
// itself off from opening files, making sockets and starting programs (a seccomp filter). It takes one request at a time: the file
// and the size to decode it to; it answers that many pixels (premultiplied ARGB or RGB, 4
// bytes each) and nothing else, or a refusal. Each picture may take `cpuSecondsPerPicture`
// of CPU (the decoder's own soft limit) and `wallMs` in all (this side's deadline): past
// either the decoder is ended, and started again for the next picture. A decoder near the end
// of its CPU says so in its answer and leaves; the next picture starts a new one.
//
// Every call waits on its own thread (never the UI thread's): one TDecoderProcess belongs to
// one thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Qor {

namespace DecoderWire {
// A request: kRequestMagic, the target width, height, the file's length; then the file.
constexpr std::uint32_t kRequestMagic = 0x3144504B;  // "KPD1"
// An answer: kAnswerMagic, status, width, height, flags; then width * height * 4 bytes when
// the status is kOk.
constexpr std::uint32_t kAnswerMagic = 0x3141504B;  // "KPA1"
constexpr std::uint32_t kOk = 0, kRefused = 1;
constexpr std::uint32_t kFlagAlpha = 1, kFlagRetiring = 2;
// The largest file and picture a request may name.
constexpr std::uint32_t kMaxFileBytes = 16u << 20;
constexpr std::uint32_t kMaxPixels = 4u << 20;  // 2048 x 2048: LogBounds::kMaxPictureBytes
} // namespace DecoderWire

struct TDecoderLimits {
    std::size_t addressSpaceBytes = 384u << 20;
    int cpuSecondsPerPicture = 2;
    int cpuSecondsLife = 60;
    int wallMs = 10000;
};

class TDecoderProcess {
public:
    enum class TOutcome {
        Ok,       // the pixels came
        Refused,  // the decoder could not decode the file (not a picture it reads, broken)
        Ended,    // the decoder died or was ended past a limit: the picture is not shown
        Missing,  // the decoder could not be started
        Abandoned // the caller gave up (the process is ending): the decoder was ended
    };
    struct TAnswer {
        TOutcome outcome = TOutcome::Refused;
        int width = 0, height = 0;
        bool alpha = false;
        std::unique_ptr<unsigned char[]> pixels;  // width * height * 4 bytes when Ok
    };

    TDecoderProcess(std::string program, TDecoderLimits limits);
    // Ends the decoder (it holds nothing worth waiting for).
    ~TDecoderProcess();
    TDecoderProcess(const TDecoderProcess&) = delete;
    TDecoderProcess& operator=(const TDecoderProcess&) = delete;

    // Decodes `file` to `width` x `height` (at most DecoderWire::kMaxPixels), starting the
    // decoder first when none runs.
    TAnswer Decode(std::string_view file, int width, int height);
    // The running decoder's process id (0: none).
    pid_t Pid() const { return pid_; }
    // Decoders started by this object, and those ended past a limit or dead.
    std::size_t Starts() const { return starts_; }
    std::size_t Ends() const { return ends_; }
    void SetProgram(std::string program) { program_ = std::move(program); }
    void SetLimits(TDecoderLimits limits) { limits_ = limits; }

private:
    bool Start();
    void Stop();
    bool WriteAll(const void* data, std::size_t size, long long deadlineMs);
    bool ReadAll(void* data, std::size_t size, long long deadlineMs);

    std::string program_;
    TDecoderLimits limits_;
    pid_t pid_ = 0;
    int fd_ = -1;
    std::size_t starts_ = 0, ends_ = 0;
};

} // namespace Qor
