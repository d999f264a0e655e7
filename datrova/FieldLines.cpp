#include "datrova/FieldLines.h"

#include "platform/Cp932.h"

#include <algorithm>
#include <cstring>

namespace Datrova {

TFieldLines::TFieldLines(std::string text) : text_(std::move(text))
{
    hasCr_ = std::memchr(text_.data(), '\r', text_.size()) != nullptr;
    std::size_t next = 0;
    for (std::size_t at = 0;;) {
        if (LineEnd(at, next) == text_.size())
            break;
        at = next;
        if (count_++ % MarkEvery == 0)
            marks_.push_back(at);
    }
}

std::size_t TFieldLines::LineEnd(std::size_t from, std::size_t& next) const
{
    const char* const begin = text_.data();
    const std::size_t size = text_.size();
    if (from >= size) {
        next = size;
        return size;
    }
    std::size_t end = size;
    if (!hasCr_) {
        if (const auto* lf = static_cast<const char*>(std::memchr(begin + from, '\n', size - from)))
            end = static_cast<std::size_t>(lf - begin);
    } else {
        // Both breaks are looked for a window at a time, so that a text with few breaks of one
        // kind is not searched to its end for each line.
        constexpr std::size_t Window = 4096;
        for (std::size_t p = from; p < size; p += Window) {
            const std::size_t length = std::min(Window, size - p);
            const auto* lf = static_cast<const char*>(std::memchr(begin + p, '\n', length));
            const std::size_t limit = lf ? static_cast<std::size_t>(lf - (begin + p)) : length;
            const auto* cr = static_cast<const char*>(std::memchr(begin + p, '\r', limit));
            if (cr || lf) {
                end = static_cast<std::size_t>((cr ? cr : lf) - begin);
                break;
            }
        }
    }
    if (end == size)
        next = size;
    else if (text_[end] == '\r' && end + 1 < size && text_[end + 1] == '\n')
        next = end + 2;
    else
        next = end + 1;
    return end;
}

std::string_view TFieldLines::Line(std::size_t k) const
{
    if (k >= count_)
        return {};
    std::size_t at = marks_[k / MarkEvery];
    std::size_t next = 0;
    for (std::size_t skip = k % MarkEvery; skip > 0; --skip) {
        LineEnd(at, next);
        at = next;
    }
    const std::size_t end = LineEnd(at, next);
    return std::string_view(text_).substr(at, end - at);
}

std::string_view TFieldLines::Head(std::string_view line, std::size_t maxBytes)
{
    return line.size() <= maxBytes ? line : line.substr(0, Platform::Cp932::SafeCut(line, maxBytes));
}

}  // namespace Datrova
