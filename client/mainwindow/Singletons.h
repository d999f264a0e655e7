// The client's process-wide objects that the main window's start-up makes, each held by a
// scoped pointer at file scope. The start-up creates them in this order, before any window:
//
//   1 Config            the settings (reads and at once rewrites Config\Karvel.ini)
//   2 PosMemory         the window positions (Config\PosMemory.ini)
//   3 ImageStore        the skin's small pictures (client/map/ImageStore.h)
//   4 SharedMemory      the connection count of every client process (client/characters)
//   5 (the tool bars' classDockingControl needs the windows: the start-up makes it after
//     them, mainwindow/widgets/Docking.h)
//   6 StatusBars        the status texts (client/mainwindow/StatusBars.h)
//   7 SelectCharacters  the open characters, sized by MaxCharacterCount (client/characters)
//   8 GraCacheLock      the picture caches with the skin's defaults (client/map/GraCache.h)
//   9 AudioOutput       the audio output (SDL2, silent without a device) and SoundEffects;
//                       the music player behind BgmPlayer::Facade() is made by the settings'
//                       apply while [Sound] PlayBgm is on (client/mainwindow/Music.h)
//
// and, when the main window is created, ListCharacters (the registered characters). They are
// freed in the reverse order at exit; the settings and the positions write their files then.
#pragma once

#include <functional>
#include <memory>

#include <boost/scoped_ptr.hpp>

namespace Qor {

class classConfigEx;
class classPosMemoryEx;
class classListCharacters;
class TStatusTimer;
namespace Sound {
class classAudioOutput;
class classSoundEffects;
}

extern boost::scoped_ptr<classConfigEx> Config;
extern boost::scoped_ptr<classPosMemoryEx> PosMemory;
extern boost::scoped_ptr<classListCharacters> ListCharacters;
extern boost::scoped_ptr<Sound::classAudioOutput> AudioOutput;
extern boost::scoped_ptr<Sound::classSoundEffects> SoundEffects;

// Step 1 of the start-up: the eight objects in their order (the connection count only when
// none exists yet). `screenWidth` gives the primary screen's width for the positions'
// defaults; `statusTimer` becomes the status texts' clear timer. Throws Exception when the
// settings or the positions cannot be read or written, and ESkinFatal (its warnings shown)
// when the skin's pictures cannot be used: the start-up then frees what was made and ends
// with its exit code.
void CreateSingletons(std::function<int()> screenWidth, std::unique_ptr<TStatusTimer> statusTimer);
// Frees them (and ListCharacters) in the reverse order; the settings and the positions write
// their files.
void FreeSingletons();
// The end when the process exits in the middle of its run (exit() called while windows and
// connection threads may still exist; static destruction follows). With `threadsEnded`
// (every connection thread has been stopped and waited for) the registered characters, the
// connection count, the positions and the settings are freed in the reverse order, so that
// the positions and the settings still write their files; the objects that reach windows
// (the open characters, the status texts) are kept and never destroyed. Without it nothing
// is destroyed (a thread that still runs may use any of them), but the positions and the
// settings still write their files.
void AbandonSingletons(bool threadsEnded);

} // namespace Qor
