// The music player as the rest of the client sees it: one object for the whole process,
// behind which the UI thread creates and deletes the real player (music on or off). A call
// reaches a live player or does nothing.
#pragma once

#include "client/characters/ThreadNeighbours.h"
#include "client/sound/BgmPlayer.h"

#include <memory>
#include <shared_mutex>

namespace Qor::BgmPlayer {

class classBgmFacade final : public classBgmPlayerLink {
public:
    // Makes the player on `output` (nothing when one exists).
    void Create(Sound::classAudioOutput& output, MidiPlayer::TMidiSynthMaker synthMaker = MidiPlayer::MakeFluidSynth);
    // Deletes the player: its thread ends and every song stops.
    void Delete();
    bool Exists() const;

    void Play(const std::string& fileName, int startPosition, bool loop, int speedPercent) override;
    int Stop() override;
    int GetSpeed() override;
    void SetSpeed(int percent) override;
    void Pause();
    void Resume();

    // Runs `call` on the live player under the facade's lock (for tests and measurements).
    template <class F>
    void With(F&& call)
    {
        std::shared_lock lock(lock_);
        if (player_)
            call(*player_);
    }

private:
    mutable std::shared_mutex lock_;
    std::unique_ptr<classBgmPlayer> player_;
};

// The process's facade.
classBgmFacade& Facade();

} // namespace Qor::BgmPlayer
