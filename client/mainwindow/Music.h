// The main window's part in music and sound effects: the audio output and the effects live
// with the other process-wide objects (Singletons); the music player behind the process's
// facade exists while [Sound] PlayBgm is on.
#pragma once

namespace Qor {

class classConfig;

namespace Music {

// The settings' apply: with PlayBgm on and no player, one is made and plays the active
// character's music from its start at speed 100, looping; with PlayBgm off the player goes.
void ApplyPlayBgm(const classConfig& config);
// The music switch (PlayBgm just stored): on, the player is made when missing and the active
// character's music plays from its start when that character is connected; off, the player
// goes.
void PlayBgmSwitched(const classConfig& config);
// The application went inactive / came back: with PlayBgm on and PlayBgmDeactivate off the
// music pauses / resumes.
void ApplicationDeactivated(const classConfig& config);
void ApplicationActivated(const classConfig& config);
// Silences every sound effect (the shut-down).
void PurgeSounds();

} // namespace Music
} // namespace Qor
