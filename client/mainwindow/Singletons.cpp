#include "client/mainwindow/Singletons.h"

#include "client/characters/ListCharacters.h"
#include "client/config/ConfigEx.h"
#include "client/config/ConfigFiles.h"
#include "client/characters/SelectCharacters.h"
#include "client/characters/SharedMemory.h"
#include "client/config/PosMemory.h"
#include "client/map/GraCache.h"
#include "client/map/ImageStore.h"
#include "client/map/MakeMap.h"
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
classPictureCaches g_pictureCaches;  // the connection threads' road to GraCacheLock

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
    // 3. The skin images. Every missing picture has been reported when the store is made; then
    // the start-up ends.
    ImageStore.reset(new classImageStore(Config->GetSkinFolder()));
    if (ImageStore->Failed())
        throw ESkinFatal(std::string());
    if (!SharedMemory) {
        SharedMemory.reset(new classSharedMemory);
        g_ownSharedMemory = true;
    }
    // (5. the tool bars' control comes with the windows, in the start-up)
    StatusBars.reset(new classStatusBars(nullptr, nullptr, std::move(statusTimer)));
    SelectCharacters.reset(new classSelectCharacters(Config->MaxCharacterCount.load(), *Config));
    // 8. The picture caches with the skin's defaults (ESkinFatal after its warning).
    GraCacheLock.Reset(new classGraCache(Config->ProgramFolder, Config->GetSkinFolder()));
    ThreadNeighbours::InstallPictureCaches(&g_pictureCaches);
    InstallMapMakers();  // the characters made from now on have a map
    // 9. The audio output and the sound effects.
    AudioOutput.reset(new Sound::classAudioOutput(Sound::MakeSdlSink()));
    SoundEffects.reset(new Sound::classSoundEffects(*AudioOutput));
    ThreadNeighbours::InstallSoundEffects(SoundEffects.get());
    ThreadNeighbours::InstallBgmPlayer(&BgmPlayer::Facade());
}

void FreeSingletons()
{
    ListCharacters.reset();
    FreeSound();
    RemoveMapMakers();
    ThreadNeighbours::InstallPictureCaches(nullptr);
    GraCacheLock.Reset(nullptr);
    SelectCharacters.reset();  // every connection thread has ended before a character goes
    StatusBars.reset();
    // [tool-bar docking]
    if (g_ownSharedMemory) {
        SharedMemory.reset();
        g_ownSharedMemory = false;
    }
    ImageStore.reset();
    PosMemory.reset();
    Config.reset();
}

void AbandonSingletons(bool threadsEnded)
{
    if (!threadsEnded) {
        // The positions and the settings write their files, and stay: a thread may still
        // read them.
        if (PosMemory && PosMemory->SaveOnDestroy)
            ConfigFiles::WriteAtExit([] { PosMemory->Save(); });
        if (Config && Config->SaveOnDestroy)
            ConfigFiles::WriteAtExit([] { Config->Save(); });
        // The picture caches stay as they are: a thread may still draw.
        Keep(ImageStore);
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
    ThreadNeighbours::InstallPictureCaches(nullptr);
    GraCacheLock.Reset(nullptr);
    Keep(ImageStore);  // the windows that draw its cells are kept
    PosMemory.reset();
    Config.reset();
}

} // namespace Qor
