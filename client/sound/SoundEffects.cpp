#include "client/sound/SoundEffects.h"

#include "platform/Fs.h"

#include <sndfile.h>

#include <algorithm>
#include <chrono>

namespace Qor::Sound {

namespace {

// Longer effects are cut here (ten minutes at 48 kHz).
constexpr sf_count_t kMaxFrames = 48000LL * 600;

bool IsAbsolute(const std::string& name)
{
    return !name.empty() && (name[0] == '/' || name[0] == '\\' || (name.size() > 2 && name[1] == ':'));
}

} // namespace

void TClipVoice::Mix(float* out, int frames) noexcept
{
    const std::size_t left = (frames_.size() - at_) / 2;
    const std::size_t n = std::min<std::size_t>(left, static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < 2 * n; ++i)
        out[i] += frames_[at_ + i];
    at_ += 2 * n;
}

std::vector<float> DecodeFile(const std::string& cp932Path, int rate)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(Platform::Fs::Native(cp932Path).c_str(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<float> decoded;
    if (info.channels > 0 && info.channels <= 64 && info.samplerate > 0) {
        const sf_count_t frames = std::min(info.frames, kMaxFrames);
        std::vector<float> raw(static_cast<std::size_t>(frames) * info.channels);
        const sf_count_t got = sf_readf_float(file, raw.data(), frames);
        const int channels = info.channels;
        // Stereo, then the output's rate (linear between neighbours).
        const double step = static_cast<double>(info.samplerate) / rate;
        const std::size_t outFrames = got > 0 ? static_cast<std::size_t>(got / step) : 0;
        decoded.resize(outFrames * 2);
        for (std::size_t i = 0; i < outFrames; ++i) {
            const double at = i * step;
            const auto a = static_cast<sf_count_t>(at);
            const sf_count_t b = std::min(a + 1, got - 1);
            const float f = static_cast<float>(at - a);
            for (int c = 0; c < 2; ++c) {
                const int from = c < channels ? c : 0;
                const float x = raw[static_cast<std::size_t>(a) * channels + from];
                const float y = raw[static_cast<std::size_t>(b) * channels + from];
                decoded[2 * i + c] = x + (y - x) * f;
            }
        }
    }
    sf_close(file);
    return decoded;
}

classSoundEffects::classSoundEffects(classAudioOutput& output) : output_(output)
{
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

classSoundEffects::~classSoundEffects()
{
    thread_.request_stop();
    if (thread_.joinable())
        thread_.join();
    TOutputLock lock(output_);
    if (output_.EffectLocked() == current_.get())
        output_.SetEffectLocked(nullptr);
}

void classSoundEffects::PlayFile(const std::string& fileName)
{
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
    std::unique_ptr<TClipVoice> old;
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
            if (!wake_.wait(guard, stop, [this] { return hasPending_; }))
                return;
            name = pending_;
            hasPending_ = false;
            busy_ = true;
        }
        std::vector<float> frames;
        try {
            const std::string path = IsAbsolute(name) ? name : Platform::Fs::ProgramFolder() + name;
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
                superseded = hasPending_;
            }
            if (!frames.empty() && !superseded) {
                auto voice = std::make_unique<TClipVoice>(std::move(frames));
                {
                    TOutputLock lock(output_);
                    output_.SetEffectLocked(voice.get());
                }
                old = std::move(current_);
                current_ = std::move(voice);
            }
        }
        std::lock_guard guard(lock_);
        busy_ = false;
    }
}

} // namespace Qor::Sound
