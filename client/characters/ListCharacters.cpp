#include "client/characters/ListCharacters.h"

#include "client/characters/SaveData.h"
#include "foundation/Constants.h"
#include "foundation/FileFind.h"
#include "foundation/TextUtils.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"

#include <algorithm>
#include <exception>

namespace Qor {

namespace {

constexpr std::string_view FolderSuffix = ".chara";

bool IsAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The registered name of a folder entry: the entry name without its last ".chara" (letters
// in any case), when something stands before it; nothing otherwise.
bool NameOfEntry(const std::string& entry, std::string& name)
{
    if (entry.size() <= FolderSuffix.size())
        return false;
    const std::string_view tail = std::string_view(entry).substr(entry.size() - FolderSuffix.size());
    if (!Platform::Cp932::EqualsIgnoringAsciiCase(tail, FolderSuffix))
        return false;
    name = entry.substr(0, entry.size() - FolderSuffix.size());
    return true;
}

// "land ： area" of the newest record of the history file; empty when there is none.
std::string LocationOf(const std::string& transLogPath)
{
    try {
        if (!Platform::Fs::Exists(transLogPath))
            return {};
        const auto bytes = Platform::Fs::ReadFile(transLogPath);
        if (!bytes)
            return {};
        std::string land;
        std::string area;
        if (!classSaveData::NewestLocation(SplitTextLines(*bytes), land, area))
            return {};
        static const std::string separator = Platform::Cp932::FromUtf8OrThrow(" ： ");
        return TrimBlanks(land) + separator + TrimBlanks(area);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

const std::string classListCharacters::UnknownLocation = "???";

classListCharacters::classListCharacters(int capacity, const std::string& subFolder)
    : capacity(std::max(capacity, 0)),
      names(static_cast<std::size_t>(this->capacity)),
      locations(static_cast<std::size_t>(this->capacity))
{
    Scan(Platform::Fs::ProgramFolder() + subFolder);
}

int classListCharacters::Scan(const std::string& folder)
{
    classFileFind find;
    const int found = find.Find(folder + CharaFolderMask, faDirectory);
    if (found < 0)
        return 0;
    count = 0;
    std::fill(names.begin(), names.end(), std::string());
    std::fill(locations.begin(), locations.end(), std::string());
    while (count < found && count < capacity) {
        const std::string entry = find.Name(count);
        std::string name;
        if (NameOfEntry(entry, name)) {
            names[count] = name;
            const std::string location = LocationOf(folder + entry + "\\" + TransLogFile);
            locations[count] = location.empty() ? UnknownLocation : location;
        }
        ++count;  // a name that does not fit keeps an empty slot
    }
    return count;
}

int classListCharacters::IndexOf(const std::string& name) const
{
    for (int i = 0; i < count; ++i)
        if (names[i] == name)
            return i;
    return -1;
}

int classListCharacters::Add(const std::string& name)
{
    if (count >= capacity)
        return -1;
    names[count] = name;
    locations[count] = UnknownLocation;
    return count++;
}

int classListCharacters::FreeNumber() const
{
    bool taken[100] = {};
    for (int i = 0; i < count; ++i) {
        const std::string& name = names[i];
        // The first two characters (a double-byte character counts one) as a number: one
        // or two digits and nothing else.
        std::size_t headBytes = 0;
        for (int chars = 0; chars < 2 && headBytes < name.size(); ++chars)
            headBytes += Platform::Cp932::CharLength(name, headBytes);
        const std::string head = name.substr(0, headBytes);
        if (head.empty() || !std::all_of(head.begin(), head.end(), IsAsciiDigit))
            continue;
        taken[std::stoi(head)] = true;
    }
    for (int number = 1; number <= 99; ++number)
        if (!taken[number])
            return number;
    return -1;
}

} // namespace Qor
