// The WAV reader and player of the music thread: RIFF WAVE files of PCM samples (8, 16, 24 or
// 32 bits), played in one of three ways chosen by the size of the sample data:
//   single    the data fits one buffer, which the callback repeats by itself;
//   queued    the data fits three buffers, which the callback repeats in turn;
//   streamed  longer data: three buffers in flight, each refilled when it comes back.
// Positions are bytes of sample data, always whole frames.
#pragma once

#include "client/sound/AudioOutput.h"
#include "client/sound/PcmVoice.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace Qor::WavPlayer {

// The "fmt " chunk's first 18 bytes.
struct TWaveFormat {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSec = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t extraSize = 0;
};

class classWavFile {
public:
    classWavFile() = default;
    ~classWavFile() { Close(); }
    classWavFile(const classWavFile&) = delete;
    classWavFile& operator=(const classWavFile&) = delete;

    // Opens a RIFF WAVE file of PCM samples (a code page 932 path). False for a missing file,
    // a file that is not RIFF "WAVE", lacks "fmt " or "data", is not PCM of 8/16/24/32 bits,
    // or whose rate, channel count or block size is 0 or does not fit the others.
    bool Open(const std::string& name);
    // Reads at most `count` bytes (whole frames) and never past the data; wraps to the start
    // of the data when the end is reached. Answers the bytes read.
    int Read(unsigned char* buffer, int count);
    // Moves by `offset` bytes (down to a whole frame) when the result lies inside the data.
    bool Seek(int offset);
    // Reads into the buffer; its user field := the read position after the read. False when
    // this read reached the end of the data (and wrapped).
    bool ReadIntoHeader(Sound::TAudioBuffer& buffer, int count);
    void Rewind();
    void Close();

    const TWaveFormat& Format() const { return format_; }
    std::uint32_t DataSize() const { return dataSize_; }
    int ReadPosition() const { return readPosition_; }
    bool Ready() const { return ready_; }

private:
    std::string name_;
    TWaveFormat format_;
    std::uint32_t dataSize_ = 0;
    int readPosition_ = 0;
    bool ready_ = false;
    std::FILE* file_ = nullptr;
    long dataOffset_ = 0;
};

class classWavPlayer {
public:
    classWavPlayer(Sound::classAudioOutput& output, int bufferSize);
    ~classWavPlayer();
    classWavPlayer(const classWavPlayer&) = delete;
    classWavPlayer& operator=(const classWavPlayer&) = delete;

    bool Play(const std::string& name, int startPosition, bool loop);
    int Stop();
    void Pause();
    void Resume();
    // A buffer came back (a mark of the callback); ignored unless it is one of ours, of the
    // song that plays, in streamed mode.
    void BufferDone(Sound::TAudioBuffer* buffer, std::uint32_t serial);

    int Position() const { return position_.load(); }
    bool Streaming() const { return streaming_; }
    // Buffers in use by the last song (1 single, 2-3 queued or streamed).
    int BuffersUsed() const { return buffersUsed_; }
    long long StarvedFrames() const { return voice_.StarvedFrames(); }

private:
    bool PlaySingle(int aligned);
    bool PlayQueued(int aligned);
    bool PlayStreamed(int aligned);
    bool StartVoice(Sound::TPcmVoice::TMode mode, int buffers);

    Sound::classAudioOutput& output_;
    int bufferSize_;
    classWavFile file_;
    std::unique_ptr<unsigned char[]> blocks_[3];
    Sound::TAudioBuffer buffers_[3];
    Sound::TPcmVoice voice_;
    bool open_ = false;  // the voice is the output's music source
    std::atomic<int> position_{0};
    bool loop_ = false;
    bool streaming_ = false;
    int buffersUsed_ = 0;
    std::uint32_t serial_ = 0;
};

} // namespace Qor::WavPlayer
