// Small text functions: lines of text files, and the pieces, quotes, tabs and entities of the
// XML reader and the markup converter.
//
// Texts are code page 932 bytes; positions count bytes. Delimiter tests know double-byte
// characters: neither byte of a double-byte character ever counts as a delimiter or a
// double quote (the trail byte of "ソ" is 0x5C, that of "ポ" 0x7C).
#pragma once

#include "foundation/LinkedList.h"
#include "platform/TextLines.h"

#include <string>
#include <string_view>
#include <vector>

// Lines are cut and joined by the platform's one rule (platform/TextLines.h): CR, LF and
// CR LF end a line; joined lines each end with CR LF.
using Platform::ForEachLine;
using Platform::JoinLines;
using Platform::SplitLines;

// The text without the bytes 0x00..0x20 (blanks and control characters) at both ends, or at
// its end only. No byte of a double-byte character is that low, so the cut is byte by byte.
std::string TrimBlanks(std::string_view text);
std::string TrimBlanksRight(std::string_view text);

// Each LF preceded by a CR, as text-mode files store line feeds. Every LF gets one, so a
// CR LF already there becomes CR CR LF.
std::string LfToCrLf(std::string_view text);

// Splits `text` at any of the bytes of `delimiters` outside double quotes into `list` (which
// is emptied first). Runs of delimiters and delimiters at the start give no empty pieces, a
// delimiter at the end gives an empty last piece; quotes stay in the pieces. Answers the
// number of pieces, or -1 when a double quote is left open (the list is filled all the same).
int SplitQuoted(TLinkedListInstance<std::string>& list, const std::string& text,
                const std::string& delimiters);

// head = the text before the first delimiter byte, tail = the text after it; true when there
// was one. Without one, head = the whole text, tail = empty, false.
bool SplitFirst(std::string& head, std::string& tail, const std::string& text,
                const std::string& delimiters);

// The text without its enclosing double quotes (only when it is longer than two bytes).
std::string Unquote(const std::string& text);

// Each TAB replaced by blanks up to the next multiple of `width` (bytes count as columns).
std::string ExpandTabs(const std::string& text, int width);

// Character entities replaced by their characters ("&lt;" "&gt;" "&amp;" "&quot;" "&nbsp;" and
// decimal "&#65;" up to 255), each CR LF turned into LF. A decoded ampersand is never decoded
// again: "&amp;lt;" gives "&lt;".
std::string DecodeEntities(const std::string& text);

// The character code 0..255 one entity ("&...;") stands for, or -1.
int EntityChar(const std::string& entity);
