#include "datrova/TableChanges.h"

#include <gtest/gtest.h>

using namespace Datrova;
using Fields = std::vector<std::string>;

namespace {

// The rows of the table in its order, each with a field for every column.
std::vector<Fields> RowsOf(const TCsvData& csv)
{
    std::vector<Fields> rows;
    for (const auto& row : csv.Rows) {
        Fields fields;
        for (std::size_t c = 0; c < csv.Columns.size(); ++c)
            fields.push_back(row->Field(c));
        rows.push_back(fields);
    }
    return rows;
}

}  // namespace

// The changes of one window made again on the table as another program left it: each change finds
// its row by the fields the row had before it; a change whose row the other program changed or
// deleted is counted and not made, and neither is one beyond the table's columns.
TEST(ReplayChanges, EachChangeFindsItsRowByItsFieldsBefore)
{
    // The table on disk: "b" changed by the other program, "e" added, "d" deleted.
    const std::string onDisk = "Datrova\r\na,1,x\r\nb,2,OTHER\r\nc,3,z\r\nc,3,z\r\ne,5,\r\n";
    const struct {
        const char* name;
        std::vector<TTableChange> changes;
        std::size_t missed;
        std::vector<Fields> rows;
    } cases[] = {
        {"a field", {{{"a", "1", "x"}, 2, "mine"}}, 0,
         {{"a", "1", "mine"}, {"b", "2", "OTHER"}, {"c", "3", "z"}, {"c", "3", "z"}, {"e", "5", ""}}},
        {"a deleted row", {{{"a", "1", "x"}, -1, ""}}, 0,
         {{"b", "2", "OTHER"}, {"c", "3", "z"}, {"c", "3", "z"}, {"e", "5", ""}}},
        {"two fields of a row, then the row deleted",
         {{{"a", "1", "x"}, 2, "y"}, {{"a", "1", "y"}, 1, "9"}, {{"a", "9", "y"}, -1, ""}}, 0,
         {{"b", "2", "OTHER"}, {"c", "3", "z"}, {"c", "3", "z"}, {"e", "5", ""}}},
        {"one of two equal rows", {{{"c", "3", "z"}, 0, "C"}}, 0,
         {{"a", "1", "x"}, {"b", "2", "OTHER"}, {"C", "3", "z"}, {"c", "3", "z"}, {"e", "5", ""}}},
        {"both equal rows deleted", {{{"c", "3", "z"}, -1, ""}, {{"c", "3", "z"}, -1, ""}}, 0,
         {{"a", "1", "x"}, {"b", "2", "OTHER"}, {"e", "5", ""}}},
        {"a missing field reads as empty", {{{"e", "5"}, 2, "new"}}, 0,
         {{"a", "1", "x"}, {"b", "2", "OTHER"}, {"c", "3", "z"}, {"c", "3", "z"}, {"e", "5", "new"}}},
        {"a row the other program changed", {{{"b", "2", "y"}, 2, "mine"}, {{"a", "1", "x"}, 0, "A"}}, 1,
         {{"A", "1", "x"}, {"b", "2", "OTHER"}, {"c", "3", "z"}, {"c", "3", "z"}, {"e", "5", ""}}},
        {"a row the other program deleted", {{{"d", "4", "w"}, -1, ""}}, 1,
         {{"a", "1", "x"}, {"b", "2", "OTHER"}, {"c", "3", "z"}, {"c", "3", "z"}, {"e", "5", ""}}},
        {"a column the table lacks", {{{"a", "1", "x"}, 3, "wide"}}, 1,
         {{"a", "1", "x"}, {"b", "2", "OTHER"}, {"c", "3", "z"}, {"c", "3", "z"}, {"e", "5", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCsvData table;
        table.LoadFromText(onDisk);
        EXPECT_EQ(ReplayChanges(table, c.changes), c.missed);
        EXPECT_EQ(RowsOf(table), c.rows);
        EXPECT_EQ(table.Visible.size(), table.Rows.size());
    }
}
