#include "client/characters/CommonData.h"

#include "client/characters/CharacterSite.h"
#include "client/config/ConfigEx.h"
#include "client/log/Debug.h"
#include "client/log/HtmlLog.h"
#include "client/log/MEdit.h"
#include "client/log/PrivMessage.h"

#include <mutex>

namespace Qor {

// The makers of the map builder and of the status link live here, beside their only user.
namespace ThreadNeighbours {

namespace {

// A maker that the program with the windows sets at start and any thread may read.
template <class Maker>
class TMakerSlot {
public:
    void Set(Maker maker)
    {
        std::lock_guard lock(mutex_);
        maker_ = std::move(maker);
    }
    Maker Get() const
    {
        std::lock_guard lock(mutex_);
        return maker_;
    }

private:
    mutable std::mutex mutex_;
    Maker maker_;
};

TMakerSlot<MakeMapMaker> g_makeMapMaker;
TMakerSlot<StatusMaker> g_statusMaker;

} // namespace

void SetMakeMapMaker(MakeMapMaker maker)
{
    g_makeMapMaker.Set(std::move(maker));
}

std::unique_ptr<classMakeMapLink> MakeMakeMap(classCommonData* common)
{
    const MakeMapMaker maker = g_makeMapMaker.Get();
    return maker ? maker(common) : nullptr;
}

void SetStatusMaker(StatusMaker maker)
{
    g_statusMaker.Set(std::move(maker));
}

std::unique_ptr<classStatusLink> MakeStatus(classCommonData* common)
{
    const StatusMaker maker = g_statusMaker.Get();
    return maker ? maker(common) : nullptr;
}

} // namespace ThreadNeighbours

namespace {

// Clears the pointer first, then deletes the object: a part whose destructor reaches its
// siblings through the aggregate finds this one gone, never half-destroyed.
template <class T>
void Drop(boost::scoped_ptr<T>& part)
{
    part.reset();  // scoped_ptr::reset swaps the pointer out before it deletes the object
}

template <class T>
void Drop(TSharedPart<T>& part)
{
    part.reset();  // the slot is emptied first; the object goes with its last user
}

} // namespace

classCommonData::classCommonData(const std::string& name, classConfigEx& config) : config(config)
{
    try {
        Build(name);
    } catch (...) {
        TearDown();
        throw;
    }
}

classCommonData::~classCommonData()
{
    TearDown();
}

void classCommonData::Build(const std::string& name)
{
    // The lock objects already exist, each with its critical section and no object yet.
    synchronize.reset(new classSynchronize);  // records this thread as the main thread
    flags.reset(new classCharacterFlags(this, name));
    htmlLog.reset(new classHtmlLog(this));
    connection.reset(new classConnection(this));
    debug.reset(new classDebug(this));
    moveCommand.reset(new classMoveCommand(this));
    autoUnequip.reset(new classAutoUnequip(this));
    privMessage.reset(new classPrivMessage(this));
    listMode.reset(new classListMode(this));
    medit.reset(new classMEdit(this));
    sendToUI.reset(new classSendToUI(this));
    // The save data reads the flags' name and loads the ID file at once: after the flags.
    saveData.Reset(new classSaveData(this));
    // The map builder and the status display come from the makers the map's owner installs
    // (none: no map, no status).
    makeMap.Reset(ThreadNeighbours::MakeMakeMap(this).release());
    status.Reset(ThreadNeighbours::MakeStatus(this).release());
    ConnectParts();
}

void classCommonData::ConnectParts()
{
    if (const std::shared_ptr<classConnection> current = connection.Get())
        ConnectConnection(*current);
    classCharacterServices* const siblings = site.get();
    if (moveCommand)
        moveCommand->SetServices(siblings);
    if (listMode)
        listMode->SetServices(siblings);
    if (autoUnequip)
        autoUnequip->SetServices(siblings);
}

void classCommonData::ConnectConnection(classConnection& target)
{
    target.SetSystemMessageTarget(htmlLog.get());
    target.SetSendTrace(debug.get());
}

void classCommonData::TearDown()
{
    // The objects of the lock objects first (each Reset waits for a key held elsewhere).
    saveData.Reset(nullptr);
    makeMap.Reset(nullptr);
    status.Reset(nullptr);

    // Then the plain parts. The signboard editor goes before the flags: closing it clears
    // the flags' `blocked`.
    Drop(moveCommand);
    Drop(privMessage);
    Drop(listMode);
    Drop(autoUnequip);
    Drop(medit);
    Drop(flags);
    // The connection must not write to the log or the trace once they are gone.
    if (const std::shared_ptr<classConnection> current = connection.Get()) {
        current->SetSystemMessageTarget(nullptr);
        current->SetSendTrace(nullptr);
    }
    Drop(htmlLog);
    Drop(connection);
    Drop(debug);
    Drop(sendToUI);
    Drop(synchronize);
    Drop(site);
    // The lock objects free their critical sections as members (status, makeMap, saveData).
}

} // namespace Qor
