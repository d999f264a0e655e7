/*
 * Converts between code page 932 bytes and Unicode, resolves HTML character references, escapes
 * text for HTML and splits HTML text into tokens. The two code-page tables are built once, on
 * first use, from the platform's converter; Cp932ToUnicode and DecodeCharAt read them, while
 * UnicodeToCp932 goes the other way through UTF-8. Tokenize walks the input and emits text,
 * comment, start-tag and end-tag tokens as byte ranges of it, in order; ParseAttributes fills a
 * start tag's attributes, and their values pass through ResolveReferences, which turns each
 * reference it can into code page 932 bytes. The tokens hold offsets, not copies of the text, so a
 * reader needs the same input to read them.
 */
#include "client/log/HtmlText.h"

#include "platform/Cp932.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace Qor::Html {

namespace {

using Platform::Cp932::AsciiLowerText;

// Compares byte ranges only, independent of locale, so bytes of 0x80 and above, as in double-byte
// characters, never count as letters.
bool IsAsciiAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// ---- code page 932 to Unicode -------------------------------------------------------------

struct Cp932Table {
    // Each single byte's code point: 0x00-0x7F map to themselves, the rest come from the platform
    // converter, and 0xFFFD stands where that gives no single BMP character.
    std::array<char16_t, 256> single{};
    // Double-byte characters: lead index (0x81-0x9F, 0xE0-0xFC in order) * 256 + trail.
    std::vector<char16_t> pairs;
};

// Packs the two lead-byte ranges into 0..59 with no gap: 0x81 gives 0, 0x9F gives 30, 0xE0 gives
// 31 and 0xFC gives 59; any other byte gives -1.
int LeadIndex(unsigned char lead)
{
    if (lead >= 0x81 && lead <= 0x9F)
        return lead - 0x81;
    if (lead >= 0xE0 && lead <= 0xFC)
        return 0x1F + (lead - 0xE0);
    return -1;
}

// The one code point of a UTF-8 text of exactly one character in the BMP; 0xFFFD otherwise.
char16_t SingleBmpCodePoint(const std::string& utf8)
{
    // Continuation bits are not checked, and a four-byte sequence falls to 0xFFFD. Example: C3 A9
    // gives ((0xC3 & 0x1F) << 6) | (0xA9 & 0x3F) = 0xC0 | 0x29 = 0xE9; any byte after the first
    // character also gives 0xFFFD.
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    char32_t cp;
    std::size_t len;
    if (utf8.empty())
        return 0xFFFD;
    if (s[0] < 0x80) {
        cp = s[0];
        len = 1;
    } else if ((s[0] & 0xE0) == 0xC0 && utf8.size() >= 2) {
        cp = ((s[0] & 0x1F) << 6) | (s[1] & 0x3F);
        len = 2;
    } else if ((s[0] & 0xF0) == 0xE0 && utf8.size() >= 3) {
        cp = ((s[0] & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
        len = 3;
    } else {
        return 0xFFFD;
    }
    return len == utf8.size() ? static_cast<char16_t>(cp) : char16_t(0xFFFD);
}

const Cp932Table& Table()
{
    // The static and call_once fill the table once; callers that arrive first at the same time
    // wait until it is filled.
    static Cp932Table table;
    static std::once_flag once;
    std::call_once(once, [] {
        for (int b = 0; b < 0x80; ++b)
            table.single[b] = static_cast<char16_t>(b);
        for (int b = 0x80; b < 0x100; ++b) {
            const std::string one(1, static_cast<char>(b));
            auto utf8 = Platform::Cp932::ToUtf8(one);
            table.single[b] = utf8 ? SingleBmpCodePoint(*utf8) : char16_t(0xFFFD);
        }
        // 60 leads times 256 trails, all 0xFFFD until filled; only trails in 0x40-0xFC that the
        // platform accepts as trail bytes are filled, and pairs the converter rejects stay 0xFFFD.
        table.pairs.assign(static_cast<std::size_t>(60) * 256, char16_t(0xFFFD));
        for (int lead = 0x81; lead <= 0xFC; ++lead) {
            const int index = LeadIndex(static_cast<unsigned char>(lead));
            if (index < 0)
                continue;
            for (int trail = 0x40; trail <= 0xFC; ++trail) {
                if (!Platform::Cp932::IsTrailByte(static_cast<unsigned char>(trail)))
                    continue;
                const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                if (auto utf8 = Platform::Cp932::ToUtf8(std::string_view(bytes, 2)))
                    table.pairs[static_cast<std::size_t>(index) * 256 + trail] = SingleBmpCodePoint(*utf8);
            }
        }
    });
    return table;
}

// ---- character references -------------------------------------------------------------------

struct NamedReference {
    const char* name;
    char32_t code;
};

// Sorted by name (byte order) for the binary search.
constexpr NamedReference kNamed[] = {
    {"Dagger", 0x2021}, {"Prime", 0x2033}, {"acute", 0x00B4}, {"amp", 0x0026}, {"apos", 0x0027},
    {"bull", 0x2022}, {"cent", 0x00A2}, {"clubs", 0x2663}, {"copy", 0x00A9}, {"dagger", 0x2020},
    {"darr", 0x2193}, {"deg", 0x00B0}, {"diams", 0x2666}, {"divide", 0x00F7}, {"emsp", 0x2003},
    {"ensp", 0x2002}, {"euro", 0x20AC}, {"frac12", 0x00BD}, {"frac14", 0x00BC}, {"frac34", 0x00BE},
    {"ge", 0x2265}, {"gt", 0x003E}, {"harr", 0x2194}, {"hearts", 0x2665}, {"hellip", 0x2026},
    {"iexcl", 0x00A1}, {"infin", 0x221E}, {"iquest", 0x00BF}, {"laquo", 0x00AB}, {"larr", 0x2190},
    {"ldquo", 0x201C}, {"le", 0x2264}, {"loz", 0x25CA}, {"lsquo", 0x2018}, {"lt", 0x003C},
    {"mdash", 0x2014}, {"micro", 0x00B5}, {"middot", 0x00B7}, {"minus", 0x2212}, {"nbsp", 0x00A0},
    {"ndash", 0x2013}, {"ne", 0x2260}, {"not", 0x00AC}, {"para", 0x00B6}, {"permil", 0x2030},
    {"plusmn", 0x00B1}, {"pound", 0x00A3}, {"prime", 0x2032}, {"quot", 0x0022}, {"radic", 0x221A},
    {"raquo", 0x00BB}, {"rarr", 0x2192}, {"rdquo", 0x201D}, {"reg", 0x00AE}, {"rsquo", 0x2019},
    {"sect", 0x00A7}, {"shy", 0x00AD}, {"spades", 0x2660}, {"sup1", 0x00B9}, {"sup2", 0x00B2},
    {"sup3", 0x00B3}, {"thinsp", 0x2009}, {"times", 0x00D7}, {"trade", 0x2122}, {"uarr", 0x2191},
    {"uml", 0x00A8}, {"yen", 0x00A5}, {"zwj", 0x200D}, {"zwnj", 0x200C},
};

// What browsers show for the references &#128; to &#159; (the windows-1252 characters).
constexpr char16_t kC1[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Zero, values beyond 0x10FFFF and surrogates become 0xFFFD; 0x80-0x9F are looked up in kC1 at v -
// 0x80.
char32_t NumericValue(char32_t v)
{
    if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return 0xFFFD;
    if (v >= 0x80 && v <= 0x9F)
        return kC1[v - 0x80];
    return v;
}

// A reference at `pos` (text[pos] == '&'): its code point and length, or length 0.
DecodedChar ReferenceAt(std::string_view text, std::size_t pos)
{
    // Numeric form: "&#", an optional x, digits and an optional ";". Once the value passes
    // 0x10FFFF it stops growing but digits are still consumed, so a long run of digits cannot
    // overflow and ends as 0xFFFD. Example: "&#65;" gives 65 with length 5, "&#x41" gives 0x41
    // with length 5, and "&#;" gives length 0.
    std::size_t i = pos + 1;
    if (i < text.size() && text[i] == '#') {
        ++i;
        const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
        if (hex)
            ++i;
        const std::size_t digitsAt = i;
        char32_t value = 0;
        while (i < text.size()) {
            const char c = text[i];
            const int d = hex ? Platform::Cp932::HexDigitValue(c) : (IsAsciiDigit(c) ? c - '0' : -1);
            if (d < 0)
                break;
            if (value <= 0x10FFFF)
                value = value * (hex ? 16 : 10) + static_cast<char32_t>(d);
            ++i;
        }
        if (i == digitsAt)
            return {0, 0};
        if (i < text.size() && text[i] == ';')
            ++i;
        return {NumericValue(value), i - pos};
    }
    // Named form: at most 10 letters or digits, then ";" is required; a longer name stops at 10
    // and fails on the missing ";". Example: "&amp;" gives 0x26 with length 5.
    const std::size_t nameAt = i;
    while (i < text.size() && i - nameAt < 10 && (IsAsciiAlpha(text[i]) || IsAsciiDigit(text[i])))
        ++i;
    if (i == nameAt || i >= text.size() || text[i] != ';')
        return {0, 0};
    const std::string_view name = text.substr(nameAt, i - nameAt);
    const auto* end = std::end(kNamed);
    const auto* it = std::lower_bound(std::begin(kNamed), end, name,
                                      [](const NamedReference& r, std::string_view n) { return std::string_view(r.name) < n; });
    if (it == end || std::string_view(it->name) != name)
        return {0, 0};
    return {it->code, i + 1 - pos};
}

// ---- tokenizer -------------------------------------------------------------------------------

bool IsRawTextElement(std::string_view name)
{
    return name == "script" || name == "style" || name == "title" || name == "textarea";
}

// Parses the attributes of a tag from `i` (just after the name) up to its ">"; answers the
// position after the ">" (or the input's end).
std::size_t ParseAttributes(std::string_view s, std::size_t i, Token& token)
{
    for (;;) {
        // Blanks and slashes between attributes are skipped; a "/" right before ">" marks the tag
        // self-closing.
        while (i < s.size() && (IsSpace(s[i]) || s[i] == '/')) {
            if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '>')
                token.selfClosing = true;
            ++i;
        }
        if (i >= s.size())
            return s.size();
        if (s[i] == '>')
            return i + 1;
        // Attribute name: up to a blank, "/", ">" or "=" (an "=" first is part of the name).
        const std::size_t nameAt = i;
        ++i;
        while (i < s.size() && !IsSpace(s[i]) && s[i] != '/' && s[i] != '>' && s[i] != '=')
            ++i;
        Attribute attribute;
        // Names are lowercased so that FindAttribute can match them exactly; values keep their
        // case.
        attribute.name = AsciiLowerText(s.substr(nameAt, i - nameAt));
        std::size_t j = i;
        while (j < s.size() && IsSpace(s[j]))
            ++j;
        if (j < s.size() && s[j] == '=') {
            ++j;
            while (j < s.size() && IsSpace(s[j]))
                ++j;
            attribute.hasValue = true;
            // A quoted value runs to the matching quote; without one it takes the rest of the
            // input, the ">" included, and the tag ends at the input's end.
            if (j < s.size() && (s[j] == '"' || s[j] == '\'')) {
                const char quote = s[j];
                const std::size_t valueAt = j + 1;
                std::size_t close = s.find(quote, valueAt);
                if (close == std::string_view::npos)
                    close = s.size();
                attribute.value = ResolveReferences(s.substr(valueAt, close - valueAt));
                i = std::min(close + 1, s.size());
            } else {
                const std::size_t valueAt = j;
                while (j < s.size() && !IsSpace(s[j]) && s[j] != '>')
                    ++j;
                attribute.value = ResolveReferences(s.substr(valueAt, j - valueAt));
                i = j;
            }
        }
        // A repeated attribute name keeps its first value; a name without "=" is kept with
        // hasValue false.
        if (!FindAttribute(token.attributes, attribute.name))
            token.attributes.push_back(std::move(attribute));
    }
}

} // namespace

// A negative trail asks for a single byte. A lead outside the lead ranges or a trail above 0xFF
// gives 0xFFFD, and so does a trail below 0x40, since no such slot is ever filled.
char32_t Cp932ToUnicode(unsigned char lead, int trail)
{
    const Cp932Table& table = Table();
    if (trail < 0)
        return table.single[lead];
    const int index = LeadIndex(lead);
    if (index < 0 || trail > 0xFF)
        return 0xFFFD;
    return table.pairs[static_cast<std::size_t>(index) * 256 + static_cast<std::size_t>(trail)];
}

std::optional<std::string> UnicodeToCp932(char32_t code)
{
    // Encodes the code point as UTF-8 (four bytes from 0x10000 up) and returns the platform
    // converter's answer for it.
    std::string utf8;
    if (code < 0x80) {
        utf8 += static_cast<char>(code);
    } else if (code < 0x800) {
        utf8 += static_cast<char>(0xC0 | (code >> 6));
        utf8 += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        utf8 += static_cast<char>(0xE0 | (code >> 12));
        utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        utf8 += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        utf8 += static_cast<char>(0xF0 | (code >> 18));
        utf8 += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        utf8 += static_cast<char>(0x80 | (code & 0x3F));
    }
    return Platform::Cp932::FromUtf8(utf8);
}

// From 0x10000 up, a surrogate pair: 0x1F600 less 0x10000 is 0xF600, giving 0xD800 + 0x3D =
// 0xD83D, then 0xDC00 + 0x200 = 0xDE00.
void AppendUtf16(std::u16string& out, char32_t code)
{
    if (code >= 0x10000) {
        code -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(code));
    }
}

// Needs pos < text.size(). An "&" that starts no valid reference is a literal "&" of length 1, and
// a lead byte at the very end is decoded as a single byte.
DecodedChar DecodeCharAt(std::string_view text, std::size_t pos)
{
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c == '&') {
        const DecodedChar ref = ReferenceAt(text, pos);
        if (ref.length > 0)
            return ref;
        return {U'&', 1};
    }
    if (Platform::Cp932::IsLeadByte(c) && pos + 1 < text.size())
        return {Cp932ToUnicode(c, static_cast<unsigned char>(text[pos + 1])), 2};
    return {Cp932ToUnicode(c), 1};
}

std::string ResolveReferences(std::string_view raw)
{
    // Without any "&" the text comes back unchanged.
    if (raw.find('&') == std::string_view::npos)
        return std::string(raw);
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        if (raw[i] != '&') {
            // Other text is copied a whole character at a time, by CharLength, so a double-byte
            // character is never split.
            const std::size_t len = Platform::Cp932::CharLength(raw, i);
            out.append(raw.substr(i, len));
            i += len;
            continue;
        }
        const DecodedChar ref = ReferenceAt(raw, i);
        if (ref.length == 0) {
            out += '&';
            ++i;
            continue;
        }
        // A reference whose character code page 932 cannot write stays as it was written, so the
        // bytes remain a reference.
        if (auto cp932 = UnicodeToCp932(ref.code))
            out += *cp932;
        else
            out.append(raw.substr(i, ref.length));
        i += ref.length;
    }
    return out;
}

namespace {

// What Escape writes for a byte; empty for a byte that stays.
std::string_view EntityOf(char c)
{
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&#39;";
    default: return {};
    }
}

} // namespace

std::string Escape(std::string_view text)
{
    // One pass over the bytes: a search for any of five characters would scan the set once
    // for every byte of the line.
    std::string out;
    out.reserve(text.size() + 16);
    // copied marks the first byte not yet appended, so each run of plain bytes goes out in one
    // append. Example: "a<b" appends "a", then "&lt;", then "b".
    std::size_t copied = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const std::string_view entity = EntityOf(text[at]);
        if (entity.empty())
            continue;
        out.append(text.data() + copied, at - copied);
        out += entity;
        copied = at + 1;
    }
    out.append(text.data() + copied, text.size() - copied);
    return out;
}

bool NeedsEscape(std::string_view text)
{
    // True exactly when Escape would change the text.
    return std::any_of(text.begin(), text.end(), [](char c) { return !EntityOf(c).empty(); });
}

const Attribute* FindAttribute(const std::vector<Attribute>& attributes, std::string_view name)
{
    // The first exact byte match; the name must be lowercase to match names that ParseAttributes
    // stored.
    for (const Attribute& a : attributes)
        if (a.name == name)
            return &a;
    return nullptr;
}

std::vector<Token> Tokenize(std::string_view s)
{
    std::vector<Token> tokens;
    std::size_t textAt = 0;
    std::size_t i = 0;
    auto flushText = [&](std::size_t upTo) {
        if (upTo > textAt) {
            Token t;
            t.kind = TokenKind::Text;
            t.begin = textAt;
            t.end = upTo;
            tokens.push_back(std::move(t));
        }
    };
    while (i < s.size()) {
        const std::size_t lt = s.find('<', i);
        // With no "<", or a "<" as the last byte, the loop ends and the rest becomes text at the
        // end.
        if (lt == std::string_view::npos || lt + 1 >= s.size())
            break;
        const char next = s[lt + 1];
        Token t;
        t.begin = lt;
        if (s.compare(lt, 4, "<!--") == 0) {
            t.kind = TokenKind::Comment;
            // "<!-->" and "<!--->" end at once, as browsers read them.
            std::size_t close;
            // The "<!--" check has already proved that lt + 4 lies within the input; an unclosed
            // comment takes the rest of the input.
            if (s.compare(lt + 4, 1, ">") == 0)
                close = lt + 5;
            else if (s.compare(lt + 4, 2, "->") == 0)
                close = lt + 6;
            else {
                const std::size_t end = s.find("-->", lt + 4);
                close = end == std::string_view::npos ? s.size() : end + 3;
            }
            t.end = close;
        } else if (next == '!' || next == '?') {
            // Other "<!" and "<?" forms run to the next ">" and count as comments.
            t.kind = TokenKind::Comment;
            const std::size_t end = s.find('>', lt + 2);
            t.end = end == std::string_view::npos ? s.size() : end + 1;
        } else if (next == '/' && lt + 2 < s.size() && IsAsciiAlpha(s[lt + 2])) {
            t.kind = TokenKind::EndTag;
            std::size_t j = lt + 2;
            while (j < s.size() && !IsSpace(s[j]) && s[j] != '/' && s[j] != '>')
                ++j;
            t.name = AsciiLowerText(s.substr(lt + 2, j - lt - 2));
            const std::size_t end = s.find('>', j);
            t.end = end == std::string_view::npos ? s.size() : end + 1;
        } else if (IsAsciiAlpha(next)) {
            t.kind = TokenKind::StartTag;
            std::size_t j = lt + 1;
            while (j < s.size() && !IsSpace(s[j]) && s[j] != '/' && s[j] != '>')
                ++j;
            t.name = AsciiLowerText(s.substr(lt + 1, j - lt - 1));
            t.end = ParseAttributes(s, j, t);
        } else {
            i = lt + 1;  // a "<" that starts nothing is text
            continue;
        }
        // The text before the tag goes out first, so tokens stay in input order.
        flushText(lt);
        const bool rawText = t.kind == TokenKind::StartTag && IsRawTextElement(t.name) && !t.selfClosing;
        // The name is copied because t is moved into tokens before the raw-text search reads it.
        const std::string name = t.name;
        i = t.end;
        textAt = i;
        tokens.push_back(std::move(t));
        // The content of script, style, title and textarea is not tokenized. It ends at a
        // case-insensitive "</name" followed by a blank, ">", "/" or the input's end, so
        // "</styles" does not end "style". i stops at "</", so the closing tag is read as an end
        // tag on the next round, and without one the rest is text.
        if (rawText) {
            // Everything up to "</name" is the element's text.
            std::size_t close = i;
            for (;;) {
                close = s.find("</", close);
                if (close == std::string_view::npos) {
                    close = s.size();
                    break;
                }
                if (AsciiLowerText(s.substr(close + 2, name.size())) == name) {
                    const std::size_t after = close + 2 + name.size();
                    if (after >= s.size() || IsSpace(s[after]) || s[after] == '>' || s[after] == '/')
                        break;
                }
                // Steps past this "</" so that the search goes on after it.
                close += 2;
            }
            i = close;
            flushText(close);
            textAt = close;
        }
    }
    flushText(s.size());
    return tokens;
}

} // namespace Qor::Html
