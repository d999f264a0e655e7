/*
 * classWavFile parses a RIFF WAVE header into format, data offset and size, then reads whole
 * frames, wrapping to the data's start at its end. classWavPlayer owns three fixed buffers. Play
 * opens the file, stops the previous song and picks single, queued or streamed playback by data
 * size. StartVoice queues the buffers on a TPcmVoice made the output's music source under the
 * output lock. In streamed mode BufferDone refills each returned buffer, and serial_ makes marks
 * of an older song be ignored.
 */
#include "client/sound/WavPlayer.h"

#include "client/sound/SoundLimits.h"
#include "foundation/ByteOrder.h"
#include "platform/Fs.h"

#include <cstring>

namespace Qor::WavPlayer {

using ByteOrder::Le16;
using ByteOrder::Le32;

bool classWavFile::Open(const std::string& name)
{
    // Every field is reset first, so any failed open leaves the file not ready.
    Close();
    name_ = name;
    dataSize_ = 0;
    readPosition_ = 0;
    ready_ = false;
    format_ = {};
    file_ = std::fopen(Platform::Fs::Native(name).c_str(), "rb");
    if (!file_)
        return false;
    // Every failure path closes the file and answers false.
    auto fail = [this] {
        Close();
        return false;
    };
    if (std::fseek(file_, 0, SEEK_END) != 0)
        return fail();
    // If ftell fails it returns -1, which fails the size check below.
    const long fileSize = std::ftell(file_);
    std::rewind(file_);
    unsigned char riff[12];
    if (fileSize < 12 || std::fread(riff, 1, 12, file_) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return fail();
    // The chunks inside RIFF, each padded to an even size; the RIFF size is not trusted
    // beyond the file's end.
    const long riffEnd = std::min<long>(fileSize, 8 + static_cast<long>(Le32(riff + 4)));
    // Chunks start right after the 12-byte RIFF header.
    long at = 12;
    bool haveFormat = false;
    while (at + 8 <= riffEnd) {
        unsigned char head[8];
        if (std::fseek(file_, at, SEEK_SET) != 0 || std::fread(head, 1, 8, file_) != 8)
            return fail();
        const std::uint32_t size = Le32(head + 4);
        const long body = at + 8;
        if (std::memcmp(head, "fmt ", 4) == 0 && !haveFormat) {
            // A format body of 16 bytes or of 18 and more is accepted; 17 or under 16 is refused.
            // At most 18 bytes are read.
            if (size != 16 && size < 18)
                return fail();
            unsigned char fmt[18] = {};
            const std::size_t want = size == 16 ? 16 : 18;
            if (body + static_cast<long>(want) > fileSize || std::fread(fmt, 1, want, file_) != want)
                return fail();
            format_.formatTag = Le16(fmt);
            format_.channels = Le16(fmt + 2);
            format_.samplesPerSec = Le32(fmt + 4);
            format_.avgBytesPerSec = Le32(fmt + 8);
            format_.blockAlign = Le16(fmt + 12);
            format_.bitsPerSample = Le16(fmt + 14);
            format_.extraSize = size == 16 ? 0 : Le16(fmt + 16);
            const auto bits = format_.bitsPerSample;
            // Only format tag 1 is accepted, and blockAlign must equal channels × bits / 8. For
            // example, stereo 16-bit needs 4.
            if (format_.formatTag != 1 || (bits != 8 && bits != 16 && bits != 24 && bits != 32) ||
                format_.channels == 0 || format_.samplesPerSec == 0 || format_.blockAlign == 0 ||
                format_.blockAlign != format_.channels * bits / 8)
                return fail();
            if (!Sound::Limits::SampleRateAccepted(format_.samplesPerSec)) {
                Sound::Limits::ReportOnce("wav-rate", "a WAV file of " + std::to_string(format_.samplesPerSec) +
                                                          " Hz is not played: " + name);
                return fail();
            }
            haveFormat = true;
        } else if (std::memcmp(head, "data", 4) == 0) {
            // A data chunk before any fmt chunk is refused.
            if (!haveFormat)
                return fail();
            // The size is clamped to the file, and a partial frame at its end is dropped.
            std::uint32_t available = static_cast<std::uint32_t>(std::max<long>(0, fileSize - body));
            std::uint32_t data = std::min(size, available);
            // For example, 10 bytes with a blockAlign of 4 become 8.
            data -= data % format_.blockAlign;
            // Capping one block below 0x7FFFFFFF, rounded down to whole frames, keeps every read
            // position within int.
            if (data > 0x7FFFFFFFu - format_.blockAlign)
                data = (0x7FFFFFFFu - format_.blockAlign) / format_.blockAlign * format_.blockAlign;
            dataSize_ = data;
            dataOffset_ = body;
            if (std::fseek(file_, dataOffset_, SEEK_SET) != 0)
                return fail();
            // Reading stops at the first data chunk; chunks after it are never looked at.
            ready_ = true;
            return true;
        }
        // Odd sizes take one pad byte: a 5-byte chunk at 12 puts the next at 12 + 8 + 5 + 1 = 26.
        at = body + static_cast<long>(size) + (size & 1);
    }
    // The chunks ran out without a data chunk.
    return fail();
}

int classWavFile::Read(unsigned char* buffer, int count)
{
    if (!ready_ || count <= 0)
        return 0;
    // For example, count 1000 with a blockAlign of 6 reads 996. A count smaller than one frame
    // reads nothing.
    count -= count % format_.blockAlign;
    const long left = static_cast<long>(dataSize_) - readPosition_;
    const int want = static_cast<int>(std::min<long>(count, left));
    int got = want > 0 ? static_cast<int>(std::fread(buffer, 1, static_cast<std::size_t>(want), file_)) : 0;
    got -= got % format_.blockAlign;
    if (got < want) {
        // The file shrank under us: what is missing reads as silence.
        std::memset(buffer + got, format_.bitsPerSample == 8 ? 0x80 : 0, static_cast<std::size_t>(want - got));
        got = want;
    }
    readPosition_ += got;
    // Reaching the end rewinds, so ReadPosition is 0 right after the last bytes are read; callers
    // test this to spot the end.
    if (readPosition_ >= static_cast<long>(dataSize_))
        Rewind();
    return got;
}

bool classWavFile::Seek(int offset)
{
    if (!ready_)
        return false;
    // The remainder keeps the sign, so -5 with a blockAlign of 4 moves by -4.
    offset -= offset % format_.blockAlign;
    const long target = static_cast<long>(readPosition_) + offset;
    // A target equal to the data size is refused, so a seek never lands on the end.
    if (target < 0 || target >= static_cast<long>(dataSize_))
        return false;
    if (std::fseek(file_, dataOffset_ + target, SEEK_SET) != 0)
        return false;
    readPosition_ = static_cast<int>(target);
    return true;
}

bool classWavFile::ReadIntoHeader(Sound::TAudioBuffer& buffer, int count)
{
    // user records where the next read will start, which is 0 after a wrap.
    buffer.length = Read(buffer.data, count);
    buffer.user = readPosition_;
    return readPosition_ != 0;
}

void classWavFile::Rewind()
{
    if (file_ && ready_)
        std::fseek(file_, dataOffset_, SEEK_SET);
    readPosition_ = 0;
}

void classWavFile::Close()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    ready_ = false;
}

// ---- the player ----------------------------------------------------------------------------

classWavPlayer::classWavPlayer(Sound::classAudioOutput& output, int bufferSize)
    : output_(output), bufferSize_(bufferSize > 0 ? bufferSize : 1), voice_(output.Marks())
{
    // Each buffer points at its own block of bufferSize_ bytes, and owner lets BufferDone
    // recognise it.
    for (int i = 0; i < 3; ++i) {
        blocks_[i].reset(new unsigned char[static_cast<std::size_t>(bufferSize_)]);
        buffers_[i].data = blocks_[i].get();
        buffers_[i].owner = this;
    }
}

// Stopping detaches voice_ from the output before voice_ is destroyed.
classWavPlayer::~classWavPlayer() { Stop(); }

bool classWavPlayer::Play(const std::string& name, int startPosition, bool loop)
{
    // A file that fails to open answers false before Stop, so the current song keeps playing.
    if (!file_.Open(name))
        return false;
    loop_ = loop;
    if (startPosition != 0)
        file_.Seek(startPosition);  // outside the data: reading starts at its beginning
    Stop();
    // For example, a bufferSize_ of 4096 with a blockAlign of 6 gives 4092. A buffer smaller than
    // one frame gives 0 and is refused.
    const int aligned = bufferSize_ - bufferSize_ % file_.Format().blockAlign;
    if (aligned <= 0) {
        file_.Close();
        return false;
    }
    const std::uint32_t data = file_.DataSize();
    // With aligned at 4092, 4000 bytes of data play single, 10000 play queued and 20000 play
    // streamed.
    if (data <= static_cast<std::uint32_t>(aligned))
        return PlaySingle(aligned);
    if (data <= 3u * static_cast<std::uint32_t>(aligned))
        return PlayQueued(aligned);
    return PlayStreamed(aligned);
}

bool classWavPlayer::StartVoice(Sound::TPcmVoice::TMode mode, int buffers)
{
    if (!output_.IsOpen())
        return false;
    const auto& format = file_.Format();
    using T = Sound::TPcmVoice::TSampleType;
    // Open accepted only 8, 16, 24 or 32 bits, so the last case is 32.
    const T type = format.bitsPerSample == 8    ? T::Pcm8
                   : format.bitsPerSample == 16 ? T::Pcm16
                   : format.bitsPerSample == 24 ? T::Pcm24
                                                : T::Pcm32;
    // The new serial makes BufferDone ignore marks of any earlier song still on their way.
    ++serial_;
    position_.store(0);
    Sound::TOutputLock lock(output_);
    voice_.StartLocked(type, format.channels, static_cast<int>(format.samplesPerSec), output_.SampleRate(), mode);
    for (int i = 0; i < buffers; ++i) {
        buffers_[i].serial = serial_;
        // At most three buffers are passed, so the queue's bound is not reached here.
        voice_.QueueLocked(&buffers_[i]);
    }
    output_.SetMusicLocked(&voice_);
    open_ = true;
    buffersUsed_ = buffers;
    return true;
}

bool classWavPlayer::PlaySingle(int aligned)
{
    // The single buffer holds all the data, so the file is no longer needed.
    file_.ReadIntoHeader(buffers_[0], aligned);
    file_.Close();
    if (buffers_[0].length == 0)
        return false;
    return StartVoice(loop_ ? Sound::TPcmVoice::TMode::LoopAll : Sound::TPcmVoice::TMode::Once, 1);
}

bool classWavPlayer::PlayQueued(int aligned)
{
    int read = 0;
    // Reading goes on until a read wraps: 10000 bytes at 4092 give 4092, 4092 and 1816, so three
    // buffers.
    while (read < 3) {
        const bool more = file_.ReadIntoHeader(buffers_[read], aligned);
        ++read;
        if (!more)
            break;
    }
    file_.Close();
    // Fewer than two means the first read already reached the end.
    if (read < 2)
        return false;
    return StartVoice(loop_ ? Sound::TPcmVoice::TMode::LoopAll : Sound::TPcmVoice::TMode::Once, read);
}

bool classWavPlayer::PlayStreamed(int aligned)
{
    // The file stays open so BufferDone can refill from it.
    for (auto& buffer : buffers_)
        file_.ReadIntoHeader(buffer, aligned);
    if (!StartVoice(Sound::TPcmVoice::TMode::Streamed, 3)) {
        file_.Close();
        return false;
    }
    streaming_ = true;
    return true;
}

void classWavPlayer::BufferDone(Sound::TAudioBuffer* buffer, std::uint32_t serial)
{
    // A buffer that is still queued, foreign, or stamped with an old serial is left alone.
    if (!streaming_ || serial != serial_ || !buffer || buffer->owner != this || buffer->queued)
        return;
    // This stores the read position after the buffer that just finished playing.
    position_.store(buffer->user);
    // Without looping, a read position of 0 means the last read wrapped. When looping, the refill
    // continues from the data's start.
    if (file_.ReadPosition() == 0 && !loop_) {
        // Everything has been read: the song ends when the buffers in flight have played.
        return;
    }
    const int aligned = bufferSize_ - bufferSize_ % file_.Format().blockAlign;
    file_.ReadIntoHeader(*buffer, aligned);
    // The file is read outside the output lock, which is taken only to queue the buffer.
    Sound::TOutputLock lock(output_);
    buffer->serial = serial_;
    voice_.QueueLocked(buffer);
}

int classWavPlayer::Stop()
{
    if (open_) {
        streaming_ = false;
        // Bumping the serial makes marks the callback posted before this call be ignored.
        ++serial_;
        {
            Sound::TOutputLock lock(output_);
            voice_.ClearLocked();
            if (output_.MusicLocked() == &voice_)
                output_.SetMusicLocked(nullptr);
        }
        open_ = false;
    }
    // The last position is returned even when nothing was playing.
    return position_.load();
}

void classWavPlayer::Pause()
{
    // Pausing affects only a voice that is the output's source.
    if (open_)
        voice_.SetPaused(true);
}

void classWavPlayer::Resume()
{
    if (open_)
        voice_.SetPaused(false);
}

} // namespace Qor::WavPlayer
