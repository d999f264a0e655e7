/*
 * Keeps an ini file in memory as a list of sections, each a list of its raw key lines, and answers
 * every read and write against that list. Nothing reaches the disk until UpdateFile writes
 * GetText() in one atomic replacement. Lookups scan sections and lines in file order, compare
 * names ignoring ASCII case and take the first match, so duplicates loaded from a file stay in
 * memory but are shadowed. classCommentIniFile adds a value format on top. Its writers build the
 * value, padding and comment as one line, and its readers strip the comment, quotes and trailing
 * blanks before StrToIntDef or the boolean words convert the rest.
 */
#include "foundation/CommentIniFile.h"

#include "foundation/TextUtils.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

// Section and key names are equal regardless of ASCII letter case.
using Platform::Cp932::EqualsIgnoringAsciiCase;

bool IsIniBlank(char c)
{
    // Every byte up to 0x20 counts as blank, so tabs and other control characters are trimmed like
    // spaces.
    return static_cast<unsigned char>(c) <= 0x20;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsIniBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsIniBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view NameOf(std::string_view line, bool& hasName)
{
    // The name is everything before the first "=", blanks included, so the line "a =1" has the
    // name "a " and the key "a" does not find it; a line without "=" has no name and no key ever
    // finds it.
    const std::size_t eq = line.find('=');
    hasName = eq != std::string_view::npos;
    return hasName ? line.substr(0, eq) : std::string_view{};
}

// Messages are written here as UTF-8 and handed on as code page 932.
using Platform::Cp932::Text;

} // namespace

// ---------------------------------------------------------------------------------------------
// TMemIniFile

TMemIniFile::TMemIniFile(std::string fileName) : fileName_(std::move(fileName))
{
    if (!Platform::Fs::Exists(fileName_))
        return;
    const auto bytes = Platform::Fs::ReadFile(fileName_);
    if (!bytes)
        throw Exception(Text("ファイル ") + Platform::Fs::Shown(fileName_) + Text(" を読み込めません。"));
    Load(*bytes);
}

TMemIniFile::~TMemIniFile() = default;

void TMemIniFile::Load(std::string_view text)
{
    // A line that is empty or begins with ";" after trimming is dropped, and so is every key line
    // before the first section header, so GetText never writes them back. Two headers of one name
    // make two Section entries, and lookups see only the first.
    Section* current = nullptr;
    ForEachLine(text, [&](std::string_view line) {
        const std::string_view trimmed = Trim(line);
        if (trimmed.empty() || trimmed.front() == ';')
            return;
        if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
            // The name inside the brackets is trimmed, so "[ Main ]" names the section "Main".
            // current is taken after push_back, which may move the vector, so it always points at
            // the live last entry.
            sections_.push_back(Section{std::string(Trim(trimmed.substr(1, trimmed.size() - 2))), {}});
            current = &sections_.back();
            return;
        }
        // Key lines are kept as they stand: blanks around the name belong to the name.
        if (current)
            current->Lines.emplace_back(line);
    });
}

const TMemIniFile::Section* TMemIniFile::FindSection(std::string_view name) const
{
    for (const Section& s : sections_)
        if (EqualsIgnoringAsciiCase(s.Name, name))
            return &s;
    return nullptr;
}

TMemIniFile::Section* TMemIniFile::FindSection(std::string_view name)
{
    // The non-const search reuses the const one; casting the answer back is sound because this
    // object is itself non-const.
    return const_cast<Section*>(std::as_const(*this).FindSection(name));
}

const std::string* TMemIniFile::FindLine(const Section& section, std::string_view key)
{
    // The answer points into section.Lines and goes stale after any insertion into or erasure from
    // that vector.
    for (const std::string& line : section.Lines) {
        bool hasName = false;
        const std::string_view name = NameOf(line, hasName);
        if (hasName && EqualsIgnoringAsciiCase(name, key))
            return &line;
    }
    return nullptr;
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view key,
                                    std::string_view def) const
{
    if (const Section* s = FindSection(section))
        if (const std::string* line = FindLine(*s, key))
            return line->substr(line->find('=') + 1);
    return std::string(def);
}

void TMemIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    // New sections go to the end of the file and new keys to the end of their section. An existing
    // line is replaced whole, so the key takes the spelling passed here: writing "Size" over a
    // loaded "size=1" leaves a line that begins "Size=".
    Section* s = FindSection(section);
    if (!s) {
        sections_.push_back(Section{std::string(section), {}});
        s = &sections_.back();
    }
    std::string line;
    line.reserve(key.size() + 1 + value.size());
    line.append(key).append(1, '=').append(value);
    if (const std::string* existing = FindLine(*s, key))
        *const_cast<std::string*>(existing) = std::move(line);
    else
        s->Lines.push_back(std::move(line));
}

bool TMemIniFile::SectionExists(std::string_view section) const
{
    return FindSection(section) != nullptr;
}

bool TMemIniFile::ValueExists(std::string_view section, std::string_view key) const
{
    const Section* s = FindSection(section);
    return s && FindLine(*s, key);
}

std::vector<std::string> TMemIniFile::ReadSections() const
{
    std::vector<std::string> names;
    for (const Section& s : sections_)
        if (FindSection(s.Name) == &s)
            names.push_back(s.Name);
    return names;
}

std::vector<std::string> TMemIniFile::ReadSection(std::string_view section) const
{
    std::vector<std::string> keys;
    if (const Section* s = FindSection(section)) {
        for (const std::string& line : s->Lines) {
            bool hasName = false;
            const std::string_view name = NameOf(line, hasName);
            // The same test for keys: only the first line of each name counts, and lines without
            // "=" are skipped.
            if (hasName && FindLine(*s, name) == &line)
                keys.emplace_back(name);
        }
    }
    return keys;
}

void TMemIniFile::EraseSection(std::string_view section)
{
    // Every section of the name is removed, whereas DeleteKey removes only the first matching
    // line, so a later duplicate key becomes visible after it.
    std::erase_if(sections_, [&](const Section& s) { return EqualsIgnoringAsciiCase(s.Name, section); });
}

void TMemIniFile::DeleteKey(std::string_view section, std::string_view key)
{
    if (Section* s = FindSection(section))
        if (const std::string* line = FindLine(*s, key))
            s->Lines.erase(s->Lines.begin() + (line - s->Lines.data()));
}

void TMemIniFile::Clear()
{
    sections_.clear();
}

std::string TMemIniFile::GetText() const
{
    std::string text;
    for (const Section& s : sections_) {
        // A section without keys is still written as its header and an empty line.
        text.append(1, '[').append(s.Name).append("]\r\n");
        for (const std::string& line : s.Lines)
            text.append(line).append("\r\n");
        text.append("\r\n");
    }
    return text;
}

void TMemIniFile::UpdateFile() const
{
    if (!Platform::Fs::WriteFileAtomic(fileName_, GetText())) {
        // errno is read right after the failed write, before building the message can change it.
        const int error = errno;
        throw Exception(Text("ファイル ") + Platform::Fs::Shown(fileName_) + Text(" を作成できません。") + " ("
                        + std::strerror(error) + ")");
    }
}

// ---------------------------------------------------------------------------------------------
// classCommentIniFile

classCommentIniFile::classCommentIniFile(std::string fileName) : TMemIniFile(std::move(fileName)) {}

std::string classCommentIniFile::ReadString(std::string_view section, std::string_view key,
                                            std::string_view def) const
{
    // Worked example with CommentChar ";": a stored value of "abc" in quotes, blanks and "; note"
    // is cut at its last ";", loses its opening quote and then everything from its last quote on,
    // giving abc. Because the last comment character cuts, a ";" inside the quotes survives when a
    // comment follows.
    std::string raw = TMemIniFile::ReadString(section, key, def);
    const std::size_t comment = raw.rfind(CommentChar);
    if (comment == std::string::npos)
        return raw;
    raw.erase(comment);
    if (raw.empty())
        return raw;
    if (raw.front() == '"') {
        raw.erase(0, 1);
        const std::size_t close = raw.rfind('"');
        if (close != std::string::npos)
            raw.erase(close);
        return raw;
    }
    while (!raw.empty() && IsIniBlank(raw.back()))
        raw.pop_back();
    return raw;
}

bool classCommentIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const
{
    // "" is passed as the default so that a missing key and an empty value both end in def.
    const std::string text = ReadString(section, key, "");
    if (text.empty())
        return def;
    return text == TrueWord || text == DefaultTrueWord;
}

int classCommentIniFile::ReadInteger(std::string_view section, std::string_view key, int def) const
{
    return StrToIntDef(ReadString(section, key, ""), def);
}

void classCommentIniFile::WriteValue(std::string_view section, std::string_view key,
                                     std::string_view value, std::string_view comment)
{
    std::string stored(value);
    if (!comment.empty()) {
        // Worked numbers: CommentColumn 40, key "Size", value "12" give room = 40 - 4 - 2 - 1 =
        // 33, so "Size=12" (columns 0 to 6) and 33 blanks put the comment character at column 40.
        // The sum is signed so that a long key or value makes room negative instead of wrapping,
        // and max keeps at least one blank.
        const long long room = static_cast<long long>(CommentColumn) - static_cast<long long>(key.size())
                               - static_cast<long long>(value.size()) - 1;
        stored.append(static_cast<std::size_t>(std::max(1LL, room)), ' ');
        stored.append(1, CommentChar).append(1, ' ').append(comment);
    }
    TMemIniFile::WriteString(section, key, stored);
}

void classCommentIniFile::WriteString(std::string_view section, std::string_view key,
                                      std::string_view value, std::string_view comment)
{
    std::string quoted;
    quoted.reserve(value.size() + 2);
    // Double quotes inside value are not doubled; the reader cuts at the last double quote, so
    // they come back unchanged when the line carries a comment.
    quoted.append(1, '"').append(value).append(1, '"');
    WriteValue(section, key, quoted, comment);
}

void classCommentIniFile::WriteBool(std::string_view section, std::string_view key, bool value,
                                    std::string_view comment)
{
    WriteValue(section, key, value ? TrueWord : FalseWord, comment);
}

void classCommentIniFile::WriteInteger(std::string_view section, std::string_view key, int value,
                                       std::string_view comment)
{
    WriteValue(section, key, std::to_string(value), comment);
}

// ---------------------------------------------------------------------------------------------

int StrToIntDef(std::string_view text, int def)
{
    std::size_t i = 0;
    // Only spaces are skipped, not tabs, and nothing may follow the digits.
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const bool hex = i < text.size() && text[i] == '$';
    if (hex)
        ++i;
    // An empty text, or a sign or "$" with no digits after it, answers def.
    if (i >= text.size())
        return def;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        // HexDigitValue also accepts letters, so the base test rejects them in decimal: "1A"
        // answers def.
        const int digit = Platform::Cp932::HexDigitValue(text[i]);
        if (digit < 0 || digit >= (hex ? 16 : 10))
            return def;
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
        // The test after every digit keeps the 64-bit sum below 0xFFFFFFFF * 16 + 16, so it cannot
        // wrap.
        if (value > 0xFFFFFFFFull)
            return def;
    }
    if (hex) {
        // Hexadecimal fills the 32 bits: $FFFFFFFF is -1.
        auto bits = static_cast<std::uint32_t>(value);
        // Negation wraps modulo 2^32: "-$1" gives -1 and "$80000000" gives INT_MIN.
        if (negative)
            bits = 0u - bits;
        return static_cast<std::int32_t>(bits);
    }
    if (negative)
        return value <= 0x80000000ull ? static_cast<int>(-static_cast<std::int64_t>(value)) : def;
    return value <= 0x7FFFFFFFull ? static_cast<int>(value) : def;
}
