// The client's own fixed patterns over a received line (a private message's name, a send
// confirmation, a spell record...). They read the start of a line or a few words, but a world
// may send a line that keeps a search busy until the matcher's bound ends it. Such a search
// counts as no match: the rule does not apply and the line goes on through the others, shown
// and saved. Only the stop of the thread that searches ends the line.
#pragma once

#include <string>

class classBRegexp;
class Exception;

namespace Qor {

// Whether the thread's stop ended the search that failed with `error`.
bool IsSearchStopped(const Exception& error);

// Whether `pattern` matches `text`, with the match's results in the matcher's members; false,
// with no results, when the matcher could not finish the search. The thread's stop is thrown on.
bool OwnMatch(classBRegexp& regexp, const std::string& text, const std::string& pattern);

} // namespace Qor
