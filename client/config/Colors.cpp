/*
 * Turns a colour text from the settings into a TColor. StringToColor first looks the text up in a
 * fixed table of names, and parses it as a number with ParseNumber only when no name matches.
 */
#include "client/config/Colors.h"

#include "platform/Cp932.h"

#include <cstdlib>
#include <limits>

namespace Qor {

namespace {

struct NamedColor {
    std::string_view name;
    TColor color;
};

// Sets the flag bit on a system colour index: Sys(5) is 0x80000005, the value clWindow has.
constexpr TColor Sys(int index)
{
    return SystemColorFlag | index;
}

// Searched in order, and the first match wins; several names share a value, as clSilver and
// clLtGray do.
constexpr NamedColor Names[] = {
    {"clBlack", 0x000000},       {"clMaroon", 0x000080},     {"clGreen", 0x008000},
    {"clOlive", 0x008080},       {"clNavy", 0x800000},       {"clPurple", 0x800080},
    {"clTeal", 0x808000},        {"clGray", 0x808080},       {"clSilver", 0xC0C0C0},
    {"clRed", 0x0000FF},         {"clLime", 0x00FF00},       {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},        {"clFuchsia", 0xFF00FF},    {"clAqua", 0xFFFF00},
    {"clWhite", 0xFFFFFF},       {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6},
    {"clCream", 0xF0FBFF},       {"clMedGray", 0xA4A0A0},    {"clLtGray", 0xC0C0C0},
    {"clDkGray", 0x808080},      {"clNone", clNone},         {"clDefault", clDefault},
    {"clScrollBar", Sys(0)},     {"clBackground", Sys(1)},   {"clActiveCaption", Sys(2)},
    {"clInactiveCaption", Sys(3)}, {"clMenu", Sys(4)},       {"clWindow", Sys(5)},
    {"clWindowFrame", Sys(6)},   {"clMenuText", Sys(7)},     {"clWindowText", Sys(8)},
    {"clCaptionText", Sys(9)},   {"clActiveBorder", Sys(10)}, {"clInactiveBorder", Sys(11)},
    {"clAppWorkSpace", Sys(12)}, {"clHighlight", Sys(13)},   {"clHighlightText", Sys(14)},
    {"clBtnFace", Sys(15)},      {"clBtnShadow", Sys(16)},   {"clGrayText", Sys(17)},
    {"clBtnText", Sys(18)},      {"clInactiveCaptionText", Sys(19)},
    {"clBtnHighlight", Sys(20)}, {"cl3DDkShadow", Sys(21)},  {"cl3DLight", Sys(22)},
    {"clInfoText", Sys(23)},     {"clInfoBk", Sys(24)},      {"clHotLight", Sys(26)},
    {"clGradientActiveCaption", Sys(27)}, {"clGradientInactiveCaption", Sys(28)},
    {"clMenuHighlight", Sys(29)}, {"clMenuBar", Sys(30)},
};

// A whole text as a 32-bit number: an optional sign, then decimal digits, or "$" / "0x"
// and hexadecimal digits (which may fill all 32 bits: "$80000005" is a system colour).
std::optional<TColor> ParseNumber(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The sign is read before the base prefix, so "-$10" is minus sixteen and "$-10" fails.
    int base = 10;
    if (!text.empty() && text.front() == '$') {
        base = 16;
        text.remove_prefix(1);
    } else if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return std::nullopt;
    unsigned long long value = 0;
    for (char c : text) {
        const int digit = Platform::Cp932::HexDigitValue(c);
        // A digit at or above the base rejects the whole text, so "1A" fails as decimal while
        // "$1A" gives 26.
        if (digit < 0 || digit >= base)
            return std::nullopt;
        value = value * base + digit;
        // Checked after each digit, so value never overflows: the first digit that pushes past
        // 0xFFFFFFFF rejects the text.
        if (value > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
    }
    // Decimal text must fit a signed 32-bit value: 2147483647 at most, or -2147483648 with the
    // minus. Hexadecimal text may use all 32 bits.
    if (base == 10 && value > static_cast<unsigned long long>(std::numeric_limits<TColor>::max()) +
                                   (negative ? 1 : 0))
        return std::nullopt;
    const auto bits = static_cast<std::uint32_t>(value);
    // Negation is done in unsigned arithmetic: "-1" gives the bits 0xFFFFFFFF.
    return static_cast<TColor>(negative ? 0u - bits : bits);
}

} // namespace

std::optional<TColor> StringToColor(std::string_view text)
{
    // Names are compared ignoring ASCII case, so "CLRED" finds clRed.
    for (const NamedColor& named : Names)
        if (Platform::Cp932::EqualsIgnoringAsciiCase(named.name, text))
            return named.color;
    return ParseNumber(text);
}

} // namespace Qor
