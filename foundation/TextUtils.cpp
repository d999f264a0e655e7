/*
 * Implements the text helpers over code page 932 bytes. The splitters step over double-byte
 * characters, directly through Platform::Cp932::CharLength or through a byte mask, so that trail
 * bytes are never tested as delimiters or quotes. Trimming, tab expansion and LF conversion work
 * byte by byte. DecodeEntities hands each '&...;' run it finds to EntityChar.
 */
#include "foundation/TextUtils.h"

#include "platform/Cp932.h"

namespace {

// Marks the bytes that belong to a double-byte character, so that neither is taken for a
// delimiter or a double quote.
std::string DoubleByteMask(const std::string& text)
{
    // Both bytes of a double-byte character get a nonzero mark and single bytes stay zero; the
    // loop advances by whole characters, so only lead positions reach CharLength.
    std::string mask(text.size(), '\0');
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Platform::Cp932::CharLength(text, i);
        if (length == 2)
            mask[i] = mask[i + 1] = '\1';
        i += length;
    }
    return mask;
}

bool IsDelimiter(char c, const std::string& delimiters)
{
    return delimiters.find(c) != std::string::npos;
}

} // namespace

namespace {

bool IsBlankOrControl(char c)
{
    // The comparison is unsigned, so bytes 0x80 and above (lead and trail bytes) are never taken
    // for blanks.
    return static_cast<unsigned char>(c) <= 0x20;
}

} // namespace

std::string TrimBlanks(std::string_view text)
{
    std::size_t first = 0;
    while (first < text.size() && IsBlankOrControl(text[first]))
        ++first;
    return TrimBlanksRight(text.substr(first));
}

std::string TrimBlanksRight(std::string_view text)
{
    std::size_t last = text.size();
    while (last > 0 && IsBlankOrControl(text[last - 1]))
        --last;
    return std::string(text.substr(0, last));
}

std::string LfToCrLf(std::string_view text)
{
    std::string out;
    // The capacity is a guess of one extra byte for every 16 plus two; more CRs only make the
    // string grow.
    out.reserve(text.size() + text.size() / 16 + 2);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

int SplitQuoted(TLinkedListInstance<std::string>& list, const std::string& text,
                const std::string& delimiters)
{
    list.Clear();
    const std::string mask = DoubleByteMask(text);
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (mask[i])
            continue;
        if (!quoted && IsDelimiter(text[i], delimiters)) {
            // A delimiter with i == start gives no piece, which drops the empty pieces of leading
            // or repeated delimiters: in "a,,b" the second comma finds start == i.
            if (i > start)
                list.Add(text.substr(start, i - start));
            start = i + 1;
        } else if (text[i] == '"') {
            quoted = !quoted;
        }
    }
    // The tail is added even when it is empty, so the list is never empty: an empty text gives one
    // empty piece and a count of 1, which lets TXmlNode::SetElement read its first word
    // unconditionally.
    list.Add(text.substr(start));
    return quoted ? -1 : list.Count;
}

bool SplitFirst(std::string& head, std::string& tail, const std::string& text,
                const std::string& delimiters)
{
    // Stepping a whole character at a time never visits a trail byte.
    for (std::size_t i = 0; i < text.size(); i += Platform::Cp932::CharLength(text, i)) {
        if (IsDelimiter(text[i], delimiters)) {
            head = text.substr(0, i);
            tail = text.substr(i + 1);
            return true;
        }
    }
    head = text;
    tail.clear();
    return false;
}

std::string Unquote(const std::string& text)
{
    // 0x22 is never the trail byte of a double-byte character, so a last byte '"' is a quote.
    if (text.size() > 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

std::string ExpandTabs(const std::string& text, int width)
{
    // A width below 1 becomes 1, which turns each TAB into one blank and keeps the modulo from
    // dividing by zero.
    if (width < 1)
        width = 1;
    std::string out;
    out.reserve(text.size());
    int column = 0;
    for (char c : text) {
        // Column stays below width before each byte, so a TAB adds between 1 and width blanks:
        // with width 4, "ab\tc" reaches the TAB at column 2, gets two blanks, and c lands at
        // column 4.
        column %= width;
        if (c == '\t') {
            out.append(static_cast<std::size_t>(width - column), ' ');
            column = 0;
        } else {
            out += c;
            ++column;
        }
    }
    return out;
}

std::string DecodeEntities(const std::string& text)
{
    std::string s = text;
    std::size_t semicolon = std::string::npos;  // nearest unused ';' to the right
    // Scanning from the end pairs each '&' with the nearest ';' to its right, and a decoded
    // character is never scanned again. In "&amp;lt;" the ';' at 7 and then the one at 4 are
    // recorded, the '&' at 0 pairs with 4 and becomes '&', and the loop ends with "&lt;".
    for (std::size_t i = s.size(); i-- > 0;) {
        if (s[i] == ';') {
            semicolon = i;
        } else if (s[i] == '&' && semicolon != std::string::npos) {
            const int code = EntityChar(s.substr(i, semicolon - i + 1));
            if (code >= 0)
                s.replace(i, semicolon - i + 1, 1, static_cast<char>(code));
            // The ';' is used up whether or not the entity was known, so after an unknown "&x;" an
            // earlier '&' finds no ';' to pair with.
            semicolon = std::string::npos;
        }
    }
    std::string out;
    out.reserve(s.size());
    // CR LF pairs are folded after decoding, so a CR written as "&#13;" just before a LF is
    // dropped as well.
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
            continue;
        out += s[i];
    }
    return out;
}

int EntityChar(const std::string& entity)
{
    // At least one byte must stand between the '&' and the ';'.
    if (entity.size() <= 2 || entity.front() != '&' || entity.back() != ';')
        return -1;
    if (entity[1] == '#') {
        const std::string digits = entity.substr(2, entity.size() - 3);
        if (digits.empty())
            return -1;
        int value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9')
                return -1;
            value = value * 10 + (c - '0');
            // The check runs after each digit, so a long run of digits is refused before value can
            // overflow: "&#65;" gives 65, "&#256;" gives -1.
            if (value > 255)
                return -1;
        }
        return value;
    }
    struct Named {
        const char* name;
        int code;
    };
    static constexpr Named named[] = {
        {"&lt;", 60}, {"&gt;", 62}, {"&amp;", 38}, {"&quot;", 34}, {"&nbsp;", 32}};
    for (const Named& n : named)
        if (entity == n.name)
            return n.code;
    return -1;
}
