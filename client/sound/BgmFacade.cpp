/*
 * Every music call is forwarded to the one player behind a shared mutex. Create and Delete lock it
 * exclusively, and every other call locks it shared, so calls from several threads can run
 * together but never while the player is being made or destroyed. With no player, a forwarding
 * call does nothing or answers a neutral value: Stop answers 0 and GetSpeed answers 100.
 */
#include "client/sound/BgmFacade.h"

#include <mutex>

namespace Qor::BgmPlayer {

void classBgmFacade::Create(Sound::classAudioOutput& output, MidiPlayer::TMidiSynthMaker synthMaker)
{
    std::unique_lock lock(lock_);
    // A second Create keeps the existing player and drops `synthMaker` unused.
    if (!player_)
        player_ = std::make_unique<classBgmPlayer>(output, std::move(synthMaker));
}

void classBgmFacade::Delete()
{
    std::unique_ptr<classBgmPlayer> old;
    std::unique_lock lock(lock_);
    old.swap(player_);
    // The player ends inside the lock, so that no call is on its way into it.
    old.reset();
}

bool classBgmFacade::Exists() const
{
    std::shared_lock lock(lock_);
    return player_ != nullptr;
}

void classBgmFacade::Play(const std::string& fileName, int startPosition, bool loop, int speedPercent)
{
    std::shared_lock lock(lock_);
    if (player_)
        player_->Play(fileName, startPosition, loop, speedPercent);
}

int classBgmFacade::Stop()
{
    std::shared_lock lock(lock_);
    // 0 stands for no position when no player exists.
    return player_ ? player_->Stop() : 0;
}

int classBgmFacade::GetSpeed()
{
    std::shared_lock lock(lock_);
    // 100 is the normal speed reported when there is no player.
    return player_ ? player_->GetSpeed() : 100;
}

void classBgmFacade::SetSpeed(int percent)
{
    std::shared_lock lock(lock_);
    if (player_)
        player_->SetSpeed(percent);
}

void classBgmFacade::Pause()
{
    std::shared_lock lock(lock_);
    if (player_)
        player_->Pause();
}

void classBgmFacade::Resume()
{
    std::shared_lock lock(lock_);
    if (player_)
        player_->Resume();
}

classBgmFacade& Facade()
{
    static classBgmFacade* facade = new classBgmFacade;  // never destroyed: threads may call late
    return *facade;
}

} // namespace Qor::BgmPlayer
