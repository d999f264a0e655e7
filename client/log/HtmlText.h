// The lowest layer of the log views' HTML: a tokenizer for the HTML the client writes, and
// the decoding of text (code page 932 bytes and character references) into the characters
// that are shown.
//
// Every token keeps the byte range it came from, so that what was written can be given back
// exactly as it was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Qor::Html {

struct Attribute {
    std::string name;    // lower case
    std::string value;   // code page 932, character references resolved where the code page has the character
    bool hasValue = false;
};

enum class TokenKind { Text, StartTag, EndTag, Comment };

struct Token {
    TokenKind kind = TokenKind::Text;
    std::size_t begin = 0;  // the token's bytes in the source: [begin, end)
    std::size_t end = 0;
    std::string name;       // tags: the element name in lower case
    std::vector<Attribute> attributes;
    bool selfClosing = false;  // "<br />"
};

// The blanks of HTML and CSS: space, TAB, LF, CR and FF.
constexpr bool IsSpace(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The text without the blanks at its ends.
constexpr std::string_view Trim(std::string_view text) noexcept
{
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Splits HTML into text, tags and comments. Never fails: a "<" that starts no tag is text,
// a comment or tag without its end runs to the end of the input. "<!...>" and "<?...>" count
// as comments. The text of script, style, title and textarea elements is one text token up
// to the element's end tag.
std::vector<Token> Tokenize(std::string_view html);

// The value of an attribute by (lower-case) name; nullptr when absent.
const Attribute* FindAttribute(const std::vector<Attribute>& attributes, std::string_view name);

// One shown character of a text: the code point and how many bytes of the source it takes.
struct DecodedChar {
    char32_t code;
    std::size_t length;
};

// The character that starts at `pos` (pos < text.size()): a character reference
// ("&amp;", "&#39;", "&#x2665;", "&hearts;"), or one code page 932 character. Bytes that do
// not form a character give U+FFFD; an "&" that starts no known reference is itself.
DecodedChar DecodeCharAt(std::string_view text, std::size_t pos);

// Resolves the character references of an attribute value. A reference to a character that
// code page 932 lacks stays as it was written.
std::string ResolveReferences(std::string_view raw);

// The text with & < > " ' written as "&amp;" "&lt;" "&gt;" "&quot;" "&#39;": fit for element
// content and for a quoted attribute value. None of the five is ever a byte of a double-byte
// character.
std::string Escape(std::string_view text);
// Whether Escape would change the text.
bool NeedsEscape(std::string_view text);

// The code point of one code page 932 character given as its bytes (1 or 2); U+FFFD when
// the bytes are no character of the code page.
char32_t Cp932ToUnicode(unsigned char lead, int trail = -1);
// The other way: the code page 932 bytes of a code point; nullopt when the code page lacks
// the character.
std::optional<std::string> UnicodeToCp932(char32_t code);

// UTF-16 code units of a code point (surrogate pairs above U+FFFF).
void AppendUtf16(std::u16string& out, char32_t code);

} // namespace Qor::Html
