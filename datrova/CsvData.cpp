#include "datrova/CsvData.h"

#include "datrova/FileLayer.h"
#include "foundation/CommaText.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"
#include "platform/TextLines.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace Datrova {

namespace {

using Platform::Cp932::Text;

const std::string& NamesMark()
{
    static const std::string mark = Text("項目名");
    return mark;
}

const std::string CompareMark = "compare";

// Where the file name starts: after the last single-byte '\' or '/'.
std::size_t FileNameStart(const std::string& path)
{
    std::size_t start = 0;
    for (std::size_t p = 0; p < path.size();) {
        const std::size_t length = Platform::Cp932::CharLength(path, p);
        if (length == 1 && (path[p] == '\\' || path[p] == '/'))
            start = p + 1;
        p += length;
    }
    return start;
}

// Whether `field` holds `part`, trying only starts of whole characters.
bool Contains(const std::string& field, const std::string& part)
{
    if (part.empty())
        return true;
    for (std::size_t p = 0; p + part.size() <= field.size();) {
        if (field[p] == part[0] && field.compare(p, part.size(), part) == 0)
            return true;
        p += Platform::Cp932::CharLength(field, p);
    }
    return false;
}

std::int32_t IntegerOrZero(std::string_view text)
{
    std::int32_t value = 0;
    return ParseInteger(text, value) ? value : 0;
}

double FloatOrZero(std::string_view text)
{
    double value = 0;
    return ParseFloat(text, value) ? value : 0.0;
}

template <class T>
int Order(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareBytes(const std::string& a, const std::string& b)
{
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

const std::string TCsvData::HeaderMark = "Datrova";

// ---- rows -------------------------------------------------------------------------------

const std::string& TCsvRow::Key(std::size_t i, bool caseBlind) const
{
    for (const TKey& key : keys_)
        if (key.Column == i && key.CaseBlind == caseBlind)
            return key.Bytes;
    keys_.push_back({static_cast<std::uint32_t>(i), caseBlind, CollationKey(Field(i), caseBlind)});
    return keys_.back().Bytes;
}

const std::string& TCsvRow::CaseBlindKey(std::size_t i) const
{
    return Key(i, true);
}

const std::string& TCsvRow::FullKey(std::size_t i) const
{
    return Key(i, false);
}

void TCsvRow::DropKeys() const
{
    keys_.clear();
    keys_.shrink_to_fit();
}

// ---- fields and types ---------------------------------------------------------------------

std::string EscapeField(const std::string& text)
{
    // CR and LF are never bytes of a double-byte character, so bytes can be looked at alone.
    std::string out;
    out.reserve(text.size());
    for (std::size_t p = 0; p < text.size(); ++p) {
        const char c = text[p];
        if (c == '\r') {
            if (p + 1 < text.size() && text[p + 1] == '\n')
                ++p;
            out += "\\n";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string UnescapeField(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    bool afterBackslash = false;   // the character before is a single-byte backslash
    for (std::size_t p = 0; p < text.size();) {
        const std::size_t length = Platform::Cp932::CharLength(text, p);
        if (length == 1 && text[p] == '\\' && !afterBackslash && p + 1 < text.size() && text[p + 1] == 'n') {
            out += "\r\n";
            p += 2;
            afterBackslash = false;
            continue;
        }
        afterBackslash = length == 1 && text[p] == '\\';
        out.append(text, p, length);
        p += length;
    }
    return out;
}

bool ParseInteger(std::string_view text, std::int32_t& value)
{
    // from_chars takes a '-' but no '+'; a sign must be followed by a digit.
    const std::size_t start = !text.empty() && text[0] == '+' ? 1 : 0;
    const char* first = text.data() + start;
    const char* last = text.data() + text.size();
    if (first == last || (start == 1 && *first == '-'))
        return false;
    const auto [end, error] = std::from_chars(first, last, value, 10);
    return error == std::errc() && end == last;
}

bool ParseFloat(std::string_view text, double& value)
{
    // The accepted form is checked first: from_chars alone would also take "inf" and "nan".
    std::size_t p = 0;
    const std::size_t n = text.size();
    if (p < n && (text[p] == '+' || text[p] == '-'))
        ++p;
    const std::size_t mantissa = p;
    std::size_t digits = 0;
    while (p < n && text[p] >= '0' && text[p] <= '9')
        ++p, ++digits;
    if (p < n && text[p] == '.') {
        ++p;
        while (p < n && text[p] >= '0' && text[p] <= '9')
            ++p, ++digits;
    }
    if (digits == 0)
        return false;
    if (p < n && (text[p] == 'e' || text[p] == 'E')) {
        ++p;
        if (p < n && (text[p] == '+' || text[p] == '-'))
            ++p;
        std::size_t exponentDigits = 0;
        while (p < n && text[p] >= '0' && text[p] <= '9')
            ++p, ++exponentDigits;
        if (exponentDigits == 0)
            return false;
    }
    if (p != n)
        return false;
    // from_chars takes a '-' but no '+'.
    const char* first = text.data() + (mantissa > 0 && text[0] == '+' ? 1 : 0);
    const char* last = text.data() + n;
    double result = 0;
    const auto [end, error] = std::from_chars(first, last, result, std::chars_format::general);
    if (error != std::errc() || end != last)
        return false;
    value = result;
    return true;
}

void CheckType(std::string_view text, TCsvData::TCsvColumns& column)
{
    if (column.Type == TypeText)
        return;
    if (column.Type == TypeInteger) {
        std::int32_t i;
        if (ParseInteger(text, i))
            return;
        column.Type = TypeFloat;
    }
    double d;
    if (!ParseFloat(text, d))
        column.Type = TypeText;
}

int CompareTyped(const std::string& a, const std::string& b, std::uint8_t type)
{
    switch (type) {
    case TypeInteger:
        return Order(IntegerOrZero(a), IntegerOrZero(b));
    case TypeFloat:
        return Order(FloatOrZero(a), FloatOrZero(b));
    case TypeText:
        if (const int c = CompareBytes(CollationKey(a, true), CollationKey(b, true)))
            return c;
        return CompareBytes(CollationKey(b, false), CollationKey(a, false));
    default:
        return 0;
    }
}

std::vector<std::string> TextLines(std::string_view text)
{
    return Platform::SplitLines(text);
}

void AppendRow(std::string& out, const std::vector<std::string>& fields, std::size_t width)
{
    static const std::string empty;
    if (width == 1 && (fields.empty() || fields[0].empty())) {
        out += "\"\"";   // a row of one empty field
        return;
    }
    for (std::size_t i = 0; i < width; ++i) {
        if (i > 0)
            out += ',';
        const std::string& field = i < fields.size() ? fields[i] : empty;
        if (field.find_first_of("\r\n") == std::string::npos)
            CommaText::AppendField(out, field);
        else
            CommaText::AppendField(out, EscapeField(field));
    }
}

// ---- reading and writing ----------------------------------------------------------------

namespace {

// The file a save of `path` replaces: the path itself, or where it leads when it is a symbolic
// link (through every link), so that the link stays and the table it names gets the new text.
std::string SaveTarget(const std::string& path)
{
    const std::string native = Platform::Fs::Native(path);
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    std::unique_ptr<char, decltype(&std::free)> target(::realpath(native.c_str(), nullptr), &std::free);
    if (!target) {
        const int error = errno;
        throw Exception(Text("保存できませんでした: ") + path + Text(" (シンボリックリンクの先: ") + std::strerror(error) + ")");
    }
    return Platform::Fs::FromNative(target.get());
}

}  // namespace

void TCsvData::LoadFromFile(const std::string& path, const TLoadProgress& progress)
{
    if (!Platform::Fs::Exists(path))
        throw Exception("File Not Exists");
    RemoveLeftTemporaries(path);   // what an earlier save that was killed left beside it
    try {
        if (const std::string target = SaveTarget(path); target != path)
            RemoveLeftTemporaries(target);   // and beside the table a symbolic link leads to
    } catch (const Exception&) {
        // Where the link leads cannot be told: a save says why.
    }
    // Taken before the read: a file replaced meanwhile then counts as changed since.
    const TFileStamp stamp = TFileStamp::Of(path);
    std::optional<std::string> bytes = Platform::Fs::ReadFile(path);
    if (!bytes)
        throw Exception(path + ": " + std::strerror(errno));
    TCsvData loaded;
    loaded.LoadLimit = LoadLimit;
    loaded.LoadFromText(*bytes, progress);
    bytes.reset();
    loaded.FileName = path;
    loaded.Stamp = stamp;
    *this = std::move(loaded);
}

void TCsvData::LoadFromText(std::string_view text, const TLoadProgress& progress)
{
    Parse(text, progress, 0);
}

std::size_t TCsvData::LoadRecords(std::string_view text, std::size_t maxFields, std::string* leftOut)
{
    return Parse(text, {}, std::max<std::size_t>(1, std::min(maxFields, MaxColumns)), leftOut);
}

namespace {

// What a row takes in memory, near enough: the row, its pointers in Rows and Visible, its
// field array and the heap blocks of texts too long for the string itself.
std::size_t RowCost(const std::vector<std::string>& fields)
{
    std::size_t cost = sizeof(TCsvRow) + 2 * sizeof(void*) + 32 + fields.size() * sizeof(std::string);
    for (const std::string& field : fields)
        if (field.size() >= sizeof(std::string) / 2)
            cost += field.size() + 1 + 16;
    return cost;
}

// A line without a double quote and without a byte of 32 or less (blanks, control bytes, NUL).
bool PlainLine(std::string_view line)
{
    for (const char c : line)
        if (static_cast<unsigned char>(c) <= ' ' || c == '"')
            return false;
    return true;
}

[[noreturn]] void TooWide()
{
    throw Exception(Text("列が多すぎるので読み込めません (") + std::to_string(MaxColumns) + Text(" 列まで)"));
}

// What a line does to a quoted field that runs into it from the line before: Pass, it holds no
// double quote (the field goes on); Close, its first double quote that is not doubled closes the
// field, followed by blanks and a comma or the line's end, the rest of the line reads as written,
// and the line read on its own does not end inside a quote itself; Stop, anything else (also a
// line with a NUL byte): the field is not closed, and the line before stays a line of its own.
enum class TQuoteLine { Pass, Stop, Close };

TQuoteLine QuoteLine(std::string_view line, std::size_t fieldLimit)
{
    if (line.find('\0') != std::string_view::npos)
        return TQuoteLine::Stop;
    std::size_t q = 0;
    while ((q = line.find('"', q)) != std::string_view::npos && q + 1 < line.size() && line[q + 1] == '"')
        q += 2;
    if (q == std::string_view::npos)
        return TQuoteLine::Pass;
    std::size_t after = q + 1;
    while (after < line.size() && static_cast<unsigned char>(line[after]) <= ' ')
        ++after;
    if (after < line.size() && line[after] != ',')
        return TQuoteLine::Stop;
    std::vector<std::string> fields;
    CommaText::TLineNotes notes;
    if (!CommaText::Split(line.substr(q + 1), fields, fieldLimit, notes) || notes.Unclosed || notes.AfterQuote)
        return TQuoteLine::Stop;
    if (!CommaText::Split(line, fields, fieldLimit, notes) || notes.Unclosed)
        return TQuoteLine::Stop;
    return TQuoteLine::Close;
}

[[noreturn]] void TooLarge(std::size_t limit)
{
    throw Exception(Text("表が大きすぎるので読み込めません (") + std::to_string(limit >> 20) + " MiB" +
                    Text(" まで)"));
}

}  // namespace

std::size_t TCsvData::Parse(std::string_view text, const TLoadProgress& progress, std::size_t refuseWider,
                            std::string* leftOut)
{
    HasNames = HasCompare = false;
    Rows.clear();
    Visible.clear();
    Columns.clear();
    BentLines.clear();
    BentLineCount = 0;
    head_.clear();
    namesLine_ = THeadLine();
    compareLine_ = THeadLine();
    // The whole text is read: a NUL byte bends only the line that holds it.
    Platform::TLineReader reader(text);
    const bool records = refuseWider != 0;
    const std::size_t fieldLimit = records ? refuseWider : MaxColumns;
    std::size_t cost = text.size();
    std::vector<std::string> fields;
    CommaText::TLineNotes notes;
    // The fields of a line within the limit; false for a wider line.
    auto split = [&](std::string_view line) { return CommaText::Split(line, fields, fieldLimit, notes); };

    // Lines are numbered as an editor shows them: in a text that has LF line ends, a lone CR is
    // a line end of this format but no new line of the editor's (and is reported); in a text
    // without any LF, CR ends the editor's lines too.
    const bool hasLf = text.find('\n') != std::string_view::npos;
    std::size_t editorLine = 1;   // that of the next line read
    struct TLineAt {
        std::size_t Line;   // as an editor numbers it
        bool LoneCr;        // the line ends at a lone CR inside an editor's line
    };
    auto lineAt = [&](std::string_view line, std::size_t after) {
        const std::size_t end = static_cast<std::size_t>(line.data() - text.data()) + line.size();
        const bool cr = after == end + 1 && text[end] == '\r';
        const TLineAt at{editorLine, cr && hasLf};
        if (after > end && !at.LoneCr)
            ++editorLine;
        return at;
    };

    std::size_t namesLine = 0, compareLine = 0, markers = 0, headEnd = 0;
    std::string_view line;
    std::size_t index = 0;
    std::vector<std::string> names, compare;
    bool haveLine = reader.Next(line);
    if (haveLine) {
        // Markers beyond the column limit could only name lines of a table too wide to load.
        std::vector<std::string> header;
        CommaText::Split(line, header, MaxColumns + 1);
        if (!header.empty() && header[0] == HeaderMark) {
            // A marker that occurs twice points at its later line; every marker found counts.
            markers = 1;
            for (std::size_t j = 1; j < header.size(); ++j) {
                if (header[j] == NamesMark()) {
                    namesLine = j;
                    HasNames = true;
                    ++markers;
                } else if (header[j] == CompareMark) {
                    compareLine = j;
                    HasCompare = true;
                    ++markers;
                }
            }
            // The head ends after the lines the header counts and the lines its markers name:
            // a line in it that is neither names nor compare line is no data row either, and
            // stays where it is; the names and compare lines are never data rows.
            headEnd = std::max({markers, HasNames ? namesLine + 1 : 0, HasCompare ? compareLine + 1 : 0});
        }
    }

    // The lines the reading bent, in the file's order: those of the head at once, those of the
    // rows once the table's width is known.
    std::vector<TBentLine> bent;
    auto noteBent = [this, &bent](const TBentLine& line) {
        if (!line.Nul && !line.Unclosed && !line.AfterQuote && line.Wider == 0 && !line.LoneCr && !line.Invalid &&
            !line.Stray && line.LastLine == 0)
            return;
        if (++BentLineCount <= MaxBentLinesKept + 3)
            bent.push_back(line);
    };
    auto makeBent = [](const TLineAt& at, const CommaText::TLineNotes& read, bool invalid) {
        TBentLine b;
        b.Line = at.Line;
        b.Nul = read.Nul;
        b.Unclosed = read.Unclosed;
        b.AfterQuote = read.AfterQuote;
        b.LoneCr = at.LoneCr;
        b.Invalid = invalid;
        return b;
    };
    // Where each row's line (or lines) lies in the text and what its reading bent, in Rows'
    // order, until the rows know how they are written back.
    struct TRead {
        std::size_t Offset, Length, Line;
        CommaText::TLineNotes Notes;
        bool CrEnd;   // its last line ends at a lone CR
    };
    std::vector<TRead> read;
    // The few rows whose lines hold a lone CR or bytes outside code page 932, or that run over
    // several lines, with what the report says of them, in Rows' order.
    std::vector<std::pair<std::size_t, TBentLine>> marked;
    std::string scratch;

    // A line that ends inside a quoted field continues on the next lines until a line closes
    // that field (QuoteLine): then those lines are one row, kept together as they were read.
    // Lines before the closing one hold no double quote, so no line is looked at twice.
    std::size_t noCloseBefore = 0;   // lines below this index were looked at and close nothing
    auto closingLine = [&](std::size_t from, Platform::TLineReader ahead) -> std::optional<Platform::TLineReader> {
        if (from < noCloseBefore)
            return std::nullopt;
        std::string_view next;
        for (std::size_t at = from + 1; ahead.Next(next); ++at) {
            const TQuoteLine kind = QuoteLine(next, fieldLimit);
            if (kind == TQuoteLine::Pass)
                continue;
            noCloseBefore = at;
            if (kind == TQuoteLine::Stop)
                return std::nullopt;
            return ahead;
        }
        noCloseBefore = static_cast<std::size_t>(-1);
        return std::nullopt;
    };

    std::size_t count = 0;
    std::size_t narrowest = static_cast<std::size_t>(-1);
    std::size_t refused = 0;
    for (; haveLine; haveLine = reader.Next(line), ++index) {
        const TLineAt at = lineAt(line, reader.Position());
        const bool invalid = !records && !HoldsCp932(line);
        if (index < headEnd) {
            const bool isNames = HasNames && index == namesLine;
            const bool isCompare = HasCompare && index == compareLine;
            if (!isNames && !isCompare) {
                THeadSlot slot{index == 0 ? THeadSlot::Header : THeadSlot::Other, std::string(line), at.LoneCr};
                cost += slot.Raw.size() + sizeof(THeadSlot);
                head_.push_back(std::move(slot));
                if (!records) {
                    CommaText::Split(line, fields, MaxColumns + 1, notes);
                    TBentLine b = makeBent(at, index == 0 ? notes : CommaText::TLineNotes(), invalid);
                    b.Stray = index > 0;
                    noteBent(b);
                }
                continue;
            }
            head_.push_back({isNames ? THeadSlot::Names : THeadSlot::Compare, std::string(), at.LoneCr});
            if (!split(line))
                TooWide();
            // The names and compare lines are written back as they were read while the table
            // keeps their width, also where writing their fields would give other bytes.
            if (isNames) {
                names = fields;
                std::vector<std::string> shown;
                for (const std::string& name : names)
                    shown.push_back(UnescapeField(name));
                scratch.clear();
                AppendRow(scratch, shown, notes.Width);
                namesLine_ = {scratch == line ? std::string() : std::string(line), scratch != line, notes.Width};
            } else {
                compare = fields;
                std::vector<std::string> flags;
                for (const std::string& flag : compare)
                    flags.push_back(flag == "1" ? "1" : "0");
                scratch.clear();
                AppendRow(scratch, flags, notes.Width);
                compareLine_ = {scratch == line ? std::string() : std::string(line), scratch != line, notes.Width};
            }
            if (!records)
                noteBent(makeBent(at, notes, invalid));
            continue;
        }
        const std::size_t offset = static_cast<std::size_t>(line.data() - text.data());
        std::string_view bytes = line;
        TBentLine b = makeBent(at, {}, invalid);
        bool crEnd = at.LoneCr;
        if (!split(line)) {
            if (records) {
                ++refused;
                if (leftOut)
                    leftOut->append(line).append("\r\n");
                continue;
            }
            TooWide();
        }
        if (!records && notes.Unclosed && !notes.Nul) {
            if (const std::optional<Platform::TLineReader> closed = closingLine(index, reader)) {
                // The lines up to the closing one are this row's, numbered and checked as read.
                std::string_view more;
                while (reader.Position() < closed->Position() && reader.Next(more)) {
                    ++index;
                    const TLineAt moreAt = lineAt(more, reader.Position());
                    b.LoneCr = b.LoneCr || moreAt.LoneCr;
                    crEnd = moreAt.LoneCr;
                    b.Invalid = b.Invalid || !HoldsCp932(more);
                    b.LastLine = moreAt.Line;
                }
                bytes = text.substr(offset, static_cast<std::size_t>(more.data() - text.data()) + more.size() - offset);
                if (!split(bytes))
                    TooWide();
            }
        }
        b.Nul = notes.Nul;
        b.Unclosed = notes.Unclosed;
        b.AfterQuote = notes.AfterQuote;
        for (std::string& field : fields)
            if (field.find('\\') != std::string::npos)
                field = UnescapeField(field);
        cost += RowCost(fields) + sizeof(TRead);
        if (cost > LoadLimit)
            TooLarge(LoadLimit);
        count = std::max(count, fields.size());
        narrowest = std::min(narrowest, fields.size());
        if (b.LoneCr || b.Invalid || b.LastLine > 0) {
            marked.emplace_back(Rows.size(), b);
            cost += sizeof(marked.back());
        }
        read.push_back({offset, bytes.size(), b.Line, notes, crEnd && !records});
        Rows.push_back(std::make_unique<TCsvRow>(std::move(fields)));
        fields = std::vector<std::string>();
        if (progress && (index & 0xFFF) == 0)
            progress(reader.Position(), reader.Size());
    }
    // A head whose lines lie past the end of the text: the names and compare lines are made
    // there when the table is written (with empty lines before them), so the header still names
    // their places.
    for (std::size_t i = index; i < headEnd; ++i)
        head_.push_back({HasNames && i == namesLine     ? THeadSlot::Names
                         : HasCompare && i == compareLine ? THeadSlot::Compare
                                                          : THeadSlot::Other,
                         std::string()});
    // The table's width is that of its names line (a row wider than that is kept, and reported);
    // without one, that of its widest line.
    const std::size_t headWidth = std::max(namesLine_.Width, HasCompare ? compareLine_.Width : 0);
    const bool namedWidth = HasNames && headWidth > 0;
    count = namedWidth ? headWidth : std::max({count, names.size(), compare.size()});

    // Until it is edited, a row is written as it was read: a table's row as its fields where
    // that gives the bytes of its line, else as those bytes; an update record as the format
    // writes it, unless its line had to be bent.
    std::size_t nextMarked = 0;
    for (std::size_t r = 0; r < Rows.size(); ++r) {
        TCsvRow& row = *Rows[r];
        const TRead& at = read[r];
        const std::string_view bytes = text.substr(at.Offset, at.Length);
        const bool bentLine = at.Notes.Nul || at.Notes.Unclosed || at.Notes.AfterQuote;
        bool keep = bentLine;
        if (!records) {
            TBentLine b = makeBent({at.Line, false}, at.Notes, false);
            if (nextMarked < marked.size() && marked[nextMarked].first == r)
                b = marked[nextMarked++].second;
            b.Wider = namedWidth && row.Fields.size() > count ? row.Fields.size() : 0;
            noteBent(b);
            row.Width = static_cast<std::uint32_t>(at.Notes.Width);
            // A line without quotes, blanks or control bytes is its fields joined by commas, as
            // they are written: only other lines are written again to be compared.
            if (!keep && !PlainLine(bytes)) {
                scratch.clear();
                AppendRow(scratch, row.Fields, row.Width);
                keep = scratch != bytes;
            }
        }
        if (keep) {
            cost += bytes.size() + 48;
            if (cost > LoadLimit)
                TooLarge(LoadLimit);
            row.Raw = std::make_unique<std::string>(bytes);
            row.OpenQuote = at.Notes.Unclosed;
        }
        row.CrEnd = at.CrEnd;
    }
    read = std::vector<TRead>();
    marked = {};
    scratch = std::string();
    std::sort(bent.begin(), bent.end(), [](const TBentLine& a, const TBentLine& b) { return a.Line < b.Line; });
    if (bent.size() > MaxBentLinesKept)
        bent.resize(MaxBentLinesKept);
    BentLines = std::move(bent);

    Columns.assign(count, TCsvColumns());
    for (std::size_t i = 0; i < count; ++i) {
        if (i < names.size())
            Columns[i].Name = UnescapeField(names[i]);
        if (HasCompare)
            Columns[i].Compare = i < compare.size() && compare[i] == "1";
    }
    // A row without a field of a column reads an empty field there, which makes the column text.
    for (const auto& row : Rows)
        for (std::size_t i = 0; i < std::min(row->Fields.size(), count); ++i)
            CheckType(row->Fields[i], Columns[i]);
    for (std::size_t i = Rows.empty() ? count : std::min(narrowest, count); i < count; ++i)
        Columns[i].Type = TypeText;
    if (progress)
        progress(reader.Size(), reader.Size());
    SortColumn = -1;
    SortAll();
    ApplyFilter();
    return refused;
}

std::string TCsvData::HeaderText() const
{
    std::vector<std::string> header{HeaderMark};
    if (HasNames)
        header.push_back(NamesMark());
    if (HasCompare)
        header.push_back(CompareMark);
    return CommaText::Join(header);
}

std::string TCsvData::FormatText() const
{
    std::string out;
    std::vector<std::string> fields;
    auto names = [&] {
        if (namesLine_.Kept && Columns.size() == namesLine_.Width) {
            out += namesLine_.Raw;
        } else {
            fields.clear();
            for (const TCsvColumns& column : Columns)
                fields.push_back(column.Name);
            AppendRow(out, fields, fields.size());
        }
    };
    auto compare = [&] {
        if (compareLine_.Kept && Columns.size() == compareLine_.Width) {
            out += compareLine_.Raw;
        } else {
            fields.clear();
            for (const TCsvColumns& column : Columns)
                fields.push_back(column.Compare ? "1" : "0");
            AppendRow(out, fields, fields.size());
        }
    };
    if (head_.empty()) {
        // A table read without a header gets one.
        out += HeaderText() + "\r\n";
        if (HasNames)
            names(), out += "\r\n";
        if (HasCompare)
            compare(), out += "\r\n";
    }
    // The head as it was read, each line in its place: the names and compare lines as the
    // table now has them (as they were read while it keeps their width).
    for (const THeadSlot& slot : head_) {
        if (slot.Kind == THeadSlot::Names)
            names();
        else if (slot.Kind == THeadSlot::Compare)
            compare();
        else
            out += slot.Raw;
        out += slot.CrEnd ? "\r" : "\r\n";
    }
    auto write = [this](std::string& to, const TCsvRow& row) {
        if (row.Raw)
            to += *row.Raw;
        else if (row.Width != TCsvRow::TableWidth)
            AppendRow(to, row.Fields, row.Width);
        else   // every field of the row, and one for every column
            AppendRow(to, row.Fields, std::max(row.Fields.size(), Columns.size()));
        to += row.CrEnd ? "\r" : "\r\n";
    };
    // A row kept as read that ends inside a quote was read as a line of its own, since no line
    // after it closed that quote. It is written where it stands unless the rows after it would
    // now close the quote (they are in another order than the lines of the file, or merged); it
    // is then written after every other row, where nothing closes it (none of those rows closes
    // a quote: each ends inside one itself), so the saved file reads as the same rows.
    std::vector<bool> last;
    if (std::any_of(Rows.begin(), Rows.end(), [](const auto& row) { return row->OpenQuote && row->Raw; })) {
        last.assign(Rows.size(), false);
        bool closerAhead = false;   // the first line with a double quote after this row closes one
        std::string scratch;
        for (std::size_t i = Rows.size(); i-- > 0;) {
            const TCsvRow& row = *Rows[i];
            if (row.OpenQuote && row.Raw && closerAhead) {
                last[i] = true;
                continue;
            }
            scratch.clear();
            write(scratch, row);
            Platform::TLineReader lines(scratch);
            for (std::string_view line; lines.Next(line);) {
                const TQuoteLine kind = QuoteLine(line, MaxColumns);
                if (kind != TQuoteLine::Pass) {
                    closerAhead = kind == TQuoteLine::Close;
                    break;
                }
            }
        }
    }
    for (std::size_t i = 0; i < Rows.size(); ++i)
        if (last.empty() || !last[i])
            write(out, *Rows[i]);
    for (std::size_t i = 0; i < last.size(); ++i)
        if (last[i])
            write(out, *Rows[i]);
    return out;
}

void TCsvData::SaveToFile(const std::string& path)
{
    const std::string text = FormatText();
    const std::string target = SaveTarget(path);
    RemoveLeftTemporaries(path);   // what an earlier save that was killed left behind
    if (target != path)
        RemoveLeftTemporaries(target);
    BackupFailure.clear();
    unsigned mode = 0644;
    if (Platform::Fs::Exists(path)) {
        struct stat st {};
        if (::stat(Platform::Fs::Native(target).c_str(), &st) == 0)
            mode = st.st_mode & 07777;
        // The previous version goes into the backup folder; a failure there does not stop the save.
        const std::size_t nameStart = FileNameStart(path);
        const std::string backupFolder = path.substr(0, nameStart) + "backup\\";
        const std::string backup = backupFolder + path.substr(nameStart);
        const std::optional<std::string> previous = Platform::Fs::ReadFile(path);
        if (!previous || !Platform::Fs::MakeDirectories(backupFolder) ||
            !TFileLayer::Current().WriteAtomic(backup, *previous, mode)) {
            const int error = errno;   // before the name is looked up on disk
            BackupFailure = Platform::Fs::Shown(backup) + " (" + std::strerror(error) + ")";
        }
    }
    if (!TFileLayer::Current().WriteAtomic(target, text, mode)) {
        const int error = errno;
        throw Exception(Platform::Cp932::FromUtf8OrThrow("保存できませんでした: ") + path + " (" + std::strerror(error) + ")");
    }
    if (path == FileName)
        Stamp = TFileStamp::Of(path);
    // The file now holds each row as it was written: a later save writes it so again while
    // nobody edits it, also when a merge has widened the table meanwhile.
    for (const auto& row : Rows)
        if (row->Width == TCsvRow::TableWidth)
            row->Width = static_cast<std::uint32_t>(std::max(row->Fields.size(), Columns.size()));
}

bool TCsvData::ChangedOnDisk() const
{
    const TFileStamp now = TFileStamp::Of(FileName);
    return now.Size >= 0 && now != Stamp;
}

TFileStamp TFileStamp::Of(const std::string& path)
{
    TFileStamp stamp;
    struct stat st {};
    if (::stat(Platform::Fs::Native(path).c_str(), &st) != 0)
        return stamp;
    stamp.Device = st.st_dev;
    stamp.Inode = st.st_ino;
    stamp.Size = st.st_size;
    stamp.Seconds = st.st_mtim.tv_sec;
    stamp.Nanoseconds = st.st_mtim.tv_nsec;
    return stamp;
}

bool IsReadOnly(const std::string& path)
{
    const std::string native = Platform::Fs::Native(path);
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0)
        return false;
    // The permission bits count for every user: the superuser may write any file, but a file
    // nobody may write is one its owner made read-only. (A read-only file system is no mark on
    // the file: a save there fails and says why.)
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || (::access(native.c_str(), W_OK) != 0 && errno == EACCES);
}

// ---- order and filters --------------------------------------------------------------------

int TCsvData::CompareField(const TCsvRow& a, const TCsvRow& b, std::size_t column) const
{
    const std::string& x = a.Field(column);
    const std::string& y = b.Field(column);
    switch (Columns[column].Type) {
    case TypeInteger:
        return Order(IntegerOrZero(x), IntegerOrZero(y));
    case TypeFloat:
        return Order(FloatOrZero(x), FloatOrZero(y));
    case TypeText:
        if (x == y)
            return 0;
        if (const int c = CompareBytes(a.CaseBlindKey(column), b.CaseBlindKey(column)))
            return c;
        return CompareBytes(b.FullKey(column), a.FullKey(column));
    default:
        return 0;
    }
}

void TCsvData::SortAll()
{
    std::stable_sort(Rows.begin(), Rows.end(), [this](const auto& a, const auto& b) {
        for (std::size_t i = 0; i < Columns.size(); ++i)
            if (const int c = CompareField(*a, *b, i))
                return c < 0;
        return false;
    });
}

void TCsvData::SortByColumn(int column, bool ascending)
{
    if (column < 0 || static_cast<std::size_t>(column) >= Columns.size())
        return;
    SortColumn = column;
    SortType = Columns[column].Type;
    const auto i = static_cast<std::size_t>(column);
    std::stable_sort(Visible.begin(), Visible.end(), [&](const TCsvRow* a, const TCsvRow* b) {
        const int c = CompareField(*a, *b, i);
        return ascending ? c < 0 : c > 0;
    });
}

bool TCsvData::RowPasses(const TCsvRow& row) const
{
    for (std::size_t i = 0; i < Columns.size(); ++i)
        if (!Columns[i].Filter.empty() && !Contains(row.Field(i), Columns[i].Filter))
            return false;
    return true;
}

void TCsvData::ApplyFilter()
{
    Visible.clear();
    for (const auto& row : Rows)
        if (RowPasses(*row))
            Visible.push_back(row.get());
}

void TCsvData::SetFilter(int column, const std::string& text)
{
    if (column < 0 || static_cast<std::size_t>(column) >= Columns.size())
        return;
    Columns[column].Filter = text;
    ApplyFilter();
}

bool TCsvData::GetDistinctValues(int column, std::vector<std::string>& values, int maximum) const
{
    values.clear();
    if (column < 0 || static_cast<std::size_t>(column) >= Columns.size())
        return true;
    const auto limit = static_cast<std::size_t>(std::max(0, maximum));
    std::map<std::string, std::string> sorted;   // case-blind key -> the first value met
    bool all = true;
    for (const auto& row : Rows) {
        sorted.emplace(row->CaseBlindKey(column), row->Field(column));
        if (sorted.size() > limit) {
            sorted.erase(std::prev(sorted.end()));
            all = false;
            break;
        }
    }
    for (auto& [key, value] : sorted)
        values.push_back(value);
    return all;
}

void TCsvData::SetColumnCount(int count)
{
    if (count < 1 || static_cast<std::size_t>(count) == Columns.size())
        return;
    const auto n = static_cast<std::size_t>(count);
    const bool narrower = n < Columns.size();
    if (n > Columns.size()) {
        TCsvColumns added;
        added.Type = TypeText;
        added.Compare = false;
        Columns.resize(n, added);
    } else {
        Columns.resize(n);
    }
    // Rows keep only the fields they have: a wider table adds nothing to them, and takes
    // nothing from a row wider than the table was (its further fields are its own). Only a
    // narrower table cuts the fields of the columns it removes.
    for (auto& row : Rows) {
        if (narrower && row->Fields.size() > n)
            row->Fields.resize(n);
        row->DropKeys();
    }
}

std::string TCsvData::SetField(TCsvRow& row, int column, const std::string& text)
{
    if (column < 0 || static_cast<std::size_t>(column) >= Columns.size())
        return {};
    row.Forget();   // an edited row is written as the format writes it
    if (static_cast<std::size_t>(column) >= row.Fields.size())
        row.Fields.resize(static_cast<std::size_t>(column) + 1);
    std::string previous = std::move(row.Fields[column]);
    row.Fields[column] = text;
    row.DropKeys();
    return previous;
}

void TCsvData::DeleteRow(TCsvRow* row)
{
    Visible.erase(std::remove(Visible.begin(), Visible.end(), row), Visible.end());
    Rows.erase(std::remove_if(Rows.begin(), Rows.end(), [row](const auto& r) { return r.get() == row; }),
               Rows.end());
}

// ---- merging --------------------------------------------------------------------------------

int TCsvData::CompareKeys(const TCsvRow& a, const TCsvRow& b) const
{
    for (std::size_t i = 0; i < Columns.size(); ++i)
        if (Columns[i].Compare)
            if (const int c = CompareField(a, b, i))
                return c;
    return 0;
}

std::uint64_t TCsvData::IdentityHash(const TCsvRow& row) const
{
    // Rows with CompareKeys 0 always get the same hash: numbers by value (a non-number is 0),
    // texts by their case-blind collation key. Rows with equal hashes are compared in full.
    std::uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash](std::string_view bytes) {
        for (const char c : bytes) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
        hash ^= 0xFF;
        hash *= 1099511628211ull;
    };
    for (std::size_t i = 0; i < Columns.size(); ++i) {
        if (!Columns[i].Compare)
            continue;
        switch (Columns[i].Type) {
        case TypeInteger: {
            const std::int32_t v = IntegerOrZero(row.Field(i));
            mix(std::string_view(reinterpret_cast<const char*>(&v), sizeof v));
            break;
        }
        case TypeFloat: {
            double v = FloatOrZero(row.Field(i));
            if (v == 0)
                v = 0;   // -0 equals 0
            mix(std::string_view(reinterpret_cast<const char*>(&v), sizeof v));
            break;
        }
        case TypeText:
            mix(row.CaseBlindKey(i));
            break;
        default:
            break;
        }
    }
    return hash;
}

std::vector<TCsvRow*> TCsvData::Merge(const TCsvData& other)
{
    const std::size_t count = std::max(Columns.size(), other.Columns.size());
    if (Columns.size() != count)
        SetColumnCount(static_cast<int>(count));

    // Every row by its identity hash (sorted, for look-ups), and the rows this merge inserts: a
    // row is a duplicate when one of those with its hash has equal key columns.
    std::vector<std::pair<std::uint64_t, const TCsvRow*>> present;
    present.reserve(Rows.size());
    for (const auto& row : Rows)
        present.emplace_back(IdentityHash(*row), row.get());
    std::sort(present.begin(), present.end());
    std::unordered_multimap<std::uint64_t, const TCsvRow*> added;
    auto isDuplicate = [&](const TCsvRow& row, std::uint64_t hash) {
        auto at = std::lower_bound(present.begin(), present.end(), std::make_pair(hash, static_cast<const TCsvRow*>(nullptr)));
        for (; at != present.end() && at->first == hash; ++at)
            if (CompareKeys(row, *at->second) == 0)
                return true;
        const auto [first, last] = added.equal_range(hash);
        for (auto it = first; it != last; ++it)
            if (CompareKeys(row, *it->second) == 0)
                return true;
        return false;
    };

    // The walk of position i through this table's order, never moved back. Rows inserted before
    // original row j wait in gaps[j] (in their order) and are put in place at the end.
    const std::size_t n = Rows.size();
    std::vector<std::vector<std::unique_ptr<TCsvRow>>> gaps(n + 1);
    std::size_t j = 0;   // the original row at or after i
    std::size_t k = 0;   // i's place inside gaps[j]; k == gaps[j].size(): i is at original row j
    std::vector<TCsvRow*> inserted;
    for (const auto& source : other.Rows) {
        // A merged row is written as wide as the table, as the format writes it, unless its
        // line had to be bent: then as it was read.
        auto row = std::make_unique<TCsvRow>(*source);
        row->Width = TCsvRow::TableWidth;
        for (;;) {
            const TCsvRow* current = k < gaps[j].size() ? gaps[j][k].get() : (j < n ? Rows[j].get() : nullptr);
            if (!current || CompareKeys(*row, *current) <= 0)
                break;
            if (k < gaps[j].size())
                ++k;
            else
                ++j, k = 0;
        }
        const std::uint64_t hash = IdentityHash(*row);
        if (isDuplicate(*row, hash))
            continue;   // a duplicate of a row of the table, wherever it stands
        added.emplace(hash, row.get());
        inserted.push_back(row.get());
        gaps[j].insert(gaps[j].begin() + static_cast<std::ptrdiff_t>(k), std::move(row));
    }
    if (!inserted.empty()) {
        std::vector<std::unique_ptr<TCsvRow>> merged;
        merged.reserve(n + inserted.size());
        for (std::size_t g = 0; g <= n; ++g) {
            for (auto& row : gaps[g])
                merged.push_back(std::move(row));
            if (g < n)
                merged.push_back(std::move(Rows[g]));
        }
        Rows = std::move(merged);
    }
    ApplyFilter();
    return inserted;
}

void TCsvData::RemoveRows(const std::vector<TCsvRow*>& rows)
{
    const std::unordered_set<TCsvRow*> gone(rows.begin(), rows.end());
    Rows.erase(std::remove_if(Rows.begin(), Rows.end(), [&](const auto& r) { return gone.count(r.get()) > 0; }),
               Rows.end());
    ApplyFilter();
}

}  // namespace Datrova
