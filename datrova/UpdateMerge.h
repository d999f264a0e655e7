// Merging the client's update file (the ".udt" rows that the client appends during play) into
// the open table, without losing a record.
//
// The update file is renamed to "<name>.udt.merging" first (never over another file) and locked
// with the flock that the client's append takes, so records the client appends meanwhile go to
// a new update file. The rows are merged, the table saved, the records that could not be merged
// appended to the update file again, and only then is the renamed file deleted. When the save fails, the rows go back (the file renamed back, or appended to a new
// update file), the table loses the rows the merge inserted, and the error is thrown on. A
// ".merging" file that a crash left behind is merged first.
#pragma once

#include "datrova/CsvData.h"

#include <optional>
#include <string>

namespace Datrova {

// The suffix of an update file while it is merged.
inline const std::string MergingSuffix = ".merging";

// Merges the update file (code page 932 path) into the table and saves the table to its own
// file; a record wider than the table widens it (both tables take the larger column count).
// Answers the number of rows inserted, or nothing when there was no update file (the table was
// then neither merged nor saved). The table's own file is never merged into itself.
// A record of more than MaxColumns fields is no row of any table: it is not merged and stays in
// the update file, so the update file is not deleted while it holds one; `kept`, when given,
// counts them. Throws Exception on failure.
std::optional<int> MergeUpdateFile(TCsvData& csv, const std::string& updatePath, std::size_t* kept = nullptr);

// There are update rows to merge: the update file (code page 932 path), or one that an earlier
// merge left renamed.
bool HasUpdateFile(const std::string& updatePath);

}  // namespace Datrova
