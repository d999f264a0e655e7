/*
 * Implements the done-mark ring, the SDL2 and silent sinks and the output's mixing callback. The
 * output opens its sink with itself as the render target and falls back to a silent sink when the
 * sink is null or will not open, so sink_ is never null afterwards. The SDL callback turns its
 * byte count into frames and calls Render, which zeroes the buffer, adds music then effect, clamps
 * and records the time taken.
 */
#include "client/sound/AudioOutput.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace Qor::Sound {

bool TDoneMarks::Post(const TMark& mark) noexcept
{
    // Both counters run freely and wrap; unsigned subtraction still gives the fill count, e.g.
    // tail 2 and head 4294967295 give 3, and since 64 divides the unsigned range, tail % kSlots
    // stays continuous across the wrap.
    const unsigned tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) >= kSlots)
        return false;
    slots_[tail % kSlots] = mark;
    // The release store publishes the slot's contents before the consumer can see the new tail.
    tail_.store(tail + 1, std::memory_order_release);
    if (std::counting_semaphore<>* wake = wake_.load(std::memory_order_acquire))
        wake->release();
    return true;
}

bool TDoneMarks::Take(TMark& mark) noexcept
{
    const unsigned head = head_.load(std::memory_order_relaxed);
    // The acquire pairs with Post's release, so the slot read sees the mark fully written.
    if (head == tail_.load(std::memory_order_acquire))
        return false;
    mark = slots_[head % kSlots];
    // Releasing head only after the read keeps the producer from overwriting a slot still being
    // copied.
    head_.store(head + 1, std::memory_order_release);
    return true;
}

namespace {

class TSdlSink final : public TAudioSink {
public:
    ~TSdlSink() override { Close(); }

    bool Open(TAudioRender* render) override
    {
        render_ = render;
        // The program handles its own termination signals.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return false;
        initialised_ = true;
        SDL_AudioSpec want{};
        want.freq = 44100;
        want.format = AUDIO_F32SYS;
        want.channels = kOutputChannels;
        want.samples = 1024;
        want.callback = &TSdlSink::Callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        // Only the rate may differ from the request; SDL converts format and channels to what was
        // asked.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (device_ == 0) {
            // The subsystem is undone here, so a later Close has nothing left to quit.
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            initialised_ = false;
            return false;
        }
        rate_ = have.freq > 0 ? have.freq : 44100;
        // Unpausing starts the callbacks, which may run from here on; render_ was set first for
        // this reason.
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    void Close() override
    {
        // Both flags are reset, so calling Close again, as the destructor does, does nothing.
        if (device_ != 0) {
            SDL_CloseAudioDevice(device_);
            device_ = 0;
        }
        if (initialised_) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            initialised_ = false;
        }
    }

    int SampleRate() const override { return rate_; }
    void Lock() override
    {
        if (device_ != 0)
            SDL_LockAudioDevice(device_);
    }
    void Unlock() override
    {
        if (device_ != 0)
            SDL_UnlockAudioDevice(device_);
    }

private:
    static void SDLCALL Callback(void* userdata, Uint8* stream, int length)
    {
        auto* self = static_cast<TSdlSink*>(userdata);
        // Bytes to frames: 4096 bytes of stereo float give 4096 / 8 = 512 frames.
        const int frames = length / static_cast<int>(sizeof(float) * kOutputChannels);
        self->render_->Render(reinterpret_cast<float*>(stream), frames);
    }

    TAudioRender* render_ = nullptr;
    SDL_AudioDeviceID device_ = 0;
    bool initialised_ = false;
    int rate_ = 44100;
};

class TSilentSink final : public TAudioSink {
public:
    bool Open(TAudioRender*) override { return false; }
    void Close() override {}
    int SampleRate() const override { return 44100; }
    // The mutex keeps TOutputLock excluding other holders even though no callback ever runs.
    void Lock() override { lock_.lock(); }
    void Unlock() override { lock_.unlock(); }

private:
    std::mutex lock_;
};

} // namespace

std::unique_ptr<TAudioSink> MakeSdlSink() { return std::make_unique<TSdlSink>(); }
std::unique_ptr<TAudioSink> MakeSilentSink() { return std::make_unique<TSilentSink>(); }

classAudioOutput::classAudioOutput(std::unique_ptr<TAudioSink> sink) : sink_(std::move(sink))
{
    if (!sink_)
        sink_ = MakeSilentSink();
    open_ = sink_->Open(this);
    if (!open_) {
        // Close releases whatever a failed Open left before the silent sink takes over.
        sink_->Close();
        sink_ = MakeSilentSink();
    }
    // The rate comes from the sink kept; the silent sink always reports 44100.
    rate_ = sink_->SampleRate();
}

classAudioOutput::~classAudioOutput()
{
    {
        // Clearing the sources under the lock means a callback in progress finishes before they
        // are dropped.
        TOutputLock lock(*this);
        music_ = nullptr;
        effect_ = nullptr;
    }
    sink_->Close();
}

void classAudioOutput::Render(float* out, int frames) noexcept
{
    const auto start = std::chrono::steady_clock::now();
    // Zeroed first because each source adds into the buffer rather than writing it.
    std::fill(out, out + static_cast<std::size_t>(frames) * kOutputChannels, 0.0f);
    if (music_)
        music_->Mix(out, frames);
    if (effect_)
        effect_->Mix(out, frames);
    // Clamping after both sources, e.g. 0.8 music plus 0.5 effect gives 1.3, played as 1.0.
    for (float* p = out, *end = out + static_cast<std::size_t>(frames) * kOutputChannels; p != end; ++p)
        *p = std::clamp(*p, -1.0f, 1.0f);
    const std::int64_t took =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    if (took > longestNs_.load(std::memory_order_relaxed))
        longestNs_.store(took, std::memory_order_relaxed);
    callbacks_.fetch_add(1, std::memory_order_relaxed);
}

} // namespace Qor::Sound
