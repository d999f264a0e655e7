// The process's one audio output: a callback device (SDL2 behind TAudioSink) that mixes one
// music source and one effect source, with clipping.
//
// The callback never allocates, waits or reads files. Whatever it reads is changed only while
// the output is locked (TOutputLock): the callback runs inside that lock. Players hand it our
// own buffers (TAudioBuffer); when the callback has finished one it marks it in a lock-free
// slot (TDoneMarks) and gives the music thread a counting wake-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>

namespace Qor::Sound {

// Frames are interleaved stereo floats.
constexpr int kOutputChannels = 2;

// A buffer of sample data or MIDI records, in place of a device buffer header.
struct TAudioBuffer {
    unsigned char* data = nullptr;
    int length = 0;           // bytes that count
    int user = 0;             // the position reached after this buffer (the player's unit)
    const void* owner = nullptr;
    std::uint32_t serial = 0; // the owner's song serial when the buffer was queued
    std::atomic<bool> queued{false};  // handed to the callback and not yet finished
};

// The buffers queued on a voice, oldest first. The voice's owner guards it with the output's
// lock.
struct TBufferQueue {
    static constexpr int kMax = 3;
    TAudioBuffer* buffers[kMax] = {};
    int head = 0;
    int count = 0;

    // Appends the buffer and marks it queued; false when the queue is full.
    bool Push(TAudioBuffer* buffer)
    {
        if (count >= kMax)
            return false;
        buffer->queued = true;
        buffers[(head + count) % kMax] = buffer;
        ++count;
        return true;
    }
    // Empties the queue, unmarking every buffer in it.
    void Clear()
    {
        for (int i = 0; i < count; ++i)
            buffers[(head + i) % kMax]->queued = false;
        for (TAudioBuffer*& slot : buffers)
            slot = nullptr;
        head = 0;
        count = 0;
    }
    TAudioBuffer* Front() const { return buffers[head]; }
    // Moves the oldest buffer behind the others (a looping voice going on to its next
    // buffer); the buffers stay queued and marked.
    void RotateFront()
    {
        if (count < 2)
            return;
        TAudioBuffer* front = buffers[head];
        buffers[head] = nullptr;
        head = (head + 1) % kMax;
        buffers[(head + count - 1) % kMax] = front;
    }
    // Drops the oldest buffer (the queue is not empty), unmarking it.
    void PopFront()
    {
        buffers[head]->queued = false;
        buffers[head] = nullptr;
        head = (head + 1) % kMax;
        --count;
    }
};

// Finished buffers, from the callback (one producer) to the music thread (one consumer).
class TDoneMarks {
public:
    struct TMark {
        TAudioBuffer* buffer = nullptr;  // null: the song of `owner` has ended
        const void* owner = nullptr;
        std::uint32_t serial = 0;
    };
    // Callback side: never blocks; false when the buffers are full (cannot happen with three
    // buffers in flight).
    bool Post(const TMark& mark) noexcept;
    // Music-thread side.
    bool Take(TMark& mark) noexcept;
    // Marks posted since the start (for waits in tests and measurements).
    unsigned Posted() const noexcept { return tail_.load(std::memory_order_acquire); }
    // The counting wake-up released for each mark (none: nobody is woken).
    void SetWake(std::counting_semaphore<>* wake) noexcept { wake_.store(wake); }

private:
    static constexpr unsigned kSlots = 64;
    TMark slots_[kSlots];
    std::atomic<unsigned> head_{0};  // next to take
    std::atomic<unsigned> tail_{0};  // next to fill
    std::atomic<std::counting_semaphore<>*> wake_{nullptr};
};

// Something the callback plays: adds `frames` frames to `out`.
class TAudioSource {
public:
    virtual ~TAudioSource() = default;
    virtual void Mix(float* out, int frames) noexcept = 0;
};

// What the output mixes into the device's buffer; implemented by classAudioOutput.
class TAudioRender {
public:
    virtual ~TAudioRender() = default;
    virtual void Render(float* out, int frames) noexcept = 0;
};

// The device. Tests replace it with a sink that pulls frames on a virtual clock.
class TAudioSink {
public:
    virtual ~TAudioSink() = default;
    // Starts calling `render` (stereo float frames); false when there is no device.
    virtual bool Open(TAudioRender* render) = 0;
    virtual void Close() = 0;
    virtual int SampleRate() const = 0;
    // Keeps the callback out while held.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

// SDL2's audio on the calling thread's behalf (the UI thread): one callback device of
// 44,100 Hz stereo float, or the rate SDL grants.
std::unique_ptr<TAudioSink> MakeSdlSink();
// No device: nothing is ever pulled; players refuse to play, as with a device that does not open.
std::unique_ptr<TAudioSink> MakeSilentSink();

class classAudioOutput final : private TAudioRender {
public:
    // Opens the sink; without a device the output stays closed and silent.
    explicit classAudioOutput(std::unique_ptr<TAudioSink> sink);
    ~classAudioOutput() override;
    classAudioOutput(const classAudioOutput&) = delete;
    classAudioOutput& operator=(const classAudioOutput&) = delete;

    bool IsOpen() const { return open_; }
    int SampleRate() const { return rate_; }
    void Lock() { sink_->Lock(); }
    void Unlock() { sink_->Unlock(); }

    // Hold the output's lock while calling these.
    void SetMusicLocked(TAudioSource* source) { music_ = source; }
    void SetEffectLocked(TAudioSource* source) { effect_ = source; }
    TAudioSource* MusicLocked() const { return music_; }
    TAudioSource* EffectLocked() const { return effect_; }

    TDoneMarks& Marks() { return marks_; }

    // The longest time the callback took, and the number of calls, since the last reset
    // (for measurements).
    std::int64_t LongestCallbackNs() const { return longestNs_.load(); }
    std::int64_t Callbacks() const { return callbacks_.load(); }
    void ResetCallbackTimes()
    {
        longestNs_.store(0);
        callbacks_.store(0);
    }

private:
    void Render(float* out, int frames) noexcept override;

    std::unique_ptr<TAudioSink> sink_;
    bool open_ = false;
    int rate_ = 44100;
    TAudioSource* music_ = nullptr;
    TAudioSource* effect_ = nullptr;
    TDoneMarks marks_;
    std::atomic<std::int64_t> longestNs_{0};
    std::atomic<std::int64_t> callbacks_{0};
};

// Holds the output's lock for a scope.
class TOutputLock {
public:
    explicit TOutputLock(classAudioOutput& output) : output_(output) { output_.Lock(); }
    ~TOutputLock() { output_.Unlock(); }
    TOutputLock(const TOutputLock&) = delete;
    TOutputLock& operator=(const TOutputLock&) = delete;

private:
    classAudioOutput& output_;
};

} // namespace Qor::Sound
