/*
 * Checks names from a server or the player before they become file or folder names.
 * IsSafeServerName and IsUsableDisplayName walk the code page 932 text one whole character at a
 * time with CharLength, so only single-byte characters are tested against separators and control
 * bytes. TrimName strips blanks, tabs and ideographic spaces from both ends, and
 * IsUsableDisplayName uses it to refuse padded names.
 */
#include "client/characters/SafeName.h"

#include "foundation/Constants.h"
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
    // A name that does not convert is refused; the limit counts the UTF-8 bytes, not the code page
    // 932 bytes.
    if (!native || native->size() > kMaxNativeBytes)
        return false;
    for (std::size_t pos = 0; pos < name.size();) {
        const std::size_t length = Platform::Cp932::CharLength(name, pos);
        if (length == 1) {
            const auto c = static_cast<unsigned char>(name[pos]);
            if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':')
                return false;
            // One dot, as in "a.b", passes; any two adjacent single-byte dots, as in "a..b",
            // refuse the name.
            if (c == '.' && pos + 1 < name.size() && name[pos + 1] == '.')
                return false;
        }
        pos += length;
    }
    return true;
}

std::string TrimName(const std::string& name)
{
    // The heap string is never freed, so it stays usable during static destruction.
    static const std::string& wideSpace = *new std::string(Platform::Cp932::FromUtf8OrThrow("　"));
    std::size_t begin = 0;
    std::size_t end = name.size();
    for (;;) {
        if (begin < end && (name[begin] == ' ' || name[begin] == '\t'))
            ++begin;
        else if (end - begin >= 2 && name.compare(begin, 2, wideSpace) == 0)
            begin += 2;
        else
            break;
    }
    // The lead-byte test keeps a trail byte plus the next byte from passing as an ideographic
    // space; the forward scan needs no such test because it starts on a character boundary.
    for (;;) {
        if (end > begin && (name[end - 1] == ' ' || name[end - 1] == '\t'))
            --end;
        else if (end - begin >= 2 && name.compare(end - 2, 2, wideSpace) == 0 &&
                 Platform::Cp932::KindAt(name, end - 2) == Platform::Cp932::ByteKind::Lead)
            end -= 2;
        else
            break;
    }
    return name.substr(begin, end - begin);
}

bool IsUsableDisplayName(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || !Platform::Cp932::ToUtf8(name))
        return false;
    // Blanks around the name, or a dot at its end, would make a folder that looks like another.
    if (TrimName(name) != name || name.back() == '.')
        return false;
    // The folder "<name>.chara" must fit a file name.
    if (Platform::Cp932::ToUtf8(name)->size() + CharaFolderMask.size() - 1 > 255)
        return false;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = Platform::Cp932::CharLength(name, i);
        if (length <= 1) {
            const auto c = static_cast<unsigned char>(name[i]);
            if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
                return false;
            i += 1;
        } else {
            i += length;
        }
    }
    return true;
}

} // namespace Qor
