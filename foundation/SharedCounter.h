// A counter shared by all processes of the user that open the same name, such as the
// number of live connections of every running client.
//
// Each counter object owns one slot of the shared block and counts into it; the total is
// the sum of the slots whose owners are alive. An owner marks its slot with a lock that
// the system drops when the owner goes, so a process that crashes or is killed while it
// holds counts stops adding them at once: nothing stays raised for the others.
#pragma once

#include "foundation/FileMappingBase.h"

#include <string>

class classSharedCounter : public classFileMappingBase {
public:
    // Room for this many live counter objects at once (processes, normally one each).
    static constexpr int DefaultSlots = 64;

    // Opens or creates the counter block of `name` and takes a free slot, starting at 0.
    // Throws as classFileMappingBase does, also when every slot is taken.
    explicit classSharedCounter(const std::string& name, int slots = DefaultSlots);

    // Adds one / takes one away, atomically; answers this object's own count afterwards.
    int Increment();
    int Decrement();

    // The total over every live counter object of the name.
    int Count() const;
    // What this object itself has counted.
    int OwnCount() const;

private:
    int* SlotCounts() const { return static_cast<int*>(View); }

    int Slots;
    int Slot;
};
