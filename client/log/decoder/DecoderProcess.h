// The client's side of KarvelPictureDecoder: the program that decodes a world's pictures in a
// process of its own, under limits the system enforces, so that what a decoder allocates or
// computes for a file can never cost the client its memory, its threads or its life.
//
// The decoder is started with one socket as its standard input and output and nothing else
// open (standard error goes to /dev/null), no new privileges, no core files, no files
// written, an address space of `addressSpaceBytes` and `cpuSecondsLife` seconds of CPU in all;
// it is killed with the thread that started it. Once it has loaded its decoders it shuts its
// doors (client/log/decoder/app/Confine.h: a session of its own, no view of the file system
// and no network where the system allows, an allow-list of system calls) and says so with one
// byte, DecoderWire::kReady. Where the system refuses them it says that instead
// (DecoderWire::kUnconfined, and it leaves with DecoderWire::kExitUnconfined): that program
// is not started again (TOutcome::Unconfined), and that alone stops the starts. A decoder
// that ends in any other way before it is ready (killed by someone or by the system's memory
// killer, crashed, left), answers anything else, or is not ready within `readyMs`, failed to
// start: the request is given to a new one, once, and the next picture starts another again.
// Starts that fail in a row wait a little longer each time (a quarter of a second after the
// second, doubled up to four seconds), on the caller's thread. It takes one request at a
// time: the file and the
// size to decode it to; it says it has taken the whole request (DecoderWire::kTaken), then
// answers that many pixels (premultiplied ARGB or RGB, 4 bytes each) and nothing else, or a
// refusal. Each picture may take `cpuSecondsPerPicture` of CPU and `wallMs` in all, both
// counted on this side from its request on (the CPU on the decoder's process CPU clock, which
// nothing in the decoder can stop or turn back): past either the decoder is ended, and
// started again for the next picture. Between pictures it is held stopped (SIGSTOP after an
// answer, SIGCONT with the next request), so that code left running in it spends no CPU time
// that no picture is charged with. A decoder that has died before it took a request (while
// it waited, killed by someone or by the system's memory killer) costs nothing: it is started
// again and given the request once more. A decoder near the end of its CPU says so in its
// answer and leaves; the next picture starts a new one. How each decoder ended is kept: a
// decoder killed by a signal this side did not send and no limit explains (someone's kill,
// the system's memory killer), and one ended at its deadline with its picture's CPU seconds
// not spent (held stopped, or starved by a busy machine), said nothing of its picture. A
// decoder that ends while it waits can be reaped at once (EndFd), not only at the next picture.
//
// Every call waits on its own thread (never the UI thread's): one TDecoderProcess belongs to
// one thread.
#pragma once

#include "client/log/decoder/DecoderWire.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Qor {

struct TDecoderLimits {
    std::size_t addressSpaceBytes = 384u << 20;
    int cpuSecondsPerPicture = 2;
    int cpuSecondsLife = 60;
    int wallMs = 10000;
    int readyMs = 10000;  // from its start to its ready
};

class TDecoderProcess {
public:
    enum class TOutcome {
        Ok,       // the pixels came
        Refused,  // the decoder could not decode the file (not a picture it reads, broken)
        Ended,    // the decoder died or was ended past a limit while it decoded: not shown
        Missing,  // the decoder could not be started (or ended twice before it took the file)
        Unconfined, // the decoder could not shut its doors: no decoder is started again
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
    // Decoder programs started by this object (ready or not), and those ended or dead while
    // they decoded.
    std::size_t Starts() const { return starts_; }
    std::size_t Ends() const { return ends_; }
    // How the last decoder ended, as waitpid tells it (0: none has ended).
    int LastStatus() const { return lastStatus_; }
    // Whether the last decoder was ended from outside: by a signal this side did not send
    // (SIGKILL, SIGTERM, SIGINT or SIGHUP) and that no limit explains (its CPU time in all was
    // short of its limit), or held until its picture's deadline with the picture's CPU
    // seconds not spent (stopped, or starved: not the picture's doing). A decoder ended by its
    // limits, its crash or its filter was not; after a start that failed without a decoder
    // ending, false.
    bool LastEndedFromOutside() const { return endedFromOutside_; }
    // Readable once the running decoder has ended (-1: none runs, or the system cannot tell).
    int EndFd() const { return pidfd_; }
    // A decoder that has ended is reaped (its end kept as above); the next picture starts a
    // new one. One still running is left alone.
    void ReapIfEnded();
    // Another program: the running decoder is ended, and the next picture starts the new one
    // (even where the last could not shut its doors).
    void SetProgram(std::string program);
    void SetLimits(TDecoderLimits limits) { limits_ = limits; }

private:
    enum class TStart {
        Ready,
        Missing,    // not started: no program, or its exec (or the fork) failed
        Failed,     // started, and ended (or was ended) before it was ready
        Unconfined  // it said it cannot shut its doors, or its limits were refused
    };
    TStart Start();
    // Waits out the back-off of the starts that failed in a row.
    void WaitBeforeStart() const;
    void Stop();
    // Reaps the decoder once it has ended, waiting up to `waitMs` for it (-1: for good);
    // false while it runs.
    bool Reaped(int waitMs);
    bool WriteAll(const void* data, std::size_t size, long long deadlineMs);
    bool ReadAll(void* data, std::size_t size, long long deadlineMs);

    std::string program_;
    TDecoderLimits limits_;
    pid_t pid_ = 0;
    int fd_ = -1;
    std::size_t starts_ = 0, ends_ = 0;
    int pidfd_ = -1;  // the running decoder's, for its end
    int lastStatus_ = 0;
    bool endedFromOutside_ = false;
    // The decoder's CPU clock, and from a picture's request to its answer the CPU time at
    // which the decoder is ended (0: none).
    clockid_t cpuClock_{};
    long long cpuLimitNs_ = 0;
    bool unconfined_ = false;  // program_ could not shut its doors
    // Starts that failed in a row (reset by a decoder that is ready, or another program), and
    // when the last of them did.
    unsigned failedStarts_ = 0;
    long long failedAtMs_ = 0;
};

} // namespace Qor
