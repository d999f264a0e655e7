#include "datrova/TableChanges.h"

#include <algorithm>
#include <unordered_map>

namespace Datrova {

namespace {

// How many fields count: trailing empty fields are as good as missing ones.
std::size_t Counted(const std::vector<std::string>& fields)
{
    std::size_t n = fields.size();
    while (n > 0 && fields[n - 1].empty())
        --n;
    return n;
}

bool SameFields(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    const std::size_t n = Counted(a);
    return n == Counted(b) && std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

std::uint64_t FieldsHash(const std::vector<std::string>& fields)
{
    std::uint64_t hash = 1469598103934665603ull;
    const std::size_t n = Counted(fields);
    for (std::size_t i = 0; i < n; ++i) {
        for (const char c : fields[i]) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
        hash ^= 0x100;   // the end of a field, unlike any byte
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace

std::size_t ReplayChanges(TCsvData& table, const std::vector<TRowChange>& changes, std::vector<TCsvRow*>* rows)
{
    // The rows by their fields, in the table's order; a row a change takes leaves the index, so
    // that no other change takes it too.
    std::unordered_map<std::uint64_t, std::vector<TCsvRow*>> index;
    index.reserve(table.Rows.size());
    for (const auto& row : table.Rows)
        index[FieldsHash(row->Fields)].push_back(row.get());
    auto take = [&index](const std::vector<std::string>& fields) -> TCsvRow* {
        const auto bucket = index.find(FieldsHash(fields));
        if (bucket == index.end())
            return nullptr;
        std::vector<TCsvRow*>& same = bucket->second;
        for (auto it = same.begin(); it != same.end(); ++it)
            if (SameFields((*it)->Fields, fields)) {
                TCsvRow* row = *it;
                same.erase(it);
                return row;
            }
        return nullptr;
    };

    std::size_t missed = 0;
    std::vector<TCsvRow*> deleted;
    if (rows)
        rows->assign(changes.size(), nullptr);
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const TRowChange& change = changes[i];
        // A row may keep fields beyond the table's columns (a line wider than the names line),
        // but no change adds one.
        if (change.After && Counted(*change.After) > std::max(table.Columns.size(), Counted(change.Before))) {
            ++missed;
            continue;
        }
        TCsvRow* row = take(change.Before);
        if (!row) {
            ++missed;
            continue;
        }
        if (!change.After) {
            deleted.push_back(row);
            continue;
        }
        static const std::string empty;
        const std::vector<std::string>& after = *change.After;
        for (std::size_t c = 0; c < std::max(row->Fields.size(), after.size()); ++c) {
            const std::string& text = c < after.size() ? after[c] : empty;
            if (row->Field(c) != text)
                table.SetField(*row, static_cast<int>(c), text);
        }
        if (rows)
            (*rows)[i] = row;
    }
    // All at once: a row deleted one at a time would cost a pass over the table each.
    table.RemoveRows(deleted);
    return missed;
}

}  // namespace Datrova
