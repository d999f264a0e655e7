// libbregexp.so: Perl-style pattern texts run on PCRE2's 16-bit library.
//
// In code page 932 mode ("k") the subject and the pattern become one 16-bit code unit per
// character (lead byte x 256 + trail byte, single bytes as themselves) and PCRE2 runs
// without UTF, so every unit is a character of its own: a trail byte can never be read as
// a backslash or a delimiter, "." takes a whole character, ranges compare code page values
// and only ASCII letters have a case. In byte mode ("a") every byte is a unit. Match
// offsets are units; a table maps them back to byte positions of the subject.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include "foundation/bregexp/bregexp.h"
#include "platform/Cp932.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Platform::Cp932::HexDigitValue;
using Platform::Cp932::IsLeadByte;
using Platform::Cp932::IsTrailByte;

// A failure reported through the message buffer.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Kind : char { Match = 'm', Subst = 's' };

// One piece of a parsed replacement: literal bytes, or a reference to group `group`.
struct ReplacePart {
    std::string literal;
    int group = -1;
};

struct Compiled {
    pcre2_code* code = nullptr;
    // The same pattern with a callout before every item, for the interpreter's searches, which a
    // callout ends at the search's time bound or at its thread's stop (Search); null when PCRE2
    // refuses that form (a pattern near the size limit): such a pattern is refused when only the
    // interpreter may search it, and is never searched by the interpreter otherwise.
    pcre2_code* bounded = nullptr;
    uint32_t captureCount = 0;
    bool interpreted = false;  // searched by PCRE2's interpreter, never compiled to machine code
    // The rightmost unit that every match holds (PCRE2's "last code unit"), in both ASCII cases.
    bool hasRequired = false;
    PCRE2_UCHAR required = 0, requiredOtherCase = 0;
    bool global = false;
    bool kanji = false;
    std::vector<ReplacePart> replacement;

    Compiled() = default;
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;
    ~Compiled()
    {
        if (code)
            pcre2_code_free(code);
        if (bounded)
            pcre2_code_free(bounded);
    }
};

// Length of the character at i: 2 for a lead byte followed by a trail byte in code page 932
// mode, 1 otherwise.
std::size_t CharLen(std::string_view s, std::size_t i, bool kanji)
{
    if (kanji && i + 1 < s.size() && IsLeadByte(static_cast<unsigned char>(s[i]))
        && IsTrailByte(static_cast<unsigned char>(s[i + 1])))
        return 2;
    return 1;
}

void ToUnits(const char* p, std::size_t n, bool kanji, std::vector<PCRE2_UCHAR>& units,
             std::vector<std::size_t>* offsets)
{
    units.clear();
    units.reserve(n);
    if (offsets) {
        offsets->clear();
        offsets->reserve(n + 1);
    }
    const std::string_view s(p, n);
    for (std::size_t i = 0; i < n;) {
        if (offsets)
            offsets->push_back(i);
        const auto c = static_cast<unsigned char>(s[i]);
        if (CharLen(s, i, kanji) == 2) {
            units.push_back(static_cast<PCRE2_UCHAR>(c << 8 | static_cast<unsigned char>(s[i + 1])));
            i += 2;
        } else {
            units.push_back(c);
            ++i;
        }
    }
    if (offsets)
        offsets->push_back(n);
}

std::string PcreMessage(int code)
{
    PCRE2_UCHAR buffer[160];
    const int n = pcre2_get_error_message(code, buffer, sizeof buffer / sizeof buffer[0]);
    std::string text;
    for (int i = 0; i < n; ++i)
        text += buffer[i] < 0x80 ? static_cast<char>(buffer[i]) : '?';
    return text.empty() ? "pattern error" : text;
}

// ---------------------------------------------------------------------------------------
// Pattern texts

struct Sections {
    std::string_view pattern, replacement, options;
};

// Cuts the text after the opening delimiter into its sections; false when a closing
// delimiter is missing. A backslash takes the next character with it.
bool Scan(std::string_view text, std::size_t p, char delimiter, bool kanji, int count,
          Sections& out)
{
    for (int section = 0; section < count; ++section) {
        const std::size_t begin = p;
        while (p < text.size() && text[p] != delimiter) {
            if (text[p] == '\\' && p + 1 < text.size())
                p += 1 + CharLen(text, p + 1, kanji);
            else
                p += CharLen(text, p, kanji);
        }
        if (p >= text.size())
            return false;
        (section == 0 ? out.pattern : out.replacement) = text.substr(begin, p - begin);
        ++p;
    }
    out.options = text.substr(p);
    return true;
}

// \xHH or \x{HHHH} starting at r[i] (just after the "x"); answers the bytes and moves i.
std::string HexEscape(std::string_view r, std::size_t& i, bool kanji)
{
    unsigned long value = 0;
    if (i < r.size() && r[i] == '{') {
        const std::size_t close = r.find('}', i);
        if (close == std::string_view::npos)
            throw Error("missing } in \\x{...} of the replacement");
        for (std::size_t k = i + 1; k < close; ++k) {
            const int h = HexDigitValue(r[k]);
            if (h < 0 || value > 0xFFFF)
                throw Error("bad \\x{...} in the replacement");
            value = value * 16 + static_cast<unsigned>(h);
        }
        i = close + 1;
    } else {
        for (int k = 0; k < 2 && i < r.size() && HexDigitValue(r[i]) >= 0; ++k, ++i)
            value = value * 16 + static_cast<unsigned>(HexDigitValue(r[i]));
    }
    if (value <= 0xFF)
        return std::string(1, static_cast<char>(value));
    if (kanji && value <= 0xFFFF)
        return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
    throw Error("\\x value too large in the replacement");
}

std::vector<ReplacePart> ParseReplacement(std::string_view r, bool kanji)
{
    std::vector<ReplacePart> parts;
    std::string literal;
    auto group = [&](int n) {
        if (!literal.empty())
            parts.push_back({std::move(literal), -1});
        literal.clear();
        parts.push_back({{}, n});
    };
    for (std::size_t i = 0; i < r.size();) {
        const char c = r[i];
        if (CharLen(r, i, kanji) == 2) {
            literal.append(r.substr(i, 2));
            i += 2;
        } else if (c == '\\' && i + 1 < r.size()) {
            const char d = r[i + 1];
            if (CharLen(r, i + 1, kanji) == 2) {
                literal.append(r.substr(i + 1, 2));
                i += 3;
                continue;
            }
            i += 2;
            switch (d) {
            case 'n': literal += '\n'; break;
            case 'r': literal += '\r'; break;
            case 't': literal += '\t'; break;
            case 'f': literal += '\f'; break;
            case 'a': literal += '\a'; break;
            case 'e': literal += '\x1b'; break;
            case '0': literal += '\0'; break;
            case 'x': literal += HexEscape(r, i, kanji); break;
            default:
                if (d >= '1' && d <= '9')
                    group(d - '0');
                else
                    literal += d;
            }
        } else if (c == '$' && i + 1 < r.size()) {
            const char d = r[i + 1];
            if (d >= '0' && d <= '9') {
                int n = 0;
                i += 1;
                while (i < r.size() && r[i] >= '0' && r[i] <= '9' && n < 100000)
                    n = n * 10 + (r[i++] - '0');
                group(n);
            } else if (d == '&') {
                group(0);
                i += 2;
            } else if (d == '{') {
                std::size_t k = i + 2;
                int n = 0;
                while (k < r.size() && r[k] >= '0' && r[k] <= '9' && n < 100000)
                    n = n * 10 + (r[k++] - '0');
                if (k > i + 2 && k < r.size() && r[k] == '}') {
                    group(n);
                    i = k + 1;
                } else {
                    literal += '$';
                    ++i;
                }
            } else {
                literal += '$';
                ++i;
            }
        } else {
            literal += c;
            ++i;
        }
    }
    if (!literal.empty())
        parts.push_back({std::move(literal), -1});
    return parts;
}

struct Options {
    uint32_t flags = PCRE2_NEVER_UTF | PCRE2_NEVER_UCP;
    bool global = false;
    bool kanji = false;
};

Options ParseOptions(std::string_view letters)
{
    Options o;
    for (const char c : letters) {
        switch (c) {
        case 'g': o.global = true; break;
        case 'i': o.flags |= PCRE2_CASELESS; break;
        case 'm': o.flags |= PCRE2_MULTILINE; break;
        case 's': o.flags |= PCRE2_DOTALL; break;
        case 'x': o.flags |= PCRE2_EXTENDED; break;
        case 'k': o.kanji = true; break;
        case 'a':
        case 'o': break;
        default: {
            std::string message = "unknown option";
            if (c > 0x20 && c < 0x7F)
                message += std::string(" ") + c;
            throw Error(message);
        }
        }
    }
    return o;
}

// Line feed ends a line, as in Perl.
class CompileContext {
public:
    CompileContext() : context_(pcre2_compile_context_create(nullptr))
    {
        if (context_)
            pcre2_set_newline(context_, PCRE2_NEWLINE_LF);
    }
    ~CompileContext() { pcre2_compile_context_free(context_); }
    CompileContext(const CompileContext&) = delete;
    CompileContext& operator=(const CompileContext&) = delete;
    pcre2_compile_context* Get() const { return context_; }

private:
    pcre2_compile_context* context_;
};

const CompileContext g_compileContext;

// ---------------------------------------------------------------------------------------
// Which patterns are searched without the JIT
//
// PCRE2 10.42's compiled (JIT) search answers differently from its interpreter for these kinds of
// pattern, found by comparing the two over random patterns and subjects and checked against the
// JIT faults that later PCRE2 releases mended:
//   - atomic groups, "(?>...)" and "(*atomic:...)": "(?>.+?)[^,]" misses ",b" in "a,b";
//   - possessive quantifiers on a group, "(b)*+": a group keeps what an attempt at an earlier
//     start position captured ("(b)*+x|c" on "b c" reports group 1 at "b");
//   - backtracking control verbs, "(*ACCEPT)", "(*SKIP)", "(*PRUNE)", "(*THEN)"...: matches
//     where the interpreter finds none ("A*(*SKIP)x|" on "bA c"), and an empty match that
//     PCRE2_NOTEMPTY_ATSTART forbids ("(?=\W)(?:(*ACCEPT))x|!");
//   - a group with alternatives of different lengths followed by a repeated item, in a pattern
//     that is not anchored: the JIT remembers where the repeat failed as if the repeat could
//     only start further on in later attempts, and misses matches ("(a|)b*a" on "ca",
//     "(?:The |)\s*\w+ hits" on "The hits", "(ba|b)b*ab" on "zbab"). The items are read as
//     PCRE2 reads them: quoted text is characters ("(a\Q)\E|)b*a" has one group, "\Q(\E*" is a
//     repeated item) and an option setting matches the empty text ("(?:The |(?i))" has an empty
//     alternative);
//   - subroutine calls and recursion, "(?1)", "(?&n)", "(?R)", "\g<1>": a call into a group with
//     a possessive item, written or added by PCRE2 itself, fails ("(\d+,)x|(?1)" on "12,").
// Such patterns are searched by the interpreter, which answers as Perl does; every other
// pattern keeps the JIT. A search that the JIT gives up at its match limit, which it counts
// otherwise than the interpreter, is searched again by the interpreter (Search).

// The characters PCRE2 skips as blanks in extended mode: those of isspace() and the Unicode
// pattern blanks (only 0x85 can be a unit of ours: a lone byte).
bool IsSpace(PCRE2_UCHAR c)
{
    return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0x200E || c == 0x200F || c == 0x2028
           || c == 0x2029;
}

// Where the empty quotes "\Q\E" and a lone "\E" at p[i] end (PCRE2 reads them as nothing);
// i itself when there are none.
std::size_t SkipEmptyQuotes(const std::vector<PCRE2_UCHAR>& p, std::size_t i, std::size_t end)
{
    while (i + 1 < end && p[i] == '\\') {
        if (p[i + 1] == 'E')
            i += 2;
        else if (p[i + 1] == 'Q' && i + 3 < end && p[i + 2] == '\\' && p[i + 3] == 'E')
            i += 4;
        else
            break;
    }
    return i;
}

bool IsQuantifierEnd(PCRE2_UCHAR c)
{
    return c == '*' || c == '+' || c == '?' || c == '}';
}

// A cheap look at the text: false only when the pattern can hold none of the kinds above. It
// looks for "(*", "(?>", a call ("(?1)", "(?+1)", "(?-1)", "(?R)", "(?&", "(?P>", "\g<", "\g'"),
// a quantifier followed by "+" (blanks, comments and empty quotes may stand between them in
// extended mode), and a "|" in a pattern that also repeats something.
bool MayNeedInterpreter(const std::vector<PCRE2_UCHAR>& p)
{
    bool comment = false, plus = false, bar = false, repeat = false, quote = false;
    PCRE2_UCHAR previous = 0;  // the last unit that is not a blank
    for (std::size_t i = 0; i < p.size(); ++i) {
        const PCRE2_UCHAR c = p[i];
        const PCRE2_UCHAR next = i + 1 < p.size() ? p[i + 1] : 0;
        const PCRE2_UCHAR after = i + 2 < p.size() ? p[i + 2] : 0;
        if (c == '(' && next == '*')
            return true;
        if (c == '(' && next == '?'
            && (after == '>' || after == 'R' || after == '&' || after == '+' || after == '-' || after == 'P'
                || (after >= '0' && after <= '9')))
            return true;
        if (c == '\\' && next == 'g' && (after == '<' || after == '\''))
            return true;
        quote = quote || (c == '\\' && next == 'E');
        if (c == '+') {
            if (IsQuantifierEnd(previous))
                return true;
            plus = true;
        }
        bar = bar || c == '|';
        repeat = repeat || IsQuantifierEnd(c) || c == '{';
        comment = comment || c == '#';
        if (!IsSpace(c))
            previous = c;
    }
    return ((comment || quote) && plus) || (bar && repeat);
}

// The pattern's items as PCRE2 itself cuts them (each automatic callout names the item that
// follows it: "(" or "(?:" opening a group, "|", ")" closing it with its quantifier, a
// character with its quantifier...), read in order. An item runs on over what PCRE2 reads as
// nothing after it (blanks and comments in extended mode, "\Q" and "\E"); what lies between
// two items is of that kind too, or an option setting or a comment that has no item at all.
// Quoted text ("\Q...\E") is one item for each character, which is then text whatever it is:
// "\Q)\E" closes no group.
struct ItemScan {
    explicit ItemScan(const std::vector<PCRE2_UCHAR>& units) : p(units), quotedAt(units.size(), -1) {}

    const std::vector<PCRE2_UCHAR>& p;
    std::vector<bool> groupHasBar;  // the open groups, innermost last
    bool afterAlternatives = false;  // a group with alternatives has closed before this item
    bool found = false;
    std::size_t read = 0;  // the end of the last item
    bool quoting = false;  // quoted text goes on at `read`
    // Whether the item that begins at each unit is quoted text (-1: no item read there yet). A
    // counted repeat of a group ("(a|b){2}") has PCRE2 give its items again.
    std::vector<signed char> quotedAt;
};

bool At(const std::vector<PCRE2_UCHAR>& p, std::size_t i, std::size_t end, PCRE2_UCHAR a, PCRE2_UCHAR b)
{
    return i + 1 < end && p[i] == a && p[i + 1] == b;
}

// Reads p[from, to), which holds no item, from quoting state `quoting`: whether quoted text goes
// on at `to`, or nullopt when the stretch is not what PCRE2 would read as nothing (then the
// items are not known for sure).
std::optional<bool> QuotingAfterGap(const std::vector<PCRE2_UCHAR>& p, std::size_t from, std::size_t to, bool quoting)
{
    for (std::size_t i = from; i < to;) {
        if (quoting) {
            // Every quoted character is an item of its own: only the quote's end can be here.
            if (!At(p, i, to, '\\', 'E'))
                return std::nullopt;
            quoting = false;
            i += 2;
        } else if (At(p, i, to, '\\', 'Q')) {
            quoting = true;
            i += 2;
        } else if (p[i] == '\\') {
            i += 2;
        } else if (p[i] == '(' && i + 2 < to && p[i + 1] == '?' && p[i + 2] == '#') {
            while (i < to && p[i] != ')')
                ++i;
            ++i;
        } else if (p[i] == '#') {
            // A comment of extended mode (a "#" that is text would be an item).
            while (i < to && p[i] != '\n')
                ++i;
        } else {
            ++i;
        }
    }
    return quoting;
}

// Whether the item [begin, end) is an option setting such as "(?i)", "(?-x)" or "(?^)": it
// matches the empty text and opens no group ("(?R)" and "(?-1)" are calls).
bool IsOptionSetting(const std::vector<PCRE2_UCHAR>& p, std::size_t begin, std::size_t end)
{
    if (!At(p, begin, end, '(', '?'))
        return false;
    std::size_t i = begin + 2;
    while (i < end && p[i] < 0x80 && std::string_view("imnsxJU-^").find(static_cast<char>(p[i])) != std::string_view::npos)
        ++i;
    return i < end && p[i] == ')';
}

// Whether the item [begin, end) that closes a group has a possessive quantifier: one that ends in
// "+" right after "*", "+", "?" or "}", blanks, comments and empty quotes left out.
bool ClosesPossessively(const std::vector<PCRE2_UCHAR>& p, std::size_t begin, std::size_t end)
{
    PCRE2_UCHAR previous = 0;
    for (std::size_t i = SkipEmptyQuotes(p, begin + 1, end); i < end; i = SkipEmptyQuotes(p, i + 1, end)) {
        const PCRE2_UCHAR c = p[i];
        if (c == '#') {
            while (i + 1 < end && p[i + 1] != '\n')
                ++i;
            continue;
        }
        if (c == '(' && i + 2 < end && p[i + 1] == '?' && p[i + 2] == '#') {
            while (i + 1 < end && p[i] != ')')
                ++i;
            continue;
        }
        if (IsSpace(c))
            continue;
        if (c == '+' && IsQuantifierEnd(previous))
            return true;
        previous = c;
    }
    return false;
}

int CheckItem(pcre2_callout_enumerate_block* block, void* data)
{
    ItemScan& scan = *static_cast<ItemScan*>(data);
    const auto& p = scan.p;
    const std::size_t begin = block->pattern_position;
    const std::size_t end = std::min(p.size(), begin + block->next_item_length);
    if (begin >= end)
        return 0;
    std::optional<bool> quoted;
    if (begin >= scan.read)
        quoted = QuotingAfterGap(p, scan.read, begin, scan.quoting);
    else if (scan.quotedAt[begin] >= 0)
        quoted = scan.quotedAt[begin] == 1;
    if (!quoted)
        return 1;  // the items are not known for sure: the interpreter answers rightly for any pattern
    scan.quotedAt[begin] = *quoted ? 1 : 0;
    scan.read = end;
    // Quoted text goes on after this item unless the item ends it, and starts after an item
    // that ends in "\Q".
    const bool endsInQuote = end - begin > 2 && p[end - 2] == '\\' && p[end - 1] == 'Q';
    scan.quoting = *quoted ? end - begin == 1 || endsInQuote : endsInQuote;
    const auto repeated = [&] {
        return std::any_of(p.begin() + static_cast<std::ptrdiff_t>(begin) + 1, p.begin() + static_cast<std::ptrdiff_t>(end),
                           [](PCRE2_UCHAR c) { return c == '*' || c == '+' || c == '?' || c == '{'; });
    };
    if (*quoted) {
        // A character of quoted text, perhaps repeated after the quote's end.
        scan.found = scan.found || (scan.afterAlternatives && repeated());
        return 0;
    }
    if (IsOptionSetting(p, begin, end))
        return 0;
    const PCRE2_UCHAR first = p[begin];
    const PCRE2_UCHAR second = end - begin > 1 ? p[begin + 1] : 0;
    const PCRE2_UCHAR third = end - begin > 2 ? p[begin + 2] : 0;
    if (first == '(' && (second == '*' || (second == '?' && third == '>')))
        return 1;  // a verb or an atomic group
    if (first == '(' && second == '?'
        && (third == 'R' || third == '&' || third == '+' || third == '-' || third == 'P' || (third >= '0' && third <= '9')))
        return 1;  // a call ("(?P<n>" opens a group, but a group item is just "(?P<n>": no harm)
    if (first == '\\' && second == 'g' && (third == '<' || third == '\''))
        return 1;
    if (first == ')' && ClosesPossessively(p, begin, end))
        return 1;  // a possessive group
    // A repeated item: one that holds a quantifier's sign after its first unit (a class or an
    // escape that holds one counts too: that only sends more patterns to the interpreter).
    if (scan.afterAlternatives && first != '(' && first != '|' && repeated())
        scan.found = true;
    if (first == '(') {
        scan.groupHasBar.push_back(false);
    } else if (first == '|') {
        if (!scan.groupHasBar.empty())
            scan.groupHasBar.back() = true;
    } else if (first == ')' && !scan.groupHasBar.empty()) {
        scan.afterAlternatives = scan.afterAlternatives || scan.groupHasBar.back();
        scan.groupHasBar.pop_back();
    }
    return 0;
}

// Whether the pattern compiled as `code` must be searched by the interpreter.
bool NeedsInterpreter(const std::vector<PCRE2_UCHAR>& units, uint32_t flags, const pcre2_code* code)
{
    if (!MayNeedInterpreter(units))
        return false;
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* items = pcre2_compile(units.data(), units.size(), flags | PCRE2_AUTO_CALLOUT, &errorCode,
                                      &errorOffset, g_compileContext.Get());
    if (!items)
        return true;  // the items are unknown: the interpreter answers rightly for any pattern
    ItemScan scan(units);
    const int found = pcre2_callout_enumerate(items, CheckItem, &scan);
    pcre2_code_free(items);
    if (found != 0)
        return true;
    // The JIT remembers where a repeat failed only in a pattern that is not anchored.
    uint32_t options = 0;
    pcre2_pattern_info(code, PCRE2_INFO_ALLOPTIONS, &options);
    return scan.found && (options & PCRE2_ANCHORED) == 0;
}

std::shared_ptr<const Compiled> Compile(std::string_view text, Kind kind)
{
    std::size_t p = 0;
    if (kind == Kind::Subst) {
        if (text.empty() || text[0] != 's')
            throw Error("a substitution must begin with s");
        p = 1;
    } else if (!text.empty() && text[0] == 'm') {
        p = 1;
    } else if (text.empty() || text[0] != '/') {
        throw Error(text.empty() ? "empty pattern" : "a pattern must begin with / or m");
    }
    if (p >= text.size())
        throw Error("missing delimiter");
    const char delimiter = text[p];
    const auto d = static_cast<unsigned char>(delimiter);
    if (d < 0x21 || d > 0x7E || delimiter == '\\' || (d >= '0' && d <= '9')
        || ((d | 0x20) >= 'a' && (d | 0x20) <= 'z'))
        throw Error("bad delimiter");
    const int count = kind == Kind::Subst ? 2 : 1;

    // The options decide how the text is cut: read them from a cut in code page 932 mode,
    // and cut again bytewise when they ask for byte mode.
    Sections sections;
    if (!Scan(text, p + 1, delimiter, true, count, sections))
        throw Error("missing closing delimiter");
    Options options = ParseOptions(sections.options);
    if (!options.kanji) {
        if (!Scan(text, p + 1, delimiter, false, count, sections))
            throw Error("missing closing delimiter");
        options = ParseOptions(sections.options);
        options.kanji = false;
    }
    auto compiled = std::make_shared<Compiled>();
    compiled->global = options.global;
    compiled->kanji = options.kanji;
    const bool kanji = options.kanji;

    std::vector<PCRE2_UCHAR> units;
    ToUnits(sections.pattern.data(), sections.pattern.size(), kanji, units, nullptr);
    static const PCRE2_UCHAR none = 0;
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    compiled->code = pcre2_compile(units.empty() ? &none : units.data(), units.size(), options.flags,
                                   &errorCode, &errorOffset, g_compileContext.Get());
    if (!compiled->code)
        throw Error(PcreMessage(errorCode));
    compiled->bounded = pcre2_compile(units.empty() ? &none : units.data(), units.size(),
                                      options.flags | PCRE2_AUTO_CALLOUT, &errorCode, &errorOffset,
                                      g_compileContext.Get());
    // Without the JIT (not built, or refused) the interpreter searches, with its bound.
    compiled->interpreted = NeedsInterpreter(units, options.flags, compiled->code)
                            || pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE) != 0;
    // A pattern that only the interpreter searches needs the form its bound can end.
    if (compiled->interpreted && !compiled->bounded)
        throw Error(PcreMessage(errorCode));
    pcre2_pattern_info(compiled->code, PCRE2_INFO_CAPTURECOUNT, &compiled->captureCount);
    uint32_t requiredType = 0, required = 0;
    pcre2_pattern_info(compiled->code, PCRE2_INFO_LASTCODETYPE, &requiredType);
    if (requiredType == 1 && pcre2_pattern_info(compiled->code, PCRE2_INFO_LASTCODEUNIT, &required) == 0) {
        compiled->hasRequired = true;
        compiled->required = static_cast<PCRE2_UCHAR>(required);
        const bool letter = (required | 0x20) >= 'a' && (required | 0x20) <= 'z';
        compiled->requiredOtherCase = static_cast<PCRE2_UCHAR>(letter ? required ^ 0x20 : required);
    }
    if (kind == Kind::Subst)
        compiled->replacement = ParseReplacement(sections.replacement, kanji);
    return compiled;
}

// ---------------------------------------------------------------------------------------
// The shared cache of compiled patterns
//
// Patterns in use stay compiled: when the cache is full, the pattern used longest ago goes. A
// thread's matcher runs every pattern of the player's lists over every line, each in turn, so the
// cache holds up to 4096 of them (a compiled pattern with its JIT code takes a few kilobytes); a
// list that long cycles through the cache without compiling again. The patterns are kept in the
// order of their last use, so that a use and an eviction cost the same whatever the cache holds.

class PatternCache {
public:
    std::shared_ptr<const Compiled> Find(const std::string& key)
    {
        const std::lock_guard lock(mutex_);
        const auto it = index_.find(key);
        if (it == index_.end())
            return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return it->second->compiled;
    }

    void Put(const std::string& key, std::shared_ptr<const Compiled> compiled)
    {
        std::list<Entry> evicted;  // freed after the lock is let go
        const std::lock_guard lock(mutex_);
        if (capacity_ == 0)
            return;
        if (const auto it = index_.find(key); it != index_.end()) {
            order_.splice(order_.begin(), order_, it->second);
            return;
        }
        order_.push_front({key, std::move(compiled)});
        index_.emplace(order_.front().key, order_.begin());
        Trim(evicted);
    }

    int SetCapacity(int capacity)
    {
        std::list<Entry> evicted;
        const std::lock_guard lock(mutex_);
        const int previous = static_cast<int>(capacity_);
        capacity_ = capacity > 0 ? static_cast<std::size_t>(capacity) : 0;
        Trim(evicted);
        return previous;
    }

private:
    struct Entry {
        std::string key;
        std::shared_ptr<const Compiled> compiled;
    };

    // Called with the lock held: the patterns used longest ago go to `evicted`.
    void Trim(std::list<Entry>& evicted)
    {
        while (order_.size() > capacity_) {
            const auto oldest = std::prev(order_.end());
            index_.erase(oldest->key);
            evicted.splice(evicted.end(), order_, oldest);
        }
    }

    std::mutex mutex_;
    std::list<Entry> order_;  // the pattern used last first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;  // keys: those of order_
    std::size_t capacity_ = 4096;
};

PatternCache g_cache;

// ---------------------------------------------------------------------------------------
// The bound of a call's searches
//
// A search by the interpreter can cost time that no match limit counts: PCRE2 counts the
// backtracking of one start position, not a repeat's walk to the end of a long word, so a pattern
// that walks a word at every start of a 1 MiB line takes minutes. Every call of an entry point may
// search for kSearchBound from its first search on (converting the subject is not counted); an
// interpreter's search runs the pattern's form with a callout before every item, and the callout
// ends the search once the call's time is over (as if the match limit were reached: the caller's
// pattern does not match, the message says "match limit exceeded") or once the calling thread's
// stop flag is set (BRegexpThreadStop). Between two callouts lies one item's walk at most, a
// millisecond over the longest line. Where neither ends it, the search is the interpreter's,
// callouts changing nothing of its answer. The JIT's searches are ended at the same bound by
// another road (JitWatch, below).

constexpr std::chrono::milliseconds kSearchBound{100};

// The stop flag of this thread's searches (BRegexpThreadStop), null when it has none.
thread_local const int* t_stopFlag = nullptr;

struct SearchBound {
    std::chrono::steady_clock::time_point deadline;
    const int* stop = nullptr;
    unsigned calls = 0;
    bool stopped = false;  // the thread's stop ended a search of this call
};

// How many callouts pass between two looks at the clock.
constexpr unsigned kCalloutsPerLook = 16;

int OnCallout(pcre2_callout_block*, void* data)
{
    SearchBound& bound = *static_cast<SearchBound*>(data);
    if (bound.stop && __atomic_load_n(bound.stop, __ATOMIC_RELAXED) != 0) {
        bound.stopped = true;
        return PCRE2_ERROR_CALLOUT;
    }
    if (++bound.calls % kCalloutsPerLook != 0)
        return 0;
    return std::chrono::steady_clock::now() < bound.deadline ? 0 : PCRE2_ERROR_MATCHLIMIT;
}

// ---------------------------------------------------------------------------------------
// The bound of the JIT's searches
//
// PCRE2's compiled (JIT) searches cannot take a callout without losing what makes them fast (a
// callout keeps the JIT from skipping the start positions that a failed leading repeat already
// covered), and the JIT's match limit counts each start position apart, so one JIT search over a
// long word can take minutes. A watchdog thread ends such a search instead: each thread that
// searches has a slot that says whether a JIT search of it runs, until when the search may run
// (its call's bound) and where its thread's stop flag is. Every kWatchInterval the watchdog looks
// at the slots and sends a search past its bound, or whose stop flag is up, a signal; the handler,
// run by the searching thread, jumps out of PCRE2 back to where that search began (JitSearch).
// The JIT's machine code takes no lock and allocates nothing while it runs (its stack and the match
// data are given to it), so leaving it midway leaves nothing behind but a match data that the
// caller does not read; the handler jumps only while the thread is inside PCRE2's call (`armed`),
// never out of a lock of ours, and a signal that comes just before is kept (`missed`) and ends
// the search as soon as it is armed. The signal names the search it ends by the slot's count of
// searches, so a signal that arrives after its search is over is ignored. The watchdog sleeps
// once a look finds that no JIT search ran since the one before; the first one to begin then
// wakes it (a thread that searches line after line wakes it once, not at every search).

constexpr std::chrono::milliseconds kWatchInterval{10};

// What JitSearch answers for a search that the watchdog ended.
constexpr int kJitSearchEnded = std::numeric_limits<int>::min();

struct JitSlot {
    // 2k+1 while the thread's k-th JIT search runs, 2k+2 after it.
    std::atomic<std::uint64_t> search{0};
    std::atomic<std::int64_t> deadline{0};  // steady_clock's count
    std::atomic<const int*> stop{nullptr};
    // The thread's own, read by its handler: inside PCRE2's call; a search signalled outside it.
    std::atomic<bool> armed{false};
    std::atomic<std::uint64_t> missed{0};
    pthread_t thread = pthread_self();
    sigjmp_buf back;                // where the handler takes the thread: in JitSearch
    // The watchdog's own: the search it signalled last, and the count it saw at its last look.
    std::uint64_t signalled = 0, seen = 0;
};

// The calling thread's slot, as the signal handler sees it. Initial-exec, so that the handler's
// read of it is one load that never allocates (the library is loaded at run time).
__attribute__((tls_model("initial-exec"))) thread_local JitSlot* t_jitSlot = nullptr;

void OnJitSearchEnd(int, siginfo_t* info, void*)
{
    JitSlot* slot = t_jitSlot;
    if (!slot || info->si_code != SI_QUEUE || info->si_pid != getpid())
        return;
    const auto search = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(info->si_value.sival_ptr));
    if ((search & 1) == 0 || slot->search.load(std::memory_order_relaxed) != search)
        return;
    if (!slot->armed.load(std::memory_order_relaxed)) {
        slot->missed.store(search, std::memory_order_relaxed);
        return;
    }
    slot->armed.store(false, std::memory_order_relaxed);
    slot->search.store(search + 1, std::memory_order_relaxed);
    siglongjmp(slot->back, 1);
}

class JitWatch {
public:
    // Never destroyed: the watchdog runs until the process ends (the library is never unloaded).
    static JitWatch& Get()
    {
        static JitWatch* const watch = new JitWatch;
        return *watch;
    }

    // A slot for the calling thread; null when no signal was free for the watchdog, and the
    // thread's JIT searches then run unbounded.
    JitSlot* Enrol()
    {
        if (signal_ == 0)
            return nullptr;
        auto slot = std::make_unique<JitSlot>();
        const std::lock_guard lock(mutex_);
        if (!started_) {
            try {
                std::thread([this] { Run(); }).detach();
            } catch (const std::system_error&) {
                return nullptr;  // no thread to spare: a later thread's first search tries again
            }
            started_ = true;
        }
        slots_.push_back(slot.get());
        return slot.release();
    }

    void Leave(JitSlot* slot)
    {
        {
            const std::lock_guard lock(mutex_);
            slots_.erase(std::find(slots_.begin(), slots_.end(), slot));
        }
        delete slot;
    }

    // Called after a slot's search began: wakes the watchdog if it sleeps.
    void Began()
    {
        if (!parked_.load(std::memory_order_seq_cst))
            return;
        const std::lock_guard lock(mutex_);
        parked_.store(false, std::memory_order_seq_cst);
        wake_.notify_one();
    }

private:
    JitWatch()
    {
        // A real-time signal that nothing else in the process handles.
        for (int s = SIGRTMAX; s >= SIGRTMIN; --s) {
            struct sigaction current {};
            if (::sigaction(s, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0
                || current.sa_handler != SIG_DFL)
                continue;
            struct sigaction action {};
            action.sa_sigaction = OnJitSearchEnd;
            // No mask change while the handler runs: it leaves by siglongjmp, which keeps the mask.
            action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NODEFER;
            sigemptyset(&action.sa_mask);
            if (::sigaction(s, &action, nullptr) == 0) {
                signal_ = s;
                break;
            }
        }
    }

    bool AnyRunning() const
    {
        return std::any_of(slots_.begin(), slots_.end(), [](const JitSlot* s) {
            return (s->search.load(std::memory_order_seq_cst) & 1) != 0;
        });
    }

    void Run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
            bool searched = false;  // a JIT search runs, or ran since the last look
            for (JitSlot* s : slots_) {
                const std::uint64_t search = s->search.load(std::memory_order_seq_cst);
                searched = searched || search != s->seen || (search & 1) != 0;
                s->seen = search;
                if ((search & 1) == 0 || search == s->signalled)
                    continue;
                const int* stop = s->stop.load(std::memory_order_relaxed);
                if (now < s->deadline.load(std::memory_order_relaxed)
                    && !(stop && __atomic_load_n(stop, __ATOMIC_RELAXED) != 0))
                    continue;
                union sigval value {};
                value.sival_ptr = reinterpret_cast<void*>(static_cast<std::uintptr_t>(search));
                if (pthread_sigqueue(s->thread, signal_, value) == 0)
                    s->signalled = search;
            }
            if (!searched) {
                // A search that began before parked_ was set is seen by the second look; one that
                // begins after it sees parked_ and wakes the watchdog (Began).
                parked_.store(true, std::memory_order_seq_cst);
                if (!AnyRunning()) {
                    wake_.wait(lock, [this] { return !parked_.load(std::memory_order_seq_cst); });
                    continue;
                }
                parked_.store(false, std::memory_order_seq_cst);
            }
            wake_.wait_for(lock, kWatchInterval);
        }
    }

    int signal_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<JitSlot*> slots_;
    std::atomic<bool> parked_{false};
    bool started_ = false;
};

// The calling thread's slot, enrolled on the thread's first JIT search and given up when the
// thread ends.
class ThreadSlot {
public:
    ThreadSlot() : slot_(JitWatch::Get().Enrol()) { t_jitSlot = slot_; }
    ~ThreadSlot()
    {
        t_jitSlot = nullptr;
        if (slot_)
            JitWatch::Get().Leave(slot_);
    }
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;
    JitSlot* Get() const { return slot_; }

private:
    JitSlot* const slot_;
};

JitSlot* ThisThreadsSlot()
{
    thread_local const ThreadSlot slot;
    return slot.Get();
}

// PCRE2's JIT search of a pattern compiled for it (`context` may give it a stack), ended by the
// watchdog once `bound`'s deadline passes or its stop flag is set: then kJitSearchEnded.
[[gnu::noinline]] int JitSearch(const SearchBound& bound, const pcre2_code* code, const PCRE2_UCHAR* subject,
                                std::size_t length, std::size_t start, uint32_t options, pcre2_match_data* data,
                                pcre2_match_context* context)
{
    JitSlot* const slot = ThisThreadsSlot();
    if (!slot)
        return pcre2_jit_match(code, subject, length, start, options, data, context);
    if (sigsetjmp(slot->back, 0) != 0)
        return kJitSearchEnded;
    slot->deadline.store(bound.deadline.time_since_epoch().count(), std::memory_order_relaxed);
    slot->stop.store(bound.stop, std::memory_order_relaxed);
    const std::uint64_t search = slot->search.load(std::memory_order_relaxed) + 1;
    slot->search.store(search, std::memory_order_seq_cst);
    JitWatch::Get().Began();
    slot->armed.store(true, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    int rc = kJitSearchEnded;
    if (slot->missed.load(std::memory_order_relaxed) != search)
        rc = pcre2_jit_match(code, subject, length, start, options, data, context);
    slot->armed.store(false, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot->search.store(search + 1, std::memory_order_release);
    return rc;
}

// ---------------------------------------------------------------------------------------
// Handles

struct Handle : BRegexpRecord {
    Handle() : BRegexpRecord{} {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle()
    {
        if (matchData)
            pcre2_match_data_free(matchData);
        pcre2_match_context_free(boundedContext);
    }

    // The context of the interpreter's searches: OnCallout with `bound`, made on first use.
    pcre2_match_context* BoundedContext()
    {
        if (!boundedContext) {
            boundedContext = pcre2_match_context_create(nullptr);
            if (!boundedContext)
                throw std::bad_alloc();
            pcre2_set_callout(boundedContext, OnCallout, &bound);
        }
        return boundedContext;
    }

    SearchBound bound;
    pcre2_match_context* boundedContext = nullptr;

    std::string key;  // the kind and the pattern text of `compiled`
    std::shared_ptr<const Compiled> compiled;
    pcre2_match_data* matchData = nullptr;
    uint32_t matchPairs = 0;
    bool framesGrown = false;  // the interpreter searched a long subject with matchData
    std::vector<PCRE2_UCHAR> units;
    std::vector<std::size_t> offsets;  // byte offset of each unit, and of the end
    std::vector<const char*> starts, ends, pieceList;
    std::string out;
    // The text a caller walks (BKeepText): its own copy, and that copy converted once for
    // each mode (index 1: code page 932), made when first searched.
    struct Conversion {
        bool made = false;
        std::vector<PCRE2_UCHAR> units;
        std::vector<std::size_t> offsets;
    };
    struct Kept {
        std::string bytes;
        Conversion modes[2];
    };
    std::unique_ptr<Kept> kept;
};

Handle& HandleOf(BRegexpRecord** rx)
{
    if (!rx)
        throw Error("no handle");
    if (!*rx)
        *rx = new Handle;
    return static_cast<Handle&>(**rx);
}

const Compiled& Prepare(Handle& h, const char* pattern, Kind kind)
{
    if (!pattern)
        throw Error("empty pattern");
    h.bound.deadline = {};  // set by the call's first search
    h.bound.stop = t_stopFlag;
    h.bound.stopped = false;
    std::string key(1, static_cast<char>(kind));
    key += pattern;
    if (!h.compiled || h.key != key) {
        std::shared_ptr<const Compiled> compiled = g_cache.Find(key);
        if (!compiled) {
            compiled = Compile(pattern, kind);
            g_cache.Put(key, compiled);
        }
        h.compiled = std::move(compiled);
        h.key = std::move(key);
    }
    const uint32_t pairs = h.compiled->captureCount + 1;
    if (!h.matchData || h.matchPairs < pairs) {
        if (h.matchData)
            pcre2_match_data_free(h.matchData);
        h.matchData = pcre2_match_data_create(pairs, nullptr);
        h.matchPairs = h.matchData ? pairs : 0;
        if (!h.matchData)
            throw std::bad_alloc();
    }
    h.starts.assign(pairs, nullptr);
    h.ends.assign(pairs, nullptr);
    h.matchStart = h.starts.data();
    h.matchEnd = h.ends.data();
    h.groupCount = static_cast<intptr_t>(h.compiled->captureCount);
    return *h.compiled;
}

void Convert(Handle& h, const char* first, const char* last, bool kanji)
{
    if (!first || !last || last < first)
        throw Error("bad subject");
    ToUnits(first, static_cast<std::size_t>(last - first), kanji, h.units, &h.offsets);
}

// What every entry point does first: the handle (made on first use), the pattern compiled
// for it and the subject converted to units.
Handle& Begin(BRegexpRecord** rx, const char* pattern, Kind kind, const char* first,
              const char* last)
{
    Handle& h = HandleOf(rx);
    Convert(h, first, last, Prepare(h, pattern, kind).kanji);
    return h;
}

// A subject longer than this many units is searched with care for what the interpreter keeps
// after it and for what the JIT does not look for before it starts.
constexpr std::size_t kLongSubject = 4096;

// At the end of an entry point: the units and offsets a handle grew for a long subject (10 bytes a
// unit, some 10 MiB after a line of 1 MiB) go back to the system; the next subject grows its own.
void ReleaseLongBuffers(Handle& h)
{
    if (h.units.capacity() <= kLongSubject && h.offsets.capacity() <= kLongSubject + 1)
        return;
    std::vector<PCRE2_UCHAR>().swap(h.units);
    std::vector<std::size_t>().swap(h.offsets);
}

// The stack that a JIT search is run again on when the one it starts with (32 KiB of the
// machine's stack) runs out, which happens after some thousand repeats of a group: made for
// that search and freed after it, so that no search keeps it. A repeat of a group takes up to
// 64 bytes for each unit it repeats over (a group with captures); the client takes received lines
// of up to 1 MiB, so 256 MiB lets such a search run over the longest line with room for groups
// inside groups. Only the pages a search touches are taken from the system. Past it the search is
// run by the interpreter, as before.
constexpr std::size_t kJitStackBytes = std::size_t{256} << 20;

int SearchOnOwnStack(const SearchBound& bound, const pcre2_code* code, const PCRE2_UCHAR* subject,
                     std::size_t length, std::size_t start, uint32_t options, pcre2_match_data* data)
{
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    pcre2_jit_stack* stack = pcre2_jit_stack_create(32 << 10, kJitStackBytes, nullptr);
    int rc = PCRE2_ERROR_JIT_STACKLIMIT;
    if (context && stack) {
        pcre2_jit_stack_assign(context, nullptr, stack);
        rc = JitSearch(bound, code, subject, length, start, options, data, context);
    }
    pcre2_jit_stack_free(stack);
    pcre2_match_context_free(context);
    return rc;
}

// The interpreter's search, bounded (see SearchBound). A JIT pattern too large for the form with
// callouts is not searched again by the interpreter: its search past the JIT's limits ends as one
// past the match limit.
int Interpret(Handle& h, const PCRE2_UCHAR* subject, std::size_t length, std::size_t start, uint32_t options)
{
    const Compiled& c = *h.compiled;
    if (!c.bounded)
        return start > length ? PCRE2_ERROR_BADOFFSET : PCRE2_ERROR_MATCHLIMIT;
    return pcre2_match(c.bounded, subject, length, start, options, h.matchData, h.BoundedContext());
}

// Runs the pattern over `length` units from unit `start`: PCRE2's answer (a positive count on
// a match, PCRE2_ERROR_NOMATCH); other errors throw. The answer is the interpreter's:
//   - the JIT runs where it answers as the interpreter does (Compile); a JIT search that gives up
//     at the JIT's match limit is run again by the interpreter, which counts its own;
//   - a JIT search that runs out of stack is run again on a stack of its own (SearchOnOwnStack),
//     and only when that runs out too by the interpreter, which needs no stack but keeps what it
//     takes for its backtracking in the match data: after a long subject the handle lets it go
//     (the entry points' FramesRelease);
//   - over a long subject that lacks a unit every match holds the answer is "no match" at once,
//     as the interpreter finds by looking for that unit first (the JIT looks only a few thousand
//     units ahead, and a repeat that runs to the end at every start could take quadratic time);
//   - a search ends at the call's time bound ("match limit exceeded") or at the thread's stop
//     ("search stopped"): the interpreter's by its callouts, the JIT's by the watchdog, which is
//     not run again by the interpreter; with the stop already up no JIT search begins.
int Search(Handle& h, const PCRE2_UCHAR* units, std::size_t length, std::size_t start, uint32_t options)
{
    static const PCRE2_UCHAR none = 0;
    const PCRE2_UCHAR* subject = length == 0 ? &none : units;
    const Compiled& c = *h.compiled;
    // PCRE2 runs a match that is anchored when it is called by the interpreter.
    const bool jit = !c.interpreted && (options & PCRE2_ANCHORED) == 0;
    if (jit && c.hasRequired && start < length && length - start > kLongSubject
        && std::find(subject + start, subject + length, c.required) == subject + length
        && std::find(subject + start, subject + length, c.requiredOtherCase) == subject + length)
        return PCRE2_ERROR_NOMATCH;
    // The call's bound runs from its first search; a call that searches again and again (a
    // global substitution, a split) begins no search past it.
    const auto now = std::chrono::steady_clock::now();
    if (h.bound.deadline == std::chrono::steady_clock::time_point{})
        h.bound.deadline = now + kSearchBound;
    else if (now >= h.bound.deadline)
        throw Error(PcreMessage(PCRE2_ERROR_MATCHLIMIT));
    if (jit && h.bound.stop && __atomic_load_n(h.bound.stop, __ATOMIC_RELAXED) != 0)
        throw Error("search stopped");
    int rc = PCRE2_ERROR_MATCHLIMIT;
    bool ended = false;
    if (jit && start <= length) {
        rc = JitSearch(h.bound, c.code, subject, length, start, options, h.matchData, nullptr);
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
            rc = SearchOnOwnStack(h.bound, c.code, subject, length, start, options, h.matchData);
        ended = rc == kJitSearchEnded;
    }
    if (ended) {
        rc = PCRE2_ERROR_MATCHLIMIT;
        h.bound.stopped = h.bound.stop && __atomic_load_n(h.bound.stop, __ATOMIC_RELAXED) != 0;
    }
    const bool interpreted =
        !ended && (!jit || rc == PCRE2_ERROR_JIT_STACKLIMIT || rc == PCRE2_ERROR_MATCHLIMIT || start > length);
    if (interpreted)
        rc = Interpret(h, subject, length, start, options);
    h.framesGrown = h.framesGrown || (interpreted && length > kLongSubject);
    if (h.bound.stopped)
        throw Error("search stopped");
    if (rc < 0 && rc != PCRE2_ERROR_NOMATCH)
        throw Error(PcreMessage(rc));
    return rc;
}

// At the end of an entry point: the match data of a handle whose interpreter searched a long
// subject is made anew, so that the memory the interpreter took for backtracking (some 200 bytes
// for each unit it went into) goes back to the system.
class FramesRelease {
public:
    explicit FramesRelease(Handle& h) : h_(h) {}
    ~FramesRelease()
    {
        ReleaseLongBuffers(h_);
        if (!h_.framesGrown)
            return;
        h_.framesGrown = false;
        pcre2_match_data* fresh = pcre2_match_data_create(h_.matchPairs, nullptr);
        if (fresh) {
            pcre2_match_data_free(h_.matchData);
            h_.matchData = fresh;
        }
    }
    FramesRelease(const FramesRelease&) = delete;
    FramesRelease& operator=(const FramesRelease&) = delete;

private:
    Handle& h_;
};

// Runs the pattern over the handle's subject from unit `start`: true on a match, false when
// there is none.
bool Run(Handle& h, std::size_t start, uint32_t options)
{
    return Search(h, h.units.data(), h.units.size(), start, options) > 0;
}

// The whole match as unit offsets [begin, end).
std::pair<std::size_t, std::size_t> Whole(const Handle& h)
{
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(h.matchData);
    return {ov[0], std::max(ov[0], ov[1])};
}

// Puts the boundaries of the last match into the record: unit u of the searched units lies at
// byte base + offsets[u].
void Record(Handle& h, const char* base, const std::size_t* offsets)
{
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(h.matchData);
    for (uint32_t g = 0; g <= h.compiled->captureCount; ++g) {
        if (ov[2 * g] == PCRE2_UNSET) {
            h.starts[g] = h.ends[g] = nullptr;
        } else {
            h.starts[g] = base + offsets[ov[2 * g]];
            h.ends[g] = base + offsets[std::max(ov[2 * g], ov[2 * g + 1])];
        }
    }
}

void Record(Handle& h, const char* first)
{
    Record(h, first, h.offsets.data());
}

void Expand(const Handle& h, const char* first, std::string& out)
{
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(h.matchData);
    for (const ReplacePart& part : h.compiled->replacement) {
        if (part.group < 0) {
            out += part.literal;
        } else if (static_cast<uint32_t>(part.group) <= h.compiled->captureCount
                   && ov[2 * part.group] != PCRE2_UNSET) {
            const std::size_t b = h.offsets[ov[2 * part.group]];
            const std::size_t e = h.offsets[std::max(ov[2 * part.group], ov[2 * part.group + 1])];
            out.append(first + b, e - b);
        }
    }
}

void SetMessage(char* message, const std::string& text)
{
    if (!message)
        return;
    const std::size_t n = std::min<std::size_t>(text.size(), BREGEXP_MESSAGE_SIZE - 1);
    std::memcpy(message, text.data(), n);
    message[n] = '\0';
}

template <class F>
int Guarded(char* message, F&& body)
{
    if (message)
        message[0] = '\0';
    try {
        return body();
    } catch (const std::bad_alloc&) {
        SetMessage(message, "out of memory");
    } catch (const std::exception& e) {
        SetMessage(message, e.what());
    } catch (...) {
        SetMessage(message, "unknown error");
    }
    return -1;
}

} // namespace

extern "C" {

int BMatch(const char* pattern, const char* first, const char* last, BRegexpRecord** rx,
           char* message)
{
    return Guarded(message, [&] {
        Handle& h = Begin(rx, pattern, Kind::Match, first, last);
        const FramesRelease release(h);
        if (!Run(h, 0, 0))
            return 0;
        Record(h, first);
        return 1;
    });
}

const char* BKeepText(const char* first, const char* last, BRegexpRecord** rx, char* message)
{
    const char* kept = nullptr;
    Guarded(message, [&] {
        Handle& h = HandleOf(rx);
        if (!first || !last || last < first)
            throw Error("bad subject");
        auto text = std::make_unique<Handle::Kept>();
        text->bytes.assign(first, static_cast<std::size_t>(last - first));
        h.kept = std::move(text);
        kept = h.kept->bytes.c_str();
        return 0;
    });
    return kept;
}

int BMatchKept(const char* pattern, intptr_t from, BRegexpRecord** rx, char* message)
{
    return Guarded(message, [&] {
        Handle& h = HandleOf(rx);
        const Compiled& c = Prepare(h, pattern, Kind::Match);
        const FramesRelease release(h);
        if (!h.kept)
            throw Error("no kept text");
        const std::string& bytes = h.kept->bytes;
        if (from < 0 || static_cast<std::size_t>(from) > bytes.size())
            throw Error("bad subject");
        const auto start = static_cast<std::size_t>(from);
        Handle::Conversion& whole = h.kept->modes[c.kanji ? 1 : 0];
        if (!whole.made) {
            ToUnits(bytes.data(), bytes.size(), c.kanji, whole.units, &whole.offsets);
            whole.made = true;
        }
        // Where a character of the whole text begins, the rest converts to the units that
        // follow it, and PCRE2 given those units alone sees exactly the subject
        // [start, end) (look-behinds and ^ included). Inside a double-byte character the rest
        // converts differently: it is converted on its own, as BMatch does.
        const auto at = std::lower_bound(whole.offsets.begin(), whole.offsets.end(), start);
        if (*at != start) {
            Convert(h, bytes.data() + start, bytes.data() + bytes.size(), c.kanji);
            if (!Run(h, 0, 0))
                return 0;
            Record(h, bytes.data() + start);
            return 1;
        }
        const auto unit = static_cast<std::size_t>(at - whole.offsets.begin());
        if (Search(h, whole.units.data() + unit, whole.units.size() - unit, 0, 0) <= 0)
            return 0;
        Record(h, bytes.data(), whole.offsets.data() + unit);
        return 1;
    });
}

int BSubst(const char* pattern, const char* first, const char* last, BRegexpRecord** rx,
           char* message)
{
    return Guarded(message, [&] {
        Handle& h = Begin(rx, pattern, Kind::Subst, first, last);
        const FramesRelease release(h);
        const Compiled& c = *h.compiled;
        h.out.clear();
        const std::size_t n = h.units.size();
        std::size_t copied = 0;  // bytes of the subject already in the output
        std::size_t pos = 0;
        bool afterEmpty = false;
        int count = 0;
        while (pos <= n) {
            if (afterEmpty) {
                // An empty match is not followed by another at the same place: the next match
                // is one that is not empty there, or else the search goes on a character
                // (a unit) later. An empty answer all the same counts as none, so the loop
                // always moves on.
                afterEmpty = false;
                if (!Run(h, pos, PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) || Whole(h).second == pos) {
                    ++pos;
                    continue;
                }
            } else if (!Run(h, pos, 0)) {
                break;
            }
            const auto [begin, end] = Whole(h);
            if (count == 0)
                Record(h, first);
            h.out.append(first + copied, h.offsets[begin] - copied);
            Expand(h, first, h.out);
            copied = h.offsets[end];
            ++count;
            if (!c.global)
                break;
            afterEmpty = begin == end;
            pos = end;
        }
        if (count > 0)
            h.out.append(first + copied, h.offsets[n] - copied);
        h.outText = h.out.c_str();
        h.outEnd = h.out.c_str() + h.out.size();
        return count;
    });
}

int BSplit(const char* pattern, const char* first, const char* last, int limit,
           BRegexpRecord** rx, char* message)
{
    return Guarded(message, [&] {
        Handle& h = Begin(rx, pattern, Kind::Match, first, last);
        const FramesRelease release(h);
        const Compiled& c = *h.compiled;
        h.pieceList.clear();
        auto piece = [&](std::size_t b, std::size_t e) {
            h.pieceList.push_back(first + h.offsets[b]);
            h.pieceList.push_back(first + h.offsets[e]);
        };
        const std::size_t n = h.units.size();
        std::size_t s = 0;
        int remaining = limit;
        // A match that starts where the current piece starts must not be empty, so a
        // piece is never empty because of an empty match. PCRE2 lets (*ACCEPT) end a match
        // that is empty there all the same: the search then starts a unit later.
        const auto next = [&] {
            if (!Run(h, s, PCRE2_NOTEMPTY_ATSTART))
                return false;
            const auto [begin, end] = Whole(h);
            return begin != s || end != s || Run(h, s + 1, 0);
        };
        while (s < n && (limit <= 0 || --remaining > 0) && next()) {
            const auto [begin, end] = Whole(h);
            piece(s, begin);
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(h.matchData);
            for (uint32_t g = 1; g <= c.captureCount; ++g) {
                if (ov[2 * g] == PCRE2_UNSET)
                    piece(begin, begin);
                else
                    piece(ov[2 * g], std::max(ov[2 * g], ov[2 * g + 1]));
            }
            s = end;
        }
        if (s < n || (!h.pieceList.empty() && limit != 0)) {
            piece(s, n);
        } else if (limit == 0) {
            while (!h.pieceList.empty()
                   && h.pieceList[h.pieceList.size() - 2] == h.pieceList.back()) {
                h.pieceList.pop_back();
                h.pieceList.pop_back();
            }
        }
        h.pieces = h.pieceList.data();
        h.pieceCount = static_cast<intptr_t>(h.pieceList.size() / 2);
        return static_cast<int>(h.pieceCount);
    });
}

void BRegfree(BRegexpRecord* rx)
{
    delete static_cast<Handle*>(rx);
}

int BRegexpCacheCapacity(int capacity)
{
    return g_cache.SetCapacity(capacity);
}

void BRegexpThreadStop(const int* flag)
{
    t_stopFlag = flag;
}

} // extern "C"
