// The changes the player made to a table since it was read or saved, kept so that they can be
// made again on the file as another program left it ("read the table again and keep my edits").
#pragma once

#include "datrova/CsvData.h"

#include <string>
#include <vector>

namespace Datrova {

// One change: a field of a row set to a text, or the row deleted. The row is known by its fields
// before the change (a missing field reads as empty, as everywhere in a table).
struct TTableChange {
    std::vector<std::string> Before;
    int Column = -1;   // the field set; -1: the row was deleted
    std::string Text;
};

// Makes the changes again, in their order, on the table: each on a row whose fields are those it
// had before the change (after the changes made before it). Answers how many found no such row
// (another program changed or deleted it, or the table has fewer columns): those are not made.
std::size_t ReplayChanges(TCsvData& table, const std::vector<TTableChange>& changes);

}  // namespace Datrova
