// Test helpers of the sound library: a sink pulled by hand on a virtual clock, and writers of
// our own WAV and Standard MIDI Files.
#pragma once

#include "client/sound/AudioOutput.h"
#include "client/sound/MidiSynth.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace SoundTest {

// A device that plays only when the test pulls frames.
class TFakeSink final : public Qor::Sound::TAudioSink {
public:
    explicit TFakeSink(int rate = 44100, bool opens = true) : rate_(rate), opens_(opens) {}
    bool Open(Qor::Sound::TAudioRender* render) override
    {
        render_ = render;
        return opens_;
    }
    void Close() override {}
    int SampleRate() const override { return rate_; }
    void Lock() override { lock_.lock(); }
    void Unlock() override { lock_.unlock(); }

    // Runs the callback for `frames` frames; answers the interleaved stereo frames.
    std::vector<float> Pull(int frames)
    {
        std::vector<float> out(static_cast<std::size_t>(frames) * 2);
        std::lock_guard guard(lock_);
        render_->Render(out.data(), frames);
        return out;
    }

private:
    int rate_;
    bool opens_;
    Qor::Sound::TAudioRender* render_ = nullptr;
    std::recursive_mutex lock_;
};

// An output on a fake sink, with the sink at hand.
struct TFakeOutput {
    explicit TFakeOutput(int rate = 44100)
    {
        auto owned = std::make_unique<TFakeSink>(rate);
        sink = owned.get();
        output = std::make_unique<Qor::Sound::classAudioOutput>(std::move(owned));
    }
    TFakeSink* sink;
    std::unique_ptr<Qor::Sound::classAudioOutput> output;
};

inline void PutLe(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}
inline void PutBe(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

// A RIFF WAVE file of PCM: `data` as it stands; `after` appended as further chunks.
inline std::string Wav(int channels, int rate, int bits, const std::string& data, const std::string& after = {},
                       int fmtSize = 16, int blockAlign = -1)
{
    if (blockAlign < 0)
        blockAlign = channels * bits / 8;
    std::string body = "WAVE";
    body += "fmt ";
    PutLe(body, static_cast<std::uint32_t>(fmtSize), 4);
    PutLe(body, 1, 2);
    PutLe(body, static_cast<std::uint32_t>(channels), 2);
    PutLe(body, static_cast<std::uint32_t>(rate), 4);
    PutLe(body, static_cast<std::uint32_t>(rate * blockAlign), 4);
    PutLe(body, static_cast<std::uint32_t>(blockAlign), 2);
    PutLe(body, static_cast<std::uint32_t>(bits), 2);
    for (int i = 16; i < fmtSize; ++i)
        body.push_back(0);
    body += "data";
    PutLe(body, static_cast<std::uint32_t>(data.size()), 4);
    body += data;
    if (data.size() % 2)
        body.push_back(0);
    body += after;
    std::string file = "RIFF";
    PutLe(file, static_cast<std::uint32_t>(body.size()), 4);
    return file + body;
}

// 8-bit mono data whose byte i is the frame number's low bits, never silent (0x80).
inline std::string CountingBytes(std::size_t count)
{
    std::string data(count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char v = static_cast<unsigned char>(i % 251);
        data[i] = static_cast<char>(v >= 0x80 ? v + 1 : v);
    }
    return data;
}

// The 8-bit sample value that comes out of a byte (as the player decodes it).
inline float Pcm8(unsigned char byte) { return (static_cast<int>(byte) - 128) / 128.0f; }

// A Standard MIDI File from raw track bodies (each without its "MTrk" header).
inline std::string Smf(int format, int division, const std::vector<std::string>& tracks)
{
    std::string file = "MThd";
    PutBe(file, 6, 4);
    PutBe(file, static_cast<std::uint32_t>(format), 2);
    PutBe(file, static_cast<std::uint32_t>(tracks.size()), 2);
    PutBe(file, static_cast<std::uint32_t>(division), 2);
    for (const std::string& track : tracks) {
        file += "MTrk";
        PutBe(file, static_cast<std::uint32_t>(track.size()), 4);
        file += track;
    }
    return file;
}

// A variable-length quantity.
inline std::string Vlq(std::uint32_t value)
{
    std::string bytes(1, static_cast<char>(value & 0x7F));
    while (value >>= 7)
        bytes.insert(bytes.begin(), static_cast<char>(0x80 | (value & 0x7F)));
    return bytes;
}

// Track events.
inline std::string Ev(std::uint32_t delta, std::initializer_list<int> bytes)
{
    std::string out = Vlq(delta);
    for (int b : bytes)
        out.push_back(static_cast<char>(b));
    return out;
}
inline std::string Tempo(std::uint32_t delta, std::uint32_t microseconds)
{
    return Ev(delta, {0xFF, 0x51, 0x03, static_cast<int>(microseconds >> 16 & 0xFF),
                      static_cast<int>(microseconds >> 8 & 0xFF), static_cast<int>(microseconds & 0xFF)});
}
inline std::string EndOfTrack(std::uint32_t delta = 0) { return Ev(delta, {0xFF, 0x2F, 0x00}); }

// A synth that records the sample clock of every message and sounds a constant level while
// a note is on.
class TRecordingSynth final : public Qor::MidiPlayer::TMidiSynth {
public:
    struct TEvent {
        long long frame;
        unsigned char status, data1, data2;
    };
    void ShortMessage(unsigned char status, unsigned char d1, unsigned char d2) override
    {
        events.push_back({clock, status, d1, d2});
        if ((status & 0xF0) == 0x90 && d2 > 0)
            ++notesOn;
        else if (((status & 0xF0) == 0x80 || (status & 0xF0) == 0x90) && notesOn > 0)
            --notesOn;
    }
    void LongMessage(const unsigned char* bytes, int length) override
    {
        events.push_back({clock, bytes[0], static_cast<unsigned char>(length), 0});
    }
    void Render(float* out, int frames) override
    {
        if (notesOn > 0)
            for (int i = 0; i < 2 * frames; ++i)
                out[i] += 0.25f;
        clock += frames;
    }
    void Reset() override
    {
        notesOn = 0;
        ++resets;
    }

    std::vector<TEvent> events;
    long long clock = 0;
    int notesOn = 0;
    int resets = 0;
};

// The maker for players: hands out `synth` (owned by the test) once.
inline Qor::MidiPlayer::TMidiSynthMaker RecordingMaker(TRecordingSynth*& synth)
{
    return [&synth](int) {
        auto owned = std::make_unique<TRecordingSynth>();
        synth = owned.get();
        return std::unique_ptr<Qor::MidiPlayer::TMidiSynth>(std::move(owned));
    };
}

inline float Peak(const std::vector<float>& frames)
{
    float peak = 0;
    for (float v : frames)
        peak = std::max(peak, std::fabs(v));
    return peak;
}

} // namespace SoundTest
