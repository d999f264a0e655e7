#include "client/mainwindow/Singletons.h"

#include "client/characters/ListCharacters.h"
#include "client/config/ConfigEx.h"
#include "client/characters/SelectCharacters.h"
#include "client/characters/SharedMemory.h"
#include "client/config/PosMemory.h"
#include "client/mainwindow/StatusBars.h"
#include "client/sound/AudioOutput.h"
#include "client/sound/BgmFacade.h"
#include "client/sound/SoundEffects.h"

namespace Qor {

boost::scoped_ptr<classConfigEx> Config;
boost::scoped_ptr<classPosMemoryEx> PosMemory;
boost::scoped_ptr<classListCharacters> ListCharacters;
boost::scoped_ptr<Sound::classAudioOutput> AudioOutput;
boost::scoped_ptr<Sound::classSoundEffects> SoundEffects;

namespace {

bool g_ownSharedMemory = false;

// The music player, the effects and the audio output go, in this order (connection threads
// have ended; the facade stays for the process and does nothing from now on).
void FreeSound()
{
    BgmPlayer::Facade().Delete();
    ThreadNeighbours::InstallSoundEffects(nullptr);
    SoundEffects.reset();
    AudioOutput.reset();
}

// Moves the object out of `holder` into a holder that is never destroyed (and stays
// reachable, so that a leak checker does not count it).
template <class T>
void Keep(boost::scoped_ptr<T>& holder)
{
    static boost::scoped_ptr<T>* kept = nullptr;
    if (!holder)
        return;
    if (!kept)
        kept = new boost::scoped_ptr<T>;
    if (*kept)
        return;  // one is kept already: this one stays where it is, never reset either
    kept->swap(holder);
}

} // namespace

void CreateSingletons(std::function<int()> screenWidth, std::unique_ptr<TStatusTimer> statusTimer)
{
    Config.reset(new classConfigEx);
    PosMemory.reset(new classPosMemoryEx(std::move(screenWidth)));
    // [3. skin images: classImageStore, with the map's issue]
    if (!SharedMemory) {
        SharedMemory.reset(new classSharedMemory);
        g_ownSharedMemory = true;
    }
    // [5. tool-bar docking: classDockingControl, with the tool bars' issue]
    StatusBars.reset(new classStatusBars(nullptr, nullptr, std::move(statusTimer)));
    SelectCharacters.reset(new classSelectCharacters(Config->MaxCharacterCount.load(), *Config));
    // [8. picture cache: classGraCache, with the map's issue]
    AudioOutput.reset(new Sound::classAudioOutput(Sound::MakeSdlSink()));
    SoundEffects.reset(new Sound::classSoundEffects(*AudioOutput));
    ThreadNeighbours::InstallSoundEffects(SoundEffects.get());
    ThreadNeighbours::InstallBgmPlayer(&BgmPlayer::Facade());
}

void FreeSingletons()
{
    ListCharacters.reset();
    FreeSound();
    // [picture cache]
    SelectCharacters.reset();  // every connection thread has ended before a character goes
    StatusBars.reset();
    // [tool-bar docking]
    if (g_ownSharedMemory) {
        SharedMemory.reset();
        g_ownSharedMemory = false;
    }
    // [skin images]
    PosMemory.reset();
    Config.reset();
}

void AbandonSingletons(bool threadsEnded)
{
    if (!threadsEnded) {
        Keep(AudioOutput);  // the music thread may still play on it
        Keep(SoundEffects);
        Keep(ListCharacters);
        Keep(SelectCharacters);
        Keep(StatusBars);
        if (g_ownSharedMemory)
            Keep(SharedMemory);
        Keep(PosMemory);
        Keep(Config);
        return;
    }
    ListCharacters.reset();
    FreeSound();
    Keep(SelectCharacters);  // its characters own text windows
    Keep(StatusBars);        // its clear timer lives on the event loop
    if (g_ownSharedMemory) {
        SharedMemory.reset();
        g_ownSharedMemory = false;
    }
    PosMemory.reset();
    Config.reset();
}

} // namespace Qor
