/*
 * Implements the flags' four guarded texts and their seeding: the constructor sets the display
 * name to the registered name, the other texts to "?", and copies three settings once, and every
 * text getter or setter goes through Copy or Assign, which hold the text lock's read or write side
 * for exactly one copy or assignment.
 */
#include "client/characters/CharacterFlags.h"

#include "client/characters/CommonData.h"
#include "client/config/Config.h"

namespace Qor {

classCharacterFlags::classCharacterFlags(classCommonData* common, const std::string& name)
    : classCharacterBase(common),
      name(name),
      activationLock(new TCriticalSection),
      exMapSize57(common->config.Map->ExMapSize57.load()),
      exMapStyleTurn(common->config.Map->ExMapStyleTurn.load()),
      logToFile(common->config.Log->LogAutoSave.load()),
      lock(new TMultiReadExclusiveWriteSynchronizer),
      displayName(name),
      land("?"),
      area("?"),
      bgmName("?")
{
}

classCharacterFlags::~classCharacterFlags() = default;

// Returns a copy made while the read side is held, so the caller never keeps a reference into a
// string that a setter may be changing.
std::string classCharacterFlags::Copy(const std::string& field) const
{
    classMultiSynchronizerAutoLock key(*lock, false);
    return field;
}

void classCharacterFlags::Assign(std::string& field, const std::string& value)
{
    // The write side (true) excludes every reader and other writer for the length of this one
    // assignment.
    classMultiSynchronizerAutoLock key(*lock, true);
    field = value;
}

std::string classCharacterFlags::GetDisplayName() const { return Copy(displayName); }
std::string classCharacterFlags::GetLand() const { return Copy(land); }
std::string classCharacterFlags::GetArea() const { return Copy(area); }
std::string classCharacterFlags::GetBgmName() const { return Copy(bgmName); }

void classCharacterFlags::SetDisplayName(const std::string& value) { Assign(displayName, value); }
void classCharacterFlags::SetLand(const std::string& value) { Assign(land, value); }
void classCharacterFlags::SetArea(const std::string& value) { Assign(area, value); }
void classCharacterFlags::SetBgmName(const std::string& value) { Assign(bgmName, value); }

// Both assignments happen under a single hold of the write side, so no single read can fall
// between them.
void classCharacterFlags::SetLocation(const std::string& newLand, const std::string& newArea)
{
    classMultiSynchronizerAutoLock key(*lock, true);
    land = newLand;
    area = newArea;
}

} // namespace Qor
