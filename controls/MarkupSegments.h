// The server's inline markup ("/*...*/" tags) as the markup list boxes draw it: an item's text
// is cut into segments of plain text, each with the colour, font name, style and size that the
// tags before it set. Tags are not drawn; with KnownTagsOnly only the tags read here are taken
// out and every other tag stays visible as text.
//
// Colours are RGB numbers (bits 16 to 23 red). Sizes are in the control font's own unit (points
// or pixels, whichever the control font uses).
#pragma once

#include "foundation/BRegexp.h"
#include "platform/RawWindows.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Controls {

// Style bits.
constexpr unsigned msBold = 1;
constexpr unsigned msItalic = 2;
constexpr unsigned msUnderline = 4;
constexpr unsigned msStrikeOut = 8;

struct TMarkupFont {
    std::string name;     // code page 932
    int size = 0;
    unsigned style = 0;   // ms... bits
    std::uint32_t colour = 0;
    friend bool operator==(const TMarkupFont&, const TMarkupFont&) = default;
};

struct TMarkupSegment {
    std::string text;     // never empty
    TMarkupFont font;
};

// Size tags give sizes in this range.
constexpr int MarkupMinSize = 1;
constexpr int MarkupMaxSize = 200;

struct TMarkupOptions {
    bool knownTagsOnly = false;
    TMarkupFont controlFont;          // the control's font and its colour
    std::uint32_t highlightText = 0xFFFFFF;  // the text colour of a selected row
    bool selected = false;
    // Whether a font of that name (code page 932) is installed; none: every font is.
    std::function<bool(const std::string&)> fontInstalled;
};

// The segments of one item's text, in order.
std::vector<TMarkupSegment> SegmentMarkup(classBRegexp& regexp, const std::string& text, const TMarkupOptions& options);

// The text with every tag removed (the width an item needs).
std::string StripMarkup(classBRegexp& regexp, const std::string& text);

// Where each segment of an item goes inside the item's rectangle: from 2 pixels right of its
// left edge, one after another, each centred vertically; measure gives a segment's width and
// height on the drawing surface.
struct TSegmentPlace {
    int x = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};
using TMeasureSegment = std::function<std::pair<int, int>(const TMarkupSegment&)>;
std::vector<TSegmentPlace> PlaceSegments(const std::vector<TMarkupSegment>& segments, const tagRECT& rect,
                                         const TMeasureSegment& measure);
// An item's height: its tallest segment, 0 for an item without text.
int MeasureSegments(const std::vector<TMarkupSegment>& segments, const TMeasureSegment& measure);

} // namespace Controls
