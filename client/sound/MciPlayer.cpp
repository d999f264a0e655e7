/*
 * Plays the files the other players refuse. Standard MIDI File content is handed to the MIDI
 * player, and anything else is decoded by libsndfile into three rotating float buffers. Play fills
 * and queues the buffers on a streamed voice set as the output's music. Each BufferDone refills
 * and requeues a buffer until the file ends. serial_ rises on every Play, Close and Restart, so
 * buffers returning from an earlier run are ignored. Positions are milliseconds taken from the end
 * of the last buffer played.
 */
#include "client/sound/MciPlayer.h"

#include "client/sound/MidiPlayer.h"
#include "client/sound/SoundLimits.h"
#include "foundation/ByteOrder.h"
#include "foundation/MemoryStreamEx.h"
#include "platform/Fs.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace Qor::MciPlayer {

namespace {

using ByteOrder::Le32;

// The Standard MIDI File bytes of the file (the "data" chunk of a RIFF RMID file); false for
// other content.
bool MidiContent(const std::string& name, TMemoryStreamEx& stream)
{
    std::FILE* file = std::fopen(Platform::Fs::Native(name).c_str(), "rb");
    if (!file)
        return false;
    // Twelve bytes are enough to see both "MThd" and the "RIFF....RMID" header.
    unsigned char head[12] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    const bool smf = got >= 4 && std::memcmp(head, "MThd", 4) == 0;
    const bool rmid = got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "RMID", 4) == 0;
    if (!smf && !rmid)
        return false;
    // The size limit applies to both forms before any bytes are loaded.
    struct stat info {};
    if (::stat(Platform::Fs::Native(name).c_str(), &info) != 0 ||
        static_cast<std::uint64_t>(info.st_size) > Sound::Limits::kMidiFileBytes) {
        Sound::Limits::ReportOnce("midi-bytes", "a MIDI file larger than " +
                                                    std::to_string(Sound::Limits::kMidiFileBytes) +
                                                    " bytes is not played: " + name);
        return false;
    }
    if (!stream.LoadFromFile(name))
        return false;
    if (smf)
        return true;
    const unsigned char* bytes = stream.Memory();
    const long size = stream.Size();
    // RIFF chunks begin after the 12-byte file header; each has a 4-byte tag and a 4-byte
    // little-endian length.
    long at = 12;
    while (at + 8 <= size) {
        const std::uint32_t length = Le32(bytes + at + 4);
        if (std::memcmp(bytes + at, "data", 4) == 0) {
            const long body = at + 8;
            // The length is clamped to the bytes actually present.
            const long count = std::min<long>(length, size - body);
            // The chunk goes to a separate stream before `stream` is cleared, because `stream`'s
            // own bytes are the source.
            TMemoryStreamEx inner;
            inner.Write(bytes + body, static_cast<int>(count));
            inner.SetPosition(0);
            stream.Clear();
            stream.Write(inner.Memory(), inner.Size());
            stream.SetPosition(0);
            return true;
        }
        // Odd-length chunks carry a pad byte: a length of 5 moves the next chunk 14 bytes on.
        at += 8 + static_cast<long>(length) + (length & 1);
    }
    return false;
}

} // namespace

classMciPlayer::classMciPlayer(Sound::classAudioOutput& output, MidiPlayer::classMidiPlayer& midi, int bufferSize)
    : output_(output), midi_(midi), bufferSize_(bufferSize > 64 ? bufferSize : 64), voice_(output.Marks())
{
    for (int i = 0; i < 3; ++i) {
        blocks_[i].reset(new unsigned char[static_cast<std::size_t>(bufferSize_)]);
        buffers_[i].data = blocks_[i].get();
        // The owner tag lets BufferDone reject buffers that are not this player's.
        buffers_[i].owner = this;
    }
}

classMciPlayer::~classMciPlayer() { Close(); }

void classMciPlayer::Play(const std::string& name, unsigned from, bool loop)
{
    Close();
    pausedPosition_ = 0;
    position_.store(0);
    // With no open output the player stays closed.
    if (!output_.IsOpen())
        return;
    TMemoryStreamEx stream;
    if (MidiContent(name, stream)) {
        // MIDI content always starts at 0 and 100% speed; `from` is not used, and the player opens
        // only if the MIDI player accepts the stream.
        if (midi_.PlayStream(stream, 0, loop, 100)) {
            midiContent_ = true;
            open_ = true;
        }
        return;
    }
    SF_INFO info{};
    file_ = sf_open(Platform::Fs::Native(name).c_str(), SFM_READ, &info);
    if (!file_)
        return;
    if (info.channels > 0 && !Sound::Limits::SampleRateAccepted(info.samplerate))
        Sound::Limits::ReportOnce("media-rate", "a sound file of " + std::to_string(info.samplerate) +
                                                    " Hz is not played: " + name);
    // A file is refused when it has no channels, when its rate is not accepted, or when one frame
    // (4 bytes per float sample) is wider than a buffer.
    if (info.channels <= 0 || !Sound::Limits::SampleRateAccepted(info.samplerate) || info.channels * 4 > bufferSize_) {
        sf_close(file_);
        file_ = nullptr;
        return;
    }
    channels_ = info.channels;
    rate_ = info.samplerate;
    // Milliseconds to frames: 1500 ms at 44100 Hz gives 66150.
    const long long start = static_cast<long long>(from) * rate_ / 1000;
    frameAt_ = 0;
    // A start outside the song, an unseekable file or a failed seek leaves playback at frame 0.
    if (start > 0 && start < info.frames && info.seekable && sf_seek(file_, start, SEEK_SET) >= 0)
        frameAt_ = start;
    endOfFile_ = false;
    ++serial_;
    // Buffers are decoded before the output lock is taken.
    for (auto& buffer : buffers_)
        Refill(buffer);
    Sound::TOutputLock lock(output_);
    voice_.StartLocked(Sound::TPcmVoice::TSampleType::Float32, channels_, rate_, output_.SampleRate(),
                       Sound::TPcmVoice::TMode::Streamed);
    for (auto& buffer : buffers_)
        if (buffer.length > 0) {
            buffer.serial = serial_;
            voice_.QueueLocked(&buffer);
        }
    output_.SetMusicLocked(&voice_);
    open_ = true;
}

bool classMciPlayer::Refill(Sound::TAudioBuffer& buffer)
{
    buffer.length = 0;
    if (endOfFile_ || !file_)
        return false;
    // Frames per buffer: 1048576 bytes in stereo gives 1048576 / 8 = 131072.
    const sf_count_t want = bufferSize_ / (4 * channels_);
    const sf_count_t got = sf_readf_float(file_, reinterpret_cast<float*>(buffer.data), want);
    // A short read marks the end, so the next Refill returns false without reading.
    if (got < want)
        endOfFile_ = true;
    if (got <= 0)
        return false;
    frameAt_ += got;
    buffer.length = static_cast<int>(got) * 4 * channels_;
    // user holds the time at the buffer's end: 131072 frames at 44100 Hz is 2972 ms.
    buffer.user = static_cast<int>(frameAt_ * 1000 / rate_);
    return true;
}

bool classMciPlayer::BufferDone(Sound::TAudioBuffer* buffer, std::uint32_t serial)
{
    // Buffers from a closed player, from MIDI content, from an older serial, from another owner,
    // or still queued are ignored.
    if (!open_ || midiContent_ || serial != serial_ || !buffer || buffer->owner != this || buffer->queued)
        return false;
    // The position becomes the end time of the buffer that just finished.
    position_.store(static_cast<unsigned>(buffer->user));
    const bool more = Refill(*buffer);
    Sound::TOutputLock lock(output_);
    if (more) {
        buffer->serial = serial_;
        voice_.QueueLocked(buffer);
        return false;
    }
    // True only once nothing was refilled and no buffer remains queued, meaning the last buffer
    // has played.
    return voice_.QueuedLocked() == 0;
}

unsigned classMciPlayer::Close()
{
    // A closed player answers the position kept by the last Close.
    if (!open_)
        return lastPosition_.load();
    if (midiContent_) {
        midi_.Stop();
        lastPosition_.store(0);
    } else {
        // The new serial makes buffers that return later fail BufferDone.
        ++serial_;
        {
            Sound::TOutputLock lock(output_);
            voice_.ClearLocked();
            // The music slot is cleared only if it still holds this voice.
            if (output_.MusicLocked() == &voice_)
                output_.SetMusicLocked(nullptr);
        }
        lastPosition_.store(position_.load());
        if (file_) {
            sf_close(file_);
            file_ = nullptr;
        }
    }
    open_ = false;
    midiContent_ = false;
    return lastPosition_.load();
}

void classMciPlayer::Pause()
{
    // The paused position is set only for libsndfile songs.
    pausedPosition_ = 0;
    if (!open_)
        return;
    if (midiContent_) {
        midi_.Pause();
        return;
    }
    voice_.SetPaused(true);
    pausedPosition_ = position_.load();
}

void classMciPlayer::Resume()
{
    if (!open_)
        return;
    if (midiContent_)
        midi_.Resume();
    else
        voice_.SetPaused(false);
}

void classMciPlayer::Restart()
{
    // Only an open libsndfile song can restart; an unseekable file is left as it is.
    if (!open_ || midiContent_ || !file_)
        return;
    if (sf_seek(file_, 0, SEEK_SET) < 0)
        return;
    frameAt_ = 0;
    endOfFile_ = false;
    ++serial_;
    {
        Sound::TOutputLock lock(output_);
        // Buffers still queued from the ended run are cleared before the refill.
        voice_.ClearLocked();
    }
    int filled = 0;
    // Filling stops at the first empty refill, so a very short song may queue fewer than three
    // buffers.
    while (filled < 3 && Refill(buffers_[filled]))
        ++filled;
    Sound::TOutputLock lock(output_);
    for (int i = 0; i < filled; ++i) {
        buffers_[i].serial = serial_;
        voice_.QueueLocked(&buffers_[i]);
    }
    // Unpaused even if the song was paused before it ended.
    voice_.SetPaused(false);
    output_.SetMusicLocked(&voice_);
}

} // namespace Qor::MciPlayer
