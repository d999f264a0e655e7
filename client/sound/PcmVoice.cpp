/*
 * Converts queued buffers of interleaved samples into stereo float frames for the audio callback,
 * resampling by linear interpolation. A caller holding the output's lock sets the format with
 * StartLocked and appends buffers with QueueLocked. Mix runs on the callback and uses Fill to keep
 * up to two decoded frames; Fill gets them from Pull, which decodes the head buffer and moves
 * through the queue according to the mode. In Streamed mode each finished buffer is posted to
 * marks_, and frames the callback could not supply are added to starved_.
 */
#include "client/sound/PcmVoice.h"

#include "foundation/ByteOrder.h"

#include <cstring>

namespace Qor::Sound {

namespace {

// Gives the bytes of one channel's sample. The final return is reached only for a value outside
// the enum.
int BytesPerSample(TPcmVoice::TSampleType type)
{
    switch (type) {
    case TPcmVoice::TSampleType::Pcm8:
        return 1;
    case TPcmVoice::TSampleType::Pcm16:
        return 2;
    case TPcmVoice::TSampleType::Pcm24:
        return 3;
    case TPcmVoice::TSampleType::Pcm32:
    case TPcmVoice::TSampleType::Float32:
        return 4;
    }
    return 2;
}

} // namespace

void TPcmVoice::StartLocked(TSampleType type, int channels, int sourceRate, int outputRate, TMode mode)
{
    ClearLocked();
    type_ = type;
    // A channel count of zero or less is treated as mono, so frameBytes_ stays positive and Pull
    // always moves forward.
    channels_ = channels > 0 ? channels : 1;
    // For example, Pcm24 stereo gives 3 × 2 = 6 bytes per frame.
    frameBytes_ = BytesPerSample(type) * channels_;
    mode_ = mode;
    // Source frames per output frame: 22050 into 44100 gives 0.5. If either rate is not positive,
    // the samples play unconverted at 1.0.
    step_ = outputRate > 0 && sourceRate > 0 ? static_cast<double>(sourceRate) / outputRate : 1.0;
    starved_.store(0);
    paused_.store(false);
}

bool TPcmVoice::QueueLocked(TAudioBuffer* buffer)
{
    return queue_.Push(buffer);
}

void TPcmVoice::ClearLocked()
{
    queue_.Clear();
    // Resetting the position, phase and primed frames means the next song never interpolates from
    // the previous one's frames.
    offset_ = 0;
    phase_ = 0.0;
    primed_ = 0;
}

void TPcmVoice::Decode(const unsigned char* p, float frame[2]) const noexcept
{
    const int size = BytesPerSample(type_);
    float values[2];
    for (int c = 0; c < 2; ++c) {
        // A channel the data lacks reads channel 0 instead, so mono sounds on both sides. Channels
        // past the second are skipped.
        const unsigned char* s = p + (c < channels_ ? c : 0) * size;
        switch (type_) {
        case TSampleType::Pcm8:
            // Unsigned 8-bit samples are centred on 128: 0 gives -1.0 and 255 gives about 0.992.
            values[c] = (static_cast<int>(s[0]) - 128) / 128.0f;
            break;
        case TSampleType::Pcm16:
            values[c] = static_cast<std::int16_t>(ByteOrder::Le16(s)) / 32768.0f;
            break;
        case TSampleType::Pcm24: {
            // Up to the top byte, then back with the sign.
            const auto v = static_cast<std::int32_t>(ByteOrder::Le24(s) << 8);
            // For example, bytes FF FF FF become -256 after the shift, then -1 after shifting
            // back, which scales to about -1.2e-7.
            values[c] = static_cast<float>(v >> 8) / 8388608.0f;
            break;
        }
        case TSampleType::Pcm32: {
            const auto v = static_cast<std::int32_t>(ByteOrder::Le32(s));
            // The division is done in double, so the full 32-bit value is scaled before rounding
            // to float.
            values[c] = static_cast<float>(static_cast<double>(v) / 2147483648.0);
            break;
        }
        case TSampleType::Float32:
            // The bytes are copied in the machine's byte order, with no range check.
            std::memcpy(&values[c], s, 4);
            break;
        }
    }
    frame[0] = values[0];
    frame[1] = values[1];
}

bool TPcmVoice::Pull(float frame[2]) noexcept
{
    // At most one full turn over the queue: a queue of empty buffers gives nothing.
    for (int tries = 0; tries <= kMaxBuffers && queue_.count > 0; ++tries) {
        TAudioBuffer* buffer = queue_.Front();
        // If a trailing part of a buffer is shorter than one frame, it is skipped.
        if (offset_ + frameBytes_ <= buffer->length) {
            Decode(buffer->data + offset_, frame);
            offset_ += frameBytes_;
            return true;
        }
        offset_ = 0;
        switch (mode_) {
        case TMode::LoopAll:
            // The finished buffer moves to the back, so the queue repeats in turn.
            queue_.RotateFront();
            break;
        case TMode::Once:
        case TMode::Streamed:
            queue_.PopFront();
            // The buffer has already left the queue when it is posted, with its owner and serial,
            // so the producer can refill it.
            if (mode_ == TMode::Streamed)
                marks_.Post({buffer, buffer->owner, buffer->serial});
            // The queue has shrunk, so the turn count starts again; the loop still ends once the
            // queue is empty.
            tries = 0;
            break;
        }
    }
    return false;
}

void TPcmVoice::Fill() noexcept
{
    // primed_ counts the frames held: 1 means only current_, 2 means current_ and then next_.
    while (primed_ < 2) {
        float frame[2];
        if (!Pull(frame))
            return;
        float* slot = primed_ == 0 ? current_ : next_;
        slot[0] = frame[0];
        slot[1] = frame[1];
        ++primed_;
    }
}

void TPcmVoice::Mix(float* out, int frames) noexcept
{
    // While paused, out is left untouched and neither the phase nor the queue advances.
    if (paused_.load(std::memory_order_relaxed))
        return;
    for (int i = 0; i < frames; ++i) {
        Fill();
        // A phase of 1 or more means the output has passed next_, so the pair moves one source
        // frame on. With a step of 2.0, this runs twice per output frame.
        while (phase_ >= 1.0 && primed_ == 2) {
            phase_ -= 1.0;
            current_[0] = next_[0];
            current_[1] = next_[1];
            primed_ = 1;
            Fill();
        }
        if (primed_ == 1 && phase_ >= 1.0) {
            // The last frame there was has been played: wait for more.
            primed_ = 0;
            phase_ -= 1.0;
        }
        // The rest of this call is counted as starved and out keeps what it had. Later calls
        // retry.
        if (primed_ == 0) {
            starved_.fetch_add(frames - i, std::memory_order_relaxed);
            return;
        }
        // With only one frame held, it is played flat.
        if (primed_ == 1) {
            out[2 * i] += current_[0];
            out[2 * i + 1] += current_[1];
        } else {
            // This blends linearly: with current 0, next 1 and a phase of 0.25, the output is
            // 0.25.
            const float f = static_cast<float>(phase_);
            out[2 * i] += current_[0] + (next_[0] - current_[0]) * f;
            out[2 * i + 1] += current_[1] + (next_[1] - current_[1]) * f;
        }
        phase_ += step_;
    }
}

} // namespace Qor::Sound
