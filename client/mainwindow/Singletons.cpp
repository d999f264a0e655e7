#include "client/mainwindow/Singletons.h"

#include "client/characters/ListCharacters.h"
#include "client/config/ConfigEx.h"
#include "client/characters/SelectCharacters.h"
#include "client/characters/SharedMemory.h"
#include "client/config/PosMemory.h"
#include "client/mainwindow/StatusBars.h"

namespace Qor {

boost::scoped_ptr<classConfigEx> Config;
boost::scoped_ptr<classPosMemoryEx> PosMemory;
boost::scoped_ptr<classListCharacters> ListCharacters;

namespace {
bool g_ownSharedMemory = false;
}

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
}

void FreeSingletons()
{
    ListCharacters.reset();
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

} // namespace Qor
