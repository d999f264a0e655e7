/*
 * Writes a refusal to standard error at most once per kind for the whole process; a mutex guards
 * the set of kinds already written.
 */
#include "client/sound/SoundLimits.h"

#include <cstdio>
#include <mutex>
#include <set>

namespace Qor::Sound::Limits {

void ReportOnce(const char* kind, const std::string& what)
{
    static std::mutex lock;
    static std::set<std::string> reported;
    {
        std::lock_guard guard(lock);
        if (!reported.insert(kind).second)
            return;
    }
    std::fprintf(stderr, "Karvel: %s\n", what.c_str());
}

} // namespace Qor::Sound::Limits
