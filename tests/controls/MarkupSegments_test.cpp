#include "controls/MarkupSegments.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Controls;

namespace {

constexpr std::uint32_t ControlColour = 0x112233;
constexpr std::uint32_t Highlight = 0xFFFFFF;

// knownTagsOnly decides whether tags with unknown or capitalized keys stay as visible text;
// selected switches colours to their selected forms.
TMarkupOptions Options(bool knownTagsOnly, bool selected)
{
    TMarkupOptions o;
    o.knownTagsOnly = knownTagsOnly;
    o.controlFont = {"Base", 12, 0, ControlColour};
    o.highlightText = Highlight;
    o.selected = selected;
    o.fontInstalled = [](const std::string& name) { return name == "Gothic" || name == "Base"; };
    return o;
}

// "text:colour:font:style:size" per segment, joined by " | ".
std::string Show(const std::vector<TMarkupSegment>& segments)
{
    // Colour is printed in hex without leading zeros, so 0x0000FF shows as "ff" and black as "0".
    std::ostringstream out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& s = segments[i];
        out << (i ? " | " : "") << s.text << ':' << std::hex << s.font.colour << std::dec << ':' << s.font.name << ':'
            << s.font.style << ':' << s.font.size;
    }
    return out.str();
}

struct Case {
    const char* name;
    const char* text;
    bool knownTagsOnly;
    bool selected;
    const char* expected;
};

// As the rows show, selection turns red into 0x00FFFF and the control colour into the highlight;
// bold and italic add to 3, under and strike to 12; a size number is added to 12 (3 gives 15);
// large gives 18; size is clamped to 1 through 200.
const Case kCases[] = {
    {"plain", "abc", false, false, "abc:112233:Base:0:12"},
    {"red then full stop", "/*c=red*/A/*.*/B", false, false, "A:ff0000:Base:0:12 | B:112233:Base:0:12"},
    {"red selected is inverted", "/*c=red*/A/*.*/B", false, true, "A:ffff:Base:0:12 | B:ffffff:Base:0:12"},
    {"hex colour", "/*color=#00ff00*/G", false, false, "G:ff00:Base:0:12"},
    {"colour words are case-sensitive", "/*cl=Red*/X", false, false, "X:0:Base:0:12"},
    {"number sign without digits is black", "/*c=#*/X", false, false, "X:0:Base:0:12"},
    {"sizes are relative to the control font", "/*size=large*/A/*size=large*/B", false, false,
     "A:112233:Base:0:18 | B:112233:Base:0:18"},
    {"small and a number", "/*size=small*/A/*size=3*/B/*size=x*/C", false, false,
     "A:112233:Base:0:10 | B:112233:Base:0:15 | C:112233:Base:0:12"},
    {"huge size clamped", "/*size=99999*/A/*size=-50*/B", false, false, "A:112233:Base:0:200 | B:112233:Base:0:1"},
    {"bold and italic, then cleared", "/*style=bold style=italic*/A/*style=.*/B", false, false,
     "A:112233:Base:3:12 | B:112233:Base:0:12"},
    {"strike and under add up", "/*style=strike*/A/*style=under*/B", false, false,
     "A:112233:Base:8:12 | B:112233:Base:12:12"},
    {"full stop resets colour, font and style", "/*c=blue font=Gothic style=bold size=large*/A/*.*/B", false, false,
     "A:ff:Gothic:1:18 | B:112233:Base:0:12"},
    {"font not installed", "/*font=NoSuchFace*/A", false, false, "A:112233:Base:0:12"},
    {"font of a single full stop", "/*ft=Gothic*/A/*ft=.*/B", false, false, "A:112233:Gothic:0:12 | B:112233:Base:0:12"},
    {"unknown tag visible with KnownTagsOnly", "/*to=name*/A", true, false, "/*to=name*/A:112233:Base:0:12"},
    {"unknown tag removed without", "/*to=name*/A", false, false, "A:112233:Base:0:12"},
    {"capital key stays with KnownTagsOnly", "/*C=red*/A", true, false, "/*C=red*/A:112233:Base:0:12"},
    {"capital key read without", "/*C=red*/A", false, false, "A:ff0000:Base:0:12"},
    {"colour and size in one tag", "/*c=red size=4*/A", false, false, "A:ff0000:Base:0:16"},
    {"empty tag", "a/**/b", false, false, "a:112233:Base:0:12 | b:112233:Base:0:12"},
    {"unclosed tag is text", "a/*c=red", false, false, "a/*c=red:112233:Base:0:12"},
    {"empty item", "", false, false, ""},
    {"only a tag", "/*c=red*/", false, false, ""},
};

class MarkupCases : public testing::TestWithParam<Case> {};

TEST_P(MarkupCases, Segments)
{
    classBRegexp rx;
    const Case& c = GetParam();
    EXPECT_EQ(Show(SegmentMarkup(rx, c.text, Options(c.knownTagsOnly, c.selected))), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, MarkupCases, testing::ValuesIn(kCases));

// A segment is 7 pixels a byte wide and as high as its size.
std::pair<int, int> Measure(const TMarkupSegment& s)
{
    // Widths come from bytes, heights from sizes, so positions can be computed by hand.
    return {static_cast<int>(s.text.size()) * 7, s.font.size};
}

TEST(MarkupPlaces, StartTwoPixelsInAndCentreEachSegment)
{
    classBRegexp rx;
    const auto segments = SegmentMarkup(rx, "ab/*size=large*/cde", Options(false, false));
    // The rectangle is 30 pixels high, so a segment of size h starts (30 - h) / 2 below its top;
    // the second segment starts after "ab", 2 * 7 = 14 pixels.
    const auto places = PlaceSegments(segments, tagRECT{10, 20, 300, 50}, Measure);
    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(places[0].x, 12);
    EXPECT_EQ(places[0].top, 20 + 9);  // (30 - 12) / 2
    EXPECT_EQ(places[1].x, 12 + 14);
    EXPECT_EQ(places[1].top, 20 + 6);  // (30 - 18) / 2
    // MeasureSegments gives the tallest segment, 18, and 0 for no segments.
    EXPECT_EQ(MeasureSegments(segments, Measure), 18);
    EXPECT_EQ(MeasureSegments(SegmentMarkup(rx, "", Options(false, false)), Measure), 0);
}

TEST(MarkupStrip, RemovesEveryTag)
{
    classBRegexp rx;
    // Unknown tags such as to= are removed as well as known ones.
    EXPECT_EQ(StripMarkup(rx, "/*c=red*/abc/*to=x*/d"), "abcd");
    EXPECT_EQ(StripMarkup(rx, "plain"), "plain");
}

} // namespace
