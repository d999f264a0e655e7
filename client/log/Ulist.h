// The server's user list: who is on line, by name and user number.
//
// The server knows players by number; "priv" takes the number, the player picks a name. The
// list is the server's answer to "#ulist": one "#user" row per player, with the number in
// bytes 7 to 10 and the name in bytes 12 to 42. classUlist keeps the names sorted (byte
// order), each with its number; adding and finding a name take logarithmic time, so a list of
// any length arrives in n log n.
//
// No lock of its own: classPrivMessage keeps it behind a critical section.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Qor {

class classUlist {
public:
    // One "#user" row taken apart.
    struct TRow {
        std::string name;  // bytes 12 to 42, blanks and control characters trimmed at both ends
        int number = -1;   // bytes 7 to 10 as a decimal number; -1 when they are none
    };

    classUlist();
    classUlist(const classUlist&) = delete;
    classUlist& operator=(const classUlist&) = delete;

    static TRow ParseRow(const std::string& row);

    // Puts the name at its sorted place with its number. A name that is listed already stays
    // listed once and takes the new number. A new name beyond `maxNames` is dropped: answers
    // false then.
    bool Add(const std::string& name, int number, std::size_t maxNames = SIZE_MAX);
    void Clear();

    // The number of the name; -1 when the name is not listed (or was listed without a
    // number).
    int NumberOf(const std::string& name) const;
    int Count() const { return static_cast<int>(numbers.size()); }
    // The names in their sorted order.
    std::vector<std::string> Names() const;

private:
    std::map<std::string, int> numbers;
};

} // namespace Qor
