// One CSV data table of Datrova in memory: read with its optional header lines, typed per
// column, kept sorted, filtered per column, merged with the client's update rows and written
// back with a backup of the previous file.
//
// Texts are code page 932 bytes. Rows are owned by `Rows`; `Visible` points at the rows that
// pass the filters, in display order. Every sort is stable.
#pragma once

#include "platform/Exception.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Datrova {

enum TColumnType : std::uint8_t { TypeInteger = 0, TypeFloat = 1, TypeText = 2 };

// The most columns a table may have; a file with a wider line does not load.
inline constexpr std::size_t MaxColumns = 1024;
// The most memory a table may take while it loads (its file's text, rows and fields, as
// estimated while reading); a larger file does not load.
inline constexpr std::size_t MaxLoadBytes = std::size_t{1} << 30;

// Progress of a load: bytes of the text read so far, and of all. Called from the loading thread.
using TLoadProgress = std::function<void(std::size_t done, std::size_t total)>;

// What a file was when a table read or wrote it: a program that writes the file, or replaces it
// with another (as a save does), changes its stamp.
struct TFileStamp {
    std::uint64_t Device = 0, Inode = 0;
    std::int64_t Size = -1, Seconds = 0, Nanoseconds = 0;   // Size -1: no file

    bool operator==(const TFileStamp&) const = default;
    // The file (code page 932 path) as it is now.
    static TFileStamp Of(const std::string& path);
};

// The file (code page 932 path) is there and may not be written: nobody has the permission to
// write it (the mark of a read-only file), or this user has not.
bool IsReadOnly(const std::string& path);

// One row: its fields, one a column; a row keeps only the fields it was read with, and a
// missing field reads as empty (Field), so a table with one wide row costs no more than its
// text. The collation keys of text fields are made when a sort
// or a merge first needs them and dropped when the field changes (TCsvData::SetField).
//
// Until it is edited, a row is written back as it was read: as its fields, as many as its line
// had (Width), where that gives the line's bytes, else as those bytes (Raw), which only a line
// the format does not write so keeps. An edited or merged row is written as wide as the table.
class TCsvRow {
public:
    // Width of a row written as wide as the table.
    static constexpr std::uint32_t TableWidth = 0xFFFFFFFFu;

    TCsvRow() = default;
    explicit TCsvRow(std::vector<std::string> fields) : Fields(std::move(fields)) {}
    TCsvRow(const TCsvRow& other)
        : Fields(other.Fields), Raw(other.Raw ? std::make_unique<std::string>(*other.Raw) : nullptr), Width(other.Width),
          OpenQuote(other.OpenQuote), CrEnd(other.CrEnd)
    {
    }
    TCsvRow(TCsvRow&&) = default;
    TCsvRow& operator=(TCsvRow&&) = default;

    std::vector<std::string> Fields;
    // The line's bytes as read, when writing the fields does not give them back; else none.
    std::unique_ptr<std::string> Raw;
    // How many fields the row is written with (TableWidth: as many as the table has columns).
    std::uint32_t Width = TableWidth;
    // Raw ends inside a quoted field (no line after it closed that quote when it was read).
    bool OpenQuote = false;
    // The line ended at a lone CR inside a line of a text with LF line ends: it is written back
    // with that CR, so the editor's line it was part of keeps its bytes.
    bool CrEnd = false;

    // The row is written in the format's own form from now on (an edit).
    void Forget()
    {
        Raw.reset();
        Width = TableWidth;
        OpenQuote = false;
        CrEnd = false;
    }

    // Field i, or an empty text when the row has fewer fields.
    const std::string& Field(std::size_t i) const
    {
        static const std::string empty;
        return i < Fields.size() ? Fields[i] : empty;
    }

    // The collation keys of field i: case ignored, and in full. A reference stays valid until
    // the next key of this row is made.
    const std::string& CaseBlindKey(std::size_t i) const;
    const std::string& FullKey(std::size_t i) const;
    void DropKeys() const;

private:
    // Only the keys made so far (a sort needs those of one or two columns), so a large table
    // keeps no empty place for every field.
    struct TKey {
        std::uint32_t Column;
        bool CaseBlind;
        std::string Bytes;
    };
    const std::string& Key(std::size_t i, bool caseBlind) const;
    mutable std::vector<TKey> keys_;
};

// A line of a file that the reading had to bend (the format has no reading of it as written).
struct TBentLine {
    std::size_t Line = 0;      // from 1, as an editor numbers lines
    bool Nul = false;          // holds a NUL byte: the fields end before it
    bool Unclosed = false;     // a quoted field without its closing quote
    bool AfterQuote = false;   // text after a closing quote
    std::size_t Wider = 0;     // the fields of a row wider than the names line gives; 0: not wider
    bool LoneCr = false;       // ends at a lone CR inside a line of a text with LF line ends
    bool Invalid = false;      // holds bytes that are no character of code page 932
    bool Stray = false;        // a line of the head that is neither header, names nor compare line
    std::size_t LastLine = 0;  // a row whose quoted field runs on to this line; 0: one line
};

class TCsvData {
public:
    struct TCsvColumns {
        std::uint8_t Type = TypeInteger;
        bool Compare = true;   // a key column: used to find duplicates when merging
        std::string Name;
        std::string Filter;    // substring filter; empty: none
    };

    // The first field of a header line.
    static const std::string HeaderMark;   // "Datrova"

    std::string FileName;
    bool HasNames = false;
    bool HasCompare = false;
    std::vector<TCsvColumns> Columns;
    std::vector<std::unique_ptr<TCsvRow>> Rows;
    std::vector<TCsvRow*> Visible;
    int SortColumn = -1;
    std::uint8_t SortType = TypeInteger;
    // The memory a load may take (MaxLoadBytes unless a caller wants less).
    std::size_t LoadLimit = MaxLoadBytes;
    // The file as this table read it or last wrote it.
    TFileStamp Stamp;
    // Why the last save made no copy of the previous file in the backup folder; empty when it
    // made one or there was no previous file.
    std::string BackupFailure;
    // The lines the last load had to bend, the first MaxBentLinesKept of them, and how many
    // there were in all.
    std::vector<TBentLine> BentLines;
    std::size_t BentLineCount = 0;
    static constexpr std::size_t MaxBentLinesKept = 100;

    // Reads the file (a code page 932 path). Throws Exception("File Not Exists") when it does
    // not exist, and Exception when it cannot be read or is beyond MaxColumns or LoadLimit;
    // the table then keeps what it held.
    void LoadFromFile(const std::string& path, const TLoadProgress& progress = {});
    // The table from the bytes of a file (lines, header, typing, SortAll, ApplyFilter). Throws
    // Exception beyond MaxColumns or LoadLimit.
    void LoadFromText(std::string_view text, const TLoadProgress& progress = {});
    // The rows of an update file: as LoadFromText, but a row with more than maxFields fields is
    // left out instead (its line, with CR LF, appended to `leftOut` when given), and a row is
    // written as wide as the table it is merged into, as the format writes it, unless its line
    // had to be bent (then as it was read). Answers the number of rows left out.
    std::size_t LoadRecords(std::string_view text, std::size_t maxFields, std::string* leftOut = nullptr);
    // Writes the table: the previous file is copied into the "backup" folder beside it (a
    // failure there does not stop the save: BackupFailure says why), then the new text replaces
    // the file atomically, keeping its mode. Throws Exception when the file cannot be written;
    // the file is then unchanged.
    void SaveToFile(const std::string& path);
    // Another program has written or replaced the table's file since this table read or wrote
    // it. A file that is gone counts as unchanged: a save makes it again.
    bool ChangedOnDisk() const;
    // The file's text as SaveToFile writes it.
    std::string FormatText() const;
    // How many lines FormatText writes before the rows.
    std::size_t HeadLines() const
    {
        return head_.empty() ? 1 + (HasNames ? 1 : 0) + (HasCompare ? 1 : 0) : head_.size();
    }

    void SetFilter(int column, const std::string& text);
    void ApplyFilter();
    void SortByColumn(int column, bool ascending);
    // The column's distinct values (equal apart from case count once), sorted with case
    // ignored; at most `maximum`. True when every row was looked at.
    bool GetDistinctValues(int column, std::vector<std::string>& values, int maximum) const;
    void SetColumnCount(int count);
    // Merges the other table's rows: a row whose key columns equal those of any row of this
    // table (or of one this merge inserted) is dropped; the others are placed where a walk
    // through this table's order puts them. Answers the rows inserted.
    std::vector<TCsvRow*> Merge(const TCsvData& other);
    // Removes rows of the table at once (the rows a merge inserted, when it takes them back).
    void RemoveRows(const std::vector<TCsvRow*>& rows);

    // Changes one field (and drops its collation keys). Answers the text it had.
    std::string SetField(TCsvRow& row, int column, const std::string& text);
    // Removes a row from `Visible` and `Rows`.
    void DeleteRow(TCsvRow* row);

    void SortAll();
    int CompareKeys(const TCsvRow& a, const TCsvRow& b) const;

private:
    // refuseWider 0: a table's file, a line beyond MaxColumns fails the load; otherwise update
    // records, rows with more fields are left out (their lines appended to leftOut when given).
    // Answers the rows left out.
    std::size_t Parse(std::string_view text, const TLoadProgress& progress, std::size_t refuseWider,
                      std::string* leftOut = nullptr);
    int CompareField(const TCsvRow& a, const TCsvRow& b, std::size_t column) const;
    std::uint64_t IdentityHash(const TCsvRow& row) const;
    bool RowPasses(const TCsvRow& row) const;
    // The header line a save writes for this table's names and compare lines.
    std::string HeaderText() const;
    // The names and compare lines as read, when writing them does not give their bytes back,
    // and how many fields they had: such a line is written so while the table keeps its width.
    struct THeadLine {
        std::string Raw;
        bool Kept = false;
        std::size_t Width = 0;
    };
    THeadLine namesLine_, compareLine_;
    // The lines of the head (the header line, the lines its markers name and the lines it
    // counts before the data), in the file's order; empty without a header. The header and
    // any other line of the head are kept as read.
    struct THeadSlot {
        enum TKind : std::uint8_t { Header, Names, Compare, Other } Kind;
        std::string Raw;
        bool CrEnd = false;   // the line ended at a lone CR (see TCsvRow::CrEnd)
    };
    std::vector<THeadSlot> head_;
};

// A line break inside a field is stored as backslash and 'n'.
std::string EscapeField(const std::string& text);
std::string UnescapeField(const std::string& text);

// Integer: an optional sign and decimal digits within 32 bits. Floating point: an optional sign,
// digits with an optional '.', an optional exponent. Never locale-bound; no blanks, hex, inf, nan.
bool ParseInteger(std::string_view text, std::int32_t& value);
bool ParseFloat(std::string_view text, double& value);
// Moves the column's type on (integer -> floating point -> text) as the text requires.
void CheckType(std::string_view text, TCsvData::TCsvColumns& column);
// Negative, zero or positive as a sorts before, with or after b. A text that is not a number
// counts as 0 in a numeric column.
int CompareTyped(const std::string& a, const std::string& b, std::uint8_t type);

// The collation of texts: the fixed locale "ja" at identical strength, with letter case folded
// first (caseBlind) or in full. Only letter case is ignored: kana type, width and control bytes
// tell texts apart, and two texts are equal in full only when their bytes are. Keys compare
// bytewise as the texts compare.
std::string CollationKey(std::string_view cp932, bool caseBlind);
// Every byte of the text belongs to a character that code page 932 has.
bool HoldsCp932(std::string_view text);
// The UTF-16 form of code page 932 text (a table look-up; bytes that do not convert give U+FFFD).
std::u16string ToUtf16(std::string_view cp932);

// The lines of a file's text: CR LF, CR or LF end a line.
std::vector<std::string> TextLines(std::string_view text);
// Appends a row as the format writes it: `width` fields (a missing one empty), each through
// EscapeField, as comma text.
void AppendRow(std::string& out, const std::vector<std::string>& fields, std::size_t width);

}  // namespace Datrova
