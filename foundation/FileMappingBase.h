// A named block of shared memory that every process of the same user sees.
//
// The block is a POSIX shared-memory object whose system name is made from the given name
// and the user id (mode 0600, refused when another user owns it). It lives, like the page
// file backed mappings the programs were designed around, only while some process holds
// it: every holder keeps a shared lock on the object, and a process that opens the name
// while nobody holds it takes the lock exclusively, counts as the creator and starts from
// zeroed bytes, whatever a crashed process left behind.
//
// The locks are open-file-description locks: each object is a holder of its own (two
// objects of one process do not share a lock), and a process that dies releases them.
#pragma once

#include <boost/noncopyable.hpp>

#include <string>
#include <sys/types.h>

class classFileMappingBase : private boost::noncopyable {
public:
    // Page protections as the callers pass them; 0 or PageReadOnly maps the view read-only.
    static constexpr int PageReadOnly = 0x02;
    static constexpr int PageReadWrite = 0x04;

    // Creates or opens the block of `name` and maps `size` bytes of it. The creator runs
    // Initialize (from here, so always this class's zero fill). Throws Exception with
    // "classFileMappingBase Error：共有メモリが作成できませんでした" when the block cannot
    // be created or opened, "…マップできませんでした" when it cannot be mapped.
    classFileMappingBase(const std::string& name, int size, int pageProtect);
    virtual ~classFileMappingBase();

    // First-creator initialisation: fills the view with zero bytes.
    virtual void Initialize();

    // The system name of the block for `name` (for the current user).
    static std::string SystemName(const std::string& name);

    void* GetView() const { return View; }
    bool IsCreatedNew() const { return CreatedNew; }
    int GetSize() const { return Size; }
    const std::string& GetName() const { return Name; }

protected:
    // Byte-range locks on the block's descriptor, for derived classes that keep per-holder
    // state. Offset 0 is taken by the holder lock; derived classes use offsets from 1.
    // Takes an exclusive lock on one byte without waiting; false when another holds it.
    bool TryLockByte(off_t offset);
    // True when another holder (any other object, in any process) locks the byte.
    bool IsLockedElsewhere(off_t offset) const;

    std::string Name;
    int Size;
    int PageProtect;
    int Mapping;     // descriptor of the shared-memory object, -1 when none
    void* View;      // the mapped bytes, null when none
    bool CreatedNew; // this object found nobody holding the block and started it afresh

private:
    bool ReadOnly() const { return PageProtect == 0 || PageProtect == PageReadOnly; }
    void Release();
    [[noreturn]] void Fail(const std::string& message);
};
