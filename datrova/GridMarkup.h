// The colour markup of the detail grid's cells: tags between "/*" and "*/" change the colour of
// the text after them ("c=", "cl=" or "color=" with a colour word or "#rrggbb"; "." goes back to
// black); every other tag is left out of the drawing.
#pragma once

#include "foundation/BRegexp.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Datrova {

struct TMarkupPiece {
    std::string Text;          // code page 932
    std::uint32_t Colour = 0;  // RGB: bits 16-23 red, 8-15 green, 0-7 blue
};

// The pieces of text of one line with the colour each is drawn in; a line starts black.
std::vector<TMarkupPiece> MarkupPieces(const std::string& line, classBRegexp& regexp);

}  // namespace Datrova
