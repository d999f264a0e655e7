#include "client/log/MarkupScan.h"

#include "platform/Cp932.h"

namespace Qor::MarkupScan {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool At(std::string_view s, std::size_t i, std::string_view word)
{
    return i <= s.size() && s.substr(i).starts_with(word);
}

// The first place at or after `from` where `accepts` holds for an occurrence of `needle`.
// It keeps its last answer, so asking again from a later place costs nothing until that answer
// is passed: asked with places that grow, it reads the text once in all.
template <class Accept>
class NextOf {
public:
    NextOf(std::string_view text, std::string_view needle, Accept accept)
        : text_(text), needle_(needle), accept_(accept)
    {
    }

    std::size_t From(std::size_t from)
    {
        if (asked_ && from >= from_ && (found_ == npos || from <= found_))
            return found_;
        asked_ = true;
        from_ = from;
        found_ = npos;
        for (std::size_t at = text_.find(needle_, from); at != npos; at = text_.find(needle_, at + 1))
            if (accept_(text_, at)) {
                found_ = at;
                break;
            }
        return found_;
    }

private:
    std::string_view text_;
    std::string_view needle_;
    Accept accept_;
    bool asked_ = false;
    std::size_t from_ = 0;
    std::size_t found_ = npos;
};

const auto kAny = [](std::string_view, std::size_t) { return true; };
using NextAny = NextOf<decltype(kAny)>;

// The shortest value of one line that `close` ends: the place of the first closing after
// `from` when no line feed comes before it, else npos.
template <class Close>
std::size_t ValueEnd(NextOf<Close>& close, NextAny& lineFeed, std::size_t from)
{
    const std::size_t end = close.From(from);
    if (end == npos)
        return npos;
    const std::size_t lf = lineFeed.From(from);
    return lf != npos && lf < end ? npos : end;
}

// The length of "color", "cl" or "c" followed by "=" at i (tried in that order), 0 when none.
std::size_t ColourKeyAt(std::string_view s, std::size_t i)
{
    for (std::string_view key : {"color=", "cl=", "c="})
        if (At(s, i, key))
            return key.size();
    return 0;
}

} // namespace

std::string DeleteTags(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    NextAny closes(text, "*/", kAny), lineFeeds(text, "\n", kAny);
    std::size_t copied = 0;
    for (std::size_t at = text.find("/*"); at != npos; at = text.find("/*", at + 1)) {
        const std::size_t end = ValueEnd(closes, lineFeeds, at + 2);
        if (end == npos)
            continue;
        out.append(text.substr(copied, at - copied));
        copied = end + 2;
        at = end + 1;  // the next search starts after the tag
    }
    out.append(text.substr(copied));
    return out;
}

std::string UnwrapSystemMessages(std::string_view text)
{
    static constexpr std::string_view kOpen = "<font class=\"class_system_";
    static constexpr std::string_view kClose = "</font>";
    static constexpr std::string_view kBreak = "<br />";
    std::string out;
    out.reserve(text.size());
    NextAny closes(text, kClose, kAny), lineFeeds(text, "\n", kAny);
    std::size_t copied = 0;
    for (std::size_t at = text.find(kOpen); at != npos; at = text.find(kOpen, at + 1)) {
        const std::size_t kind = at + kOpen.size();
        if (!At(text, kind, "ok\">") && !At(text, kind, "ng\">"))
            continue;
        const std::size_t value = kind + 4;
        const std::size_t end = ValueEnd(closes, lineFeeds, value);
        if (end == npos)
            continue;
        out.append(text.substr(copied, at - copied));
        out.append(text.substr(value, end - value));
        copied = end + kClose.size();
        if (At(text, copied, kBreak))
            copied += kBreak.size();
        at = copied - 1;
    }
    out.append(text.substr(copied));
    return out;
}

std::vector<std::string> MarkedWords(std::string_view text)
{
    std::vector<std::string> words;
    // "/*." or "/*" and a colour key and "=.", then "*/".
    const auto closing = [](std::string_view s, std::size_t at) {
        const std::size_t key = ColourKeyAt(s, at + 2);
        return At(s, at + 2, ".*/") || (key != 0 && At(s, at + 2 + key, ".*/"));
    };
    NextOf closes(text, "/*", closing);
    NextAny lineFeeds(text, "\n", kAny);
    for (std::size_t at = text.find("/*"); at != npos; at = text.find("/*", at + 1)) {
        const std::size_t key = ColourKeyAt(text, at + 2);
        if (key == 0)
            continue;
        std::size_t value = at + 2 + key;
        if (At(text, value, "red*/"))
            value += 5;
        else if (At(text, value, "blue*/"))
            value += 6;
        else
            continue;
        const std::size_t end = ValueEnd(closes, lineFeeds, value);
        if (end == npos)
            continue;
        words.emplace_back(text.substr(value, end - value));
        at = end + (At(text, end + 2, ".") ? 5 : 2 + ColourKeyAt(text, end + 2) + 3) - 1;
    }
    return words;
}

std::vector<std::string> RecipientTags(std::string_view text)
{
    std::vector<std::string> names;
    NextAny closes(text, "*/", kAny), lineFeeds(text, "\n", kAny);
    for (std::size_t at = text.find("/*to="); at != npos; at = text.find("/*to=", at + 1)) {
        const std::size_t end = ValueEnd(closes, lineFeeds, at + 5);
        if (end == npos)
            continue;
        names.emplace_back(text.substr(at + 5, end - at - 5));
        at = end + 1;
    }
    return names;
}

std::optional<std::string> PictureWindowTag(std::string_view text)
{
    static constexpr std::string_view kOpen = "/*img_wnd=";
    NextAny closes(text, "*/", kAny), lineFeeds(text, "\n", kAny);
    for (std::size_t at = text.find(kOpen); at != npos; at = text.find(kOpen, at + 1)) {
        const std::size_t value = at + kOpen.size();
        // At least one character, which is no line feed.
        if (value >= text.size() || text[value] == '\n')
            continue;
        // (Its second byte, if any, is never a line feed.)
        const std::size_t end = ValueEnd(closes, lineFeeds, value + UnitAt(text, value));
        if (end == npos)
            continue;
        return std::string(text.substr(value, end - value));
    }
    return std::nullopt;
}

std::vector<std::string> SplitAtBlanks(std::string_view text, int limit)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    int remaining = limit;
    while (start < text.size() && --remaining > 0) {
        const std::size_t blank = text.find(' ', start);
        if (blank == npos)
            break;
        pieces.emplace_back(text.substr(start, blank - start));
        start = text.find_first_not_of(' ', blank);
        if (start == npos)
            start = text.size();
    }
    if (start < text.size() || !pieces.empty())
        pieces.emplace_back(text.substr(start));
    return pieces;
}

} // namespace Qor::MarkupScan
