// Lines of a text file, the one rule every program reads them by.
//
// CR, LF and CR LF each end a line, so files written on any system read alike; a line break
// at the very end starts no further line (an empty text has no lines). CR and LF are never
// part of a double-byte character of code page 932, so lines are cut byte by byte. Lines are
// written back each followed by CR LF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// The lines of a text one after the other, without copying them; Position() is how far the
// reader has come (for progress reports).
class TLineReader {
public:
    explicit TLineReader(std::string_view text) : text_(text) {}

    // The next line; false after the last.
    bool Next(std::string_view& line)
    {
        if (pos_ >= text_.size())
            return false;
        std::size_t end = text_.find_first_of("\r\n", pos_);
        if (end == std::string_view::npos)
            end = text_.size();
        line = text_.substr(pos_, end - pos_);
        pos_ = end;
        if (pos_ < text_.size() && text_[pos_] == '\r')
            ++pos_;
        if (pos_ < text_.size() && text_[pos_] == '\n')
            ++pos_;
        return true;
    }
    std::size_t Position() const { return pos_; }
    std::size_t Size() const { return text_.size(); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Calls onLine(std::string_view) for each line of the text, in order.
template <class F>
void ForEachLine(std::string_view text, F&& onLine)
{
    TLineReader reader(text);
    for (std::string_view line; reader.Next(line);)
        onLine(line);
}

// The lines of a text, cut as ForEachLine cuts them.
std::vector<std::string> SplitLines(std::string_view text);

// The lines each followed by CR LF.
std::string JoinLines(const std::vector<std::string>& lines);

} // namespace Platform
