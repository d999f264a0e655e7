#include "client/log/Ulist.h"

#include "foundation/TextUtils.h"

#include <algorithm>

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

classUlist::classUlist()
{
    numbers.SetDefault(-1);
}

classUlist::TRow classUlist::ParseRow(const std::string& row)
{
    TRow parsed;
    if (row.size() > 11)
        parsed.name = TrimBlanks(row.substr(11, 31));
    if (row.size() > 6)
        parsed.number = NumberOrMinusOne(row.substr(6, 4));
    return parsed;
}

void classUlist::Add(const std::string& name, int number)
{
    const auto at = std::lower_bound(names.begin(), names.end(), name);
    const int index = static_cast<int>(at - names.begin());
    if (at != names.end() && *at == name) {
        // Two rows of one name: one entry, and the numbers stay beside their names.
        numbers.Delete(index);
        numbers.Insert(number, index);
        return;
    }
    names.insert(at, name);
    numbers.Insert(number, index);
}

void classUlist::Clear()
{
    names.clear();
    numbers.Clear();
}

int classUlist::IndexOf(const std::string& name) const
{
    const auto at = std::lower_bound(names.begin(), names.end(), name);
    return at != names.end() && *at == name ? static_cast<int>(at - names.begin()) : -1;
}

int classUlist::NumberOf(const std::string& name) const
{
    const int index = IndexOf(name);
    return index < 0 ? -1 : numbers.Get(index);
}

} // namespace Qor
