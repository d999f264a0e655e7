#include "datrova/TableChanges.h"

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

std::size_t ReplayChanges(TCsvData& table, const std::vector<TTableChange>& changes)
{
    // The rows by their fields, in the table's order (of equal rows a change takes the first); a
    // row that a change finds leaves the index, and comes back under its new fields when it
    // stays in the table.
    std::unordered_map<std::uint64_t, std::vector<TCsvRow*>> rows;
    rows.reserve(table.Rows.size());
    for (const auto& row : table.Rows)
        rows[FieldsHash(row->Fields)].push_back(row.get());
    auto take = [&rows](const std::vector<std::string>& fields) -> TCsvRow* {
        const auto bucket = rows.find(FieldsHash(fields));
        if (bucket == rows.end())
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
    for (const TTableChange& change : changes) {
        if (change.Column >= static_cast<int>(table.Columns.size())) {
            ++missed;
            continue;
        }
        TCsvRow* row = take(change.Before);
        if (!row) {
            ++missed;
            continue;
        }
        if (change.Column < 0) {
            deleted.push_back(row);
            continue;
        }
        table.SetField(*row, change.Column, change.Text);
        rows[FieldsHash(row->Fields)].push_back(row);
    }
    // All at once: a row deleted one at a time would cost a pass over the table each.
    table.RemoveRows(deleted);
    return missed;
}

}  // namespace Datrova
