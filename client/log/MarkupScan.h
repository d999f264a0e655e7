// The client's own fixed rules over a received line, written as plain scans: each gives exactly
// what its pattern gives in the matcher's code page 932 mode ("." is one character of one or two
// bytes and never a line feed; the leftmost match, the shortest value), but looks at every byte
// a bounded number of times. A line full of openers that nothing closes (a tag, a system
// message's element) costs what it is long, so no search bound is ever reached and no rule can
// fail on a line.
//
// Every needle below begins with a byte under 0x40 and is ASCII: such a byte is never a byte of
// a two-byte character, so a byte search finds exactly the matcher's matches.
#pragma once

#include "platform/Cp932.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Qor::MarkupScan {

// `/\/\*.*?\*\///g`: every tag «/*…*/» deleted.
std::string DeleteTags(std::string_view text);

// `/<font class="class_system_(?:ok|ng)">(.*?)<\/font>(?:<br \/>|)/$1/g`: the system
// messages' elements taken off, each with one "<br />" right after it.
std::string UnwrapSystemMessages(std::string_view text);

// The groups of `/\/\*(?:color|cl|c)=(?:red|blue)\*\/(.*?)\/\*(?:\.|(?:color|cl|c)=\.)\*\//g`:
// the red and blue words, in order.
std::vector<std::string> MarkedWords(std::string_view text);

// The groups of `/\/\*to=(.*?)\*\//g`: the recipients, in order.
std::vector<std::string> RecipientTags(std::string_view text);

// The group of `/\/\*img_wnd=(.+?)\*\//`: the first picture-window request; none without one.
std::optional<std::string> PictureWindowTag(std::string_view text);

// What the matcher's split with `/ +/` gives from the text's start: the pieces between runs of
// blanks, at most `limit` (the last keeps the rest, blanks included).
std::vector<std::string> SplitAtBlanks(std::string_view text, int limit);

// The length of the character at byte i as the pattern matcher counts characters: a lead byte
// followed by a trail byte is one, any other byte is one.
inline std::size_t UnitAt(std::string_view s, std::size_t i)
{
    return i + 1 < s.size() && Platform::Cp932::IsLeadByte(static_cast<unsigned char>(s[i]))
                   && Platform::Cp932::IsTrailByte(static_cast<unsigned char>(s[i + 1]))
               ? 2
               : 1;
}

} // namespace Qor::MarkupScan
