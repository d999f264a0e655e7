// Lists the entries of one folder that match a mask and an attribute filter.
//
// Masks: "*" any run of characters, "?" one character (a
// double-byte character counts one), letters compared without regard to ASCII case, "*.*"
// everything. Paths are code page 932 texts whose folders end with a backslash; they reach
// the system through Platform::Fs.
//
// Entries carry the attribute bits below (fa*), taken from the file system: folders
// faDirectory, regular files faArchive (plus faReadOnly when the owner may not write
// them), names that begin with a dot faHidden. Other kinds of entry have no bits and are
// never listed.
#pragma once

#include "foundation/LinkedList.h"

#include <ctime>
#include <string>

constexpr int faReadOnly = 0x01;
constexpr int faHidden = 0x02;
constexpr int faSysFile = 0x04;
constexpr int faVolumeID = 0x08;
constexpr int faDirectory = 0x10;
constexpr int faArchive = 0x20;
constexpr int faAnyFile = 0x3F;

// One entry found.
struct TSearchRec {
    std::time_t Time = 0;  // last modification
    long long Size = 0;
    int Attr = 0;
    std::string Name;      // code page 932, no folder
    int ExcludeAttr = 0;   // the special bits that the search left out
};

class classFileFind {
public:
    classFileFind() = default;
    virtual ~classFileFind() = default;
    classFileFind(const classFileFind&) = delete;
    classFileFind& operator=(const classFileFind&) = delete;

    // Lists the folder part of `pathAndMask` for the name part, keeping the entries whose
    // attributes share a bit with `attributes` (entries with faHidden, faSysFile,
    // faVolumeID or faDirectory only when those bits are asked for; "." and ".." never).
    // Answers the number of entries, or -1 when the search found nothing at all (LastResult
    // then holds the system's error code).
    int Find(const std::string& pathAndMask, int attributes);

    // For an index outside 0..Count() - 1: "" and 0.
    std::string Name(int index) const;
    // Path + name, followed by a backslash when the entry is a folder.
    std::string FullName(int index) const;
    int Attributes(int index) const;
    int Count() const { return Entries.Count; }

    // Whether `name` matches `mask` in the way Find compares them.
    static bool MatchesMask(const std::string& name, const std::string& mask);

    TLinkedList<TSearchRec> Entries;
    int LastResult = 0;  // 0 when the last Find's search found an entry, else an errno value
    std::string Path;    // folder part of the last mask, with its separator ("" when none)
    std::string Mask;    // name part of the last mask
};
