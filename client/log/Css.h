// The style sheets of the log views: a small CSS reader and the cascade for the HTML the
// client writes.
//
// What a style sheet (the skin's Log.css, rules added at run time, style attributes) may use:
// - selectors: a type ("font", "body", "*"), classes (".color_r_", "font.class_time"), an id,
//   the pseudo-class ":link" (other pseudo-classes never match), descendant combinators
//   ("body .class_name"); lists separated by commas; class names compare case-sensitively;
// - properties: color, background-color (and the colour of background), font-family,
//   font-size (px, pt, em, %, the keywords xx-small to xx-large, larger, smaller), font-weight,
//   font-style, the font shorthand, text-decoration; on body also line-height, margin,
//   margin-left/-top/-right/-bottom and overflow;
// - colours: the CSS colour names, #rgb, #rrggbb, rgb(r, g, b); "!important" is honoured.
// Anything else is read over and ignored. @-rules are skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Qor::Css {

struct Declaration {
    std::string property;  // lower case
    std::string value;     // trimmed, without "!important"
    bool important = false;
};

struct Compound {
    std::string type;                  // lower case; empty or "*" for any
    std::vector<std::string> classes;
    std::string id;
    std::vector<std::string> pseudo;   // lower case
};

struct Selector {
    std::vector<Compound> parts;  // ancestors first; the last one is the subject
    int specificity = 0;          // ids * 10000 + classes and pseudo-classes * 100 + types
};

struct Rule {
    std::vector<Selector> selectors;
    std::vector<Declaration> declarations;
};

// The rules of a style sheet. Never fails: what cannot be read is skipped.
std::vector<Rule> ParseStyleSheet(std::string_view css);
// The declarations of a style attribute or of an added rule ("color:red; font-size:12px").
std::vector<Declaration> ParseDeclarations(std::string_view text);
// A selector list ("font.a, .b c"); empty when nothing in it can be read.
std::vector<Selector> ParseSelectors(std::string_view text);

// A colour value as 0xRRGGBB; nullopt for what is no colour ("transparent" included).
std::optional<std::uint32_t> ParseColor(std::string_view value);

// The element facts that selectors test.
struct ElementInfo {
    std::string_view type;  // lower case
    std::vector<std::string_view> classes;
    std::string_view id;
    bool isLink = false;    // an "a" with an href
};

bool Matches(const Compound& compound, const ElementInfo& element);

// The text formats an element's text is drawn with.
struct TextStyle {
    std::optional<std::uint32_t> color;       // none: the view's text colour
    std::optional<std::uint32_t> background;  // none: transparent
    std::vector<std::string> fontFamilies;    // none: the view's font; code page 932 names
    double fontSizePx = 16.0;
    int fontWeight = 400;
    bool italic = false;
    bool underline = false;
    bool lineThrough = false;
    bool overline = false;

    bool operator==(const TextStyle&) const = default;
};

// The body's extra properties.
struct BodyStyle {
    TextStyle text;
    std::optional<double> lineHeightPx;
    double margin[4] = {8, 8, 8, 8};  // left, top, right, bottom, in px
    bool overflowHidden = false;
};

// Applies declarations (already in cascade order, weakest first) to a style inherited
// from `parent`. `mediumPx` is the size of the keyword "medium".
TextStyle Cascade(const TextStyle& parent, const std::vector<const Declaration*>& declarations, double mediumPx);
void CascadeBody(BodyStyle& body, const std::vector<const Declaration*>& declarations, double mediumPx);

// "marginLeft" -> "margin-left": the property names of a script's style object.
std::string CssPropertyName(std::string_view scriptName);

} // namespace Qor::Css
