// Code page 932 (Shift-JIS as Windows writes it) text helpers.
//
// Texts inside the programs, in files and on the wire are code page 932 bytes held in
// std::string; lengths and positions count bytes. This header is the only place that
// knows how to tell the bytes of a double-byte character apart and how to convert to and
// from UTF-8 (glibc iconv, converter "CP932": unlike "SHIFT_JIS" it keeps 0x5C a backslash).
// Only ASCII letters have a case in these texts; the helpers for case and hexadecimal digits
// stand here too, so that no byte of a double-byte character is taken for a letter.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Platform::Cp932 {

// A byte that starts a double-byte character (0x81-0x9F, 0xE0-0xFC).
constexpr bool IsLeadByte(unsigned char c) noexcept
{
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// A byte that may follow a lead byte (0x40-0x7E, 0x80-0xFC).
constexpr bool IsTrailByte(unsigned char c) noexcept
{
    return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}

enum class ByteKind { Single, Lead, Trail };

// Length in bytes of the character that starts at pos: 2 for a lead byte that has a byte
// after it, 1 otherwise (a lead byte at the very end stands alone).
std::size_t CharLength(std::string_view text, std::size_t pos) noexcept;

// What the byte at pos is, scanning characters from the start of the text.
ByteKind KindAt(std::string_view text, std::size_t pos) noexcept;

// The largest cut not above maxBytes that does not fall inside a double-byte character.
std::size_t SafeCut(std::string_view text, std::size_t maxBytes) noexcept;

// The first position at or after `from` where byte `c` stands as a character of its own
// (never the trail byte of a double-byte character); npos when there is none.
std::size_t FindChar(std::string_view text, char c, std::size_t from = 0) noexcept;

// `needle` stands in `text` from a character boundary on (never from a trail byte).
bool Contains(std::string_view text, std::string_view needle) noexcept;

// Number of characters (a double-byte character counts one).
std::size_t CharCount(std::string_view text) noexcept;

// The byte with A-Z lowered; every other byte as it is. Meant for single-byte characters: the
// trail byte of a double-byte character may look like a capital (0x83 0x41 is "ア").
constexpr char AsciiLower(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The value of a hexadecimal digit (0-9, a-f, A-F); -1 for any other byte.
constexpr int HexDigitValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The text with its ASCII capitals lowered; both bytes of a double-byte character stay as
// they are.
std::string AsciiLowerText(std::string_view text);

// Equal but for the case of ASCII letters; double-byte characters must match exactly.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept;

// Strict conversions: nullopt when the input holds a sequence that does not convert.
std::optional<std::string> ToUtf8(std::string_view cp932);
std::optional<std::string> FromUtf8(std::string_view utf8);

// For showing text: never fails; bytes that do not convert become U+FFFD.
std::string ToDisplay(std::string_view cp932);

// The system's text for an errno value (strerror in the locale the program runs in, "No space
// left on device" in the C locale), in code page 932; the C locale's text where the locale's text
// has no code page 932 form.
std::string SystemErrorText(int error);

// For texts written in the sources as UTF-8 literals; throws std::invalid_argument when
// the text has a character that code page 932 lacks.
std::string FromUtf8OrThrow(std::string_view utf8);

// The same for a text of the sources, `Text("…")`, the form the files use.
inline std::string Text(const char* utf8)
{
    return FromUtf8OrThrow(utf8);
}

} // namespace Platform::Cp932
