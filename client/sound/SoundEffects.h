// Sound effects: one effects thread decodes the latest file asked for (libsndfile; a relative
// name is taken from the program folder) and plays it once on the output's effect source,
// replacing the effect that sounds. Purge silences it.
#pragma once

#include "client/characters/ThreadNeighbours.h"
#include "client/sound/AudioOutput.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Qor::Sound {

// One decoded effect, stereo float at the output's rate, played once.
class TClipVoice final : public TAudioSource {
public:
    explicit TClipVoice(std::vector<float> frames) : frames_(std::move(frames)) {}
    void Mix(float* out, int frames) noexcept override;
    bool Finished() const { return at_ >= frames_.size(); }

private:
    std::vector<float> frames_;
    std::size_t at_ = 0;
};

// The whole file as stereo float frames at `rate`; empty when it cannot be read.
std::vector<float> DecodeFile(const std::string& cp932Path, int rate);

class classSoundEffects final : public classSoundEffectLink {
public:
    explicit classSoundEffects(classAudioOutput& output);
    ~classSoundEffects() override;
    classSoundEffects(const classSoundEffects&) = delete;
    classSoundEffects& operator=(const classSoundEffects&) = delete;

    // Any thread; the latest name wins.
    void PlayFile(const std::string& fileName) override;
    // Silences the effect and drops one still waiting.
    void Purge();
    // For tests: waits until the latest request has been decoded (or dropped).
    void Drain();

private:
    void Run(std::stop_token stop);

    classAudioOutput& output_;
    std::mutex lock_;
    std::condition_variable_any wake_;
    std::string pending_;
    bool hasPending_ = false;
    bool busy_ = false;
    std::unique_ptr<TClipVoice> current_;  // effects thread (and Purge) under clipLock_
    std::mutex clipLock_;
    std::jthread thread_;
};

} // namespace Qor::Sound
