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

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cerrno>
#include <csignal>
#include <cstdio>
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

// A range of addresses: [begin, end).
struct JitCode {
    std::uintptr_t begin = 0, end = 0;
};

struct Compiled {
    pcre2_code* code = nullptr;
    JitCode jit;  // the JIT's machine code of `code` (JitCodeOf)
    // The same pattern with a callout before every item, for the interpreter's searches, which a
    // callout ends at the search's time bound or at its thread's stop (Search); null when PCRE2
    // refuses that form (a pattern near the size limit): such a pattern is refused when only the
    // interpreter may search it, and is never searched by the interpreter otherwise (where the
    // JIT may not search it, its searches answer as past the match limit).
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

JitCode JitCodeOf(const pcre2_code* code);
bool JitLayoutKnown();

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
    // The handler that ends a long JIT search must know its machine code; where it cannot, the
    // interpreter searches (Search).
    if (!compiled->interpreted && JitLayoutKnown())
        compiled->jit = JitCodeOf(compiled->code);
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
// The bound of the searches
//
// A search can cost time that no match limit counts: PCRE2 counts the backtracking of one start
// position, not a repeat's walk to the end of a long word, so a pattern that walks a word at every
// start of a 1 MiB line takes minutes, by the interpreter and by the JIT alike. Every search may
// use kSearchBound of its own thread's CPU time; a call that searches again and again (a global
// substitution, a split) may use kSearchBound and kCallPerUnit for each unit of its subject in
// all. What counts is CPU time, never the wall clock: a search that waits for a processor on a
// busy machine uses none, so a busy machine changes no answer. A search past its bound, and the
// rest of a call past the call's, ends as a search past the match limit does (the caller's
// pattern does not match, the call fails with "match limit exceeded"); a search whose thread's
// stop flag is set (BRegexpThreadStop) ends with "search stopped", at once. Converting the subject
// is not counted: a call's bound runs from its first search.
//
// A watchdog thread of the library does the counting (JitWatch): each thread that searches has a
// slot that says whether a call of it runs, which of its searches runs and whether that one is
// the JIT's. Every kWatchInterval while calls run, the watchdog reads the CPU clock of each thread
// in a call (pthread_getcpuclockid); the CPU a search or a call used is counted from the first
// look that saw it, so a search is ended only after it used its whole bound, and on an idle
// machine within a look's interval after that. The searching thread itself reads no clock:
//   - an interpreter's search runs the pattern's form with a callout before every item, and the
//     callout ends it once the watchdog marked it as past its bound or the stop flag is up;
//     between two callouts lies one item's walk at most, a millisecond over the longest line.
//     Where neither ends it, the search is the interpreter's, callouts changing nothing of its
//     answer;
//   - PCRE2's compiled (JIT) search cannot take a callout without losing what makes it fast (a
//     callout keeps the JIT from skipping the start positions that a failed leading repeat
//     already covered), and the JIT's match limit counts each start position apart. The watchdog
//     sends a JIT search past its bound, or whose stop flag is up, a real-time signal, again at
//     every look until it ends; the handler, run by the searching thread, jumps back to where
//     the search began (JitSearch) when the thread was interrupted in PCRE2's own code (its text,
//     or the pattern's machine code), and otherwise returns (the thread was in a handler of
//     another signal, say: that one finishes first). The JIT's machine code takes no lock and
//     allocates nothing while it runs (its stack and the match data are given to it), so leaving
//     it midway leaves nothing behind but a match data that the caller does not read. The handler
//     puts back the signal mask of the code it interrupted. The signal names the search it ends
//     by the slot's count of searches, so a signal that arrives after its search is over is
//     ignored;
//   - a call's searches look at the slot's mark of a call past its bound before each search: a
//     relaxed load, no clock.
// The watchdog sleeps once a look finds that no call ran since the one before; the first call to
// begin then wakes it (a thread that searches line after line wakes it once, not at every call).
// Where the JIT's searches cannot be ended (no real-time signal free, another handler later took
// the library's, the machine's registers or PCRE2's JIT code unknown to the handler), the
// patterns it would search are searched by the interpreter, which answers the same, and the
// library says so once on the standard error.

constexpr std::chrono::milliseconds kSearchBound{100};
// What a call of many searches may use for each unit of its subject, beyond kSearchBound: some
// eight times what a global substitution of a quick pattern that matches at every unit costs (a
// call over the longest line the client takes, 1 MiB, may use 1.1 s). A sanitizer's build runs
// the library's own loop several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::int64_t kCallNanosecondsPerUnit = 8000;
#else
constexpr std::int64_t kCallNanosecondsPerUnit = 1000;
#endif
constexpr std::chrono::milliseconds kWatchInterval{10};

// What JitSearch answers for a search that the watchdog ended.
constexpr int kJitSearchEnded = std::numeric_limits<int>::min();

// The stop flag of this thread's searches (BRegexpThreadStop), null when it has none.
thread_local const int* t_stopFlag = nullptr;

std::int64_t CpuNanoseconds(clockid_t clock)
{
    struct timespec now {};
    if (clock_gettime(clock, &now) != 0)
        return 0;
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void SayOnce(std::atomic<bool>& said, const char* text)
{
    if (said.exchange(true))
        return;
    const ssize_t written = ::write(STDERR_FILENO, text, std::strlen(text));
    static_cast<void>(written);
}

struct JitSlot {
    // The thread's own, read by the watchdog and the handler.
    std::atomic<std::uint64_t> call{0};    // 2k+1 while the thread's k-th call searches, 2k+2 after
    std::atomic<std::int64_t> callBudget{0};  // nanoseconds of CPU time
    std::atomic<std::uint64_t> search{0};  // 2k+1 while the thread's k-th search runs, 2k+2 after
    std::atomic<const JitCode*> code{nullptr};  // the running search's machine code; null: the interpreter's
    std::atomic<const int*> stop{nullptr};
    // The watchdog's marks, read by the thread: the search and the call past their bounds.
    std::atomic<std::uint64_t> searchEnded{0}, callEnded{0};
    pthread_t thread = pthread_self();
    clockid_t cpuClock{};
    sigjmp_buf back;  // where the handler takes the thread: in JitSearch
    // The watchdog's own: the call and the search it saw last, the thread's CPU time then, and
    // the count of calls at its last look.
    std::uint64_t watchedCall = 0, watchedSearch = 0, seenCall = 0;
    std::int64_t callCpu = 0, searchCpu = 0;
};

// The calling thread's slot, as the signal handler sees it. Initial-exec, so that the handler's
// read of it is one load that never allocates (the library is loaded at run time). Plain data:
// it stays readable until the thread's last destructor ran, whatever order they run in.
__attribute__((tls_model("initial-exec"))) thread_local JitSlot* t_jitSlot = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local bool t_noSlot = false;

// The executable segments of PCRE2's library, where its functions (the one that enters the JIT's
// machine code, and those that machine code calls) run.
constexpr int kMaxTextRanges = 4;
JitCode g_pcreText[kMaxTextRanges];
int g_pcreTextCount = 0;

bool Contains(const JitCode& range, std::uintptr_t pc)
{
    return pc >= range.begin && pc < range.end;
}

// The instruction the thread was interrupted at; 0 on a machine the handler does not know.
std::uintptr_t InterruptedAt(const ucontext_t* context)
{
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(context->uc_mcontext.pc);
#else
    static_cast<void>(context);
    return 0;
#endif
}

void OnJitSearchEnd(int, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    JitSlot* slot = t_jitSlot;
    if (!slot || info->si_code != SI_QUEUE || info->si_pid != getpid()) {
        errno = savedErrno;
        return;
    }
    const auto search = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(info->si_value.sival_ptr));
    // The search the signal names must still run, and be the JIT's, before its pattern is read
    // (after the search the pattern may be gone).
    const JitCode* code = nullptr;
    if ((search & 1) != 0 && slot->search.load(std::memory_order_relaxed) == search)
        code = slot->code.load(std::memory_order_relaxed);
    const auto* interrupted = static_cast<const ucontext_t*>(context);
    const std::uintptr_t pc = InterruptedAt(interrupted);
    bool inPcre = code && Contains(*code, pc);
    for (int i = 0; i < g_pcreTextCount && code && !inPcre; ++i)
        inPcre = Contains(g_pcreText[i], pc);
    if (!inPcre) {
        errno = savedErrno;
        return;  // not in PCRE2's code: the watchdog sends the signal again at its next look
    }
    slot->search.store(search + 1, std::memory_order_relaxed);
    // The mask of the code the signal interrupted (the handler's own blocks this signal); the
    // jump keeps the mask it finds.
    pthread_sigmask(SIG_SETMASK, &interrupted->uc_sigmask, nullptr);
    siglongjmp(slot->back, 1);
}

// Reads where PCRE2 put a pattern's machine code (the first of its compiled modes, the one a
// complete match uses): PCRE2 keeps it in its own records, which it does not publish. The reading
// is checked once against the process's executable mappings (JitWatch), and a pattern whose
// reading is not sane is searched by the interpreter.
JitCode JitCodeOf(const pcre2_code* code)
{
    // pcre2_real_code: three words of memory control, the tables, then the JIT's functions:
    // three entry points, three read-only data heads, three sizes.
    const auto* words = reinterpret_cast<void* const*>(code);
    const auto* functions = static_cast<const std::uintptr_t*>(words[4]);
    if (!functions)
        return {};
    const std::uintptr_t begin = functions[0], size = functions[6];
    if (begin == 0 || size == 0 || size > (std::uintptr_t{256} << 20))
        return {};
    return {begin, begin + size};
}

// Whether [range) lies in an executable mapping of this process that no file backs (where PCRE2's
// JIT puts its machine code).
bool InAnonymousExecutableMapping(const JitCode& range)
{
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps)
        return false;
    bool found = false;
    char line[512];
    while (!found && std::fgets(line, sizeof line, maps)) {
        unsigned long begin = 0, end = 0, offset = 0, inode = 0;
        char permissions[8] = "", device[16] = "";
        int pathAt = 0;
        if (std::sscanf(line, "%lx-%lx %7s %lx %15s %lu %n", &begin, &end, permissions, &offset, device, &inode, &pathAt)
            < 6)
            continue;
        found = permissions[2] == 'x' && inode == 0 && range.begin >= begin && range.end <= end
                && (line[pathAt] == '\n' || line[pathAt] == '\0' || std::strncmp(line + pathAt, "/memfd:", 7) == 0);
    }
    std::fclose(maps);
    return found;
}

// Whether the handler can tell PCRE2's machine code: a small pattern's, as JitCodeOf reads it,
// lies in an anonymous executable mapping (checked once).
bool JitLayoutKnown()
{
#if defined(__x86_64__) || defined(__aarch64__)
    static const bool known = [] {
        static const PCRE2_UCHAR probe[] = {'a', '+', 'b'};
        int errorCode = 0;
        PCRE2_SIZE errorOffset = 0;
        pcre2_code* code = pcre2_compile(probe, 3, 0, &errorCode, &errorOffset, nullptr);
        if (!code)
            return false;
        bool found = false;
        if (pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0) {
            const JitCode range = JitCodeOf(code);
            found = range.begin != 0 && InAnonymousExecutableMapping(range);
        }
        pcre2_code_free(code);
        return found;
    }();
    return known;
#else
    return false;
#endif
}

void LeaveSlot(void* slot);

class JitWatch {
public:
    // Never destroyed: the watchdog runs until the process ends (the library is never unloaded).
    static JitWatch& Get()
    {
        static JitWatch* const watch = new JitWatch;
        return *watch;
    }

    // Whether JIT searches can be ended now: the library's signal is still its own.
    bool JitBounded() const { return jitBounded_.load(std::memory_order_relaxed); }

    // A slot for the calling thread; null when the watchdog cannot run (no thread to spare), and
    // the thread's searches then are bounded by the interpreter's own look at its CPU clock.
    JitSlot* Enrol()
    {
        auto slot = std::make_unique<JitSlot>();
        if (pthread_getcpuclockid(slot->thread, &slot->cpuClock) != 0 || !keyMade_)
            return nullptr;
        const std::lock_guard lock(mutex_);
        if (!started_) {
            try {
                std::thread([this] { Run(); }).detach();
            } catch (const std::system_error&) {
                return nullptr;  // no thread to spare
            }
            started_ = true;
        }
        slots_.push_back(slot.get());
        if (pthread_setspecific(key_, slot.get()) != 0) {
            slots_.pop_back();
            return nullptr;
        }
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

    // Called when a call's first search begins: wakes the watchdog if it sleeps.
    void CallBegan()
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
        keyMade_ = pthread_key_create(&key_, LeaveSlot) == 0;
        FindPcreText();
        if (!JitLayoutKnown()) {
            SayOnce(said_, "bregexp: PCRE2's compiled searches cannot be ended here; the interpreter searches "
                           "their patterns\n");
            return;
        }
        // A real-time signal that nothing else in the process handles.
        for (int s = SIGRTMAX; s >= SIGRTMIN; --s) {
            struct sigaction current {};
            if (::sigaction(s, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0
                || current.sa_handler != SIG_DFL)
                continue;
            struct sigaction action {};
            action.sa_sigaction = OnJitSearchEnd;
            action.sa_flags = SA_SIGINFO | SA_RESTART;
            sigemptyset(&action.sa_mask);
            if (::sigaction(s, &action, nullptr) == 0) {
                signal_ = s;
                break;
            }
        }
        if (signal_ == 0) {
            SayOnce(said_, "bregexp: no real-time signal is free; the interpreter searches the patterns of "
                           "PCRE2's compiled searches\n");
            return;
        }
        jitBounded_.store(true, std::memory_order_relaxed);
    }

    void FindPcreText()
    {
        Dl_info info {};
        const auto entry = reinterpret_cast<std::uintptr_t>(&pcre2_jit_match);
        if (dladdr(reinterpret_cast<void*>(entry), &info) == 0)
            return;
        struct Search {
            std::uintptr_t entry;
            int count;
        } search{entry, 0};
        dl_iterate_phdr(
            [](struct dl_phdr_info* object, std::size_t, void* data) {
                auto& s = *static_cast<Search*>(data);
                bool holds = false;
                for (int i = 0; i < object->dlpi_phnum; ++i) {
                    const ElfW(Phdr)& h = object->dlpi_phdr[i];
                    const std::uintptr_t begin = object->dlpi_addr + h.p_vaddr;
                    holds = holds || (h.p_type == PT_LOAD && s.entry >= begin && s.entry < begin + h.p_memsz);
                }
                if (!holds)
                    return 0;
                for (int i = 0; i < object->dlpi_phnum && s.count < kMaxTextRanges; ++i) {
                    const ElfW(Phdr)& h = object->dlpi_phdr[i];
                    if (h.p_type == PT_LOAD && (h.p_flags & PF_X) != 0) {
                        const std::uintptr_t begin = object->dlpi_addr + h.p_vaddr;
                        g_pcreText[s.count++] = {begin, begin + h.p_memsz};
                    }
                }
                return 1;
            },
            &search);
        g_pcreTextCount = search.count;
    }

    // Whether the library's signal still has the library's handler; said once when not.
    void CheckSignal()
    {
        if (signal_ == 0)
            return;
        struct sigaction current {};
        const bool ours = ::sigaction(signal_, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0
                          && current.sa_sigaction == OnJitSearchEnd;
        if (!ours && jitBounded_.load(std::memory_order_relaxed)) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "bregexp: another handler took signal %d, which ends long compiled searches; the "
                          "interpreter searches their patterns from now on\n",
                          signal_);
            SayOnce(taken_, text);
        }
        jitBounded_.store(ours, std::memory_order_relaxed);
    }

    // One look at the slots, with the lock held: marks the searches and calls past their bounds
    // and sends the JIT's a signal. Answers whether a call runs or ran since the last look.
    bool Look()
    {
        bool active = false;
        bool checked = false;
        for (JitSlot* s : slots_) {
            const std::uint64_t call = s->call.load(std::memory_order_seq_cst);
            active = active || call != s->seenCall || (call & 1) != 0;
            s->seenCall = call;
            if ((call & 1) == 0)
                continue;
            const std::int64_t cpu = CpuNanoseconds(s->cpuClock);
            if (call != s->watchedCall) {
                s->watchedCall = call;
                s->callCpu = cpu;
            } else if (cpu - s->callCpu >= s->callBudget.load(std::memory_order_relaxed)) {
                s->callEnded.store(call, std::memory_order_relaxed);
            }
            const std::uint64_t search = s->search.load(std::memory_order_acquire);
            if ((search & 1) == 0)
                continue;
            const int* stop = s->stop.load(std::memory_order_relaxed);
            const bool stopped = stop && __atomic_load_n(stop, __ATOMIC_RELAXED) != 0;
            if (search != s->watchedSearch) {
                s->watchedSearch = search;
                s->searchCpu = cpu;
                if (!stopped)
                    continue;
            }
            if (!stopped && cpu - s->searchCpu < std::chrono::nanoseconds(kSearchBound).count())
                continue;
            s->searchEnded.store(search, std::memory_order_relaxed);
            if (!s->code.load(std::memory_order_relaxed))
                continue;  // the interpreter's: its callout ends it
            if (!checked) {
                CheckSignal();
                checked = true;
            }
            if (!jitBounded_.load(std::memory_order_relaxed))
                continue;
            union sigval value {};
            value.sival_ptr = reinterpret_cast<void*>(static_cast<std::uintptr_t>(search));
            pthread_sigqueue(s->thread, signal_, value);
        }
        if (active && !checked)
            CheckSignal();
        return active;
    }

    bool AnyCallRuns() const
    {
        return std::any_of(slots_.begin(), slots_.end(), [](const JitSlot* s) {
            return (s->call.load(std::memory_order_seq_cst) & 1) != 0;
        });
    }

    void Run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!Look()) {
                // A call that began before parked_ was set is seen by the second look; one that
                // begins after it sees parked_ and wakes the watchdog (CallBegan).
                parked_.store(true, std::memory_order_seq_cst);
                if (!AnyCallRuns()) {
                    wake_.wait(lock, [this] { return !parked_.load(std::memory_order_seq_cst); });
                    continue;
                }
                parked_.store(false, std::memory_order_seq_cst);
            }
            wake_.wait_for(lock, kWatchInterval);
        }
    }

    int signal_ = 0;
    std::atomic<bool> jitBounded_{false};
    std::atomic<bool> said_{false}, taken_{false};
    pthread_key_t key_{};
    bool keyMade_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<JitSlot*> slots_;
    std::atomic<bool> parked_{false};
    bool started_ = false;
};

// The slot of a thread that ends, given up after every destructor of its thread_local objects
// (a thread-specific key's destructor runs after them): one of those may still search. A search
// after this enrols the thread again, and the key gives that slot up in turn.
void LeaveSlot(void* slot)
{
    t_jitSlot = nullptr;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    JitWatch::Get().Leave(static_cast<JitSlot*>(slot));
}

// The calling thread's slot, enrolled on its first search; null when the watchdog cannot run.
JitSlot* ThisThreadsSlot()
{
    if (JitSlot* slot = t_jitSlot)
        return slot;
    if (t_noSlot)
        return nullptr;
    JitSlot* slot = JitWatch::Get().Enrol();
    t_noSlot = !slot;
    t_jitSlot = slot;
    return slot;
}

// PCRE2's JIT search of a pattern compiled for it (`context` may give it a stack), ended by the
// watchdog once it used its bound or its stop flag is set: then kJitSearchEnded.
[[gnu::noinline]] int JitSearch(JitSlot& slot, const Compiled& c, const PCRE2_UCHAR* subject, std::size_t length,
                                std::size_t start, uint32_t options, pcre2_match_data* data,
                                pcre2_match_context* context)
{
    if (sigsetjmp(slot.back, 0) != 0)
        return kJitSearchEnded;
    slot.code.store(&c.jit, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const std::uint64_t search = slot.search.load(std::memory_order_relaxed) + 1;
    slot.search.store(search, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const int rc = pcre2_jit_match(c.code, subject, length, start, options, data, context);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.search.store(search + 1, std::memory_order_release);
    return rc;
}

// What the interpreter's callout reads: the thread's slot and the search it runs, or, without a
// slot, the thread's own CPU clock.
struct SearchBound {
    JitSlot* slot = nullptr;
    std::uint64_t search = 0;
    const int* stop = nullptr;
    bool stopped = false;  // the thread's stop ended a search of this call
    // Without a slot: callouts since the search began, and its CPU time at the first look.
    unsigned calls = 0;
    std::int64_t cpu = -1;
};

// How many callouts pass between two looks at the CPU clock, for a thread without a slot.
constexpr unsigned kCalloutsPerLook = 256;

int OnCallout(pcre2_callout_block*, void* data)
{
    SearchBound& bound = *static_cast<SearchBound*>(data);
    if (bound.stop && __atomic_load_n(bound.stop, __ATOMIC_RELAXED) != 0) {
        bound.stopped = true;
        return PCRE2_ERROR_CALLOUT;
    }
    if (bound.slot)
        return bound.slot->searchEnded.load(std::memory_order_relaxed) == bound.search ? PCRE2_ERROR_MATCHLIMIT : 0;
    if (++bound.calls % kCalloutsPerLook != 0)
        return 0;
    const std::int64_t now = CpuNanoseconds(CLOCK_THREAD_CPUTIME_ID);
    if (bound.cpu < 0)
        bound.cpu = now;
    return now - bound.cpu < std::chrono::nanoseconds(kSearchBound).count() ? 0 : PCRE2_ERROR_MATCHLIMIT;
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
    // The call this handle runs on its thread's slot (the slot's count), from its first search
    // to the end of the entry point (CallEnd); 0 when none.
    JitSlot* callSlot = nullptr;
    std::uint64_t call = 0;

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

int SearchOnOwnStack(JitSlot& slot, const Compiled& c, const PCRE2_UCHAR* subject, std::size_t length,
                     std::size_t start, uint32_t options, pcre2_match_data* data)
{
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    pcre2_jit_stack* stack = pcre2_jit_stack_create(32 << 10, kJitStackBytes, nullptr);
    int rc = PCRE2_ERROR_JIT_STACKLIMIT;
    if (context && stack) {
        pcre2_jit_stack_assign(context, nullptr, stack);
        rc = JitSearch(slot, c, subject, length, start, options, data, context);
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
    SearchBound& bound = h.bound;
    bound.slot = h.callSlot;
    bound.calls = 0;
    bound.cpu = -1;
    if (!bound.slot)
        return pcre2_match(c.bounded, subject, length, start, options, h.matchData, h.BoundedContext());
    JitSlot& slot = *bound.slot;
    slot.code.store(nullptr, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    bound.search = slot.search.load(std::memory_order_relaxed) + 1;
    slot.search.store(bound.search, std::memory_order_relaxed);
    const int rc = pcre2_match(c.bounded, subject, length, start, options, h.matchData, h.BoundedContext());
    slot.search.store(bound.search + 1, std::memory_order_release);
    return rc;
}

// The call of an entry point, from its first search on (Search): the thread's slot counts it,
// so that the watchdog looks at its CPU time while it runs; `units` is the subject's length,
// for the call's bound. Ended by CallEnd.
void CallBegin(Handle& h, std::size_t units)
{
    JitSlot* slot = ThisThreadsSlot();
    if (!slot)
        return;
    slot->stop.store(h.bound.stop, std::memory_order_relaxed);
    slot->callBudget.store(std::chrono::nanoseconds(kSearchBound).count()
                               + static_cast<std::int64_t>(std::min<std::size_t>(units, 1u << 30)) * kCallNanosecondsPerUnit,
                           std::memory_order_relaxed);
    h.call = slot->call.load(std::memory_order_relaxed) + 1;
    h.callSlot = slot;
    slot->call.store(h.call, std::memory_order_seq_cst);
    JitWatch::Get().CallBegan();
}

void CallEnd(Handle& h)
{
    if (!h.callSlot)
        return;
    h.callSlot->call.store(h.call + 1, std::memory_order_release);
    h.callSlot = nullptr;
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
//   - a search ends once it used its bound of CPU time, and a call's next search is not begun
//     once the call used its own ("match limit exceeded"), or at the thread's stop ("search
//     stopped"): the interpreter's by its callouts, the JIT's by the watchdog's signal, and a JIT
//     search so ended is not run again by the interpreter; with the stop already up no JIT search
//     begins. Where the watchdog cannot end the JIT's searches, the interpreter searches.
int Search(Handle& h, const PCRE2_UCHAR* units, std::size_t length, std::size_t start, uint32_t options)
{
    static const PCRE2_UCHAR none = 0;
    const PCRE2_UCHAR* subject = length == 0 ? &none : units;
    const Compiled& c = *h.compiled;
    // PCRE2 runs a match that is anchored when it is called by the interpreter.
    const bool jitPattern = !c.interpreted && (options & PCRE2_ANCHORED) == 0;
    if (jitPattern && c.hasRequired && start < length && length - start > kLongSubject
        && std::find(subject + start, subject + length, c.required) == subject + length
        && std::find(subject + start, subject + length, c.requiredOtherCase) == subject + length)
        return PCRE2_ERROR_NOMATCH;
    // The call's bound runs from its first search; a call that searches again and again (a
    // global substitution, a split) begins no search past it. Each search has a bound of its own.
    if (!h.callSlot)
        CallBegin(h, length);
    JitSlot* const slot = h.callSlot;
    if (slot && slot->callEnded.load(std::memory_order_relaxed) == h.call)
        throw Error(PcreMessage(PCRE2_ERROR_MATCHLIMIT));
    // The JIT searches where the watchdog can end its searches; else the interpreter answers.
    const bool jit = jitPattern && slot && c.jit.begin != 0 && JitWatch::Get().JitBounded();
    if (jit && h.bound.stop && __atomic_load_n(h.bound.stop, __ATOMIC_RELAXED) != 0)
        throw Error("search stopped");
    int rc = PCRE2_ERROR_MATCHLIMIT;
    bool ended = false;
    if (jit && start <= length) {
        rc = JitSearch(*slot, c, subject, length, start, options, h.matchData, nullptr);
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
            rc = SearchOnOwnStack(*slot, c, subject, length, start, options, h.matchData);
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
        CallEnd(h_);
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
