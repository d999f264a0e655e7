/*
 * Takes "#user" rows apart into a name and a number, and keeps each name once in a byte-sorted map
 * with its number. Add updates a listed name before it checks the limit, so a full list still
 * takes new numbers for names it already holds.
 */
#include "client/log/Ulist.h"

#include "foundation/TextUtils.h"


namespace Qor {

namespace {

// A decimal number with an optional sign and blanks around it; -1 for anything else.
int NumberOrMinusOne(const std::string& field)
{
    const std::string text = TrimBlanks(field);
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // A lone sign or an all-blank field has no digits left here, so "+", "-" and "" all give -1.
    if (i == text.size())
        return -1;
    long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return static_cast<int>(negative ? -value : value);
}

} // namespace

classUlist::classUlist() = default;

classUlist::TRow classUlist::ParseRow(const std::string& row)
{
    TRow parsed;
    if (row.size() > 11)
        parsed.name = TrimBlanks(row.substr(11, 31));
    // A row of 7 to 9 bytes passes only the bytes it has: "#user 5" gives 5.
    if (row.size() > 6)
        parsed.number = NumberOrMinusOne(row.substr(6, 4));
    return parsed;
}

bool classUlist::Add(const std::string& name, int number, std::size_t maxNames)
{
    const auto found = numbers.find(name);
    if (found != numbers.end()) {
        found->second = number;
        return true;
    }
    // With maxNames 0, every new name is refused.
    if (numbers.size() >= maxNames)
        return false;
    numbers.emplace(name, number);
    return true;
}

void classUlist::Clear()
{
    numbers.clear();
}

int classUlist::NumberOf(const std::string& name) const
{
    const auto found = numbers.find(name);
    return found == numbers.end() ? -1 : found->second;
}

std::vector<std::string> classUlist::Names() const
{
    std::vector<std::string> names;
    names.reserve(numbers.size());
    for (const auto& entry : numbers)
        names.push_back(entry.first);
    return names;
}

} // namespace Qor
