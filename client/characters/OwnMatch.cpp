/*
 * Runs the client's fixed patterns so that a failed search counts as no match, while a stop of the
 * searching thread is rethrown to the caller.
 */
#include "client/characters/OwnMatch.h"

#include "foundation/BRegexp.h"

namespace Qor {

bool IsSearchStopped(const Exception& error)
{
    // A stop is recognised only by this exact message text.
    return error.Message() == "search stopped";
}

bool OwnMatch(classBRegexp& regexp, const std::string& text, const std::string& pattern)
{
    try {
        return !regexp.Match(text, pattern).empty();
    } catch (const Exception& error) {
        if (IsSearchStopped(error))
            throw;
        return false;
    }
}

} // namespace Qor
