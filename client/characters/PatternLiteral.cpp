#include "client/characters/PatternLiteral.h"

#include "foundation/BRegexp.h"
#include "platform/Cp932.h"

#include <unordered_map>

namespace Qor {

namespace {

// The pattern is read as the matcher's library reads it in code page 932 mode: a lead byte
// followed by a trail byte is one character, any other byte is one of its own.
std::size_t CharLen(std::string_view s, std::size_t i)
{
    if (i + 1 < s.size() && Platform::Cp932::IsLeadByte(static_cast<unsigned char>(s[i]))
        && Platform::Cp932::IsTrailByte(static_cast<unsigned char>(s[i + 1])))
        return 2;
    return 1;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsAsciiAlnum(char c)
{
    return IsDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// One item of the pattern's body. What the scan cannot read for sure makes it give up on the
// whole pattern (nullopt everywhere below): a pattern without a required text is always run.
struct Item {
    enum Kind { Text, Other, Open, Close, Bar } kind = Other;
    std::size_t end = 0;
    std::string text;  // Text: the bytes the item matches, and nothing else
};

// Past the closing `close` from `i` (which is just after the opening one).
std::optional<std::size_t> PastClosing(std::string_view body, std::size_t i, char close)
{
    const std::size_t at = body.find(close, i);
    if (at == std::string_view::npos)
        return std::nullopt;
    return at + 1;
}

// Past the escape that starts at body[i] ("\"), with whatever it takes as its argument: "\x41"
// takes "41", "\101" its digits, "\cA" the "A", "\p{Lu}" its braces, "\g{-1}" and "\k<n>"
// theirs. An argument read too far only hides text; one read too short would make its digits
// or letters count as text, so the scan takes every character that can belong to it.
// `literal` gets the character when the escape stands for itself (a backslash before a
// character that is neither a letter nor a digit).
std::optional<std::size_t> PastEscape(std::string_view body, std::size_t i, std::string* literal)
{
    if (i + 1 >= body.size())
        return std::nullopt;
    const char e = body[i + 1];
    std::size_t j = i + 2;
    if (static_cast<unsigned char>(e) >= 0x80)
        return i + 1 + CharLen(body, i + 1);
    if (e == 'Q' || e == 'E')
        return std::nullopt;  // quoting: what follows is read otherwise
    if (!IsAsciiAlnum(e)) {
        if (literal)
            *literal = std::string(1, e);
        return j;
    }
    const auto braced = [&](const char* opens) -> std::optional<std::size_t> {
        if (j < body.size() && std::string_view(opens).find(body[j]) != std::string_view::npos) {
            const char open = body[j];
            return PastClosing(body, j + 1, open == '{' ? '}' : open == '<' ? '>' : '\'');
        }
        return j;
    };
    switch (e) {
    case 'x': {
        if (j < body.size() && body[j] == '{')
            return PastClosing(body, j + 1, '}');
        for (int n = 0; n < 2 && j < body.size() && Platform::Cp932::HexDigitValue(body[j]) >= 0; ++n)
            ++j;
        return j;
    }
    case 'o':
    case 'p':
    case 'P': {
        const std::optional<std::size_t> end = braced("{");
        if (end && *end == j && e != 'o' && j < body.size())
            return j + CharLen(body, j);  // "\pL": one letter
        return end;
    }
    case 'c':
        if (j >= body.size())
            return std::nullopt;
        return j + CharLen(body, j);
    case 'g':
    case 'k': {
        const std::optional<std::size_t> end = braced("{<'");
        if (!end || *end != j)
            return end;
        if (j < body.size() && (body[j] == '+' || body[j] == '-'))
            ++j;
        while (j < body.size() && IsDigit(body[j]))
            ++j;
        return j;
    }
    case 'N':
        if (j < body.size() && body[j] == '{')
            return std::nullopt;
        return j;
    default:
        if (IsDigit(e))
            while (j < body.size() && IsDigit(body[j]))
                ++j;
        return j;
    }
}

// Past the character class that starts at body[i] ("["): a "]" first (after a "^") is a member,
// an escape takes its argument, and "[:alpha:]" (also "[.x.]" and "[=x=]") is read whole where
// the library reads one, so its "]" does not end the class.
std::optional<std::size_t> PastClass(std::string_view body, std::size_t i)
{
    std::size_t j = i + 1;
    if (j < body.size() && body[j] == '^')
        ++j;
    if (j < body.size() && body[j] == ']')
        ++j;
    while (j < body.size() && body[j] != ']') {
        if (body[j] == '\\') {
            const std::optional<std::size_t> end = PastEscape(body, j, nullptr);
            if (!end)
                return std::nullopt;
            j = *end;
        } else if (body[j] == '[' && j + 1 < body.size()
                   && (body[j + 1] == ':' || body[j + 1] == '.' || body[j + 1] == '=')) {
            const char terminator = body[j + 1];
            std::size_t k = j + 2;
            bool named = false;
            for (; k + 1 < body.size(); ++k) {
                if (body[k] == '\\' && (body[k + 1] == ']' || body[k + 1] == '\\')) {
                    ++k;
                } else if ((body[k] == '[' && body[k + 1] == terminator) || body[k] == ']') {
                    break;
                } else if (body[k] == terminator && body[k + 1] == ']') {
                    named = true;
                    break;
                }
            }
            j = named ? k + 2 : j + 1;
        } else {
            j += CharLen(body, j);
        }
    }
    if (j >= body.size())
        return std::nullopt;
    return j + 1;
}

// Past the "}" of the brace at body[i] when the brace may be a count ("{2}", "{1,}", "{1,3}", and
// what a later library may also read as one: "{,3}", "{ 2 }", "{}"), that is when nothing but
// digits, commas and blanks stand before its "}". Any other "{" is a character of its own, and
// what follows it is read as the pattern: "a{1|b}c" has two alternatives.
std::optional<std::size_t> PastCount(std::string_view body, std::size_t i)
{
    for (std::size_t k = i + 1; k < body.size(); ++k) {
        if (body[k] == '}')
            return k + 1;
        if (!IsDigit(body[k]) && body[k] != ',' && body[k] != ' ' && body[k] != '\t')
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Item> NextItem(std::string_view body, std::size_t i)
{
    Item item;
    const auto c = static_cast<unsigned char>(body[i]);
    const std::size_t len = CharLen(body, i);
    if (len == 2) {
        item.kind = Item::Text;
        item.text = std::string(body.substr(i, 2));
        item.end = i + 2;
        return item;
    }
    item.end = i + 1;
    switch (c) {
    case '\\': {
        const std::optional<std::size_t> end = PastEscape(body, i, &item.text);
        if (!end)
            return std::nullopt;
        item.end = *end;
        item.kind = item.text.empty() ? Item::Other : Item::Text;
        return item;
    }
    case '[': {
        const std::optional<std::size_t> end = PastClass(body, i);
        if (!end)
            return std::nullopt;
        item.end = *end;
        return item;
    }
    case '(': {
        const std::string_view next = body.substr(i + 1, 3);
        if (next.substr(0, 1) == "*")
            return std::nullopt;  // verbs: (*ACCEPT) ends a match early
        if (next.substr(0, 1) == "?") {
            // Groups whose insides are only skipped; inline options, names, conditions,
            // comments and calls are not read.
            static const std::string_view kinds[] = {"?:", "?|", "?>", "?=", "?!", "?<=", "?<!"};
            std::size_t taken = 0;
            for (const std::string_view kind : kinds)
                if (next.substr(0, kind.size()) == kind)
                    taken = kind.size();
            if (taken == 0)
                return std::nullopt;
            item.end = i + 1 + taken;
        }
        item.kind = Item::Open;
        return item;
    }
    case ')':
        item.kind = Item::Close;
        return item;
    case '|':
        item.kind = Item::Bar;
        return item;
    case '{':
        // A count where nothing can be counted is refused by the library or read as text that
        // holds no syntax; any other brace is text.
        if (const std::optional<std::size_t> past = PastCount(body, i)) {
            item.end = *past;
            return item;
        }
        item.kind = Item::Text;
        item.text = "{";
        return item;
    case '^': case '$': case '.': case '?': case '*': case '+':
        return item;
    default:
        // A byte of code page 932 that is no character of its own (a lead byte without its
        // trail byte, 0x80, 0xA0, 0xFD-0xFF) is left out.
        if (c < 0x80 || (c >= 0xA1 && c <= 0xDF)) {
            item.kind = Item::Text;
            item.text = std::string(1, static_cast<char>(c));
        }
        return item;
    }
}

// The quantifiers after an item at body[i]: where they end, and whether the item is still needed
// at least once. A count makes the item required only in a form every library reads as a count
// ("{2}", "{1,}", "{1,3}", not "{0}"); any other brace that may be one makes it optional and is
// skipped (it holds no syntax either way). A "{" that is no count ends the quantifiers: it is
// the next item.
struct Quantified {
    std::size_t end;
    bool required;
};

Quantified ReadQuantifiers(std::string_view body, std::size_t i)
{
    Quantified q{i, true};
    while (q.end < body.size()) {
        const char c = body[q.end];
        if (c == '*' || c == '?') {
            q.required = false;
            ++q.end;
        } else if (c == '+') {
            ++q.end;
        } else if (c == '{') {
            const std::optional<std::size_t> past = PastCount(body, q.end);
            if (!past)
                return q;
            const std::size_t close = *past - 1;
            const std::string_view inside = body.substr(q.end + 1, close - q.end - 1);
            std::size_t k = 0, min = 0;
            while (k < inside.size() && IsDigit(inside[k]) && min < 100000)
                min = min * 10 + static_cast<std::size_t>(inside[k++] - '0');
            bool strict = k > 0;
            if (strict && k < inside.size()) {
                strict = inside[k] == ',';
                for (++k; strict && k < inside.size(); ++k)
                    strict = IsDigit(inside[k]);
            }
            q.required = q.required && strict && min > 0;
            q.end = close + 1;
        } else {
            return q;
        }
        // A lazy or possessive sign after the quantifier.
        if (q.end < body.size() && (body[q.end] == '?' || body[q.end] == '+'))
            ++q.end;
    }
    return q;
}

// Past the group whose opening item ends at i: to just after its ")".
std::optional<std::size_t> PastGroup(std::string_view body, std::size_t i)
{
    int depth = 1;
    while (i < body.size()) {
        const std::optional<Item> item = NextItem(body, i);
        if (!item)
            return std::nullopt;
        i = item->end;
        if (item->kind == Item::Open)
            ++depth;
        else if (item->kind == Item::Close && --depth == 0)
            return i;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> RequiredLiteral(std::string_view pattern)
{
    if (pattern.size() < 2 || pattern[0] != '/')
        return std::nullopt;
    // The body ends at the first "/" that is neither escaped nor part of a character.
    std::size_t end = 1;
    while (end < pattern.size() && pattern[end] != '/')
        end += pattern[end] == '\\' && end + 1 < pattern.size() ? 1 + CharLen(pattern, end + 1)
                                                                : CharLen(pattern, end);
    if (end >= pattern.size())
        return std::nullopt;
    for (const char flag : pattern.substr(end + 1))
        if (std::string_view("gkms").find(flag) == std::string_view::npos)
            return std::nullopt;
    const std::string_view body = pattern.substr(1, end - 1);

    std::string best, run;
    auto endRun = [&] {
        if (run.size() > best.size())
            best = run;
        run.clear();
    };
    for (std::size_t i = 0; i < body.size();) {
        std::optional<Item> item = NextItem(body, i);
        if (!item || item->kind == Item::Bar || item->kind == Item::Close)
            return std::nullopt;  // an alternative: nothing is needed by every match
        std::size_t next = item->end;
        if (item->kind == Item::Open) {
            // The group's contents may be optional or alternatives.
            const std::optional<std::size_t> past = PastGroup(body, next);
            if (!past)
                return std::nullopt;
            next = *past;
            item->kind = Item::Other;
        }
        const Quantified q = ReadQuantifiers(body, next);
        if (item->kind == Item::Text && q.required)
            run += item->text;
        // Anything but a plain character, and a character that may be left out or repeated,
        // ends a stretch of text: what comes after it need not follow the text before it.
        if (item->kind != Item::Text || !q.required || q.end != next)
            endRun();
        i = q.end;
    }
    endRun();
    if (best.empty())
        return std::nullopt;
    return best;
}

bool MayMatch(classBRegexp& regexp, std::string_view text, const std::string& pattern)
{
    thread_local std::unordered_map<std::string, std::optional<std::string>> literals;
    auto found = literals.find(pattern);
    if (found == literals.end()) {
        if (literals.size() > 1024)
            literals.clear();
        std::optional<std::string> literal = RequiredLiteral(pattern);
        // A pattern the matcher refuses keeps failing as it did: it is always run.
        try {
            if (literal)
                regexp.IsMatch(" ", pattern);
        } catch (...) {
            literal.reset();
        }
        found = literals.emplace(pattern, std::move(literal)).first;
    }
    return !found->second || text.find(*found->second) != std::string_view::npos;
}

} // namespace Qor
