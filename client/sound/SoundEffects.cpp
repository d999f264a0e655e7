/*
 * Decodes sound-effect files into stereo float at the output's rate and plays the newest one once.
 * PlayFile stores the latest name under lock_ and wakes the effects thread. Run decodes outside
 * every lock, then under clipLock_ makes a TClipVoice the output's effect and keeps ownership in
 * current_. Purge and the destructor detach current_ from the output under the output lock before
 * it can be freed. Drain polls until nothing is pending or being decoded.
 */
#include "client/sound/SoundEffects.h"

#include "client/sound/SoundLimits.h"
#include "platform/Fs.h"

#include <sndfile.h>

#include <algorithm>
#include <chrono>

namespace Qor::Sound {

namespace {

bool IsAbsolute(const std::string& name)
{
    // A name counts as absolute if it starts with a slash or backslash, or has a colon in its
    // second place and is longer than two characters. "C:" alone is therefore relative.
    return !name.empty() && (name[0] == '/' || name[0] == '\\' || (name.size() > 2 && name[1] == ':'));
}

} // namespace

void TClipVoice::Mix(float* out, int frames) noexcept
{
    // frames_ is interleaved, and at_ counts floats, not frames.
    const std::size_t left = (frames_.size() - at_) / 2;
    // It mixes only what is left: with 3 frames remaining and 256 asked, 6 floats are added and
    // later calls add nothing.
    const std::size_t n = std::min<std::size_t>(left, static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < 2 * n; ++i)
        out[i] += frames_[at_ + i];
    at_ += 2 * n;
}

// Returns empty if the file cannot be opened, its channel count is outside 1 to 64, rate is not
// positive, or the source rate is refused. A refused rate is reported once under "effect-rate".
std::vector<float> DecodeFile(const std::string& cp932Path, int rate)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(Platform::Fs::Native(cp932Path).c_str(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<float> decoded;
    if (info.channels > 0 && info.channels <= 64 && rate > 0 && !Limits::SampleRateAccepted(info.samplerate))
        Limits::ReportOnce("effect-rate", "a sound file of " + std::to_string(info.samplerate) +
                                              " Hz is not played: " + cp932Path);
    else if (info.channels > 0 && info.channels <= 64 && rate > 0) {
        // Read in pieces, as long as the file really is (its header's length is not trusted),
        // and converted on the way: stereo, then the output's rate (linear between
        // neighbours), up to the longest effect.
        const int channels = info.channels;
        // At a 48000 Hz output this is 60 × 48000 = 2,880,000 frames at most.
        const std::size_t maxFrames = static_cast<std::size_t>(Limits::kEffectSeconds) * static_cast<std::size_t>(rate);
        // Source frames per output frame: a 22050 Hz file at 44100 gives 0.5.
        const double step = static_cast<double>(info.samplerate) / rate;
        constexpr sf_count_t kPiece = 4096;
        std::vector<float> piece(static_cast<std::size_t>(kPiece) * channels);
        float previous[2] = {};
        long long index = -1;  // of the source frame in `previous`
        std::size_t made = 0;  // output frames; the next lies at made x step in the source
        double at = 0.0;
        bool full = false;
        while (!full) {
            const sf_count_t got = sf_readf_float(file, piece.data(), kPiece);
            if (got <= 0)
                break;
            for (sf_count_t i = 0; i < got && !full; ++i) {
                float frame[2];
                for (int c = 0; c < 2; ++c)
                    frame[c] = piece[static_cast<std::size_t>(i) * channels + (c < channels ? c : 0)];
                ++index;
                // Each output frame whose source position lies before index falls between previous
                // and frame, and is emitted here. With step 0.5 and index 1, at = 0 gives previous
                // and at = 0.5 gives the midpoint; at = 1.0 waits for the next frame.
                if (index > 0)
                    while (at < static_cast<double>(index) && !full) {
                        const float f = static_cast<float>(at - static_cast<double>(index - 1));
                        for (int c = 0; c < 2; ++c)
                            decoded.push_back(previous[c] + (frame[c] - previous[c]) * f);
                        // The position is recomputed from made × step rather than summed, so
                        // rounding does not build up.
                        at = static_cast<double>(++made) * step;
                        full = made >= maxFrames;
                    }
                previous[0] = frame[0];
                previous[1] = frame[1];
            }
        }
        // The last frame holds until the end of the source.
        while (index >= 0 && !full && at < static_cast<double>(index + 1)) {
            decoded.push_back(previous[0]);
            decoded.push_back(previous[1]);
            at = static_cast<double>(++made) * step;
            full = made >= maxFrames;
        }
    }
    // This is reached on every path once the file has opened.
    sf_close(file);
    return decoded;
}

classSoundEffects::classSoundEffects(classAudioOutput& output) : output_(output)
{
    // The thread runs until the destructor requests a stop.
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

classSoundEffects::~classSoundEffects()
{
    // Stopping and joining first ensures Run cannot install another voice while the effect is
    // being detached.
    thread_.request_stop();
    if (thread_.joinable())
        thread_.join();
    TOutputLock lock(output_);
    if (output_.EffectLocked() == current_.get())
        output_.SetEffectLocked(nullptr);
}

void classSoundEffects::PlayFile(const std::string& fileName)
{
    // Empty names are ignored. A later call before the thread wakes replaces the earlier name.
    if (fileName.empty())
        return;
    {
        std::lock_guard guard(lock_);
        pending_ = fileName;
        hasPending_ = true;
    }
    wake_.notify_one();
}

void classSoundEffects::Purge()
{
    {
        std::lock_guard guard(lock_);
        hasPending_ = false;
    }
    // old is declared before the clipLock_ guard, so the voice is freed after clipLock_ is
    // released and after the output has stopped using it.
    std::unique_ptr<TClipVoice> old;
    // Holding clipLock_ keeps Run from swapping current_ at the same time.
    std::lock_guard clip(clipLock_);
    {
        TOutputLock lock(output_);
        if (output_.EffectLocked() == current_.get())
            output_.SetEffectLocked(nullptr);
    }
    old.swap(current_);
}

void classSoundEffects::Drain()
{
    // This polls every millisecond rather than waiting on wake_.
    for (;;) {
        {
            std::lock_guard guard(lock_);
            if (!hasPending_ && !busy_)
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void classSoundEffects::Run(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        std::string name;
        {
            std::unique_lock guard(lock_);
            // The wait returns false when a stop is requested with nothing pending, and the thread
            // then ends.
            if (!wake_.wait(guard, stop, [this] { return hasPending_; }))
                return;
            name = pending_;
            hasPending_ = false;
            // busy_ is set in the same lock that takes the name, so Drain never sees both
            // hasPending_ and busy_ false in between.
            busy_ = true;
        }
        std::vector<float> frames;
        try {
            // A relative name is appended to ProgramFolder() as it stands.
            const std::string path = IsAbsolute(name) ? name : Platform::Fs::ProgramFolder() + name;
            // If the output is closed, frames stays empty and nothing is installed.
            if (output_.IsOpen())
                frames = DecodeFile(path, output_.SampleRate());
        } catch (...) {
            frames.clear();  // a name that is no path, a file that cannot be read: silence
        }
        std::unique_ptr<TClipVoice> old;
        {
            std::lock_guard clip(clipLock_);
            bool superseded;
            {
                std::lock_guard guard(lock_);
                // A newer request that arrived during decoding makes this result worthless; the
                // loop then decodes the newer one.
                superseded = hasPending_;
            }
            if (!frames.empty() && !superseded) {
                auto voice = std::make_unique<TClipVoice>(std::move(frames));
                {
                    TOutputLock lock(output_);
                    // The output switches to the new voice before the old one is released at the
                    // end of this scope.
                    output_.SetEffectLocked(voice.get());
                }
                old = std::move(current_);
                current_ = std::move(voice);
            }
        }
        std::lock_guard guard(lock_);
        // busy_ is cleared only after installation, so Drain returns once the voice is in place.
        busy_ = false;
    }
}

} // namespace Qor::Sound
