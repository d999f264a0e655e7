// A cheap test before a pattern of the configured lists: text that a pattern needs word for
// word, so that a line without it is known not to match without running the matcher.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class classBRegexp;

namespace Qor {

// Bytes that every match of the pattern ("/body/flags", code page 932, the matcher's
// Shift-JIS mode) contains as they stand, or nullopt when none can be told for sure. Only
// plain characters outside groups and character classes count (not the arguments of escapes
// such as "\x41", "\cA", "\p{Lu}" or "\g{-1}", nor the digits of "{2,3}"), a character that
// a quantifier may leave out counts for nothing, and nothing is told for a pattern with an
// alternative at its top level, case folding, extended syntax, byte mode, inline options,
// quoting, verbs, named groups, conditions or comments.
std::optional<std::string> RequiredLiteral(std::string_view pattern);

// False when the text lacks the pattern's required literal (the pattern cannot match); true
// when the pattern may match. The literal of each pattern text is worked out once a thread;
// a pattern that the matcher refuses gets none, so that it fails as before.
bool MayMatch(classBRegexp& regexp, std::string_view text, const std::string& pattern);

} // namespace Qor
