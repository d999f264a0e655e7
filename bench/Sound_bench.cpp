// Music: what playing costs and how soon it is heard.
//
//   BM_DenseMidiCpuShare   a dense 16-channel song rendered offline through the sequencer and
//                          FluidSynth; counter cpu_share = CPU time / song time (one core).
//   BM_BgmToFirstSound     SDL's dummy driver: from a Play of the town music to the first
//                          non-silent sample in the callback; counters median_ms, worst_ms.
//   BM_Underruns           SDL's dummy driver in real time, KARVEL_BENCH_SECONDS (default 120)
//                          of a streamed WAV and of the town music; counters underrun_frames,
//                          longest_callback_ms and period_ms.
#include "client/sound/AudioOutput.h"
#include "client/sound/BgmPlayer.h"
#include "client/sound/MidiPlayer.h"
#include "client/sound/SoundEffects.h"
#include "foundation/MemoryStreamEx.h"
#include "tools/soundgen/SoundGen.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qor;

namespace {

// Makes a folder under the temp directory, named with the process id, has SoundGen write its files
// there, and returns the path with a trailing slash. The static local's initialiser runs only on
// the first call in a process; later calls return the same string.
std::string Folder()
{
    static const std::string folder = [] {
        const auto path = std::filesystem::temp_directory_path() / ("karvel-sound-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        SoundGen::WriteAll(path.string());
        return path.string() + "/";
    }();
    return folder;
}

// Process CPU time in seconds. CLOCK_PROCESS_CPUTIME_ID counts every thread of the process, so
// work done on a player or synth thread is included, not only the caller's.
double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// A sink pulled by hand.
class TPullSink final : public Sound::TAudioSink {
public:
    // Keeps the render and opens no device, so sound is made only when Pull is called; the rate is
    // fixed at 44100.
    bool Open(Sound::TAudioRender* render) override
    {
        render_ = render;
        return true;
    }
    void Close() override {}
    int SampleRate() const override { return 44100; }
    void Lock() override { lock_.lock(); }
    void Unlock() override { lock_.unlock(); }
    // Renders under the same lock that Lock and Unlock take, so a pull and any change made under
    // Lock on another thread never overlap.
    void Pull(float* out, int frames)
    {
        std::lock_guard guard(lock_);
        render_->Render(out, frames);
    }

private:
    Sound::TAudioRender* render_ = nullptr;
    // Recursive, so a thread already holding it in Pull can take Lock again while rendering
    // without deadlocking itself.
    std::recursive_mutex lock_;
};

// SDL's sink, watched: notes when the first non-silent sample leaves the callback.
class TWatchedSink final : public Sound::TAudioSink, private Sound::TAudioRender {
public:
    // Wraps SDL's sink. Open hands the inner sink this object as its render, so every callback
    // passes through Render below before the real render is asked.
    TWatchedSink() : inner_(Sound::MakeSdlSink()) {}
    bool Open(Sound::TAudioRender* render) override
    {
        render_ = render;
        return inner_->Open(this);
    }
    void Close() override { inner_->Close(); }
    int SampleRate() const override { return inner_->SampleRate(); }
    void Lock() override { inner_->Lock(); }
    void Unlock() override { inner_->Unlock(); }
    std::atomic<long long> heardAt{0};  // steady-clock nanoseconds; 0: nothing yet

private:
    // Fills the buffer from the real render. Until something is heard, it scans 2 * frames floats
    // (two per frame) for a magnitude above 1e-4 and stores the time of the first such callback;
    // after that the scan is skipped.
    void Render(float* out, int frames) noexcept override
    {
        render_->Render(out, frames);
        if (heardAt.load(std::memory_order_relaxed) != 0)
            return;
        for (int i = 0; i < 2 * frames; ++i)
            if (std::fabs(out[i]) > 1e-4f) {
                heardAt.store(std::chrono::steady_clock::now().time_since_epoch().count());
                return;
            }
    }
    std::unique_ptr<Sound::TAudioSink> inner_;
    Sound::TAudioRender* render_ = nullptr;
};

// Builds a one-track MIDI file in memory. Each of 160 steps sounds a note on all 16 channels, then
// releases them. Only channel 0's release carries a delay, of 24 ticks, so each step is one such
// delay long. The pitch is 36 plus (step*5 + c*3) mod 48, always within 36..83: step 1, channel 2
// gives 36 + 11 = 47.
std::string DenseSong()
{
    // 16 channels, a note each every sixteenth at 120 a minute, for 20 seconds.
    std::string track;
    // A variable-length number: seven bits a byte, the lowest group built first and placed last,
    // every earlier byte with its top bit set; 200 becomes 0x81 0x48.
    auto vlq = [](std::uint32_t v) {
        std::string b(1, static_cast<char>(v & 0x7F));
        while (v >>= 7)
            b.insert(b.begin(), static_cast<char>(0x80 | (v & 0x7F)));
        return b;
    };
    // A program change on each channel before the notes start, program c*7 mod 128.
    for (int c = 0; c < 16; ++c)
        track += vlq(0) + std::string{static_cast<char>(0xC0 | c), static_cast<char>(c * 7 % 128)};
    for (int step = 0; step < 160; ++step) {
        for (int c = 0; c < 16; ++c)
            track += vlq(0) + std::string{static_cast<char>(0x90 | c), static_cast<char>(36 + (step * 5 + c * 3) % 48), 90};
        for (int c = 0; c < 16; ++c)
            track += vlq(c == 0 ? 24 : 0) +
                     std::string{static_cast<char>(0x80 | c), static_cast<char>(36 + (step * 5 + c * 3) % 48), 0};
    }
    // The end-of-track event closes the track.
    track += std::string("\x00\xFF\x2F\x00", 4);
    std::string file = std::string("MThd\0\0\0\6\0\0\0\1\0\x60", 14) + "MTrk";
    // The track's length follows the chunk tag as four bytes, most significant first.
    for (int i = 3; i >= 0; --i)
        file.push_back(static_cast<char>(track.size() >> (8 * i)));
    return file + track;
}

// Skips the run unless a soundfont is found. Each run plays the song into the hand-pulled sink
// from this thread, so the CPU time per second of song is measured without real-time waits.
void BM_DenseMidiCpuShare(benchmark::State& state)
{
    if (MidiPlayer::FindSoundFont().empty()) {
        state.SkipWithError("no General MIDI soundfont");
        return;
    }
    const std::string song = DenseSong();
    {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before Play opens it.
        std::ofstream(Folder() + "dense.mid", std::ios::binary) << song;
    }
    auto owned = std::make_unique<TPullSink>();
    TPullSink* sink = owned.get();
    Sound::classAudioOutput output(std::move(owned));
    MidiPlayer::classMidiPlayer player(output);
    std::vector<float> buffer(2 * 1024);
    double cpu = 0, audio = 0;
    for (auto _ : state) {
        player.Play(Folder() + "dense.mid", 0, true, 100);
        const double start = CpuSeconds();
        // 20 * 44100 / 1024 is 861 in integer arithmetic: 861 pulls of 1024 frames, 881,664 frames
        // in all.
        for (int i = 0; i < 20 * 44100 / 1024; ++i) {
            sink->Pull(buffer.data(), 1024);
            Sound::TDoneMarks::TMark mark;
            // After each pull, every mark the output has queued is passed to the player's
            // BufferDone.
            while (output.Marks().Take(mark))
                player.BufferDone(mark.buffer, mark.serial);
        }
        cpu += CpuSeconds() - start;
        audio += 20.0 * 44100 / 1024 * 1024 / 44100;
        player.Stop();
    }
    // A share of 1.0 means one core fully busy for as long as the song plays.
    state.counters["cpu_share"] = cpu / audio;
}
BENCHMARK(BM_DenseMidiCpuShare)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BgmToFirstSound(benchmark::State& state)
{
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The raw pointer stays valid while output owns the sink, so heardAt can be read and reset
    // from here.
    auto owned = std::make_unique<TWatchedSink>();
    TWatchedSink* sink = owned.get();
    Sound::classAudioOutput output(std::move(owned));
    // The environment variable is set before the output opens, so SDL opens its dummy driver,
    // which pulls in real time without a sound device.
    if (!output.IsOpen()) {
        state.SkipWithError("SDL's dummy driver did not open");
        return;
    }
    BgmPlayer::classBgmPlayer player(output);
    // The soundfont loads with the first song.
    player.Play(Folder() + "sound/bgm/town.mid", 0, true, 100);
    // This first song is played and drained outside the timed loop, so the soundfont loading it
    // brings counts in no wait.
    player.Drain();
    std::vector<double> waits;
    for (auto _ : state) {
        player.Stop();
        player.Drain();
        // The previous play is stopped and drained, and the pause lets its remaining sound die
        // away, so the first non-silent sample seen afterwards belongs to the new Play.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the synth's tails end
        sink->heardAt.store(0);
        const auto start = std::chrono::steady_clock::now();
        player.Play(Folder() + "sound/bgm/town.mid", 0, true, 100);
        // Polls every 200 µs and gives up after 2 s.
        while (sink->heardAt.load() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(2))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        // heardAt and start are both steady-clock counts in nanoseconds, so their difference
        // divided by 1e6 is milliseconds.
        waits.push_back((sink->heardAt.load() - start.time_since_epoch().count()) / 1e6);
    }
    std::sort(waits.begin(), waits.end());
    // With 30 iterations the sorted median is waits[15], the upper of the two middle values.
    state.counters["median_ms"] = waits[waits.size() / 2];
    state.counters["worst_ms"] = waits.back();
}
BENCHMARK(BM_BgmToFirstSound)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

void BM_Underruns(benchmark::State& state)
{
    // Argument 1 plays the town music, 0 a streamed WAV.
    const bool midi = state.range(0) == 1;
    const char* seconds = std::getenv("KARVEL_BENCH_SECONDS");
    // An unset variable gives 120 seconds. A value atoi reads as 0 or less, including text that is
    // not a number, gives 1.
    const int length = seconds ? std::max(1, std::atoi(seconds)) : 120;
    const std::string wav = Folder() + "long.wav";
    // The WAV is written only when missing, 5 seconds longer than the run. For 120 s that is
    // 5,512,500 frames of 4 bytes, 22,050,000 data bytes.
    if (!midi && !std::filesystem::exists(wav)) {
        // 16-bit stereo noise-free tone, longer than the run.
        std::string data;
        const int frames = 44100 * (length + 5);
        data.reserve(static_cast<std::size_t>(frames) * 4);
        for (int i = 0; i < frames; ++i) {
            const auto v = static_cast<std::int16_t>(8000 * std::sin(i * 2 * M_PI * 330 / 44100));
            for (int c = 0; c < 2; ++c) {
                data.push_back(static_cast<char>(v & 0xFF));
                data.push_back(static_cast<char>((v >> 8) & 0xFF));
            }
        }
        std::string head = "RIFF";
        auto le = [&head](std::uint32_t v, int n) {
            for (int i = 0; i < n; ++i)
                head.push_back(static_cast<char>(v >> (8 * i)));
        };
        // The RIFF size counts everything after its own field: the 36 header bytes that follow
        // plus the data.
        le(static_cast<std::uint32_t>(36 + data.size()), 4);
        head += "WAVEfmt ";
        // The fmt fields: PCM, 2 channels, 44100 Hz, 176,400 bytes a second, 4-byte frames of
        // 16-bit samples.
        le(16, 4), le(1, 2), le(2, 2), le(44100, 4), le(44100 * 4, 4), le(4, 2), le(16, 2);
        head += "data";
        le(static_cast<std::uint32_t>(data.size()), 4);
        std::ofstream(wav, std::ios::binary) << head << data;
    }
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    Sound::classAudioOutput output(Sound::MakeSdlSink());
    if (!output.IsOpen()) {
        state.SkipWithError("SDL's dummy driver did not open");
        return;
    }
    BgmPlayer::classBgmPlayer player(output);
    for (auto _ : state) {
        player.Play(midi ? Folder() + "sound/bgm/town.mid" : wav, 0, true, 100);
        player.Drain();
        // Callback times are reset after the Play has been carried out, so the start-up never
        // shows as the longest callback.
        output.ResetCallbackTimes();
        std::this_thread::sleep_for(std::chrono::seconds(length));
        // The counters come from the last iteration, which is the only one.
        state.counters["underrun_frames"] = static_cast<double>(player.StarvedFrames());
        state.counters["longest_callback_ms"] = output.LongestCallbackNs() / 1e6;
        state.counters["callbacks"] = static_cast<double>(output.Callbacks());
        player.Stop();
        player.Drain();
    }
    // The period assumes callbacks of 1024 frames; at 44100 Hz that is about 23.2 ms.
    state.counters["period_ms"] = 1024 * 1000.0 / output.SampleRate();
}
BENCHMARK(BM_Underruns)->Arg(0)->Arg(1)->ArgName("midi")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

// ---- hostile files in the music and effects folders ---------------------------------------
//
//   BM_HostileMusic/<case>  each case in a child process of its own, on a sink pulled by hand:
//     stall_s      from a Play of the file until the music thread has carried it out (it is
//                  busy with the file that long; the first song also makes the synth)
//     exit_s       the player's destructor, 50 ms after a Play of the file (a shut-down
//                  while the music thread is at the file)
//     peak_mb      the child's peak resident memory above what it held before the Play
//     cpu_share    (the 2 GHz WAV) CPU time of one second of callbacks / one second
//   cases: 0 a 1.3 MB SMF of 65,535 tracks; 1 a 10 MB SMF of one dense track; 2 the largest
//   SMF accepted (500,000 events); 3 a 144-byte WAV declaring 2 GHz; 4 an effect of FLAC
//   content whose header claims 2^36 frames of 8 channels (decoded as an effect).
namespace {

// The low `bytes` bytes of value, most significant first; BeBytes(6, 4) is 00 00 00 06.
std::string BeBytes(std::uint32_t value, int bytes)
{
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

// A standard MIDI file: a header of length 6 with the format, the track count in 16 bits and 96
// ticks a quarter, then each track in a chunk with its length. The count field limits a file to
// 65,535 tracks, the number case 0 uses.
std::string SmfOf(int format, const std::vector<std::string>& tracks)
{
    std::string file = "MThd" + BeBytes(6, 4) + BeBytes(static_cast<std::uint32_t>(format), 2) +
                       BeBytes(static_cast<std::uint32_t>(tracks.size()), 2) + BeBytes(96, 2);
    for (const std::string& track : tracks)
        file += "MTrk" + BeBytes(static_cast<std::uint32_t>(track.size()), 4) + track;
    return file;
}

// A track of `events` events, 3 bytes each after the first: a one-tick delay, then two data bytes
// with no status byte, relying on the running status of the first note-on. Odd events have
// velocity 0 and even ones 0x64, so notes alternately stop and start.
std::string DenseTrack(int events)
{
    std::string track("\x00\x90\x3C\x64", 4);
    for (int i = 1; i < events; ++i) {
        track.push_back('\x01');
        track.push_back('\x3C');
        track.push_back(i % 2 ? '\x00' : '\x64');
    }
    return track + std::string("\x00\xFF\x2F\x00", 4);
}

// Resident memory now, in kB: the second field of /proc/self/statm is resident pages, scaled by
// the page size in kB.
long ResidentKb()
{
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Peak resident memory of the process so far; on Linux ru_maxrss is in kB, the same unit as
// ResidentKb.
long PeakKb()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A figure left at -1 was not measured in that case. The struct holds only doubles, so the child
// can send it to the parent as raw bytes through a pipe.
struct THostileFigures {
    double stall = -1, exit = -1, peakMb = -1, cpuShare = -1;
};

// Runs one case in the calling process and returns its figures; BM_HostileMusic calls it in a
// forked child.
THostileFigures RunHostile(int which)
{
    const std::string dir = Folder();
    const std::string wav = dir + "tiny.wav";
    {
        std::string data(4000, '\x40');
        // The RIFF size starts as four zero bytes and is filled in once the header length is
        // known.
        std::string head = "RIFF" + std::string(4, '\0') + "WAVEfmt ";
        auto le = [&head](std::uint32_t v, int n) {
            for (int i = 0; i < n; ++i)
                head.push_back(static_cast<char>(v >> (8 * i)));
        };
        le(16, 4), le(1, 2), le(1, 2), le(44100, 4), le(44100, 4), le(1, 2), le(8, 2);
        head += "data";
        le(static_cast<std::uint32_t>(data.size()), 4);
        // 44 header bytes minus 8, plus 4000 data bytes, gives 4036.
        const auto riff = static_cast<std::uint32_t>(head.size() - 8 + data.size());
        for (int i = 0; i < 4; ++i)
            head[4 + i] = static_cast<char>(riff >> (8 * i));
        std::ofstream(wav, std::ios::binary) << head << data;
    }
    std::string name;
    std::string bytes;
    switch (which) {
    case 0:
        name = "tracks.mid";
        // 65,535 tracks of 12 bytes, each chunk 20 bytes with its tag and length, plus the 14-byte
        // header: 1,310,714 bytes.
        bytes = SmfOf(1, std::vector<std::string>(65535, std::string("\x00\x90\x3C\x64\x60\x80\x3C\x00\x00\xFF\x2F\x00", 12)));
        break;
    case 1:
        name = "ten-mb.mid";
        // 10 * 1024 * 1024 / 3 is 3,495,253 events, a track of 10,485,764 bytes.
        bytes = SmfOf(0, {DenseTrack(10 * 1024 * 1024 / 3)});
        break;
    case 2:
        name = "largest.mid";
        bytes = SmfOf(0, {DenseTrack(500000)});
        break;
    case 3: {
        name = "fast.wav";
        std::string head = "RIFF" + std::string(4, '\0') + "WAVEfmt ";
        auto le = [&head](std::uint32_t v, int n) {
            for (int i = 0; i < n; ++i)
                head.push_back(static_cast<char>(v >> (8 * i)));
        };
        // The same 8-bit mono layout as tiny.wav, but with the rate and byte rate set to
        // 2,000,000,000 and 100 data bytes; the RIFF size becomes 144 - 8 = 136.
        le(16, 4), le(1, 2), le(1, 2), le(2000000000u, 4), le(2000000000u, 4), le(1, 2), le(8, 2);
        head += "data";
        le(100, 4);
        bytes = head + std::string(100, '\x60');
        for (int i = 0; i < 4; ++i)
            bytes[4 + i] = static_cast<char>((bytes.size() - 8) >> (8 * i));
        break;
    }
    default: {
        name = "boom.wav";
        // The rate goes in the top 20 bits of this 64-bit field, then a 3-bit and a 5-bit field.
        // The low 36 bits are all set, the largest frame count the field holds.
        const std::uint64_t packed = std::uint64_t{44100} << 44 | std::uint64_t{7} << 41 | std::uint64_t{15} << 36 |
                                     ((std::uint64_t{1} << 36) - 1);
        bytes = std::string("fLaC\x80\x00\x00\x22", 8) + BeBytes(4096, 2) + BeBytes(4096, 2) + std::string(6, '\0') +
                BeBytes(static_cast<std::uint32_t>(packed >> 32), 4) + BeBytes(static_cast<std::uint32_t>(packed), 4) +
                std::string(16, '\0') + std::string(7800, '\0');
        break;
    }
    }
    std::ofstream(dir + name, std::ios::binary) << bytes;

    THostileFigures figures;
    auto owned = std::make_unique<TPullSink>();
    TPullSink* sink = owned.get();
    Sound::classAudioOutput output(std::move(owned));
    const long before = ResidentKb();
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); };
    // Case 4 is only decoded as an effect. No player is made, so stall, exit and cpu_share stay
    // -1.
    if (which == 4) {
        (void)Sound::DecodeFile(dir + name, 44100);
    } else {
        {
            BgmPlayer::classBgmPlayer player(output);
            const auto start = Clock::now();
            player.Play(dir + name, 0, true, 100);
            // Drain returns once the music thread has carried out the Play, so this span is how
            // long the file kept that thread busy.
            player.Drain();
            figures.stall = seconds(start);
            // The small WAV is played next, so the player has moved off the hostile file before
            // the next step.
            player.Play(wav, 0, true, 100);
            player.Drain();
            // For the 2 GHz WAV, the file is played again and one second of callbacks is pulled by
            // hand: 44100 / 1024 is 43 pulls.
            if (which == 3) {
                player.Play(dir + name, 0, true, 100);
                player.Drain();
                std::vector<float> buffer(2 * 1024);
                const double cpu = CpuSeconds();
                for (int i = 0; i < 44100 / 1024; ++i)
                    sink->Pull(buffer.data(), 1024);
                // The divisor is 43 * 1024 / 44100.0, about 0.9985 s of audio.
                figures.cpuShare = (CpuSeconds() - cpu) / (44100 / 1024 * 1024 / 44100.0);
            }
        }
        // The shut-down comes while the music thread is at the file.
        BgmPlayer::classBgmPlayer* player = new BgmPlayer::classBgmPlayer(output);
        // The player is made with new so that delete times its destructor alone, 50 ms after it is
        // handed the file.
        player->Play(dir + name, 0, true, 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto start = Clock::now();
        delete player;
        figures.exit = seconds(start);
    }
    // The peak since the process began, less the resident memory before the Play.
    figures.peakMb = (PeakKb() - before) / 1024.0;
    return figures;
}

// Each iteration forks a child that runs the case and writes its figures into a pipe; the parent
// reads them and reaps the child. Memory peaks and anything the file does stay in the child. The
// counters are those of the last iteration.
void BM_HostileMusic(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    THostileFigures figures;
    for (auto _ : state) {
        int pipe[2];
        if (::pipe(pipe) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipe[0]);
            // The child runs the case, sends its figures and leaves with _exit, which skips exit
            // handlers and static destructors.
            const THostileFigures got = RunHostile(which);
            (void)!::write(pipe[1], &got, sizeof got);
            ::_exit(0);
        }
        ::close(pipe[1]);
        // A short read, as when the child dies before writing, marks the run with an error.
        if (::read(pipe[0], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures))
            state.SkipWithError("the child gave no figures");
        ::close(pipe[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    state.counters["stall_s"] = figures.stall;
    state.counters["exit_s"] = figures.exit;
    state.counters["peak_mb"] = figures.peakMb;
    state.counters["cpu_share"] = figures.cpuShare;
}
BENCHMARK(BM_HostileMusic)->DenseRange(0, 4)->ArgName("case")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

// ---- music level ----------------------------------------------------------------------------
//
//   BM_MusicLevel  SDL's disk driver: the town music (20 s from its start) and a WAV tone at half
//                  the full scale (440 Hz, 5 s) through the same output; counters midi_dbfs and
//                  wav_dbfs (RMS of what was written), midi_peak.
namespace {

// The level of one recording: the mean-square level in dB relative to a full scale of 1.0, and the
// largest magnitude.
struct TLevel {
    double rmsDb = 0;
    double peak = 0;
};

// Records `song` through SDL's disk driver into level.raw, then measures `seconds` of it from the
// first non-zero sample. If the output does not open, it returns zeros.
TLevel DiskLevel(const std::string& song, double seconds)
{
    const std::string raw = Folder() + "level.raw";
    // An old recording is removed so the size check below counts only this one.
    std::filesystem::remove(raw);
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    ::setenv("SDL_DISKAUDIODELAY", "10", 1);  // about twice as fast as real time
    TLevel level;
    {
        // The output and player live in this block, so both are gone before the file is read.
        Sound::classAudioOutput output(Sound::MakeSdlSink());
        if (!output.IsOpen())
            return level;
        BgmPlayer::classBgmPlayer player(output);
        player.Play(song, 0, true, 100);
        player.Drain();
        // The driver writes 8 bytes a frame, two 4-byte floats; 20 s plus 0.2 s at 44100 Hz is
        // 7,127,280 bytes. The loop below polls the size every 5 ms against this.
        const auto want = static_cast<std::uintmax_t>((seconds + 0.2) * output.SampleRate() * 8);
        std::error_code error;
        while (std::filesystem::file_size(raw, error) < want)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        player.Stop();
        player.Drain();
    }
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // From the first sound on, `seconds` of it.
    std::size_t first = 0;
    // Samples are counted as single floats, with both channels interleaved.
    const std::size_t count = bytes.size() / 4;
    auto sample = [&bytes](std::size_t i) {
        float v;
        std::memcpy(&v, bytes.data() + 4 * i, 4);
        return v;
    };
    // Samples of exactly zero before the first sound are skipped, so a silent lead-in does not
    // lower the level.
    while (first < count && sample(first) == 0.0f)
        ++first;
    // Two samples a frame at a fixed 44100 Hz: 20 s is 1,764,000 samples, cut short if the file
    // holds fewer.
    const std::size_t end = std::min(count, first + static_cast<std::size_t>(seconds * 44100 * 2));
    double sum = 0;
    for (std::size_t i = first; i < end; ++i) {
        sum += static_cast<double>(sample(i)) * sample(i);
        level.peak = std::max(level.peak, static_cast<double>(std::fabs(sample(i))));
    }
    // The 1e-30 keeps log10 away from zero, so pure silence reads about -300 dB; no samples at all
    // give -999. A sine of amplitude 0.5 has mean square 0.125, about -9.03 dB.
    level.rmsDb = end > first ? 10 * std::log10(sum / static_cast<double>(end - first) + 1e-30) : -999;
    return level;
}

// Writes a 5-second tone WAV, then records the town music and the tone through the disk driver.
// Only the last iteration's levels are reported.
void BM_MusicLevel(benchmark::State& state)
{
    std::string tone;
    // 16384 is half of the 16-bit full scale, so the tone peaks at 0.5.
    for (int i = 0; i < 5 * 44100; ++i) {
        const auto v = static_cast<std::int16_t>(16384 * std::sin(i * 2 * M_PI * 440 / 44100));
        tone.push_back(static_cast<char>(v & 0xFF));
        tone.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    std::string head = "RIFF";
    auto le = [&head](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            head.push_back(static_cast<char>(v >> (8 * i)));
    };
    le(static_cast<std::uint32_t>(36 + tone.size()), 4);
    head += "WAVEfmt ";
    // Mono 16-bit PCM at 44100 Hz: 88,200 bytes a second, in 2-byte frames.
    le(16, 4), le(1, 2), le(1, 2), le(44100, 4), le(44100 * 2, 4), le(2, 2), le(16, 2);
    head += "data";
    le(static_cast<std::uint32_t>(tone.size()), 4);
    std::ofstream(Folder() + "tone.wav", std::ios::binary) << head << tone;
    TLevel midi, wav;
    for (auto _ : state) {
        // The tone is measured over 4 of its 5 seconds, a window that ends before the tone does.
        midi = DiskLevel(Folder() + "sound/bgm/town.mid", 20.0);
        wav = DiskLevel(Folder() + "tone.wav", 4.0);
    }
    state.counters["midi_dbfs"] = midi.rmsDb;
    state.counters["midi_peak"] = midi.peak;
    state.counters["wav_dbfs"] = wav.rmsDb;
}
BENCHMARK(BM_MusicLevel)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
