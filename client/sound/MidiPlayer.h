// The MIDI player of the music thread: the blocks of a loaded classMidiFile go to a sequencer
// in the audio callback, three at a time, each refilled with the next block when it comes
// back. The sequencer plays the records on the sample clock: between records it renders the
// synth, a tempo record applies when it is reached, as tempo x 100 / speed, and a speed
// change applies at once.
#pragma once

#include "client/sound/AudioOutput.h"
#include "client/sound/MidiFile.h"
#include "client/sound/MidiSynth.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class TMemoryStreamEx;

namespace Qor::MidiPlayer {

// The callback side.
class TMidiSequencer final : public Sound::TAudioSource {
public:
    static constexpr int kMaxBuffers = Sound::TBufferQueue::kMax;
    explicit TMidiSequencer(Sound::TDoneMarks& marks) : marks_(marks) {}

    // Hold the output's lock for these.
    void StartLocked(TMidiSynth* synth, unsigned division, int sampleRate);
    bool QueueLocked(Sound::TAudioBuffer* buffer);
    void ClearLocked();
    int QueuedLocked() const { return queue_.count; }

    void SetSpeed(unsigned percent) { speed_.store(percent ? percent : 1); }
    void SetPaused(bool paused) { paused_.store(paused); }
    // Frames the callback found no record for since the song started (underruns).
    long long StarvedFrames() const { return starved_.load(); }
    // The microseconds per quarter note at the point played (speed 100).
    std::uint32_t Tempo() const { return tempo_.load(); }

    void Mix(float* out, int frames) noexcept override;

private:
    bool Fetch() noexcept;
    void Dispatch() noexcept;
    double SamplesPerTick() const noexcept;

    Sound::TDoneMarks& marks_;
    TMidiSynth* synth_ = nullptr;
    Sound::TBufferQueue queue_;
    int offset_ = 0;
    unsigned division_ = 96;
    int rate_ = 44100;
    std::atomic<std::uint32_t> tempo_{500000};
    std::atomic<unsigned> speed_{100};
    std::atomic<bool> paused_{false};
    std::atomic<long long> starved_{0};
    // The record waiting for its time.
    bool pending_ = false;
    double ticksLeft_ = 0.0;
    std::uint32_t event_ = 0;
    const unsigned char* long_ = nullptr;
    int longLength_ = 0;
};

class classMidiPlayer {
public:
    // The synth is made on the first play (on the music thread) and kept.
    classMidiPlayer(Sound::classAudioOutput& output, TMidiSynthMaker maker = MakeFluidSynth);
    ~classMidiPlayer();
    classMidiPlayer(const classMidiPlayer&) = delete;
    classMidiPlayer& operator=(const classMidiPlayer&) = delete;

    // Plays the file from block `startBlock` (outside the song: 0); false when it does not
    // load, or there is no output or synth.
    bool Play(const std::string& name, int startBlock, bool loop, int speedPercent);
    // The same for Standard MIDI File content already in memory.
    bool PlayStream(TMemoryStreamEx& stream, int startBlock, bool loop, int speedPercent);
    int Stop();
    void Pause();
    void Resume();
    // A speed of 0 or below counts as 1.
    void SetSpeed(int percent);
    void BufferDone(Sound::TAudioBuffer* buffer, std::uint32_t serial);

    int Position() const { return position_.load(); }
    int Speed() const { return static_cast<int>(speed_.load()); }
    bool Playing() const { return playing_; }
    classMidiFile& File() { return file_; }
    long long StarvedFrames() const { return sequencer_.StarvedFrames(); }

private:
    bool Start(int startBlock, bool loop, int speedPercent);

    Sound::classAudioOutput& output_;
    TMidiSynthMaker maker_;
    std::unique_ptr<TMidiSynth> synth_;
    bool synthTried_ = false;
    classMidiFile file_{5000000};
    Sound::TAudioBuffer buffers_[3];
    TMidiSequencer sequencer_;
    bool open_ = false;
    std::atomic<int> position_{0};
    bool loop_ = false;
    bool playing_ = false;
    std::atomic<unsigned> speed_{100};
    std::uint32_t serial_ = 0;
};

} // namespace Qor::MidiPlayer
