/*
 * Keeps the process's music player facade in step with the [Sound] settings and with the
 * application's activation, and purges the sound effects. It reads the global AudioOutput,
 * SelectCharacters and SoundEffects, any of which may be null, and checks each one before use.
 */
#include "client/mainwindow/Music.h"

#include "client/characters/Character.h"
#include "client/characters/CharacterFlags.h"
#include "client/characters/CommonData.h"
#include "client/characters/SelectCharacters.h"
#include "client/config/Config.h"
#include "client/mainwindow/Singletons.h"
#include "client/sound/BgmFacade.h"
#include "client/sound/SoundEffects.h"

namespace Qor::Music {

void ApplyPlayBgm(const classConfig& config)
{
    BgmPlayer::classBgmFacade& player = BgmPlayer::Facade();
    if (!config.Sound->PlayBgm.load()) {
        player.Delete();
        return;
    }
    // An existing player is left alone, so a settings apply does not restart the music.
    if (player.Exists() || !AudioOutput)
        return;
    player.Create(*AudioOutput);
    if (!SelectCharacters)
        return;
    // Unlike PlayBgmSwitched, this plays even when the active character is not connected.
    if (classCharacter* active = SelectCharacters->Active())
        player.Play(active->common->flags->GetBgmName(), 0, true, 100);
}

void PlayBgmSwitched(const classConfig& config)
{
    BgmPlayer::classBgmFacade& player = BgmPlayer::Facade();
    if (!config.Sound->PlayBgm.load()) {
        player.Delete();
        return;
    }
    // An existing player is kept but is still told to play from the start.
    if (!player.Exists() && AudioOutput)
        player.Create(*AudioOutput);
    if (!SelectCharacters)
        return;
    if (classCharacter* active = SelectCharacters->Active(); active && active->Connected())
        player.Play(active->common->flags->GetBgmName(), 0, true, 100);
}

void ApplicationDeactivated(const classConfig& config)
{
    // Pausing and resuming use the same condition, so they stay paired.
    if (config.Sound->PlayBgm.load() && !config.Sound->PlayBgmDeactivate.load())
        BgmPlayer::Facade().Pause();
}

void ApplicationActivated(const classConfig& config)
{
    if (config.Sound->PlayBgm.load() && !config.Sound->PlayBgmDeactivate.load())
        BgmPlayer::Facade().Resume();
}

void PurgeSounds()
{
    if (SoundEffects)
        SoundEffects->Purge();
}

} // namespace Qor::Music
