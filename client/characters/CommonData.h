// One open character's aggregate: every per-character object, owned here and reached by the
// other parts (and by the windows) through these members.
//
// The scoped pointers are used without a lock of the aggregate's own; each object guards
// itself where it needs to. The save data, the map builder and the status each live in a
// lock object with a critical section of its own, and every user holds the matching key.
//
// The connection is the one part that is replaced while the character lives (a world
// transfer swaps in the connection to the new world): it sits in a shared slot, and every
// use holds its own reference for the length of the use, so a connection that is swapped out
// stays whole until the last thread that was using it lets go.
//
// The aggregate is built and destroyed on the main thread. Construction and teardown follow
// fixed orders (see CommonData.cpp): a part that reads a sibling in its constructor or
// destructor is built after it and destroyed before it. A new part takes one line in each
// of three places: its member below, its step in Build and its step in TearDown.
#pragma once

#include "client/characters/AutoUnequip.h"
#include "client/characters/CharacterFlags.h"
#include "client/characters/Connection.h"
#include "client/characters/ListMode.h"
#include "client/characters/MoveCommand.h"
#include "client/characters/Neighbours.h"
#include "client/characters/SaveData.h"
#include "client/characters/SendToUI.h"
#include "client/characters/Synchronize.h"
#include "client/characters/ThreadNeighbours.h"
#include "client/config/ConfigEx.h"
#include "foundation/LockObject.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <boost/noncopyable.hpp>
#include <boost/scoped_ptr.hpp>

namespace Qor {

class classHtmlLog;
class classDebug;
class classCharacterSite;

// A part that another thread may replace while it is in use. Get() (and `->`, which holds
// the reference until the end of the full expression) keeps the current object alive for
// the length of the use; Swap puts another one in place.
template <class T>
class TSharedPart : boost::noncopyable {
public:
    TSharedPart() = default;

    std::shared_ptr<T> Get() const
    {
        std::lock_guard lock(mutex_);
        return part_;
    }
    std::shared_ptr<T> operator->() const { return Get(); }
    explicit operator bool() const { return static_cast<bool>(Get()); }

    // Puts `next` in place and answers the part it replaced.
    std::shared_ptr<T> Swap(std::shared_ptr<T> next)
    {
        std::lock_guard lock(mutex_);
        part_.swap(next);
        return next;
    }
    // Takes ownership of `part`; the part held before goes once its last user lets go.
    void reset(T* part = nullptr) { Swap(std::shared_ptr<T>(part)); }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<T> part_;
};

class classCommonData : boost::noncopyable {
public:
    // Builds every part for the character `name` (an empty name builds a character without
    // a folder: nothing is read). The settings object must outlive the aggregate.
    classCommonData(const std::string& name, classConfigEx& config);
    virtual ~classCommonData();

    // The process's settings (the extended ones, which the log and the notifications read
    // as well), which the parts read.
    classConfigEx& config;

    // Members in declaration order. The private messages and the signboard editor are held
    // by the interfaces the connection thread uses (ThreadNeighbours.h); the map builder and
    // the status display as well, installed by the map's owner until the aggregate makes
    // them; the site comes with the first connection thread.
    boost::scoped_ptr<classSynchronize> synchronize;
    boost::scoped_ptr<classCharacterFlags> flags;
    boost::scoped_ptr<classSendToUI> sendToUI;              // notifications to the main window
    boost::scoped_ptr<classHtmlLog> htmlLog;                // the character's log
    TSharedPart<classConnection> connection;                // the socket to the world server
    boost::scoped_ptr<classDebug> debug;                    // the traffic trace
    boost::scoped_ptr<classMoveCommand> moveCommand;        // movement keys
    boost::scoped_ptr<classPrivMessageLink> privMessage;    // private messages
    boost::scoped_ptr<classListMode> listMode;              // list mode
    boost::scoped_ptr<classAutoUnequip> autoUnequip;        // auto-unequip
    boost::scoped_ptr<classMEditLink> medit;                // the signboard editor
    classLockObject<classSaveData> saveData;
    classLockObject<classMakeMapLink> makeMap;              // the map builder
    classLockObject<classStatusLink> status;                // the status display

    // Connects the parts to each other: the connection's system lines go to the log and its
    // sent texts to the trace; the movement, the list mode and the auto-unequip send on the
    // current connection and write to the log. Build calls it; call it again after a part
    // has been replaced.
    void ConnectParts();
    // Connects a connection made for this character (the current one, or one that is about
    // to be swapped in) to the log and the trace.
    void ConnectConnection(classConnection& connection);

    // The siblings as the protocol code and the key-driven parts reach them (the current
    // connection, the log, the trace, the notifications). Made with the first connection
    // thread or the new-character dialogue (classCharacterSite::Install); ConnectParts hands
    // it on. Dropped last.
    boost::scoped_ptr<classCharacterSite> site;

private:
    void Build(const std::string& name);
    void TearDown();
};

} // namespace Qor
