// The callback side of the WAV and media players: plays up to three queued buffers of
// sample data, converting PCM of 8/16/24/32 bits or 32-bit float, mono or more channels, to
// stereo float at the output's rate.
#pragma once

#include "client/sound/AudioOutput.h"

namespace Qor::Sound {

class TPcmVoice final : public TAudioSource {
public:
    enum class TSampleType { Pcm8, Pcm16, Pcm24, Pcm32, Float32 };
    enum class TMode {
        LoopAll,   // the queued buffers repeat in turn for ever; nothing is marked
        Once,      // the queued buffers play once; nothing is marked
        Streamed,  // each finished buffer leaves the queue and is marked done
    };
    static constexpr int kMaxBuffers = TBufferQueue::kMax;

    explicit TPcmVoice(TDoneMarks& marks) : marks_(marks) {}

    // Hold the output's lock for all of these.
    // Empties the queue and sets the format for the next song.
    void StartLocked(TSampleType type, int channels, int sourceRate, int outputRate, TMode mode);
    // Appends a buffer (false when three are queued).
    bool QueueLocked(TAudioBuffer* buffer);
    void ClearLocked();
    int QueuedLocked() const { return queue_.count; }

    void SetPaused(bool paused) { paused_.store(paused); }
    bool Paused() const { return paused_.load(); }
    // Frames the callback found no data for since the song started (underruns).
    long long StarvedFrames() const { return starved_.load(); }

    void Mix(float* out, int frames) noexcept override;

private:
    bool Pull(float frame[2]) noexcept;
    void Fill() noexcept;
    void Decode(const unsigned char* p, float frame[2]) const noexcept;

    TDoneMarks& marks_;
    TBufferQueue queue_;
    int offset_ = 0;  // bytes used of the head buffer
    TSampleType type_ = TSampleType::Pcm16;
    int channels_ = 2;
    int frameBytes_ = 4;
    TMode mode_ = TMode::Once;
    double step_ = 1.0;   // source frames per output frame
    double phase_ = 0.0;  // between current_ and next_
    float current_[2] = {};
    float next_[2] = {};
    int primed_ = 0;      // frames held of current_, next_
    std::atomic<bool> paused_{false};
    std::atomic<long long> starved_{0};
};

} // namespace Qor::Sound
