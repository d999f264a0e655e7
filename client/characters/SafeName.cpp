#include "client/characters/SafeName.h"

#include "platform/Cp932.h"

#include <optional>

namespace Qor {

namespace {

constexpr std::size_t kMaxNativeBytes = 255;

} // namespace

bool IsSafeServerName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    const std::optional<std::string> native = Platform::Cp932::ToUtf8(name);
    if (!native || native->size() > kMaxNativeBytes)
        return false;
    for (std::size_t pos = 0; pos < name.size();) {
        const std::size_t length = Platform::Cp932::CharLength(name, pos);
        if (length == 1) {
            const auto c = static_cast<unsigned char>(name[pos]);
            if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':')
                return false;
            if (c == '.' && pos + 1 < name.size() && name[pos + 1] == '.')
                return false;
        }
        pos += length;
    }
    return true;
}

} // namespace Qor
