// The bytes of a world's home page as code page 932 text for the view.
#pragma once

#include <cstddef>
#include <string>

namespace KarvelNewCharacter {

// The charset named by a Content-Type value ("text/html; charset=Shift_JIS"), lower case,
// quotes removed; empty when none is named.
std::string CharsetOfContentType(const std::string& contentType);
// The charset a page names in a <meta charset> or <meta http-equiv content="...charset=...">
// within its first 4 KiB; empty when none.
std::string CharsetOfMeta(const std::string& page);

// The page in code page 932: converted from the Content-Type's charset, else the <meta>
// charset, else UTF-8 when the bytes are valid UTF-8, else taken as code page 932. A
// character with no code page 932 form, and a byte that is not valid in the charset, become
// "?". An unknown charset counts as none.
std::string DecodePage(const std::string& bytes, const std::string& contentType);

// The deepest nesting of elements a page keeps for the view (the view's layout grows with it).
constexpr std::size_t MaxPageNesting = 64;

// The page with every element nested deeper than `maxDepth` left out (its text stays):
// opening tags beyond the depth and the closing tags that answer them are dropped. Comments,
// declarations, empty elements and the text of scripts and styles pass as they are.
std::string CapNesting(const std::string& html, std::size_t maxDepth = MaxPageNesting);

} // namespace KarvelNewCharacter
