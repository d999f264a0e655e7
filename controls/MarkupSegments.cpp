/*
 * Walks an item's text tag by tag with a regular expression, emitting the plain text between tags
 * as segments in the font current at that point and applying each tag's settings to that font for
 * the text after it. Match positions are 1-based, so text.substr takes pos - 1. Placing and
 * measuring are separate steps that take a measuring callback, so they need no drawing surface.
 */
#include "controls/MarkupSegments.h"

#include "controls/ColourWords.h"

#include <algorithm>
#include <charconv>

namespace Controls {

namespace {

const char* const kKnownTag = R"(/\/\*(\.|(?:color|cl|c|font|ft|style|size)=.*?)\*\//)";
const char* const kAnyTag = R"(/\/\*(.*?)\*\//)";
const char* const kColour = R"(/(?:color|cl|c)=([^ ]+)/i)";
// A font name runs up to the next " key=" or the tag's end, so "font=Sans Serif size=2" gives
// "Sans Serif".
const char* const kFont = R"(/(?:font|ft)=([^=]+?)(?: +[^ ]+=| *$)/i)";
// The g flag collects every style= value in the tag, not only the first.
const char* const kStyle = R"(/style=([^ ]+)/gi)";
const char* const kSize = R"(/size=([^ ]+)/i)";
const char* const kEveryTag = R"(/\/\*.*?\*\///g)";

// A whole number as atoi reads it: blanks, a sign and the digits that follow; 0 otherwise.
long long LeadingNumber(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    long long value = 0;
    const auto* begin = text.data() + i;
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
    // A number too large for long long becomes plus or minus 1000000, which ClampSize then turns
    // into the size limits.
    if (error == std::errc::result_out_of_range)
        return (i < text.size() && text[i] == '-') ? -1000000 : 1000000;
    return end == begin ? 0 : value;
}

int ClampSize(long long size)
{
    return static_cast<int>(std::clamp<long long>(size, MarkupMinSize, MarkupMaxSize));
}

} // namespace

std::vector<TMarkupSegment> SegmentMarkup(classBRegexp& regexp, const std::string& text, const TMarkupOptions& options)
{
    std::vector<TMarkupSegment> segments;
    const TMarkupFont& control = options.controlFont;
    const std::uint32_t defaultColour = options.selected ? options.highlightText : control.colour;
    // A selected row draws in highlightText, and tag colours are XORed with 0xFFFFFF: a tag colour
    // 0x0000FF is drawn as 0xFFFF00.
    const std::uint32_t mask = options.selected ? 0xFFFFFF : 0;
    TMarkupFont font = control;
    font.colour = defaultColour;

    const std::string tag = options.knownTagsOnly ? kKnownTag : kAnyTag;
    const int length = static_cast<int>(text.size());
    classBRegexpWalk walk(regexp, text);
    int pos = 1;
    while (pos <= length) {
        const bool found = walk.IsMatch(tag, pos);
        int matchPos = length + 1, matchLength = 0;
        std::string group;
        if (found && regexp.Matches->First()) {
            matchPos = regexp.Matches->First()->Position;
            matchLength = regexp.Matches->First()->Length;
            group = regexp.FirstGroup();
        }
        if (matchPos > pos)
            segments.push_back({text.substr(pos - 1, matchPos - pos), font});
        // Stops when no tag remains or the match is empty, since pos would not advance.
        if (!found || matchLength <= 0)
            break;
        pos = matchPos + matchLength;
        // A tag with an empty inside is removed and changes nothing.
        if (group.empty())
            continue;
        // A "." tag resets the whole font to the control's.
        if (group == ".") {
            font = control;
            font.colour = defaultColour;
            continue;
        }
        if (regexp.IsMatch(group, kColour))
            font.colour = ColourOfValue(regexp.FirstGroup()) ^ mask;
        if (regexp.IsMatch(group, kFont)) {
            const std::string name = regexp.FirstGroup();
            const bool installed = !options.fontInstalled || options.fontInstalled(name);
            font.name = (name == "." || !installed) ? control.name : name;
        }
        if (regexp.IsMatch(group, kStyle)) {
            // Styles add to the current style and last across tags; values are read in order, so a
            // later "." clears bits set before it in the same tag.
            unsigned style = font.style;
            for (int i = 0; i < regexp.Groups->Count; ++i) {
                const std::string& value = regexp.Groups->Get(i)->Text;
                if (value == "bold")
                    style |= msBold;
                else if (value == "italic")
                    style |= msItalic;
                else if (value == "strike")
                    style |= msStrikeOut;
                else if (value == "under")
                    style |= msUnderline;
                else if (value == ".")
                    style = 0;
            }
            font.style = style;
        }
        if (regexp.IsMatch(group, kSize)) {
            // Sizes are relative to the control's size, not the current one: on a 9 size control,
            // size=3 gives 12 and size=300 gives 309, clamped to 200.
            const std::string value = regexp.FirstGroup();
            // The number comes from the server: a size outside 1..200 is clamped.
            if (value == "large")
                font.size = ClampSize(control.size + 6LL);
            else if (value == "small")
                font.size = ClampSize(control.size - 2LL);
            else
                font.size = ClampSize(control.size + LeadingNumber(value));
        }
    }
    return segments;
}

std::string StripMarkup(classBRegexp& regexp, const std::string& text)
{
    // Removes every tag, whatever KnownTagsOnly says.
    return regexp.Subst(text, kEveryTag, 1);
}

std::vector<TSegmentPlace> PlaceSegments(const std::vector<TMarkupSegment>& segments, const tagRECT& rect,
                                         const TMeasureSegment& measure)
{
    std::vector<TSegmentPlace> places;
    places.reserve(segments.size());
    int x = rect.left + 2;
    const int rectHeight = rect.bottom - rect.top;
    for (const TMarkupSegment& segment : segments) {
        const auto [w, h] = measure(segment);
        // A rectangle 20 high and a segment 13 high give top + 3, the half pixel cut off.
        const int top = rect.top + static_cast<int>((rectHeight - h) * 0.5);
        places.push_back({x, top, w, h});
        x += w;
    }
    return places;
}

int MeasureSegments(const std::vector<TMarkupSegment>& segments, const TMeasureSegment& measure)
{
    int height = 0;
    for (const TMarkupSegment& segment : segments)
        height = std::max(height, measure(segment).second);
    return height;
}

} // namespace Controls
