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
#include "foundation/MemoryStreamEx.h"
#include "tools/soundgen/SoundGen.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qor;

namespace {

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

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// A sink pulled by hand.
class TPullSink final : public Sound::TAudioSink {
public:
    bool Open(Sound::TAudioRender* render) override
    {
        render_ = render;
        return true;
    }
    void Close() override {}
    int SampleRate() const override { return 44100; }
    void Lock() override { lock_.lock(); }
    void Unlock() override { lock_.unlock(); }
    void Pull(float* out, int frames)
    {
        std::lock_guard guard(lock_);
        render_->Render(out, frames);
    }

private:
    Sound::TAudioRender* render_ = nullptr;
    std::recursive_mutex lock_;
};

// SDL's sink, watched: notes when the first non-silent sample leaves the callback.
class TWatchedSink final : public Sound::TAudioSink, private Sound::TAudioRender {
public:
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

std::string DenseSong()
{
    // 16 channels, a note each every sixteenth at 120 a minute, for 20 seconds.
    std::string track;
    auto vlq = [](std::uint32_t v) {
        std::string b(1, static_cast<char>(v & 0x7F));
        while (v >>= 7)
            b.insert(b.begin(), static_cast<char>(0x80 | (v & 0x7F)));
        return b;
    };
    for (int c = 0; c < 16; ++c)
        track += vlq(0) + std::string{static_cast<char>(0xC0 | c), static_cast<char>(c * 7 % 128)};
    for (int step = 0; step < 160; ++step) {
        for (int c = 0; c < 16; ++c)
            track += vlq(0) + std::string{static_cast<char>(0x90 | c), static_cast<char>(36 + (step * 5 + c * 3) % 48), 90};
        for (int c = 0; c < 16; ++c)
            track += vlq(c == 0 ? 24 : 0) +
                     std::string{static_cast<char>(0x80 | c), static_cast<char>(36 + (step * 5 + c * 3) % 48), 0};
    }
    track += std::string("\x00\xFF\x2F\x00", 4);
    std::string file = std::string("MThd\0\0\0\6\0\0\0\1\0\x60", 14) + "MTrk";
    for (int i = 3; i >= 0; --i)
        file.push_back(static_cast<char>(track.size() >> (8 * i)));
    return file + track;
}

void BM_DenseMidiCpuShare(benchmark::State& state)
{
    if (MidiPlayer::FindSoundFont().empty()) {
        state.SkipWithError("no General MIDI soundfont");
        return;
    }
    const std::string song = DenseSong();
    {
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
        for (int i = 0; i < 20 * 44100 / 1024; ++i) {
            sink->Pull(buffer.data(), 1024);
            Sound::TDoneMarks::TMark mark;
            while (output.Marks().Take(mark))
                player.BufferDone(mark.buffer, mark.serial);
        }
        cpu += CpuSeconds() - start;
        audio += 20.0 * 44100 / 1024 * 1024 / 44100;
        player.Stop();
    }
    state.counters["cpu_share"] = cpu / audio;
}
BENCHMARK(BM_DenseMidiCpuShare)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BgmToFirstSound(benchmark::State& state)
{
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    auto owned = std::make_unique<TWatchedSink>();
    TWatchedSink* sink = owned.get();
    Sound::classAudioOutput output(std::move(owned));
    if (!output.IsOpen()) {
        state.SkipWithError("SDL's dummy driver did not open");
        return;
    }
    BgmPlayer::classBgmPlayer player(output);
    // The soundfont loads with the first song.
    player.Play(Folder() + "sound/bgm/town.mid", 0, true, 100);
    player.Drain();
    std::vector<double> waits;
    for (auto _ : state) {
        player.Stop();
        player.Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the synth's tails end
        sink->heardAt.store(0);
        const auto start = std::chrono::steady_clock::now();
        player.Play(Folder() + "sound/bgm/town.mid", 0, true, 100);
        while (sink->heardAt.load() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(2))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        waits.push_back((sink->heardAt.load() - start.time_since_epoch().count()) / 1e6);
    }
    std::sort(waits.begin(), waits.end());
    state.counters["median_ms"] = waits[waits.size() / 2];
    state.counters["worst_ms"] = waits.back();
}
BENCHMARK(BM_BgmToFirstSound)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

void BM_Underruns(benchmark::State& state)
{
    const bool midi = state.range(0) == 1;
    const char* seconds = std::getenv("KARVEL_BENCH_SECONDS");
    const int length = seconds ? std::max(1, std::atoi(seconds)) : 120;
    const std::string wav = Folder() + "long.wav";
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
        le(static_cast<std::uint32_t>(36 + data.size()), 4);
        head += "WAVEfmt ";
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
        output.ResetCallbackTimes();
        std::this_thread::sleep_for(std::chrono::seconds(length));
        state.counters["underrun_frames"] = static_cast<double>(player.StarvedFrames());
        state.counters["longest_callback_ms"] = output.LongestCallbackNs() / 1e6;
        state.counters["callbacks"] = static_cast<double>(output.Callbacks());
        player.Stop();
        player.Drain();
    }
    state.counters["period_ms"] = 1024 * 1000.0 / output.SampleRate();
}
BENCHMARK(BM_Underruns)->Arg(0)->Arg(1)->ArgName("midi")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
