/*
 * Holds the process-wide window provider behind a mutex and falls back to a static provider that
 * answers no windows until one is installed.
 */
#include "platform/RawWindows.h"

#include <mutex>

namespace Platform {

namespace {

class NoWindows : public RawWindowProvider {
public:
    std::vector<RawWindow> TopLevelWindows() override { return {}; }
};

std::mutex g_mutex;
std::unique_ptr<RawWindowProvider> g_provider;
NoWindows g_none;

} // namespace

RawWindowProvider& RawWindows()
{
    std::lock_guard lock(g_mutex);
    return g_provider ? *g_provider : static_cast<RawWindowProvider&>(g_none);
}

std::unique_ptr<RawWindowProvider> InstallRawWindows(std::unique_ptr<RawWindowProvider> provider)
{
    std::lock_guard lock(g_mutex);
    // The previous provider goes back to the caller, who decides when it is destroyed.
    std::swap(g_provider, provider);
    return provider;
}

} // namespace Platform
