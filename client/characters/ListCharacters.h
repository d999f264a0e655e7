// The registered characters: the "<name>.chara" folders of the program folder, each with the
// last location its transfer history names.
//
// The client builds one list when its main window is made (capacity MaxCharacterCount, no
// sub-folder) and extends it when a character is registered; the new-character wizard,
// which runs from the client's bin folder, builds its own with the sub-folder "..\". Built,
// read and extended on one thread only.
#pragma once

#include <string>
#include <vector>

namespace Qor {

class classListCharacters {
public:
    // `capacity` empty slots (a negative capacity counts as 0), then Scan(program folder +
    // subFolder).
    classListCharacters(int capacity, const std::string& subFolder);
    classListCharacters(const classListCharacters&) = delete;
    classListCharacters& operator=(const classListCharacters&) = delete;

    // Fills the list from the folders "*.chara" of `folder` (which ends with a separator),
    // in the order the file system lists them, at most `capacity`: the name is the folder
    // name without its last ".chara", the location "land ： area" from the newest record
    // of its Trans.log, or "???". Answers the count; when nothing matches the mask the list
    // stays as it was and the answer is 0.
    int Scan(const std::string& folder);
    // The first slot whose name equals `name` byte for byte; -1 when none.
    int IndexOf(const std::string& name) const;
    // Appends the name with the location "???" and answers its slot; -1 when the list is
    // full. No folder is looked at.
    int Add(const std::string& name);
    // The smallest number 1..99 that no name takes with its first two characters (a name
    // whose beginning is no number takes none); -1 when all 99 are taken.
    int FreeNumber() const;

    static const std::string UnknownLocation;  // "???"

    const int capacity;
    int count = 0;
    std::vector<std::string> names;      // `capacity` slots; slots from `count` on are empty
    std::vector<std::string> locations;  // "land ： area" or "???"
};

} // namespace Qor
