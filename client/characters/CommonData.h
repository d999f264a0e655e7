// One open character's aggregate: every per-character object, owned here and reached by the
// other parts (and by the windows) through these members.
//
// The scoped pointers are used without a lock of the aggregate's own; each object guards
// itself where it needs to. The save data, the map builder and the status each live in a
// lock object with a critical section of its own, and every user holds the matching key.
//
// The aggregate is built and destroyed on the main thread. Construction and teardown follow
// fixed orders (see CommonData.cpp): a part that reads a sibling in its constructor or
// destructor is built after it and destroyed before it. A new part takes one line in each
// of three places: its member below, its step in Build and its step in TearDown.
#pragma once

#include "client/characters/CharacterFlags.h"
#include "client/characters/SaveData.h"
#include "client/characters/Synchronize.h"
#include "foundation/LockObject.h"

#include <string>

#include <boost/noncopyable.hpp>
#include <boost/scoped_ptr.hpp>

namespace Qor {

class classConfig;

class classCommonData : boost::noncopyable {
public:
    // Builds every part for the character `name` (an empty name builds a character without
    // a folder: nothing is read). The settings object must outlive the aggregate.
    classCommonData(const std::string& name, classConfig& config);
    virtual ~classCommonData();

    // The process's settings, which the parts read.
    classConfig& config;

    // Members in declaration order. Parts that are still to come keep their place as a
    // commented line.
    boost::scoped_ptr<classSynchronize> synchronize;
    boost::scoped_ptr<classCharacterFlags> flags;
    // boost::scoped_ptr<classSendToUI> sendToUI;          notifications to the main window
    // boost::scoped_ptr<classHtmlLog> htmlLog;            the character's log
    // boost::scoped_ptr<classConnection> connection;      the socket to the world server
    // boost::scoped_ptr<classDebug> debug;                the traffic trace
    // boost::scoped_ptr<classMoveCommand> moveCommand;    movement keys
    // boost::scoped_ptr<classPrivMessage> privMessage;    private messages
    // boost::scoped_ptr<classListMode> listMode;          list mode
    // boost::scoped_ptr<classAutoUnequip> autoUnequip;    auto-unequip
    // boost::scoped_ptr<classMEdit> medit;                the signboard editor
    classLockObject<classSaveData> saveData;
    // classLockObject<classMakeMap> makeMap;              the map builder
    // classLockObject<classStatus> status;                the status display

private:
    void Build(const std::string& name);
    void TearDown();
};

} // namespace Qor
