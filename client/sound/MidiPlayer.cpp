/*
 * The sequencer half runs inside the audio callback. Fetch reads the 12-byte records of the front
 * queued buffer, Mix renders the synth up to each record's due sample, and Dispatch hands the
 * record to the synth or applies its tempo. The player half runs on the music thread. Start fills
 * up to three buffers through FillHeader, queues them under the output lock and installs the
 * sequencer as the music source, and BufferDone refills each returned buffer with the next block.
 * A serial raised on every start and stop lets BufferDone ignore buffers from an earlier song.
 */
#include "client/sound/MidiPlayer.h"

#include "foundation/ByteOrder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Qor::MidiPlayer {

using ByteOrder::Le32;

// ---- the sequencer -----------------------------------------------------------------------

void TMidiSequencer::StartLocked(TMidiSynth* synth, unsigned division, int sampleRate)
{
    ClearLocked();
    synth_ = synth;
    // A division of 0 would divide by zero in SamplesPerTick, so 96 stands in for it.
    division_ = division ? division : 96;
    rate_ = sampleRate > 0 ? sampleRate : 44100;
    tempo_.store(500000);
    starved_.store(0);
    paused_.store(false);
    if (synth_)
        synth_->Reset();
}

bool TMidiSequencer::QueueLocked(Sound::TAudioBuffer* buffer)
{
    return queue_.Push(buffer);
}

void TMidiSequencer::ClearLocked()
{
    queue_.Clear();
    offset_ = 0;
    pending_ = false;
    ticksLeft_ = 0.0;
}

// Example: tempo 500000, speed 100, division 96 and rate 44100 give 500000 / 96 × 44100 / 1e6 ≈
// 229.69 samples per tick. At speed 200 the tempo counts as 250000, which gives about 114.84.
double TMidiSequencer::SamplesPerTick() const noexcept
{
    // tempo x 100 / speed microseconds per quarter note, at least 1.
    const double scaled = std::max(1.0, std::floor(static_cast<double>(tempo_.load(std::memory_order_relaxed)) * 100.0 /
                                                   speed_.load(std::memory_order_relaxed)));
    return scaled / division_ * rate_ / 1e6;
}

bool TMidiSequencer::Fetch() noexcept
{
    while (queue_.count > 0) {
        Sound::TAudioBuffer* buffer = queue_.Front();
        // Fewer than 12 bytes left means the buffer is finished, even if a few trailing bytes
        // remain.
        if (offset_ + kRecordSize <= buffer->length) {
            const unsigned char* record = buffer->data + offset_;
            const std::uint32_t delta = Le32(record);
            event_ = Le32(record + 8);
            offset_ += kRecordSize;
            long_ = nullptr;
            longLength_ = 0;
            if (event_ & kEventLongFlag) {
                const int length = static_cast<int>(event_ & 0xFFFFFF);
                // The long data is padded to a multiple of 4, so a length of 5 skips 8 bytes.
                const int padded = (length + 3) / 4 * 4;
                if (padded > buffer->length - offset_) {
                    offset_ = buffer->length;  // a record cut short ends the block
                    continue;
                }
                long_ = buffer->data + offset_;
                longLength_ = length;
                offset_ += padded;
            }
            // What was played early of the last wait counts against this one.
            ticksLeft_ += delta;
            pending_ = true;
            return true;
        }
        // The block has played: mark it and go on with the next.
        queue_.PopFront();
        offset_ = 0;
        // The mark carries the buffer's serial so that BufferDone can tell whether it still
        // belongs to the current song.
        marks_.Post({buffer, buffer->owner, buffer->serial});
    }
    return false;
}

void TMidiSequencer::Dispatch() noexcept
{
    pending_ = false;
    // The callback flag is masked out so that a flagged tempo or short message still matches its
    // type below.
    const std::uint32_t type = event_ & ~kEventCallbackFlag & 0xFF000000u;
    if (event_ & kEventLongFlag) {
        if (synth_ && long_)
            synth_->LongMessage(long_, longLength_);
    } else if (type == kEventTempo) {
        const std::uint32_t tempo = event_ & 0xFFFFFF;
        if (tempo > 0)
            tempo_.store(tempo, std::memory_order_relaxed);
    } else if (type == kEventShortMessage) {
        if (synth_)
            synth_->ShortMessage(static_cast<unsigned char>(event_), static_cast<unsigned char>(event_ >> 8),
                                 static_cast<unsigned char>(event_ >> 16));
    }
}

void TMidiSequencer::Mix(float* out, int frames) noexcept
{
    if (paused_.load(std::memory_order_relaxed) || !synth_)
        return;
    int done = 0;
    while (done < frames) {
        if (!pending_ && !Fetch()) {
            // Nothing queued: the synth's tails still sound.
            if (queue_.count == 0)
                starved_.fetch_add(frames - done, std::memory_order_relaxed);
            synth_->Render(out + 2 * done, frames - done);
            return;
        }
        const double perTick = SamplesPerTick();
        const double samples = ticksLeft_ * perTick;
        if (samples < 1.0) {
            // Due within this sample. What is left of the wait belongs to the next record
            // (Fetch adds its delta), so no rounding adds up over a song.
            Dispatch();
            continue;
        }
        // Example: 2.5 ticks left at 229.69 samples per tick is 574.2 samples, so 574 are
        // rendered, or fewer if the callback's frames run out first.
        const int n = static_cast<int>(std::min<double>(frames - done, std::floor(samples)));
        synth_->Render(out + 2 * done, n);
        done += n;
        // Only whole samples are subtracted, so the fraction stays in ticksLeft_ and the error
        // never grows past one sample.
        ticksLeft_ -= n / perTick;
    }
}

// ---- the player --------------------------------------------------------------------------

classMidiPlayer::classMidiPlayer(Sound::classAudioOutput& output, TMidiSynthMaker maker)
    : output_(output), maker_(std::move(maker)), sequencer_(output.Marks())
{
    // BufferDone accepts only buffers whose owner is this player.
    for (auto& buffer : buffers_)
        buffer.owner = this;
}

classMidiPlayer::~classMidiPlayer()
{
    Stop();
    Sound::TOutputLock lock(output_);
    // The sequencer is uninstalled only if it is still the output's music source, because another
    // source may have replaced it.
    if (output_.MusicLocked() == &sequencer_)
        output_.SetMusicLocked(nullptr);
}

bool classMidiPlayer::Play(const std::string& name, int startBlock, bool loop, int speedPercent)
{
    Stop();
    if (file_.LoadFromFile(name) < 0)
        return false;
    return Start(startBlock, loop, speedPercent);
}

bool classMidiPlayer::PlayStream(TMemoryStreamEx& stream, int startBlock, bool loop, int speedPercent)
{
    Stop();
    if (file_.Load(stream) < 0)
        return false;
    return Start(startBlock, loop, speedPercent);
}

bool classMidiPlayer::Start(int startBlock, bool loop, int speedPercent)
{
    if (!output_.IsOpen())
        return false;
    // The maker is tried only once. A null synth stays null, and every later Start fails.
    if (!synthTried_) {
        synthTried_ = true;
        if (maker_)
            synth_ = maker_(output_.SampleRate());
    }
    if (!synth_)
        return false;
    loop_ = loop;
    // A start block outside 1 to BlockCount-1 means no state-only blocks, so playback starts from
    // block 0.
    file_.StateOnlyCount = startBlock > 0 && startBlock < file_.BlockCount() ? startBlock : 0;
    // A song that does not loop is handed out once, however few blocks it has.
    int filled = 0;
    // A looping song always fills all three buffers, because FillHeader wraps around.
    while (filled < 3) {
        const bool more = file_.FillHeader(buffers_[filled]);
        ++filled;
        if (!more && !loop)
            break;
    }
    position_.store(0);
    // Resetting to 100 first makes SetSpeed's equality check compare against a known value rather
    // than the last song's speed.
    speed_.store(100);
    sequencer_.SetSpeed(100);
    SetSpeed(speedPercent);
    // The new serial makes BufferDone drop marks still in flight from the previous song.
    ++serial_;
    {
        Sound::TOutputLock lock(output_);
        sequencer_.StartLocked(synth_.get(), file_.Division(), output_.SampleRate());
        for (int i = 0; i < filled; ++i) {
            buffers_[i].serial = serial_;
            sequencer_.QueueLocked(&buffers_[i]);
        }
        output_.SetMusicLocked(&sequencer_);
    }
    open_ = true;
    playing_ = true;
    return true;
}

void classMidiPlayer::SetSpeed(int percent)
{
    const unsigned value = percent <= 0 ? 1u : static_cast<unsigned>(percent);
    if (value == speed_.load())
        return;
    speed_.store(value);
    sequencer_.SetSpeed(value);
}

void classMidiPlayer::BufferDone(Sound::TAudioBuffer* buffer, std::uint32_t serial)
{
    // A buffer that is still queued, or one from an old serial, must not be refilled.
    if (!playing_ || serial != serial_ || !buffer || buffer->owner != this || buffer->queued)
        return;
    position_.store(buffer->user);
    // FillHeader sets the position to 0 after handing out the last block.
    if (file_.BlockPosition() == 0 && !loop_)
        return;  // the whole song has been handed out: it ends when the rest has played
    // The buffer is refilled before the lock is taken, because the callback no longer holds it.
    file_.FillHeader(*buffer);
    Sound::TOutputLock lock(output_);
    buffer->serial = serial_;
    sequencer_.QueueLocked(buffer);
}

int classMidiPlayer::Stop()
{
    if (open_) {
        playing_ = false;
        // Raising the serial here, before the lock, makes any mark that arrives later stale.
        ++serial_;
        Sound::TOutputLock lock(output_);
        sequencer_.ClearLocked();
        if (synth_)
            synth_->Reset();
        if (output_.MusicLocked() == &sequencer_)
            output_.SetMusicLocked(nullptr);
        open_ = false;
    }
    // Answers the block position reported by the last returned buffer, which is 0 if none has come
    // back yet.
    return position_.load();
}

void classMidiPlayer::Pause()
{
    if (open_)
        sequencer_.SetPaused(true);
}

void classMidiPlayer::Resume()
{
    if (open_)
        sequencer_.SetPaused(false);
}

} // namespace Qor::MidiPlayer
