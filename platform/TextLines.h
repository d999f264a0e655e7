// Lines of a text file, the one rule every program reads them by.
//
// CR, LF and CR LF each end a line, so files written on any system read alike; a line break
// at the very end starts no further line (an empty text has no lines). CR and LF are never
// part of a double-byte character of code page 932, so lines are cut byte by byte. Lines are
// written back each followed by CR LF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// Calls onLine(std::string_view) for each line of the text, in order.
template <class F>
void ForEachLine(std::string_view text, F&& onLine)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = text.size();
        onLine(text.substr(pos, end - pos));
        pos = end;
        if (pos < text.size() && text[pos] == '\r')
            ++pos;
        if (pos < text.size() && text[pos] == '\n')
            ++pos;
    }
}

// The lines of a text, cut as ForEachLine cuts them.
std::vector<std::string> SplitLines(std::string_view text);

// The lines each followed by CR LF.
std::string JoinLines(const std::vector<std::string>& lines);

} // namespace Platform
