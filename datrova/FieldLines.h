// The lines of one field as the detail grid shows them: the field's bytes (code page 932) stay
// as they are, and the grid reads the lines it shows one at a time, so that a field of any size
// is shown in the time of a screenful. CR LF, CR or LF end a line (neither CR nor LF is ever the
// second byte of a double-byte character, so a line never starts inside one).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Datrova {

class TFieldLines {
public:
    TFieldLines() = default;
    // A copy of the text; copies of the lines share it.
    explicit TFieldLines(std::string_view text);

    std::string_view Text() const { return text_; }
    // At least 1: an empty field is one empty line, and a break at the end adds an empty line.
    std::size_t LineCount() const { return count_; }
    // Line k without its line break, cut to at most maxBytes (never inside a double-byte
    // character); empty past the last line.
    std::string_view Line(std::size_t k, std::size_t maxBytes = std::string::npos) const;
    // The start of a line cut to at most maxBytes, never inside a double-byte character.
    static std::string_view Head(std::string_view line, std::size_t maxBytes);

private:
    // The first CR or LF in [from, to), or `to`.
    std::size_t FindBreak(std::size_t from, std::size_t to) const;
    // The end of the line that starts at `from` (the position of its break, or the text's end),
    // and in `next` the start of the line after it.
    std::size_t LineEnd(std::size_t from, std::size_t& next) const;

    static constexpr std::size_t MarkEvery = 64;
    std::shared_ptr<const char> bytes_;
    std::string_view text_;
    bool hasCr_ = false;
    std::size_t count_ = 1;
    std::vector<std::size_t> marks_{0};   // the start of line MarkEvery * i
};

}  // namespace Datrova
