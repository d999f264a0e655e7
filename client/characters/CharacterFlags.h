// The small shared state of one open character.
//
// The four texts (display name, land, area, music name) sit behind a many-readers/one-writer
// lock: the getters copy under the read side, the setters assign under the write side, and
// nothing else is done while it is held (it is never held while another lock is taken).
// The flags and the facing are atomics that any thread reads and writes without a lock: the
// tag-driven ones are written by the connection thread, the command-driven ones by the main
// thread.
//
// `activationLock` is the character's activation lock: the connection thread holds it around
// each batch of received lines and each idle tick, the tab-change thread around deactivation
// and activation, so that these never overlap. Lock order: the activation lock first, then
// the character's object locks (save data, map, status, log), then the flags' text lock or
// the socket's send lock.
#pragma once

#include "client/characters/CharacterBase.h"
#include "foundation/LockObject.h"

#include <atomic>
#include <string>

#include <boost/scoped_ptr.hpp>

namespace Qor {

class classCharacterFlags : public classCharacterBase {
public:
    // Display name = name; land, area and music name "?"; the map size, map style and
    // log-to-file flags from the settings in force now (Map/ExMapSize57,
    // Map/ExMapStyleTurn, Log/LogAutoSave), read once.
    classCharacterFlags(classCommonData* common, const std::string& name);
    ~classCharacterFlags() override;

    std::string GetDisplayName() const;
    std::string GetLand() const;
    std::string GetArea() const;
    std::string GetBgmName() const;

    void SetDisplayName(const std::string& value);
    void SetLand(const std::string& value);
    void SetArea(const std::string& value);
    void SetBgmName(const std::string& value);
    // Land and area in one step (a world transfer sets both to "???").
    void SetLocation(const std::string& land, const std::string& area);

    // The registered name (the folder name without ".chara"); never changes.
    const std::string name;

    std::atomic<bool> active{false};     // this character's tab is the active tab
    std::atomic<int> bgmSpeed{100};      // the music speed, in percent, kept while the tab is not active
    boost::scoped_ptr<TCriticalSection> activationLock;
    std::atomic<bool> blocked{false};    // signboard editor open or world transfer running
    std::atomic<bool> exMapSize57;       // the 57 map (else the 40 map)
    std::atomic<bool> exMapStyleTurn;    // the turning map style (else solid)
    std::atomic<int> facing{0};          // 0 north, 2 west, 4 south, 6 east
    std::atomic<bool> logToFile;         // log lines also go to the day's log file
    std::atomic<bool> attacking{false};  // between "#attack" and "#end-at"
    std::atomic<bool> casting{false};    // between "#magic" and "#end-mg"
    std::atomic<bool> boarded{false};
    std::atomic<bool> floorItem{false};

private:
    void Assign(std::string& field, const std::string& value);
    std::string Copy(const std::string& field) const;

    boost::scoped_ptr<TMultiReadExclusiveWriteSynchronizer> lock;
    std::string displayName;
    std::string land;
    std::string area;
    std::string bgmName;
};

} // namespace Qor
