// Datrova's data tables on any bytes: a table file (up to the first NUL byte) and the
// client's update file (".udt", the rest). A table that loads sorts, filters and saves; saved
// unedited, every row is a line of the file as it was read; once saved, it loads back with the
// same rows; merging the update file adds exactly the rows it reports, and the saved file holds
// them.
#include "datrova/CsvData.h"
#include "datrova/UpdateMerge.h"
#include "platform/Fs.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>
#include <fstream>
#include <set>

namespace {

using Datrova::TCsvData;

void Write(const std::string& native, std::string_view bytes)
{
    std::ofstream out(native, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void CheckVisible(const TCsvData& table)
{
    if (table.Visible.size() > table.Rows.size())
        Fuzz::Violated("more rows shown than the table holds");
    for (const Datrova::TCsvRow* row : table.Visible)
        if (std::none_of(table.Rows.begin(), table.Rows.end(), [row](const auto& own) { return own.get() == row; }))
            Fuzz::Violated("a shown row the table does not hold");
}

// The rows' fields without the empty ones at their ends (a comma at the end of a line gives no
// field, so a table loses empty last columns one a save).
std::vector<std::vector<std::string>> Fields(const TCsvData& table)
{
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : table.Rows) {
        std::vector<std::string> fields = row->Fields;
        while (!fields.empty() && fields.back().empty())
            fields.pop_back();
        rows.push_back(std::move(fields));
    }
    return rows;
}

// A saved table loads back with the same rows. (The first save may write a row otherwise than it
// was read, and so sort the rows anew; from then on it is stable.)
void CheckSaved(const TCsvData& table, std::string_view input)
{
    std::string text = table.FormatText();
    std::vector<std::vector<std::string>> before;
    for (int round = 0; round < 2; ++round) {
        TCsvData again;
        try {
            again.LoadFromText(text);
        } catch (const Exception&) {
            Fuzz::Violated("a saved table that does not load", input);
        }
        if (round == 1 && Fields(again) != before)
            Fuzz::Violated("a saved table that loads as another", input);
        before = Fields(again);
        text = again.FormatText();
    }
}

// Saved without an edit, each row is written as its line (or the lines of a quoted line break)
// was read: the saved rows are lines of the input. A head line that is neither names nor compare
// line is kept in its place too.
void CheckRowsAsRead(const TCsvData& table, std::string_view input)
{
    std::multiset<std::string> lines;
    for (std::string& line : Datrova::TextLines(input))
        lines.insert(std::move(line));
    std::vector<std::string> saved = Datrova::TextLines(table.FormatText());
    const std::size_t head = table.HeadLines();
    if (saved.size() < head + table.Rows.size())
        Fuzz::Violated("a saved table with fewer lines than it has rows", input);
    for (std::size_t i = head; i < saved.size(); ++i) {
        const auto at = lines.find(saved[i]);
        if (at == lines.end())
            Fuzz::Violated("a row nobody edited written otherwise than it was read", input);
        lines.erase(at);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& folder = Fuzz::Environment::Get().Folder();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view tableText = input.substr(0, nul);
    const std::string_view updateText = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

    TCsvData table;
    try {
        table.LoadFromText(tableText);
    } catch (const Exception&) {
        return 0;
    }
    CheckVisible(table);
    CheckRowsAsRead(table, tableText);
    CheckSaved(table, input);

    const int columns = static_cast<int>(std::min<std::size_t>(table.Columns.size(), 4));
    for (int column = 0; column < columns; ++column) {
        table.SortByColumn(column, column % 2 == 0);
        std::vector<std::string> values;
        table.GetDistinctValues(column, values, 50);
        if (values.size() > 50)
            Fuzz::Violated("more distinct values than asked for");
        if (!values.empty()) {
            table.SetFilter(column, values.front().substr(0, 2));
            table.ApplyFilter();
            CheckVisible(table);
            table.SetFilter(column, "");
        }
    }
    table.ApplyFilter();
    if (table.Visible.size() != table.Rows.size())
        Fuzz::Violated("rows hidden with no filter set");

    // The merge of the update file into the saved table.
    if (nul == std::string_view::npos)
        return 0;
    const std::string tableNative = folder + "Table.csv";
    const std::string updateNative = folder + "Table.udt";
    Write(tableNative, tableText);
    Write(updateNative, updateText);
    std::remove((updateNative + Datrova::MergingSuffix).c_str());
    table.FileName = Platform::Fs::FromNative(tableNative);
    const std::size_t before = table.Rows.size();
    std::optional<int> inserted;
    try {
        inserted = Datrova::MergeUpdateFile(table, Platform::Fs::FromNative(updateNative));
    } catch (const Exception& e) {
        Fuzz::Violated("the merge of an update file failed", e.what());
    }
    if (!inserted || *inserted < 0 || table.Rows.size() != before + static_cast<std::size_t>(*inserted))
        Fuzz::Violated("a merge that does not add the rows it reports", input);
    CheckVisible(table);
    TCsvData saved;
    saved.LoadFromFile(table.FileName);
    if (saved.Rows.size() != table.Rows.size())
        Fuzz::Violated("a merged table saved without its rows", input);
    return 0;
}
