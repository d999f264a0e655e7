// The rows the player changed in a table since it was read or saved, kept so that the changes can
// be made again on the file as another program left it ("read the table again and keep my edits").
#pragma once

#include "datrova/CsvData.h"

#include <optional>
#include <string>
#include <vector>

namespace Datrova {

// One changed row: its fields before its first change, and after its last (none: the row was
// deleted). A missing field reads as empty, as everywhere in a table.
struct TRowChange {
    std::vector<std::string> Before;
    std::optional<std::vector<std::string>> After;
};

// Makes the changes on the table, each on a row of its own whose fields are its Before (of equal
// rows, the first in the table's order). Answers how many found no such row (another program
// changed or deleted it) or carry fields beyond the table's columns that the row did not have
// before: those are not made. `rows`, when given, gets for each change the row it changed (null
// for a deleted row or one not made).
std::size_t ReplayChanges(TCsvData& table, const std::vector<TRowChange>& changes, std::vector<TCsvRow*>* rows = nullptr);

}  // namespace Datrova
