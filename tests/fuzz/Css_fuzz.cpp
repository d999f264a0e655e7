// The log views' style sheets (the skin's Log.css, rules added at run time, style
// attributes) on any text: the rules, the selectors matched against the elements the log
// writes, and the cascade, whose sizes and margins go to the view's layout.
#include "client/log/Css.h"
#include "platform/Cp932.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cmath>

namespace {

using namespace Qor::Css;

// No capital ASCII letter outside double-byte characters (whose trail bytes may look like one).
bool LowerCase(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); i += Platform::Cp932::CharLength(text, i))
        if (text[i] >= 'A' && text[i] <= 'Z')
            return false;
    return true;
}

void CheckStyle(const TextStyle& style, std::string_view input)
{
    if (!std::isfinite(style.fontSizePx) || style.fontSizePx < 0)
        Fuzz::Violated("a font size that is no size", input);
    if (style.fontWeight < 100 || style.fontWeight > 900)
        Fuzz::Violated("a font weight outside 100..900", input);
    for (const auto colour : {style.color, style.background})
        if (colour && *colour > 0xFFFFFFu)
            Fuzz::Violated("a colour beyond 0xFFFFFF", input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    static const ElementInfo kElements[] = {
        {"body", {}, "", false},
        {"font", {"class_time"}, "", false},
        {"font", {"class_system_ok", "color_r_"}, "", false},
        {"a", {}, "", true},
        {"span", {"class_name"}, "top", false},
    };

    std::vector<const Declaration*> matched;
    const std::vector<Rule> rules = ParseStyleSheet(input);
    for (const Rule& rule : rules) {
        for (const Selector& selector : rule.selectors) {
            if (selector.parts.empty())
                Fuzz::Violated("a selector without a subject", input);
            if (selector.specificity < 0)
                Fuzz::Violated("a negative specificity", input);
            for (const Compound& compound : selector.parts) {
                if (!LowerCase(compound.type))
                    Fuzz::Violated("a type selector not in lower case", input);
                for (const ElementInfo& element : kElements)
                    (void)Matches(compound, element);
            }
        }
        for (const Declaration& declaration : rule.declarations) {
            if (!LowerCase(declaration.property))
                Fuzz::Violated("a property not in lower case", input);
            matched.push_back(&declaration);
        }
    }
    for (const Declaration& declaration : ParseDeclarations(input))
        if (!LowerCase(declaration.property))
            Fuzz::Violated("a property not in lower case", input);
    (void)ParseSelectors(input);
    if (const auto colour = ParseColor(input); colour && *colour > 0xFFFFFFu)
        Fuzz::Violated("a colour beyond 0xFFFFFF", input);

    // The cascade as the document runs it: the body, then an element and its child, each
    // inheriting the sizes of the one above.
    BodyStyle body;
    CascadeBody(body, matched, 16.0);
    CheckStyle(body.text, input);
    for (const double margin : body.margin)
        if (!std::isfinite(margin))
            Fuzz::Violated("a body margin that is no length", input);
    if (body.lineHeightPx && !std::isfinite(*body.lineHeightPx))
        Fuzz::Violated("a line height that is no length", input);
    const TextStyle element = Cascade(body.text, matched, 16.0);
    CheckStyle(element, input);
    CheckStyle(Cascade(element, matched, 16.0), input);
    (void)CssPropertyName(input);
    return 0;
}
