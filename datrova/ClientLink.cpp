#include "datrova/ClientLink.h"

#include "platform/Clock.h"

namespace Datrova {

std::optional<std::vector<std::string>> GetMacro(const std::string& itemName)
{
    for (const char c : itemName)
        if (static_cast<unsigned char>(c) < 0x20)
            return std::nullopt;
    return std::vector<std::string>{"Command=Get", itemName};
}

bool SendMacro(TClientLink& link, const std::vector<std::string>& lines, const std::string& clientProgram,
               const std::function<void()>& wait)
{
    if (link.TrySend(lines))
        return true;
    if (!link.StartClient(clientProgram))
        return false;
    Platform::Clock& clock = Platform::Clock::Current();
    const long long until = clock.NowMs() + 60'000;
    while (clock.NowMs() < until) {
        if (wait)
            wait();
        clock.SleepMs(100);
        if (link.TrySend(lines))
            return true;
    }
    return false;
}

}  // namespace Datrova
