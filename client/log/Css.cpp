/*
 * Parses the CSS found in log pages and turns it into text and body styles. StripComments cleans
 * the text first. ParseStyleSheet and ParseDeclarations cut it into rules, selectors and
 * declarations, splitting with SplitTop so that separators inside quotes or parentheses are kept.
 * Matches tests one compound selector against an element. Cascade and CascadeBody then apply a
 * list of declarations over a parent style, in list order. Only a small subset is understood:
 * colours, fonts, decorations, line height, overflow and margins; any other property is skipped.
 */
#include "client/log/Css.h"

#include "client/log/HtmlText.h"
#include "platform/Cp932.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace Qor::Css {

namespace {

using Platform::Cp932::AsciiLower;
using Platform::Cp932::AsciiLowerText;
using Platform::Cp932::HexDigitValue;
using Html::IsSpace;
using Html::Trim;

// One colour keyword, with rgb laid out as 0xRRGGBB like every result of ParseColor; a name put
// into kColors out of byte order would not be found by the lower_bound lookup.
struct NamedColor {
    const char* name;
    std::uint32_t rgb;
};

// Sorted by name for the binary search.
constexpr NamedColor kColors[] = {
    {"aliceblue", 0xF0F8FF}, {"antiquewhite", 0xFAEBD7}, {"aqua", 0x00FFFF},
    {"aquamarine", 0x7FFFD4}, {"azure", 0xF0FFFF}, {"beige", 0xF5F5DC}, {"bisque", 0xFFE4C4},
    {"black", 0x000000}, {"blanchedalmond", 0xFFEBCD}, {"blue", 0x0000FF},
    {"blueviolet", 0x8A2BE2}, {"brown", 0xA52A2A}, {"burlywood", 0xDEB887},
    {"cadetblue", 0x5F9EA0}, {"chartreuse", 0x7FFF00}, {"chocolate", 0xD2691E},
    {"coral", 0xFF7F50}, {"cornflowerblue", 0x6495ED}, {"cornsilk", 0xFFF8DC},
    {"crimson", 0xDC143C}, {"cyan", 0x00FFFF}, {"darkblue", 0x00008B}, {"darkcyan", 0x008B8B},
    {"darkgoldenrod", 0xB8860B}, {"darkgray", 0xA9A9A9}, {"darkgreen", 0x006400},
    {"darkgrey", 0xA9A9A9}, {"darkkhaki", 0xBDB76B}, {"darkmagenta", 0x8B008B},
    {"darkolivegreen", 0x556B2F}, {"darkorange", 0xFF8C00}, {"darkorchid", 0x9932CC},
    {"darkred", 0x8B0000}, {"darksalmon", 0xE9967A}, {"darkseagreen", 0x8FBC8F},
    {"darkslateblue", 0x483D8B}, {"darkslategray", 0x2F4F4F}, {"darkslategrey", 0x2F4F4F},
    {"darkturquoise", 0x00CED1}, {"darkviolet", 0x9400D3}, {"deeppink", 0xFF1493},
    {"deepskyblue", 0x00BFFF}, {"dimgray", 0x696969}, {"dimgrey", 0x696969},
    {"dodgerblue", 0x1E90FF}, {"firebrick", 0xB22222}, {"floralwhite", 0xFFFAF0},
    {"forestgreen", 0x228B22}, {"fuchsia", 0xFF00FF}, {"gainsboro", 0xDCDCDC},
    {"ghostwhite", 0xF8F8FF}, {"gold", 0xFFD700}, {"goldenrod", 0xDAA520}, {"gray", 0x808080},
    {"green", 0x008000}, {"greenyellow", 0xADFF2F}, {"grey", 0x808080}, {"honeydew", 0xF0FFF0},
    {"hotpink", 0xFF69B4}, {"indianred", 0xCD5C5C}, {"indigo", 0x4B0082}, {"ivory", 0xFFFFF0},
    {"khaki", 0xF0E68C}, {"lavender", 0xE6E6FA}, {"lavenderblush", 0xFFF0F5},
    {"lawngreen", 0x7CFC00}, {"lemonchiffon", 0xFFFACD}, {"lightblue", 0xADD8E6},
    {"lightcoral", 0xF08080}, {"lightcyan", 0xE0FFFF}, {"lightgoldenrodyellow", 0xFAFAD2},
    {"lightgray", 0xD3D3D3}, {"lightgreen", 0x90EE90}, {"lightgrey", 0xD3D3D3},
    {"lightpink", 0xFFB6C1}, {"lightsalmon", 0xFFA07A}, {"lightseagreen", 0x20B2AA},
    {"lightskyblue", 0x87CEFA}, {"lightslategray", 0x778899}, {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xB0C4DE}, {"lightyellow", 0xFFFFE0}, {"lime", 0x00FF00},
    {"limegreen", 0x32CD32}, {"linen", 0xFAF0E6}, {"magenta", 0xFF00FF}, {"maroon", 0x800000},
    {"mediumaquamarine", 0x66CDAA}, {"mediumblue", 0x0000CD}, {"mediumorchid", 0xBA55D3},
    {"mediumpurple", 0x9370DB}, {"mediumseagreen", 0x3CB371}, {"mediumslateblue", 0x7B68EE},
    {"mediumspringgreen", 0x00FA9A}, {"mediumturquoise", 0x48D1CC}, {"mediumvioletred", 0xC71585},
    {"midnightblue", 0x191970}, {"mintcream", 0xF5FFFA}, {"mistyrose", 0xFFE4E1},
    {"moccasin", 0xFFE4B5}, {"navajowhite", 0xFFDEAD}, {"navy", 0x000080}, {"oldlace", 0xFDF5E6},
    {"olive", 0x808000}, {"olivedrab", 0x6B8E23}, {"orange", 0xFFA500}, {"orangered", 0xFF4500},
    {"orchid", 0xDA70D6}, {"palegoldenrod", 0xEEE8AA}, {"palegreen", 0x98FB98},
    {"paleturquoise", 0xAFEEEE}, {"palevioletred", 0xDB7093}, {"papayawhip", 0xFFEFD5},
    {"peachpuff", 0xFFDAB9}, {"peru", 0xCD853F}, {"pink", 0xFFC0CB}, {"plum", 0xDDA0DD},
    {"powderblue", 0xB0E0E6}, {"purple", 0x800080}, {"rebeccapurple", 0x663399}, {"red", 0xFF0000},
    {"rosybrown", 0xBC8F8F}, {"royalblue", 0x4169E1}, {"saddlebrown", 0x8B4513},
    {"salmon", 0xFA8072}, {"sandybrown", 0xF4A460}, {"seagreen", 0x2E8B57}, {"seashell", 0xFFF5EE},
    {"sienna", 0xA0522D}, {"silver", 0xC0C0C0}, {"skyblue", 0x87CEEB}, {"slateblue", 0x6A5ACD},
    {"slategray", 0x708090}, {"slategrey", 0x708090}, {"snow", 0xFFFAFA},
    {"springgreen", 0x00FF7F}, {"steelblue", 0x4682B4}, {"tan", 0xD2B48C}, {"teal", 0x008080},
    {"thistle", 0xD8BFD8}, {"tomato", 0xFF6347}, {"turquoise", 0x40E0D0}, {"violet", 0xEE82EE},
    {"wheat", 0xF5DEB3}, {"white", 0xFFFFFF}, {"whitesmoke", 0xF5F5F5}, {"yellow", 0xFFFF00},
    {"yellowgreen", 0x9ACD32},
};

// Removes /* comments */ and the "<!--" "-->" markers that old pages put around sheets.
std::string StripComments(std::string_view css)
{
    std::string out;
    out.reserve(css.size());
    std::size_t i = 0;
    while (i < css.size()) {
        if (css.compare(i, 2, "/*") == 0) {
            const std::size_t end = css.find("*/", i + 2);
            i = end == std::string_view::npos ? css.size() : end + 2;
            out += ' ';
        } else if (css.compare(i, 4, "<!--") == 0) {
            // The markers are dropped wherever they appear, and no blank takes their place.
            i += 4;
        } else if (css.compare(i, 3, "-->") == 0) {
            i += 3;
        } else {
            out += css[i++];
        }
    }
    return out;
}

bool IsIdentChar(char c)
{
    // Bytes from 0x80 up count as name characters, so a multibyte name is taken whole.
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || u >= 0x80;
}

// One compound selector ("font.a.b:link"); false when it uses what we do not support.
bool ParseCompound(std::string_view s, Compound& out)
{
    // A leading "*" is the universal type. Otherwise the type is the leading name, which is empty
    // when the compound starts with '.', '#' or ':', and an empty type matches any element.
    std::size_t i = 0;
    if (i < s.size() && s[i] == '*') {
        out.type = "*";
        ++i;
    } else {
        const std::size_t at = i;
        while (i < s.size() && IsIdentChar(s[i]))
            ++i;
        out.type = AsciiLowerText(s.substr(at, i - at));
    }
    while (i < s.size()) {
        // Each further part must be a class, an id or a pseudo-class with a non-empty name. Any
        // other character, such as '>' or '[', rejects the whole compound.
        const char kind = s[i++];
        if (kind != '.' && kind != '#' && kind != ':')
            return false;
        if (kind == ':' && i < s.size() && s[i] == ':')
            return false;  // pseudo-elements
        const std::size_t at = i;
        while (i < s.size() && IsIdentChar(s[i]))
            ++i;
        if (i == at)
            return false;
        // Classes and the id keep their case; the type and the pseudo-classes are lowered.
        const std::string_view name = s.substr(at, i - at);
        if (kind == '.')
            out.classes.emplace_back(name);
        else if (kind == '#')
            out.id = std::string(name);
        else
            out.pseudo.push_back(AsciiLowerText(name));
    }
    // An empty compound (two blanks in a row never reach here) is refused.
    return !s.empty();
}

std::optional<Selector> ParseOneSelector(std::string_view text)
{
    Selector selector;
    std::size_t i = 0;
    text = Trim(text);
    if (text.empty())
        return std::nullopt;
    // Compounds separated by blanks form a descendant chain, stored left to right.
    while (i < text.size()) {
        while (i < text.size() && IsSpace(text[i]))
            ++i;
        const std::size_t at = i;
        while (i < text.size() && !IsSpace(text[i]))
            ++i;
        Compound compound;
        if (!ParseCompound(text.substr(at, i - at), compound))
            return std::nullopt;  // combinators other than a blank, attribute selectors...
        selector.parts.push_back(std::move(compound));
    }
    // Each id counts 10000, each class or pseudo-class 100 and a named type 1; "p.a:link" gives
    // 201, "#x div" gives 10001.
    for (const Compound& c : selector.parts) {
        if (!c.id.empty())
            selector.specificity += 10000;
        selector.specificity += 100 * static_cast<int>(c.classes.size() + c.pseudo.size());
        if (!c.type.empty() && c.type != "*")
            selector.specificity += 1;
    }
    return selector;
}

// Splits at `sep` outside parentheses and quotes.
std::vector<std::string_view> SplitTop(std::string_view s, char sep)
{
    std::vector<std::string_view> parts;
    int depth = 0;
    char quote = 0;
    std::size_t at = 0;
    // A quote runs until the same quote character comes again, and separators inside it are
    // ignored.
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // Depth never drops below zero, so a stray ')' cannot stop later separators from
            // splitting.
            depth = std::max(0, depth - 1);
        } else if (c == sep && depth == 0) {
            parts.push_back(s.substr(at, i - at));
            at = i + 1;
        }
    }
    // The last piece is always added, so n separators give n+1 parts and empty text gives one
    // empty part.
    parts.push_back(s.substr(at));
    return parts;
}

std::string Unquote(std::string_view s)
{
    s = Trim(s);
    // The quotes are removed only when the same quote character is at both ends; "'a" stays as it
    // is.
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        s = s.substr(1, s.size() - 2);
    return std::string(s);
}

// A number at the start of s (independent of the C locale); the rest is its unit.
std::optional<double> ParseNumber(std::string_view s, std::string_view& unit)
{
    std::size_t at = 0;
    // std::from_chars takes no leading '+', so it is stepped over here.
    if (!s.empty() && s[0] == '+')
        at = 1;
    double v = 0;
    const char* first = s.data() + at;
    const auto [end, error] = std::from_chars(first, s.data() + s.size(), v);
    // from_chars also reads "inf" and "nan"; isfinite turns those away.
    if (error != std::errc() || end == first || !std::isfinite(v))
        return std::nullopt;
    // The unit is everything after the digits, untrimmed: "12px" leaves "px".
    unit = s.substr(static_cast<std::size_t>(end - s.data()));
    return v;
}

// A length in px; `percentOf` is what 100% and 1em are.
std::optional<double> ParseLength(std::string_view value, double percentOf)
{
    std::string_view unit;
    const auto n = ParseNumber(value, unit);
    if (!n)
        return std::nullopt;
    const std::string u = AsciiLowerText(unit);
    // A number without a unit is taken as pixels.
    if (u.empty() || u == "px")
        return *n;
    // At 96 px per inch, 12pt is 12 * 4 / 3 = 16px and 1cm is about 37.8px.
    if (u == "pt")
        return *n * 4.0 / 3.0;
    if (u == "pc")
        return *n * 16.0;
    if (u == "in")
        return *n * 96.0;
    if (u == "cm")
        return *n * 96.0 / 2.54;
    if (u == "mm")
        return *n * 96.0 / 25.4;
    // em and % both scale percentOf: with 16, "1.5em" gives 24 and "50%" gives 8; ex is taken as
    // half an em.
    if (u == "em")
        return *n * percentOf;
    if (u == "ex")
        return *n * percentOf / 2.0;
    if (u == "%")
        return *n * percentOf / 100.0;
    return std::nullopt;
}

std::optional<double> ParseFontSize(std::string_view value, double parentPx, double mediumPx)
{
    const std::string v = AsciiLowerText(value);
    static const struct {
        const char* name;
        double scale;
    } kKeywords[] = {{"xx-small", 3.0 / 5}, {"x-small", 3.0 / 4}, {"small", 8.0 / 9}, {"medium", 1.0},
                     {"large", 6.0 / 5},    {"x-large", 3.0 / 2}, {"xx-large", 2.0}, {"xxx-large", 3.0}};
    // The keywords scale mediumPx and ignore the parent: with a medium of 16, "small" gives about
    // 14.2 and "x-large" gives 24.
    for (const auto& k : kKeywords)
        if (v == k.name)
            return mediumPx * k.scale;
    // The relative keywords step by 1.2 from the parent, so "larger" on 10px gives 12px.
    if (v == "larger")
        return parentPx * 1.2;
    if (v == "smaller")
        return parentPx / 1.2;
    const auto px = ParseLength(v, parentPx);
    // Negative sizes and unknown units give nothing, and the caller keeps its size.
    if (!px || *px < 0)
        return std::nullopt;
    return px;
}

std::optional<int> ParseFontWeight(std::string_view value, int parent)
{
    const std::string v = AsciiLowerText(value);
    if (v == "normal")
        return 400;
    if (v == "bold")
        return 700;
    // "bolder" on 400 gives 700 and on 700 gives 900; "lighter" on 700 gives 400 and on 400 gives
    // 100.
    if (v == "bolder")
        return parent < 600 ? 700 : 900;
    if (v == "lighter")
        return parent > 500 ? 400 : 100;
    // Only the nine values from "100" to "900" are taken as numbers.
    if (v.size() == 3 && v[1] == '0' && v[2] == '0' && v[0] >= '1' && v[0] <= '9')
        return (v[0] - '0') * 100;
    return std::nullopt;
}

std::vector<std::string> ParseFamilies(std::string_view value)
{
    std::vector<std::string> families;
    // Commas inside quotes do not split, so "'A, B', serif" gives two names.
    for (std::string_view part : SplitTop(value, ',')) {
        std::string name = Unquote(part);
        if (!name.empty())
            families.push_back(std::move(name));
    }
    return families;
}

// The words of a value, blanks outside quotes and parentheses separating them.
std::vector<std::string_view> Words(std::string_view s)
{
    std::vector<std::string_view> words;
    // Blanks split first and then tabs; the Trim drops other edge whitespace, and empty words are
    // skipped.
    for (std::string_view piece : SplitTop(s, ' ')) {
        for (std::string_view w : SplitTop(piece, '\t')) {
            w = Trim(w);
            if (!w.empty())
                words.push_back(w);
        }
    }
    return words;
}

void ApplyFontShorthand(TextStyle& s, std::string_view value, double parentPx, double mediumPx)
{
    // Leading words set style, variant and weight. The first other word is the size, with any
    // "/line-height" part cut off, and the words after it name the families.
    const auto words = Words(value);
    bool italic = false;
    int weight = 400;
    std::optional<double> size;
    std::size_t i = 0;
    for (; i < words.size(); ++i) {
        const std::string w = AsciiLowerText(words[i]);
        // "normal" and "small-caps" are accepted and change nothing.
        if (w == "italic" || w == "oblique") {
            italic = true;
        } else if (w == "normal" || w == "small-caps") {
        } else if (auto fw = ParseFontWeight(w, s.fontWeight)) {
            weight = *fw;
        } else {
            // "12px/14px" keeps "12px"; a separate "/ 14px" is skipped in the loop below.
            std::string_view sizeText = words[i];
            if (const auto slash = sizeText.find('/'); slash != std::string_view::npos)
                sizeText = sizeText.substr(0, slash);
            size = ParseFontSize(sizeText, parentPx, mediumPx);
            ++i;
            break;
        }
    }
    // Without a readable size nothing is applied, not even a weight or style that was read.
    if (!size)
        return;  // the size is required: an unreadable shorthand changes nothing
    std::string rest;
    for (; i < words.size(); ++i) {
        // Words are never empty, so front() is safe; a word such as "/14px" is dropped from the
        // families.
        if (words[i].front() == '/')
            continue;  // "12px / 14px": the line height
        if (!rest.empty())
            rest += ' ';
        rest += words[i];
    }
    // Like the shorthand it stands for, it resets italic to false and weight to 400 when they are
    // not given, so "12px Arial" clears an inherited bold.
    s.italic = italic;
    s.fontWeight = weight;
    s.fontSizePx = *size;
    // Family words are joined with blanks, so unquoted "Times New Roman" stays one name; when no
    // family follows, the old families are kept.
    const auto families = ParseFamilies(rest);
    if (!families.empty())
        s.fontFamilies = families;
}

void ApplyDecoration(TextStyle& s, std::string_view value)
{
    // The three flags change only if at least one keyword was recognised. They are then replaced
    // together, so "none" clears all three and "underline overline" sets exactly those two.
    bool under = false, through = false, over = false, any = false;
    for (std::string_view w : Words(value)) {
        const std::string v = AsciiLowerText(w);
        if (v == "underline")
            under = any = true;
        else if (v == "line-through")
            through = any = true;
        else if (v == "overline")
            over = any = true;
        else if (v == "none")
            any = true;
    }
    if (!any)
        return;
    s.underline = under;
    s.lineThrough = through;
    s.overline = over;
}

void ApplyText(TextStyle& s, const Declaration& d, double parentPx, double mediumPx)
{
    const std::string& p = d.property;
    const std::string_view v = d.value;
    // Unreadable values leave the field as it was; properties not listed here are skipped.
    if (p == "color") {
        if (auto c = ParseColor(v))
            s.color = c;
    } else if (p == "background-color") {
        // "transparent" removes the background, so the parent's background no longer shows through
        // this style.
        if (AsciiLowerText(v) == "transparent")
            s.background.reset();
        else if (auto c = ParseColor(v))
            s.background = c;
    } else if (p == "background") {
        // Every word of the shorthand that reads as a colour is applied, so the last one wins;
        // images and positions are skipped.
        for (std::string_view w : Words(v))
            if (auto c = ParseColor(w))
                s.background = c;
    } else if (p == "font-family") {
        auto families = ParseFamilies(v);
        if (!families.empty())
            s.fontFamilies = std::move(families);
    } else if (p == "font-size") {
        // Relative sizes such as em and % use parentPx, not a font-size set earlier in the same
        // list.
        if (auto px = ParseFontSize(v, parentPx, mediumPx))
            s.fontSizePx = *px;
    } else if (p == "font-weight") {
        // bolder and lighter step from the weight as it stands now, which may have been set
        // earlier in the same list.
        if (auto w = ParseFontWeight(v, s.fontWeight))
            s.fontWeight = *w;
    } else if (p == "font-style") {
        const std::string lv = AsciiLowerText(v);
        if (lv == "italic" || lv == "oblique")
            s.italic = true;
        else if (lv == "normal")
            s.italic = false;
    } else if (p == "font") {
        ApplyFontShorthand(s, v, parentPx, mediumPx);
    } else if (p == "text-decoration" || p == "text-decoration-line") {
        ApplyDecoration(s, v);
    }
}

} // namespace

// Returns 0xRRGGBB from "#rrggbb", "#rgb", "rgb(r, g, b)" or a colour keyword, case-insensitively;
// anything else gives nothing.
std::optional<std::uint32_t> ParseColor(std::string_view value)
{
    const std::string v = AsciiLowerText(Trim(value));
    // Every character after '#' must be a hex digit before the length is looked at.
    if (!v.empty() && v[0] == '#') {
        std::uint32_t rgb = 0;
        for (std::size_t i = 1; i < v.size(); ++i)
            if (HexDigitValue(v[i]) < 0)
                return std::nullopt;
        if (v.size() == 7) {
            for (std::size_t i = 1; i < 7; ++i)
                rgb = rgb * 16 + static_cast<std::uint32_t>(HexDigitValue(v[i]));
            return rgb;
        }
        // Each short digit is doubled by times 17: "#f80" gives 0xFF, 0x88 and 0x00, which is
        // 0xFF8800.
        if (v.size() == 4) {
            for (std::size_t i = 1; i < 4; ++i)
                rgb = rgb * 256 + static_cast<std::uint32_t>(HexDigitValue(v[i]) * 17);
            return rgb;
        }
        return std::nullopt;
    }
    // Exactly three parts are needed; "rgba(...)" does not start with "rgb(" and falls through to
    // the keyword lookup, where it fails.
    if (v.rfind("rgb(", 0) == 0 && v.back() == ')') {
        const auto parts = SplitTop(std::string_view(v).substr(4, v.size() - 5), ',');
        if (parts.size() != 3)
            return std::nullopt;
        std::uint32_t rgb = 0;
        for (std::string_view part : parts) {
            std::string_view unit;
            auto n = ParseNumber(Trim(part), unit);
            if (!n)
                return std::nullopt;
            double c = *n;
            // A percentage is scaled to 0 to 255, so "50%" gives 127.5, which rounds to 128. Any
            // other unit refuses the colour.
            if (Trim(unit) == "%")
                c = c * 255.0 / 100.0;
            else if (!Trim(unit).empty())
                return std::nullopt;
            // Components are rounded and clamped, so "300" gives 255 and "-5" gives 0.
            c = std::clamp(std::round(c), 0.0, 255.0);
            rgb = rgb * 256 + static_cast<std::uint32_t>(c);
        }
        return rgb;
    }
    // A binary search over the sorted table, on the already lowered value.
    const auto* end = std::end(kColors);
    const auto* it = std::lower_bound(std::begin(kColors), end, v,
                                      [](const NamedColor& c, const std::string& n) { return c.name < n; });
    if (it != end && it->name == v)
        return it->rgb;
    return std::nullopt;
}

std::vector<Declaration> ParseDeclarations(std::string_view text)
{
    std::vector<Declaration> out;
    // Comments go first, so a ';' or ':' inside a comment cannot split a declaration.
    const std::string clean = StripComments(text);
    for (std::string_view part : SplitTop(clean, ';')) {
        // The first colon splits name from value, so a value may hold colons of its own; a part
        // without a colon is dropped.
        const std::size_t colon = part.find(':');
        if (colon == std::string_view::npos)
            continue;
        Declaration d;
        d.property = AsciiLowerText(Trim(part.substr(0, colon)));
        std::string_view value = Trim(part.substr(colon + 1));
        // The last '!' is taken only when "important" follows it: "red ! important" gives "red"
        // marked important.
        const std::size_t bang = value.rfind('!');
        if (bang != std::string_view::npos && AsciiLowerText(Trim(value.substr(bang + 1))) == "important") {
            d.important = true;
            value = Trim(value.substr(0, bang));
        }
        d.value = std::string(value);
        // The property is lowered, the value keeps its case; a declaration with an empty name or
        // value is dropped.
        if (d.property.empty() || d.value.empty())
            continue;
        out.push_back(std::move(d));
    }
    return out;
}

// A selector that cannot be parsed is dropped alone; the others in the same list are kept.
std::vector<Selector> ParseSelectors(std::string_view text)
{
    std::vector<Selector> out;
    for (std::string_view part : SplitTop(text, ','))
        if (auto s = ParseOneSelector(part))
            out.push_back(std::move(*s));
    return out;
}

std::vector<Rule> ParseStyleSheet(std::string_view css)
{
    const std::string text = StripComments(css);
    std::vector<Rule> rules;
    std::size_t i = 0;
    // The end of a block that opens at `open` (text[open] == '{').
    auto blockEnd = [&](std::size_t open) {
        int depth = 0;
        for (std::size_t j = open; j < text.size(); ++j) {
            if (text[j] == '{')
                ++depth;
            else if (text[j] == '}' && --depth == 0)
                return j;
        }
        return text.size();
    };
    while (i < text.size()) {
        while (i < text.size() && IsSpace(text[i]))
            ++i;
        if (i >= text.size())
            break;
        // An at-rule is skipped: up to its ';', or past its whole block when a '{' comes first, so
        // "@media print { p { } }" goes as one.
        if (text[i] == '@') {
            const std::size_t semi = text.find(';', i);
            const std::size_t brace = text.find('{', i);
            if (brace != std::string::npos && (semi == std::string::npos || brace < semi))
                i = blockEnd(brace) + 1;
            else
                i = semi == std::string::npos ? text.size() : semi + 1;
            continue;
        }
        // Text without any further '{' holds no rule and ends the sheet.
        const std::size_t open = text.find('{', i);
        if (open == std::string::npos)
            break;
        const std::size_t close = blockEnd(open);
        Rule rule;
        rule.selectors = ParseSelectors(std::string_view(text).substr(i, open - i));
        // A rule with no usable selector or no declaration is left out.
        if (close > open)
            rule.declarations = ParseDeclarations(std::string_view(text).substr(open + 1, close - open - 1));
        if (!rule.selectors.empty() && !rule.declarations.empty())
            rules.push_back(std::move(rule));
        // An unclosed block set close to the end of the text, so this ends the loop.
        i = close + 1;
    }
    return rules;
}

bool Matches(const Compound& compound, const ElementInfo& element)
{
    // An empty type or "*" matches any element; otherwise the type, the id and every class must
    // match exactly, with case.
    if (!compound.type.empty() && compound.type != "*" && compound.type != element.type)
        return false;
    if (!compound.id.empty() && compound.id != element.id)
        return false;
    for (const std::string& c : compound.classes)
        if (std::find(element.classes.begin(), element.classes.end(), c) == element.classes.end())
            return false;
    // "link" is the only pseudo-class that can match, and only on a link; any other pseudo-class
    // never matches.
    for (const std::string& p : compound.pseudo)
        if (p != "link" || !element.isLink)
            return false;
    return true;
}

TextStyle Cascade(const TextStyle& parent, const std::vector<const Declaration*>& declarations, double mediumPx)
{
    TextStyle s = parent;
    // Declarations apply in list order, so a later one overrides an earlier one for the same
    // property.
    for (const Declaration* d : declarations)
        ApplyText(s, *d, parent.fontSizePx, mediumPx);
    return s;
}

void CascadeBody(BodyStyle& body, const std::vector<const Declaration*>& declarations, double mediumPx)
{
    // The text is cascaded first, so em values and unitless line heights below use the body's new
    // font size.
    const TextStyle parent = body.text;
    body.text = Cascade(parent, declarations, mediumPx);
    for (const Declaration* d : declarations) {
        const std::string& p = d->property;
        const std::string v = AsciiLowerText(d->value);
        // "normal" removes the line height. A bare number is a factor: 1.5 on 12px gives 18px.
        // Lengths must be positive.
        if (p == "line-height") {
            if (v == "normal") {
                body.lineHeightPx.reset();
                continue;
            }
            std::string_view unit;
            const auto n = ParseNumber(v, unit);
            if (n && unit.empty())
                body.lineHeightPx = *n * body.text.fontSizePx;  // a factor of the font size
            else if (auto px = ParseLength(v, body.text.fontSizePx); px && *px > 0)
                body.lineHeightPx = *px;
        } else if (p == "overflow") {
            // Any value other than "hidden" clears the flag.
            body.overflowHidden = v == "hidden";
        } else if (p == "margin") {
            // Words that are not lengths are dropped before counting, so "1px auto" sets all four
            // sides to 1px; more than four values change nothing.
            std::vector<double> values;
            for (std::string_view w : Words(v))
                if (auto px = ParseLength(w, body.text.fontSizePx))
                    values.push_back(*px);
            // top right bottom left, with the usual repetition rules.
            if (values.size() == 1)
                values = {values[0], values[0], values[0], values[0]};
            else if (values.size() == 2)
                values = {values[0], values[1], values[0], values[1]};
            else if (values.size() == 3)
                values = {values[0], values[1], values[2], values[1]};
            // The CSS order top, right, bottom, left is stored as left, top, right, bottom, the
            // order of kSides: "2px 4px" gives {4, 2, 4, 2}.
            if (values.size() == 4) {
                body.margin[0] = values[3];
                body.margin[1] = values[0];
                body.margin[2] = values[1];
                body.margin[3] = values[2];
            }
        } else if (p.rfind("margin-", 0) == 0) {
            static const char* kSides[] = {"margin-left", "margin-top", "margin-right", "margin-bottom"};
            for (int side = 0; side < 4; ++side)
                if (p == kSides[side])
                    if (auto px = ParseLength(v, body.text.fontSizePx))
                        body.margin[side] = *px;
        }
    }
}

// Turns a script property name into its CSS name: each capital becomes '-' and the lower letter,
// so "backgroundColor" gives "background-color".
std::string CssPropertyName(std::string_view scriptName)
{
    std::string out;
    for (const char c : scriptName) {
        if (c >= 'A' && c <= 'Z') {
            out += '-';
            out += AsciiLower(c);
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace Qor::Css
