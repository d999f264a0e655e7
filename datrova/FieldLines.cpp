#include "datrova/FieldLines.h"

#include "platform/Cp932.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace Datrova {

namespace {

constexpr std::size_t HugePage = std::size_t{2} << 20;

// Room for a copy of n bytes. A large field goes into memory of its own in huge pages: a fresh
// buffer of many megabytes would otherwise take one page fault every 4 KiB as it is filled,
// which costs more than the copy itself.
std::shared_ptr<char> Room(std::size_t n)
{
    if (n >= HugePage) {
        const std::size_t length = n + HugePage;
        void* const base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base != MAP_FAILED) {
            ::madvise(base, length, MADV_HUGEPAGE);   // a hint: without it the copy is only slower
            const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(base) + HugePage - 1) & ~(HugePage - 1);
            return std::shared_ptr<char>(reinterpret_cast<char*>(at), [base, length](char*) { ::munmap(base, length); });
        }
    }
    return std::shared_ptr<char>(new char[std::max<std::size_t>(n, 1)], std::default_delete<char[]>());
}

}  // namespace

TFieldLines::TFieldLines(std::string_view text)
{
    std::shared_ptr<char> room = Room(text.size());
    if (!text.empty())
        std::memcpy(room.get(), text.data(), text.size());
    text_ = std::string_view(room.get(), text.size());
    bytes_ = std::move(room);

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

std::size_t TFieldLines::FindBreak(std::size_t from, std::size_t to) const
{
    const char* const begin = text_.data();
    if (from >= to)
        return to;
    if (!hasCr_) {
        const auto* lf = static_cast<const char*>(std::memchr(begin + from, '\n', to - from));
        return lf ? static_cast<std::size_t>(lf - begin) : to;
    }
    // Both breaks are looked for a window at a time, so that a text with few breaks of one kind
    // is not searched to its end for each line.
    constexpr std::size_t Window = 4096;
    for (std::size_t p = from; p < to; p += Window) {
        const std::size_t length = std::min(Window, to - p);
        const auto* lf = static_cast<const char*>(std::memchr(begin + p, '\n', length));
        const std::size_t limit = lf ? static_cast<std::size_t>(lf - (begin + p)) : length;
        if (const auto* cr = static_cast<const char*>(std::memchr(begin + p, '\r', limit)))
            return static_cast<std::size_t>(cr - begin);
        if (lf)
            return static_cast<std::size_t>(lf - begin);
    }
    return to;
}

std::size_t TFieldLines::LineEnd(std::size_t from, std::size_t& next) const
{
    const std::size_t size = text_.size();
    const std::size_t end = FindBreak(from, size);
    if (end >= size)
        next = size;
    else if (text_[end] == '\r' && end + 1 < size && text_[end + 1] == '\n')
        next = end + 2;
    else
        next = end + 1;
    return std::min(end, size);
}

std::string_view TFieldLines::Line(std::size_t k, std::size_t maxBytes) const
{
    if (k >= count_)
        return {};
    std::size_t at = marks_[k / MarkEvery];
    std::size_t next = 0;
    for (std::size_t skip = k % MarkEvery; skip > 0; --skip) {
        LineEnd(at, next);
        at = next;
    }
    // The line's end is looked for no further than the bytes asked for and one more (which
    // tells whether the last of them starts a double-byte character that the cut would split).
    const std::size_t to = maxBytes < text_.size() - at ? at + maxBytes + 1 : text_.size();
    const std::size_t end = FindBreak(at, to);
    return Head(std::string_view(text_).substr(at, end - at), maxBytes);
}

std::string_view TFieldLines::Head(std::string_view line, std::size_t maxBytes)
{
    return line.size() <= maxBytes ? line : line.substr(0, Platform::Cp932::SafeCut(line, maxBytes));
}

}  // namespace Datrova
