#include "datrova/CsvData.h"

#include "datrova/FileLayer.h"
#include "datrova/TableChanges.h"
#include "datrova/UpdateMerge.h"
#include "foundation/CommaText.h"
#include "platform/AtomicFile.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <climits>
#include <random>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Datrova;
using TestSupport::Sjis;
using TestSupport::TempDir;
using Fields = std::vector<std::string>;

namespace {

TCsvData Table(const std::string& text)
{
    TCsvData csv;
    csv.LoadFromText(text);
    return csv;
}

// The rows as the table reads them: a field for every column.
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

// The lines of a text in byte order (a table keeps its rows sorted, not in the file's order).
std::vector<std::string> Sorted(const std::string& text)
{
    std::vector<std::string> lines = TextLines(text);
    std::sort(lines.begin(), lines.end());
    return lines;
}

Fields Column(const std::vector<TCsvRow*>& rows, std::size_t c)
{
    Fields out;
    for (const TCsvRow* row : rows)
        out.push_back(row->Field(c));
    return out;
}

}  // namespace

TEST(CsvData, HeaderMarkersNamesAndKeyColumns)
{
    const TCsvData csv = Table(Sjis("Datrova,項目名,compare\r\n名前,威力\r\n1\r\nb,2\r\na,1\r\n"));
    EXPECT_TRUE(csv.HasNames);
    EXPECT_TRUE(csv.HasCompare);
    ASSERT_EQ(csv.Columns.size(), 2u);
    EXPECT_EQ(csv.Columns[0].Name, Sjis("名前"));
    EXPECT_EQ(csv.Columns[1].Name, Sjis("威力"));
    EXPECT_TRUE(csv.Columns[0].Compare);
    EXPECT_FALSE(csv.Columns[1].Compare);   // a missing compare field is no key column
    EXPECT_EQ(csv.Columns[0].Type, TypeText);
    EXPECT_EQ(csv.Columns[1].Type, TypeInteger);
    EXPECT_EQ(RowsOf(csv), (std::vector<Fields>{{"a", "1"}, {"b", "2"}}));   // data from line 3, sorted
}

TEST(CsvData, WithoutHeaderEveryLineIsDataAndEveryColumnAKey)
{
    TCsvData csv = Table("b,1\r\na,2\r\n");
    EXPECT_FALSE(csv.HasNames);
    EXPECT_FALSE(csv.HasCompare);
    EXPECT_EQ(csv.Rows.size(), 2u);
    EXPECT_TRUE(csv.Columns[0].Compare && csv.Columns[1].Compare);
    EXPECT_EQ(csv.FormatText(), "Datrova\r\na,2\r\nb,1\r\n");   // saving adds the header line
}

TEST(CsvData, MarkerPastTheEndOrTwice)
{
    const TCsvData past = Table(Sjis("Datrova,x,項目名,y\r\n"));
    EXPECT_TRUE(past.HasNames);
    EXPECT_TRUE(past.Rows.empty());
    EXPECT_TRUE(past.Columns.empty());

    // Twice: the later position names the line, and both count before the data.
    const TCsvData twice = Table(Sjis("Datrova,項目名,項目名\r\nA\r\nB\r\nrow\r\n"));
    ASSERT_EQ(twice.Columns.size(), 1u);
    EXPECT_EQ(twice.Columns[0].Name, "B");
    EXPECT_EQ(RowsOf(twice), (std::vector<Fields>{{"row"}}));
}

TEST(CsvData, FormatEdgeCasesSurviveSavingAndReading)
{
    const struct {
        const char* name;
        std::string file;
        std::vector<Fields> rows;   // after reading
    } cases[] = {
        // A trailing empty field is lost on reading and filled in again.
        {"trailing_empty", "Datrova\r\nx,\r\ny,z\r\n", {{"x", ""}, {"y", "z"}}},
        // One empty field is written as two double quotes.
        {"one_empty_field", "Datrova\r\n\"\"\r\n", {{""}}},
        // A blank line is a row without fields: filled with empty fields.
        {"blank_line", "Datrova\r\na,b\r\n\r\n", {{"", ""}, {"a", "b"}}},
        // Line breaks stored as backslash n; a doubled backslash before n stays as it is.
        {"escapes", "Datrova\r\nk,a\\nb\r\nl,c\\\\nd\r\n", {{"k", "a\r\nb"}, {"l", "c\\\\nd"}}},
        // 0x5C trail bytes: "ソ" followed by 'n' is no escape; "表\\n" is one.
        {"trail_bytes", Sjis("Datrova\r\nソn,表\\n表\r\n"), {{Sjis("ソn"), Sjis("表\r\n表")}}},
        // An unclosed quote: the rest of the line less its last character.
        {"unclosed_quote", "Datrova\r\na,\"bc d\r\n", {{"a", "bc "}}},
        // CR, LF and CR LF all end lines; a NUL ends the text.
        {"line_ends", std::string("Datrova\ra,1\nb,2\r\nc,3\0d,4", 24), {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
        {"quoted_blanks", "Datrova\r\n\" a \",\"b,\"\"c\"\"\"\r\n", {{" a ", "b,\"c\""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TCsvData first = Table(c.file);
        EXPECT_EQ(RowsOf(first), c.rows);
        const TCsvData again = Table(first.FormatText());
        EXPECT_EQ(RowsOf(again), c.rows);
        EXPECT_EQ(again.FormatText(), first.FormatText());
    }
    // The field filled in for a lost trailing one makes its column text.
    EXPECT_EQ(Table("Datrova\r\n1,2\r\n3,\r\n").Columns[1].Type, TypeText);
    EXPECT_EQ(Table("Datrova\r\n1,2\r\n3,4\r\n").Columns[1].Type, TypeInteger);
}

TEST(CsvData, EscapesLookAtWholeCharacters)
{
    // Every line break form becomes one backslash n; backslashes are never doubled.
    EXPECT_EQ(EscapeField("a\r\nb\rc\nd\\e"), "a\\nb\\nc\\nd\\e");
    EXPECT_EQ(EscapeField(Sjis("ソ\r\n")), Sjis("ソ") + "\\n");
    EXPECT_EQ(UnescapeField(Sjis("ソ") + "n"), Sjis("ソ") + "n");           // 0x5C trail byte, then n
    EXPECT_EQ(UnescapeField(Sjis("ソ") + "\\n"), Sjis("ソ") + "\r\n");      // the trail byte is no backslash before it
    EXPECT_EQ(UnescapeField("\\\\n"), "\\\\n");
}

TEST(CsvData, TypesAndNumbers)
{
    const struct {
        Fields values;
        std::uint8_t type;
    } cases[] = {
        {{"1", "-2", "+3", "2147483647", "-2147483648"}, TypeInteger},
        {{"1", "2147483648"}, TypeFloat},      // beyond 32 bits
        {{"10", "9", "2.5"}, TypeFloat},
        {{"1e3", "-.5", "5."}, TypeFloat},
        {{"1", ""}, TypeText},                 // an empty field makes the column text
        {{"1", " 2"}, TypeText},
        {{"1", "0x10"}, TypeText},
        {{"1", "inf"}, TypeText},
        {{"1", "nan"}, TypeText},
        {{"1", "1,5"}, TypeText},
        {{"1", "1e"}, TypeText},
        {{"1", "+-1"}, TypeText},
    };
    for (const auto& c : cases) {
        TCsvData::TCsvColumns column;
        for (const std::string& v : c.values)
            CheckType(v, column);
        EXPECT_EQ(column.Type, c.type) << c.values.back();
    }
}

TEST(CsvData, NumericTextAndCaseOrders)
{
    // 10, 9 and 2.5: floating point, numeric order.
    TCsvData numbers = Table("Datrova\r\n10\r\n9\r\n2.5\r\n");
    EXPECT_EQ(Column(numbers.Visible, 0), (Fields{"2.5", "9", "10"}));
    // One empty field makes the column text: text order.
    TCsvData text = Table("Datrova\r\n10\r\n9\r\n2.5\r\n\"\"\r\n");
    EXPECT_EQ(text.Columns[0].Type, TypeText);
    EXPECT_EQ(Column(text.Visible, 0), (Fields{"", "10", "2.5", "9"}));
    // Integers at the ends of 32 bits compare without overflow.
    TCsvData ends = Table("Datrova\r\n2147483647\r\n-1\r\n-2147483648\r\n");
    EXPECT_EQ(Column(ends.Visible, 0), (Fields{"-2147483648", "-1", "2147483647"}));
    EXPECT_LT(CompareTyped("-2147483648", "2147483647", TypeInteger), 0);
    EXPECT_GT(CompareTyped("2147483647", "-2147483648", TypeInteger), 0);
    // Case only: the case-blind comparison ties, the swapped full comparison decides.
    EXPECT_NE(CompareTyped("abc", "ABC", TypeText), 0);
    EXPECT_EQ(CompareTyped("abc", "ABC", TypeText), -CompareTyped("ABC", "abc", TypeText));
    EXPECT_LT(CompareTyped("abc", "abd", TypeText), 0);
    EXPECT_LT(CompareTyped("ABC", "abd", TypeText), 0);   // case ignored first
    EXPECT_EQ(CompareTyped("abc", "abc", TypeText), 0);
    // A text in a numeric column counts as 0, so the order stays strict.
    EXPECT_EQ(CompareTyped("x", "0", TypeInteger), 0);
    EXPECT_LT(CompareTyped("x", "1", TypeFloat), 0);
}

// The text comparison ignores letter case only: kana type, width, control bytes and bytes
// without a code page 932 form all tell texts apart; case alone ties the case-blind comparison
// and the swapped full one orders the two.
TEST(CsvData, TextsEqualOnlyApartFromLetterCase)
{
    const struct {
        const char* name;
        std::string a, b;
        bool blindTie;   // the case-blind comparison ties (letter case only, or no character)
    } cases[] = {
        {"hiragana_katakana", Sjis("そらの火花"), Sjis("ソラの火花"), false},
        {"half_full_width_kana", Sjis("ｿﾗの火花"), Sjis("ソラの火花"), false},
        {"small_kana", Sjis("ファイア"), Sjis("ふぁいあ"), false},
        {"half_width_small_kana", Sjis("ﾌｧｲｱ"), Sjis("ファイア"), false},
        {"half_full_width_latin", Sjis("ＨＰ回復"), Sjis("HP回復"), false},
        {"control_byte_01", Sjis("ソラ\x01の火花"), Sjis("ソラの火花"), false},
        {"control_byte_1f", "ab\x1F", "ab", false},
        {"control_byte_7f", "a\x7F" "b", "ab", false},
        {"not_code_page_932", "a\xFF", "a\xFE", true},
        {"ascii_case", "Amber Spark", "amber spark", true},
        {"full_width_case", Sjis("ＡＢ"), Sjis("ａｂ"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(CompareTyped(c.a, c.b, TypeText), 0);
        EXPECT_EQ(CompareTyped(c.a, c.b, TypeText), -CompareTyped(c.b, c.a, TypeText));
        EXPECT_EQ(CollationKey(c.a, true) == CollationKey(c.b, true), c.blindTie);
        // As keys of a merge: a record with the other text is a new row.
        TCsvData table = Table("Datrova\r\n" + CommaText::Join({c.a}) + "\r\n");
        TCsvData update = Table(CommaText::Join({c.b}) + "\r\n" + CommaText::Join({c.a}) + "\r\n");
        EXPECT_EQ(Column(table.Merge(update), 0), Fields{c.b});
    }
}

TEST(CsvData, ColumnSortLastsUntilTheNextFilterChange)
{
    TCsvData csv = Table(Sjis("Datrova\r\na,3,火\r\nb,1,水\r\nc,2,火の粉\r\nd,10,土\r\n"));
    csv.SortByColumn(1, true);
    EXPECT_EQ(Column(csv.Visible, 0), (Fields{"b", "c", "a", "d"}));
    csv.SortByColumn(1, false);
    EXPECT_EQ(Column(csv.Visible, 0), (Fields{"d", "a", "c", "b"}));
    EXPECT_EQ(csv.SortColumn, 1);
    EXPECT_EQ(csv.SortType, TypeInteger);
    EXPECT_EQ(Column(csv.Visible, 0), (Fields{"d", "a", "c", "b"}));
    csv.SetFilter(2, Sjis("火"));   // back to the stored order, only the rows holding the kanji
    EXPECT_EQ(Column(csv.Visible, 0), (Fields{"a", "c"}));
    csv.SetFilter(0, "c");          // two filters: both must match
    EXPECT_EQ(Column(csv.Visible, 0), (Fields{"c"}));
    csv.SetFilter(0, "");
    csv.SetFilter(2, "");
    EXPECT_EQ(csv.Visible.size(), 4u);
}

TEST(CsvData, FilterStepsOverDoubleByteCharacters)
{
    // "ー" is 0x81 0x5B; "\x5B" alone must not match its trail byte, nor "\x5B\x81" across characters.
    TCsvData csv = Table(Sjis("Datrova\r\nーー\r\n") + "[x\r\n");
    csv.SetFilter(0, "[");
    EXPECT_EQ(Column(csv.Visible, 0), (Fields{"[x"}));
}

TEST(CsvData, DistinctValuesStopAtTheMaximum)
{
    std::string text = "Datrova\r\n";
    for (int i = 39; i >= 0; --i)
        text += "v" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\r\n";
    text += "V05\r\nv05\r\n";
    TCsvData csv = Table(text);
    std::vector<std::string> values;
    EXPECT_FALSE(csv.GetDistinctValues(0, values, 30));
    ASSERT_EQ(values.size(), 30u);
    EXPECT_EQ(values.front(), "v00");
    EXPECT_EQ(values.back(), "v29");
    EXPECT_EQ(std::count_if(values.begin(), values.end(), [](const std::string& v) { return v == "v05" || v == "V05"; }), 1);
    EXPECT_TRUE(csv.GetDistinctValues(0, values, 50));
    EXPECT_EQ(values.size(), 40u);   // values equal apart from case count once
}

TEST(CsvData, SetColumnCountAddsTextColumnsAndRemoves)
{
    TCsvData csv = Table("Datrova\r\n1,2\r\n");
    csv.SetColumnCount(3);
    ASSERT_EQ(csv.Columns.size(), 3u);
    EXPECT_EQ(csv.Columns[2].Type, TypeText);
    EXPECT_FALSE(csv.Columns[2].Compare);
    EXPECT_EQ(RowsOf(csv), (std::vector<Fields>{{"1", "2", ""}}));
    EXPECT_EQ(csv.Rows[0]->Fields.size(), 2u);   // the new column costs the row nothing
    EXPECT_EQ(csv.FormatText(), "Datrova\r\n1,2\r\n");   // a row nobody edited stays as it was read
    csv.SetField(*csv.Rows[0], 1, "2 ");
    EXPECT_EQ(csv.FormatText(), "Datrova\r\n1,\"2 \",\r\n");   // an edited one is as wide as the table
    csv.SetField(*csv.Rows[0], 1, "2");
    csv.SetColumnCount(1);
    EXPECT_EQ(csv.Rows[0]->Fields, (Fields{"1"}));
    csv.SetColumnCount(0);   // below 1: nothing
    EXPECT_EQ(csv.Columns.size(), 1u);
}

TEST(CsvData, MergeDropsEveryDuplicateWhereverItStands)
{
    // Key column 1 only; the table is ordered by all columns, so the walk's position says nothing
    // about where an equal key sits.
    const std::string file = "Datrova,compare\r\n0,1,0\r\na,5,x\r\nb,1,y\r\nc,3,z\r\n";
    const struct {
        const char* name;
        std::string update;
        std::size_t inserted;
    } cases[] = {
        {"key_far_from_walk", "z,1,q\r\n", 0},          // equal key 1 stands before the walk's place
        {"key_equal_other_columns_differ", "a,5,other\r\n", 0},
        {"new_key", "z,7,q\r\n", 1},
        {"two_new_rows_equal_to_each_other", "m,8,q\r\nn,8,r\r\n", 1},   // a row this merge inserted counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCsvData csv = Table(file);
        TCsvData update = Table(c.update);
        const std::size_t before = csv.Rows.size();
        EXPECT_EQ(csv.Merge(update).size(), c.inserted);
        EXPECT_EQ(csv.Rows.size(), before + c.inserted);
        EXPECT_EQ(csv.Visible.size(), csv.Rows.size());
    }
    // The update file types its key column apart (integer: 9 before 10) from the table (text:
    // "10" before "9"), so its rows do not come in the table's order.
    TCsvData csv = Table("Datrova,compare\r\n0,1\r\na,10\r\nb,9\r\nc,x\r\n");
    TCsvData update = Table("p,9\r\nq,10\r\n");
    EXPECT_TRUE(csv.Merge(update).empty());
    EXPECT_EQ(csv.Rows.size(), 3u);

    // Keys that differ only in case are different keys.
    TCsvData cased = Table("Datrova\r\nabc\r\n");
    TCsvData upper = Table("ABC\r\nabc\r\n");
    EXPECT_EQ(Column(cased.Merge(upper), 0), Fields{"ABC"});
}

TEST(CsvData, MergeAfterAnEditFindsTheEditedKey)
{
    TCsvData csv = Table("Datrova\r\na\r\nc\r\ne\r\n");
    csv.SetField(*csv.Rows[0], 0, "x");   // the table is no longer ordered: x, c, e
    TCsvData update = Table("Datrova\r\nx\r\nd\r\n");
    EXPECT_EQ(csv.Merge(update).size(), 1u);
    EXPECT_EQ(Column(csv.Visible, 0), (Fields{"d", "x", "c", "e"}));   // placement keeps the walk
}

TEST(CsvData, MergePlacesRowsByTheWalkAndWidensTheTable)
{
    TCsvData csv = Table("Datrova\r\nb,1\r\nd,1\r\n");
    TCsvData update = Table("a,1,extra\r\nc,1,x\r\ne,1,y\r\n");
    EXPECT_EQ(csv.Merge(update).size(), 3u);
    EXPECT_EQ(csv.Columns.size(), 3u);
    EXPECT_EQ(Column(csv.Visible, 0), (Fields{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(RowsOf(csv)[1], (Fields{"b", "1", ""}));
}

namespace {

class FailingWrites : public TFileLayer {
public:
    bool WriteAtomic(const std::string& path, std::string_view bytes, unsigned mode) override
    {
        if (path.find(failOn) != std::string::npos) {
            errno = ENOSPC;
            return false;
        }
        return TFileLayer::WriteAtomic(path, bytes, mode);
    }
    std::string failOn = "\x01";
};

}  // namespace

// A save killed while it writes (here by the signal of the file size limit, as kill -9 would)
// leaves its temporary beside the table or beside its backup copy; the next save, or the next
// open, removes what it left, and no other file: not the player's files that look alike, not
// the temporary of a save that still writes.
TEST(CsvData, WhatAKilledSaveLeftGoesWithTheNextSaveOrOpen)
{
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string path = Platform::Fs::FromNative(dir.Path()) + "t.csv";
    const std::string small = "Datrova\r\na\r\n", large = "Datrova\r\n" + std::string(256 << 10, 'x') + "\r\n";
    dir.Write("t.csv", small);
    dir.Write("backup/t.csv", small);
    // Files in the table's folder and its backup folder.
    auto names = [&] {
        std::set<std::string> out;
        for (const char* folder : {"", "backup/"})
            for (const auto& entry : fs::directory_iterator(dir.Path() + folder))
                out.insert(folder + entry.path().filename().string());
        return out;
    };
    auto killedSave = [&](const std::string& text) {
        const std::set<std::string> before = names();
        const pid_t child = ::fork();
        if (child == 0) {
            const rlimit noCore{0, 0}, limit{64 << 10, 64 << 10};
            ::setrlimit(RLIMIT_CORE, &noCore);
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_DFL);
            TCsvData csv;
            csv.LoadFromText(text);
            csv.SaveToFile(path);
            ::_exit(0);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
        std::set<std::string> left;
        for (const std::string& name : names())
            if (!before.count(name))
                left.insert(name);
        return left;
    };

    // Killed while it writes the new table.
    const std::set<std::string> besideTable = killedSave(large);
    ASSERT_EQ(besideTable.size(), 1u);
    EXPECT_EQ(besideTable.begin()->find('/'), std::string::npos);
    EXPECT_EQ(dir.Read("t.csv"), small);

    // Look-alikes of the player's, and the temporary of a save that another program still writes.
    const std::vector<std::string> others = {"t.csv.tmp", "t.csv.datrova-tmp-", "t.csv.datrova-tmp-abc",
                                             "t.csv.datrova-tmp-abcdefg", "t.csv.datrova-tmp-ab.def", "u.csv.datrova-tmp-abcdef",
                                             "t.csv.datrova-tmp-abcdef.bak", "backup/t.csv.tmpabcdef"};
    for (const std::string& other : others)
        dir.Write(other, "mine");
    fs::create_directory(dir.Path() + "t.csv.datrova-tmp-Folder");
    fs::create_symlink(dir.Path() + "t.csv", dir.Path() + "t.csv.datrova-tmp-Linked");
    dir.Write("t.csv.datrova-tmp-Live01", "being written");
    const int live = ::open((dir.Path() + "t.csv.datrova-tmp-Live01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    TCsvData csv;
    csv.LoadFromText("Datrova\r\nb\r\n");
    csv.SaveToFile(path);
    for (const std::string& name : besideTable)
        EXPECT_FALSE(fs::exists(dir.Path() + name)) << name;
    for (const std::string& other : others)
        EXPECT_EQ(dir.Read(other), "mine") << other;
    EXPECT_TRUE(fs::is_directory(dir.Path() + "t.csv.datrova-tmp-Folder"));
    EXPECT_TRUE(fs::is_symlink(dir.Path() + "t.csv.datrova-tmp-Linked"));
    EXPECT_EQ(dir.Read("t.csv.datrova-tmp-Live01"), "being written");
    ::close(live);
    EXPECT_EQ(dir.Read("t.csv"), "Datrova\r\nb\r\n");
    EXPECT_EQ(dir.Read("backup/t.csv"), small);

    // Killed while it copies a large table into the backup folder: the next open clears it.
    dir.Write("t.csv", large);
    const std::set<std::string> besideBackup = killedSave(small);
    ASSERT_EQ(besideBackup.size(), 1u);
    EXPECT_EQ(besideBackup.begin()->rfind("backup/", 0), 0u);
    csv.LoadFromFile(path);
    for (const std::string& name : besideBackup)
        EXPECT_FALSE(fs::exists(dir.Path() + name)) << name;
    EXPECT_EQ(dir.Read("backup/t.csv"), small);
}

TEST(CsvData, SaveKeepsOneBackupAndTheModeAndAFailedWriteChangesNothing)
{
    TempDir dir;
    dir.Write("t.csv", "Datrova\r\na\r\n");
    const std::string path = Platform::Fs::FromNative(dir.Path()) + "t.csv";
    ASSERT_EQ(::chmod((dir.Path() + "t.csv").c_str(), 0600), 0);
    TCsvData csv;
    csv.LoadFromFile(path);
    csv.SetField(*csv.Rows[0], 0, "b");
    csv.SaveToFile(path);
    csv.SetField(*csv.Rows[0], 0, "c");
    csv.SaveToFile(path);
    EXPECT_EQ(dir.Read("t.csv"), "Datrova\r\nc\r\n");
    EXPECT_EQ(dir.Read("backup/t.csv"), "Datrova\r\nb\r\n");   // only the previous version
    struct stat st {};
    ASSERT_EQ(::stat((dir.Path() + "t.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    FailingWrites failing;
    failing.failOn = "t.csv";
    TFileLayer::Install(&failing);
    csv.SetField(*csv.Rows[0], 0, "d");
    EXPECT_THROW(csv.SaveToFile(path), Exception);
    TFileLayer::Install(nullptr);
    EXPECT_EQ(dir.Read("t.csv"), "Datrova\r\nc\r\n");
}

TEST(CsvData, MissingFileKeepsTheTable)
{
    TempDir dir;
    TCsvData csv = Table("Datrova\r\na\r\n");
    try {
        csv.LoadFromFile(Platform::Fs::FromNative(dir.Path()) + "none.csv");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "File Not Exists");
    }
    EXPECT_EQ(csv.Rows.size(), 1u);
}

// A hostile table: one row far wider than the others. The other rows keep only their own
// fields (a missing one reads as empty), and the table saves as it was read; an edited row is
// written as wide as the table.
TEST(CsvData, OneWideRowDoesNotWidenTheOtherRows)
{
    std::string text = "Datrova\r\n";
    for (int i = 0; i < 2000; ++i)
        text += "r" + std::to_string(i) + "," + std::to_string(i) + "\r\n";
    text += "wide" + std::string(MaxColumns - 1, ',') + "end\r\n";
    const TCsvData csv = Table(text);
    ASSERT_EQ(csv.Columns.size(), MaxColumns);
    ASSERT_EQ(csv.Rows.size(), 2001u);
    std::size_t stored = 0;
    for (const auto& row : csv.Rows)
        stored += row->Fields.size();
    EXPECT_EQ(stored, 2000u * 2 + MaxColumns);
    EXPECT_EQ(csv.Columns[1].Type, TypeText);   // the wide row's empty field makes it text
    EXPECT_EQ(csv.Columns[2].Type, TypeText);   // the narrow rows lack the column
    EXPECT_EQ(csv.Rows.front()->Field(MaxColumns - 1), "");
    EXPECT_EQ(Sorted(csv.FormatText()), Sorted(text));
    TCsvData edited = Table(text);
    TCsvRow* narrow = edited.Rows.front().get();
    edited.SetField(*narrow, 1, "x");
    const std::string saved = edited.FormatText();
    const std::string firstRow = narrow->Fields[0] + ",x" + std::string(MaxColumns - 2, ',') + "\r\n";
    EXPECT_NE(saved.find("\r\n" + firstRow), std::string::npos);
    EXPECT_EQ(RowsOf(Table(saved)), RowsOf(edited));
}

// Beyond the column limit or the memory limit a table does not load, and the table that tried
// keeps what it held; the limits are met early, whatever the rest of the file holds.
TEST(CsvData, TablesBeyondTheLimitsDoNotLoad)
{
    TempDir dir;
    const std::string path = Platform::Fs::FromNative(dir.Path()) + "t.csv";
    const struct {
        const char* name;
        std::string text;
        std::size_t limit;
    } cases[] = {
        {"one_line_of_commas", "a,1\r\nb,2\r\n" + std::string(100'000, ',') + "x\r\n", MaxLoadBytes},
        {"names_line_too_wide", Sjis("Datrova,項目名\r\n") + std::string(MaxColumns, ',') + "n\r\nx\r\n", MaxLoadBytes},
        {"many_empty_lines", "a\r\n" + std::string(200'000, '\n'), 4u << 20},
        {"one_large_field", "a\r\n" + std::string(8u << 20, 'x') + "\r\n", 4u << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.Write("t.csv", c.text);
        TCsvData csv = Table("Datrova\r\nkept\r\n");
        csv.LoadLimit = c.limit;
        EXPECT_THROW(csv.LoadFromFile(path), Exception);
        EXPECT_EQ(RowsOf(csv), (std::vector<Fields>{{"kept"}}));
        EXPECT_TRUE(csv.FileName.empty());
    }
    // At the limits it loads.
    dir.Write("t.csv", "a\r\n" + std::string(MaxColumns - 1, ',') + "x\r\n");
    TCsvData csv;
    csv.LoadFromFile(path);
    EXPECT_EQ(csv.Columns.size(), MaxColumns);
}

// The progress of a load rises and ends at the whole text.
TEST(CsvData, LoadReportsItsProgress)
{
    std::string text = "Datrova\r\n";
    for (int i = 0; i < 20'000; ++i)
        text += "row" + std::to_string(i) + ",1\r\n";
    std::vector<std::pair<std::size_t, std::size_t>> reports;
    TCsvData csv;
    csv.LoadFromText(text, [&](std::size_t done, std::size_t total) { reports.emplace_back(done, total); });
    ASSERT_GE(reports.size(), 3u);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].second, text.size());
        if (i > 0) {
            EXPECT_GE(reports[i].first, reports[i - 1].first);
        }
    }
    EXPECT_EQ(reports.back().first, text.size());
    EXPECT_EQ(csv.Rows.size(), 20'000u);
}

// Update records wider than the given width are left out and counted; the others load.
TEST(CsvData, RecordsWiderThanTheTableAreLeftOut)
{
    TCsvData records;
    EXPECT_EQ(records.LoadRecords("a,1,x\r\nb,2,y,extra\r\n" + std::string(5000, ',') + "\r\nc\r\n", 3), 2u);
    EXPECT_EQ(RowsOf(records), (std::vector<Fields>{{"a", "1", "x"}, {"c", "", ""}}));
}

// The rows one window changed, changed again on the table as another program left it: each change
// finds its own row by the row's fields before the change; a change whose row the other program
// changed or deleted is counted and not made, and neither is one wider than the table.
TEST(ReplayChanges, EachChangeFindsItsOwnRowByItsFieldsBefore)
{
    // The table on disk: "b" changed by the other program, "e" added, "d" deleted.
    const std::string onDisk = "Datrova\r\na,1,x\r\nb,2,OTHER\r\nc,3,z\r\nc,3,z\r\ne,5,\r\n";
    using After = std::optional<Fields>;
    const struct {
        const char* name;
        std::vector<TRowChange> changes;
        std::size_t missed;
        std::vector<Fields> rows;
        std::vector<int> changed;   // where the row each change changed stood before; -1: none
    } cases[] = {
        {"a field", {{{"a", "1", "x"}, After({"a", "1", "mine"})}}, 0,
         {{"a", "1", "mine"}, {"b", "2", "OTHER"}, {"c", "3", "z"}, {"c", "3", "z"}, {"e", "5", ""}}, {0}},
        {"a deleted row", {{{"a", "1", "x"}, std::nullopt}}, 0,
         {{"b", "2", "OTHER"}, {"c", "3", "z"}, {"c", "3", "z"}, {"e", "5", ""}}, {-1}},
        {"one of two equal rows, the first", {{{"c", "3", "z"}, After({"C", "3", "z"})}}, 0,
         {{"a", "1", "x"}, {"b", "2", "OTHER"}, {"C", "3", "z"}, {"c", "3", "z"}, {"e", "5", ""}}, {2}},
        {"both equal rows", {{{"c", "3", "z"}, std::nullopt}, {{"c", "3", "z"}, After({"c", "3", "y"})}}, 0,
         {{"a", "1", "x"}, {"b", "2", "OTHER"}, {"c", "3", "y"}, {"e", "5", ""}}, {-1, 3}},
        {"a row changed into what the next change looks for", {{{"a", "1", "x"}, After({"e", "5"})}, {{"e", "5"}, After({"e", "6"})}}, 0,
         {{"e", "5", ""}, {"b", "2", "OTHER"}, {"c", "3", "z"}, {"c", "3", "z"}, {"e", "6", ""}}, {0, 4}},
        {"missing and empty fields are the same", {{{"e", "5", "", ""}, After({"e", "5", "new"})}}, 0,
         {{"a", "1", "x"}, {"b", "2", "OTHER"}, {"c", "3", "z"}, {"c", "3", "z"}, {"e", "5", "new"}}, {4}},
        {"a row the other program changed", {{{"b", "2", "y"}, After({"b", "2", "mine"})}, {{"a", "1", "x"}, After({"A", "1", "x"})}}, 1,
         {{"A", "1", "x"}, {"b", "2", "OTHER"}, {"c", "3", "z"}, {"c", "3", "z"}, {"e", "5", ""}}, {-1, 0}},
        {"a row the other program deleted", {{{"d", "4", "w"}, std::nullopt}}, 1,
         {{"a", "1", "x"}, {"b", "2", "OTHER"}, {"c", "3", "z"}, {"c", "3", "z"}, {"e", "5", ""}}, {-1}},
        {"wider than the table", {{{"a", "1", "x"}, After({"a", "1", "x", "wide"})}}, 1,
         {{"a", "1", "x"}, {"b", "2", "OTHER"}, {"c", "3", "z"}, {"c", "3", "z"}, {"e", "5", ""}}, {-1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCsvData table;
        table.LoadFromText(onDisk);
        std::vector<const TCsvRow*> before;
        for (const auto& row : table.Rows)
            before.push_back(row.get());
        std::vector<TCsvRow*> changed;
        EXPECT_EQ(ReplayChanges(table, c.changes, &changed), c.missed);
        EXPECT_EQ(RowsOf(table), c.rows);
        EXPECT_EQ(table.Visible.size(), table.Rows.size());
        ASSERT_EQ(changed.size(), c.changed.size());
        for (std::size_t i = 0; i < changed.size(); ++i)
            EXPECT_EQ(changed[i], c.changed[i] < 0 ? nullptr : before[static_cast<std::size_t>(c.changed[i])]) << i;
    }
}

// ---- lines the format cannot read as written -------------------------------------------------

// Each kind of line the reading bends is reported with its line number, read as the format reads
// it, and written back as it was; the rows after a NUL are read too.
TEST(CsvData, BentLinesAreReportedAndWrittenBackAsRead)
{
    const std::string head = Sjis("Datrova,項目名\r\n名前,値,効果\r\n");
    struct Case {
        std::string line;
        Fields fields;   // as the grid shows them
        bool nul, unclosed, afterQuote;
        std::size_t wider;
    };
    const std::vector<Case> cases = {
        {std::string("b,2,tired\0rest", 14), {"b", "2", "tired"}, true, false, false, 0},
        {"b,2,\"open quote abc", {"b", "2", "open quote ab"}, false, true, false, 0},
        {"b,2,\"ab\"cd", {"b", "2", "ab", "cd"}, false, false, true, 4},
        {"b,2,x,y,z", {"b", "2", "x", "y", "z"}, false, false, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string text = head + "a,1,ok\r\n" + c.line + "\r\nc,3,after\r\n";
        TCsvData csv = Table(text);
        ASSERT_EQ(csv.Columns.size(), 3u);   // the names line's width
        ASSERT_EQ(csv.Rows.size(), 3u);
        EXPECT_EQ(csv.Rows[1]->Fields, c.fields);
        EXPECT_EQ(csv.Rows[2]->Fields, (Fields{"c", "3", "after"}));
        ASSERT_EQ(csv.BentLineCount, 1u);
        ASSERT_EQ(csv.BentLines.size(), 1u);
        const TBentLine& bent = csv.BentLines[0];
        EXPECT_EQ(bent.Line, 4u);
        EXPECT_EQ(bent.Nul, c.nul);
        EXPECT_EQ(bent.Unclosed, c.unclosed);
        EXPECT_EQ(bent.AfterQuote, c.afterQuote);
        EXPECT_EQ(bent.Wider, c.wider);
        EXPECT_EQ(csv.FormatText(), text);

        // Edited, the row is written as the grid shows it, every other line as it was.
        csv.SetField(*csv.Rows[1], 1, "9");
        Fields written = c.fields;
        written[1] = "9";
        std::string expected = head + "a,1,ok\r\n";
        AppendRow(expected, written, std::max<std::size_t>(written.size(), 3));
        EXPECT_EQ(csv.FormatText(), expected + "\r\nc,3,after\r\n");
    }

    // The header, names and compare lines are kept as read too; a line the format writes
    // otherwise is not reported unless its reading had to bend.
    const std::string loose = Sjis("Datrova, 項目名 ,compare,v2\r\n 名前 , 値\r\n1, 0\r\n\r\n\"a\", 1\r\n");
    TCsvData csv = Table(loose);
    EXPECT_EQ(csv.BentLineCount, 0u);
    EXPECT_EQ(csv.Columns[0].Name, Sjis("名前"));
    EXPECT_FALSE(csv.Columns[1].Compare);
    EXPECT_EQ(csv.FormatText(), loose);
    // A header that names its lines elsewhere than a save would put them keeps them there.
    const std::string elsewhere = Sjis("Datrova,compare,項目名\r\n1,0\r\n名前,値\r\na,1\r\n");
    const TCsvData moved = Table(elsewhere);
    EXPECT_EQ(moved.BentLineCount, 0u);
    EXPECT_EQ(moved.FormatText(), elsewhere);
}

// A quoted field that runs over lines is one row, kept together as read; a quote that no later
// line closes leaves its line a row of its own, and a save never puts that line where the next
// line would close its quote (the saved file reads as the same rows).
TEST(CsvData, QuotedLineBreaksKeepTheirLinesAndSavesReadAsTheSameRows)
{
    const struct {
        const char* name;
        std::string text;
        std::size_t rows;
        Fields first;   // the fields of the first row in order
    } cases[] = {
        {"crlf", "Datrova\r\nz,\"first\r\nsecond\",9\r\na,1\r\n", 2, {"a", "1"}},
        {"three_lines_lf", "Datrova\nz,\"one\ntwo\nthree\"\na,1\n", 2, {"a", "1"}},
        // The closing line's quote is followed by text: not closed, two rows of their own.
        {"not_closed_cleanly", "Datrova\r\nz,\"first\r\nsec\"ond\r\n", 2, {"sec\"ond"}},
        // The line after holds a quote of its own first: the open line stays alone.
        {"next_line_opens", "Datrova\r\nz,\"first\r\n\"x\",1\r\n", 2, {"x", "1"}},
        {"never_closed", "Datrova\r\nz,\"first\r\na,1\r\n", 2, {"a", "1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TCsvData csv = Table(c.text);
        ASSERT_EQ(csv.Rows.size(), c.rows);
        EXPECT_EQ(csv.Rows[0]->Fields, c.first);
        EXPECT_EQ(Sorted(csv.FormatText()), Sorted(c.text));
        EXPECT_EQ(RowsOf(Table(csv.FormatText())), RowsOf(csv));
    }
    const TCsvData joined = Table("Datrova\r\nz,\"first\r\nsecond\",9\r\n");
    EXPECT_EQ(joined.Rows[0]->Fields, (Fields{"z", "first\r\nsecond", "9"}));
    ASSERT_EQ(joined.BentLines.size(), 1u);
    EXPECT_EQ(joined.BentLines[0].Line, 2u);
    EXPECT_EQ(joined.BentLines[0].LastLine, 3u);

    // A merged record that sorts after an open line and would close its quote.
    TCsvData csv = Table("Datrova\r\nb,\"open\r\nd,1\r\n");
    ASSERT_EQ(csv.Rows.size(), 2u);
    TCsvData update = Table("c,\",x\"\r\n");
    ASSERT_EQ(csv.Merge(update).size(), 1u);
    const std::string saved = csv.FormatText();
    EXPECT_EQ(saved, "Datrova\r\nc,\",x\"\r\nd,1\r\nb,\"open\r\n");
    EXPECT_EQ(Table(saved).Rows.size(), 3u);
}

// The report keeps the first lines and counts them all.
TEST(CsvData, TheReportOfBentLinesIsBounded)
{
    std::string text = "Datrova\r\n";
    for (int i = 0; i < 500; ++i)
        text += "r" + std::to_string(i) + ",\"open\r\n";
    const TCsvData csv = Table(text);
    EXPECT_EQ(csv.BentLineCount, 500u);
    ASSERT_EQ(csv.BentLines.size(), TCsvData::MaxBentLinesKept);
    EXPECT_EQ(csv.BentLines.front().Line, 2u);
    EXPECT_EQ(csv.BentLines.back().Line, TCsvData::MaxBentLinesKept + 1);
    EXPECT_EQ(Sorted(csv.FormatText()), Sorted(text));
}

namespace {

// A random table of lines the format writes and lines it does not: blanks, needless quotes,
// NUL bytes, unclosed quotes, text after a closing quote, rows wider or narrower than the
// names line, escapes, lone lead bytes and a trail byte that is a backslash; lines end in CR LF,
// CR or LF.
struct TRandomTable {
    std::string text;
    std::vector<std::string> dataLines;       // the lines of the rows
    std::set<std::size_t> bentLines;          // the numbers (from 1) of lines whose reading bends
};

TRandomTable RandomTable(unsigned seed)
{
    std::mt19937 random(seed);
    auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const std::vector<std::string> plain = {"abc", "12", "-3", "", "2.5", Sjis("疲れを癒やす"), Sjis("ソ"), "a\\nb",
                                            "\"q,uoted\"", "\"x\"\"y\"", " padded ", "\"\"", "\"abc\"", "end\x83"};
    const std::vector<std::string> bent = {std::string("x\0y", 3), "\"unclosed", "\"ab\"cd", "\"ab\" cd", std::string("\0", 1)};
    const std::vector<std::string> ends = {"\r\n", "\r", "\n"};
    TRandomTable table;
    std::size_t line = 0;
    // The line's number as an editor shows it: with LF line ends in the text, a lone CR starts
    // no new line; without, CR ends lines.
    std::size_t byLf = 1, byCr = 1;
    std::vector<std::pair<std::size_t, std::size_t>> bentAt;
    auto addLine = [&](const std::string& text) {
        // A CR and an empty line's LF after it would be one line end.
        const std::string& end = ends[pick(ends.size())];
        const std::string& used = text.empty() && !table.text.empty() && table.text.back() == '\r' ? "\r\n" : end;
        table.text += text + used;
        ++line;
        byLf += used.back() == '\n';
        ++byCr;
    };
    const std::size_t width = 1 + pick(5);
    const int layout = static_cast<int>(pick(3));   // 0: no header, 1: names, 2: names and compare
    if (layout > 0) {
        addLine(layout == 1 ? Sjis("Datrova,項目名") : Sjis("Datrova,項目名,compare"));
        std::string names;
        for (std::size_t i = 0; i < width; ++i)
            names += (i ? "," : "") + (pick(4) == 0 ? std::string() : "n" + std::to_string(i));
        addLine(names);
        if (layout == 2) {
            std::string flags;
            for (std::size_t i = 0; i < width; ++i)
                flags += (i ? "," : "") + std::string(pick(2) ? "1" : "0");
            addLine(flags);
        }
    }
    const std::size_t rows = pick(12);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t fields = pick(width + 3);
        std::string text;
        bool bends = false;
        for (std::size_t f = 0; f < fields; ++f) {
            if (f > 0)
                text += pick(5) == 0 ? ", " : ",";
            if (pick(6) == 0) {
                text += bent[pick(bent.size())];
                bends = true;
            } else {
                text += plain[pick(plain.size())];
            }
        }
        if (pick(4) == 0)
            text += ",";
        if (text.rfind("Datrova", 0) == 0)
            text = "x" + text;
        table.dataLines.push_back(text);
        if (bends && text.find('\0') != std::string::npos)
            bentAt.emplace_back(byLf, byCr);   // a NUL is reported wherever it stands
        addLine(text);
    }
    // (Without a header the text is made again below, every line ended by CR LF.)
    const bool lf = layout == 0 || table.text.find('\n') != std::string::npos;
    for (const auto& [withLf, withCr] : bentAt)
        table.bentLines.insert(lf && layout > 0 ? withLf : withCr);
    if (layout == 0 && !table.dataLines.empty() && table.dataLines[0].empty())
        table.dataLines[0] = "first";   // an empty first line would leave nothing to split
    if (layout == 0) {
        table.text.clear();
        for (const std::string& data : table.dataLines)
            table.text += data + "\r\n";
    }
    return table;
}

}  // namespace

// Over random tables: every row a table reads is written back as its line was, whatever the
// line holds; an edited row is written as the format writes its fields, and only it changes.
TEST(CsvData, PropertyEveryRowNobodyEditedIsWrittenBackAsRead)
{
    for (unsigned seed = 1; seed <= 1000; ++seed) {
        SCOPED_TRACE(seed);
        const TRandomTable random = RandomTable(seed);
        TCsvData csv = Table(random.text);
        ASSERT_EQ(csv.Rows.size(), random.dataLines.size());

        std::vector<std::string> expected = random.dataLines;
        std::sort(expected.begin(), expected.end());
        auto savedRows = [&csv] {
            std::vector<std::string> lines = TextLines(csv.FormatText());
            const std::size_t head = 1 + (csv.HasNames ? 1 : 0) + (csv.HasCompare ? 1 : 0);
            lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(head, lines.size())));
            std::sort(lines.begin(), lines.end());
            return lines;
        };
        ASSERT_EQ(savedRows(), expected);
        for (const std::size_t line : random.bentLines) {
            if (line > TCsvData::MaxBentLinesKept)
                continue;
            EXPECT_TRUE(std::any_of(csv.BentLines.begin(), csv.BentLines.end(),
                                    [line](const TBentLine& bent) { return bent.Line == line && bent.Nul; }))
                << "line " << line;
        }

        // Read again, the saved text is the same table and saves as the same text.
        const std::string saved = csv.FormatText();
        EXPECT_EQ(Table(saved).FormatText(), saved);

        if (csv.Rows.empty() || csv.Columns.empty())
            continue;
        TCsvRow& row = *csv.Rows[seed % csv.Rows.size()];
        const std::string before = row.Raw ? *row.Raw : [&row] {
            std::string out;
            AppendRow(out, row.Fields, row.Width);
            return out;
        }();
        csv.SetField(row, static_cast<int>(seed % csv.Columns.size()), "edited");
        std::string after;
        AppendRow(after, row.Fields, std::max(row.Fields.size(), csv.Columns.size()));
        const auto at = std::find(expected.begin(), expected.end(), before);
        ASSERT_NE(at, expected.end());
        *at = after;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(savedRows(), expected);
    }
}

namespace {

// UTF-8 and UTF-32 of well-formed text.
std::u32string ToU32(const std::string& utf8)
{
    std::u32string out;
    for (std::size_t p = 0; p < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[p]);
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (std::size_t k = 1; k < n && p + k < utf8.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[p + k]) & 0x3F);
        out += c;
        p += n;
    }
    return out;
}

std::string ToUtf8(const std::u32string& text)
{
    std::string out;
    for (const char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Texts that differ from `text` only in letter case, kana type (hiragana and katakana) or width
// (half- and full-width katakana and ASCII), each one way of differing; none when a way changes
// nothing or has no code page 932 form.
std::vector<std::string> Variants(const std::string& text)
{
    std::vector<std::string> out;
    const std::optional<std::string> utf8 = Platform::Cp932::ToUtf8(text);
    if (!utf8)
        return out;
    const std::u32string chars = ToU32(*utf8);
    static const std::u32string halfKana = U"ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅﾆﾇﾈﾉﾊﾋﾌﾍﾎﾏﾐﾑﾒﾓﾔﾕﾖﾗﾘﾙﾚﾛﾜｦﾝｧｨｩｪｫｯｬｭｮｰ";
    static const std::u32string fullKana = U"アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワヲンァィゥェォッャュョー";
    const std::vector<std::function<char32_t(char32_t)>> ways = {
        [](char32_t c) -> char32_t { return c >= 'a' && c <= 'z' ? c - 32 : (c >= 'A' && c <= 'Z' ? c + 32 : c); },
        [](char32_t c) -> char32_t { return c >= 0x3041 && c <= 0x3093 ? c + 0x60 : (c >= 0x30A1 && c <= 0x30F3 ? c - 0x60 : c); },
        [](char32_t c) -> char32_t {
            if (c > ' ' && c < 0x7F && c != '"' && c != ',' && c != '\\')
                return c + 0xFEE0;
            if (const auto at = halfKana.find(c); at != std::u32string::npos)
                return fullKana[at];
            if (const auto at = fullKana.find(c); at != std::u32string::npos)
                return halfKana[at];
            return c;
        },
    };
    for (const auto& way : ways) {
        std::u32string changed;
        for (const char32_t c : chars)
            changed += way(c);
        if (changed == chars)
            continue;
        if (const std::optional<std::string> back = Platform::Cp932::FromUtf8(ToUtf8(changed)))
            out.push_back(*back);
    }
    return out;
}

}  // namespace

// Over random tables and random update files, opened as the window opens them (read, then the
// update file merged and saved): every line of the table is in the saved file as it was read,
// and every record whose key differs from every row's in letter case, kana type or width (or by
// a control byte) is a row of it.
TEST(UpdateMerge, PropertyOpeningKeepsEveryLineAndEveryNewRecord)
{
    // Seeds 1, 2, 3, 5 and 6 were among the first that failed before merges kept wider rows
    // and told kana type and width apart; they stay among the fixed cases.
    std::vector<unsigned> seeds;
    for (unsigned seed = 1; seed <= 300; ++seed)
        seeds.push_back(seed);
    // Files replaced as a save does, without waiting for the disk (nothing here survives a crash).
    class Quick : public TFileLayer {
        bool WriteAtomic(const std::string& path, std::string_view bytes, unsigned mode) override
        {
            return Platform::ReplaceFile(Platform::Fs::Native(path), bytes, mode, false, SaveTemporaryTag);
        }
    } quick;
    TFileLayer::Install(&quick);
    struct TUninstall {
        ~TUninstall() { TFileLayer::Install(nullptr); }
    } uninstall;
    for (const unsigned seed : seeds) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed * 7919u);
        auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
        const TRandomTable table = RandomTable(seed);
        TempDir dir;
        const std::string folder = Platform::Fs::FromNative(dir.Path());
        dir.Write("t.csv", table.text);
        TCsvData read;
        read.LoadFromText(table.text);
        if (read.Columns.empty())
            continue;

        // Records: changed copies of rows, fresh rows, wide rows and exact duplicates.
        struct TFresh {
            std::size_t column;
            std::string value;
        };
        std::vector<TFresh> fresh;
        std::string update;
        const std::size_t records = 1 + pick(8);
        for (std::size_t r = 0; r < records; ++r) {
            std::vector<std::string> fields;
            if (!read.Rows.empty() && pick(4) != 0) {
                const TCsvRow& source = *read.Rows[pick(read.Rows.size())];
                for (std::size_t c = 0; c < std::max(source.Fields.size(), read.Columns.size()); ++c)
                    fields.push_back(source.Field(c));
                const std::size_t column = pick(read.Columns.size());
                std::vector<std::string> ways = Variants(fields[column]);
                ways.push_back(fields[column] + (pick(2) ? "\x01" : "\x7F"));
                fields[column] = ways[pick(ways.size())];
                if (pick(3) == 0)
                    fields = std::vector<std::string>(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(column + 1));
                // New when no row has that text in a key column of text: the other key fields
                // cannot make it a duplicate then.
                const bool unique = std::none_of(read.Rows.begin(), read.Rows.end(), [&](const auto& row) {
                    return row->Field(column) == fields[column];
                }) && std::none_of(fresh.begin(), fresh.end(), [&](const TFresh& f) { return f.value == fields[column]; });
                if (read.Columns[column].Compare && read.Columns[column].Type == TypeText && unique &&
                    fields[column].find_first_of("\r\n") == std::string::npos)
                    fresh.push_back({column, fields[column]});
            } else {
                fields.push_back("new" + std::to_string(r));
                for (std::size_t c = pick(read.Columns.size() + 4); c > 0; --c)
                    fields.push_back(std::to_string(pick(100)));
            }
            AppendRow(update, fields, fields.size());
            update += "\r\n";
        }
        dir.Write("t.udt", update);

        TCsvData csv;
        csv.LoadFromFile(folder + "t.csv");
        ASSERT_TRUE(MergeUpdateFile(csv, folder + "t.udt").has_value());
        const std::string saved = dir.Read("t.csv");
        std::multiset<std::string> lines;
        for (const std::string& line : TextLines(saved))
            lines.insert(line);
        const std::vector<std::string> before = TextLines(table.text);
        if (read.HasNames) {
            EXPECT_EQ(lines.count(before[0]), 1u);   // the header line as read
        }
        for (const std::string& line : table.dataLines) {
            const auto at = lines.find(line);
            ASSERT_NE(at, lines.end()) << "lost: " << line << "\n" << saved;
            lines.erase(at);
        }
        TCsvData after;
        after.LoadFromText(saved);
        for (const TFresh& f : fresh)
            EXPECT_TRUE(std::any_of(after.Rows.begin(), after.Rows.end(),
                                    [&](const auto& row) { return row->Field(f.column) == f.value; }))
                << "dropped: " << f.value << "\n" << saved;
    }
}

// A row wider than the names line keeps its further fields through an edit made again on the
// file read again.
TEST(ReplayChanges, ARowWiderThanTheNamesLineKeepsItsFurtherFields)
{
    TCsvData table = Table("Datrova,\x8d\x80\x96\xda\x96\xbc\r\nname,value\r\na,1,extra\r\n");
    ASSERT_EQ(table.Columns.size(), 2u);
    std::vector<TCsvRow*> changed;
    EXPECT_EQ(ReplayChanges(table, {{{"a", "1", "extra"}, Fields{"a", "2", "extra"}}}, &changed), 0u);
    EXPECT_EQ(table.Rows[0]->Fields, (Fields{"a", "2", "extra"}));
    EXPECT_EQ(ReplayChanges(table, {{{"a", "2", "extra"}, Fields{"a", "2", "extra", "more"}}}), 1u);
    EXPECT_EQ(table.FormatText(), "Datrova,\x8d\x80\x96\xda\x96\xbc\r\nname,value\r\na,2,extra\r\n");
}
