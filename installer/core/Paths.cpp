/*
 * Converts install-description paths to '/' paths, picks out their folder and name parts, checks
 * folder paths, turns them into native form and removes files. Every scan steps through the text
 * one character at a time with Cp::CharLength and tests only single-byte characters, so a byte
 * inside a double-byte character is never taken for a separator or a letter. NativePath is the
 * only way to a native path here, and both removal functions call it before unlink.
 */
#include "installer/core/Paths.h"

#include "installer/core/FileOps.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <unistd.h>

namespace Installer {

namespace Cp = Platform::Cp932;

std::string SetupPath(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Copies a double-byte character whole, so its second byte is kept even when it equals '\'.
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = Cp::CharLength(text, i);
        if (len == 1 && text[i] == '\\')
            out += '/';
        else
            out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

std::string UpperAscii(std::string_view text)
{
    std::string out(text);
    for (std::size_t i = 0; i < out.size();) {
        const std::size_t len = Cp::CharLength(out, i);
        if (len == 1 && out[i] >= 'a' && out[i] <= 'z')
            out[i] = static_cast<char>(out[i] - 'a' + 'A');
        i += len;
    }
    return out;
}

std::size_t FindLastSeparator(std::string_view path)
{
    std::size_t found = std::string_view::npos;
    for (std::size_t i = 0; i < path.size();) {
        const std::size_t len = Cp::CharLength(path, i);
        // A separator in the last byte is not counted, so "a/b/" gives 1 and "/" gives npos.
        if (len == 1 && (path[i] == '/' || path[i] == '\\') && i + 1 < path.size())
            found = i;
        i += len;
    }
    return found;
}

std::optional<std::string> FileNamePart(std::string_view path)
{
    if (path.empty())
        return std::nullopt;
    // "dir/file" gives "file"; a bare name such as "file" gives nullopt.
    const std::size_t sep = FindLastSeparator(path);
    if (sep == std::string_view::npos)
        return std::nullopt;
    return std::string(path.substr(sep + 1));
}

std::string WithoutTrailingSeparator(std::string_view path)
{
    std::string out(path);
    // The size test keeps the root "/"; the KindAt test keeps a '/' that the code page marks as a
    // trail byte.
    while (out.size() > 1 && out.back() == '/' && Cp::KindAt(out, out.size() - 1) != Cp::ByteKind::Trail)
        out.pop_back();
    return out;
}

std::string WithTrailingSeparator(std::string_view path)
{
    std::string out = WithoutTrailingSeparator(path);
    // Stripping first and adding one back turns "a/b//" into "a/b/"; "" and "/" both give "/".
    if (out.empty() || out.back() != '/' || Cp::KindAt(out, out.size() - 1) == Cp::ByteKind::Trail)
        out += '/';
    return out;
}

int IsValidFolderPath(std::string_view path)
{
    std::size_t componentStart = 0;
    // An empty component passes, so a leading or trailing '/' is accepted; only a doubled one is
    // refused, through lastWasSeparator.
    auto componentOk = [&](std::size_t end) {
        const std::string_view comp = path.substr(componentStart, end - componentStart);
        return comp != "." && comp != "..";
    };
    bool lastWasSeparator = false;
    for (std::size_t i = 0; i < path.size();) {
        const std::size_t len = Cp::CharLength(path, i);
        // Bytes of double-byte characters are never tested against the refused set.
        if (len == 1) {
            const unsigned char c = static_cast<unsigned char>(path[i]);
            if (c < 0x20 || c == ':' || c == '"' || c == '*' || c == '<' || c == '>' || c == '?' || c == '|')
                return 0;
            if (c == '/') {
                if (lastWasSeparator || !componentOk(i))
                    return 0;
                lastWasSeparator = true;
                componentStart = i + 1;
                i += 1;
                continue;
            }
        }
        lastWasSeparator = false;
        i += len;
    }
    // The last component is checked too: "a/.." gives 0, "a/" gives 1.
    return componentOk(path.size()) ? 1 : 0;
}

void RemoveFile(std::string_view path)
{
    if (path.empty())
        return;
    // The unlink result is ignored on purpose.
    if (const auto n = NativePath(path))
        ::unlink(n->c_str());
}

bool RemoveFileReporting(std::string_view path)
{
    if (path.empty())
        return true;
    const auto n = NativePath(path);
    if (!n) {
        errno = EILSEQ;
        return false;
    }
    // A non-zero answer from Sys::Injected is reported as the failure without calling unlink.
    if (const int e = Sys::Injected(Sys::Op::Unlink, *n)) {
        errno = e;
        return false;
    }
    // A file that is already gone counts as removed.
    return ::unlink(n->c_str()) == 0 || errno == ENOENT;
}

std::string FolderOf(std::string_view path)
{
    const std::size_t sep = FindLastSeparator(path);
    // A separator at 0 keeps the root: "/file" gives "/", "file" gives "file".
    return std::string(sep == std::string_view::npos ? path : path.substr(0, sep == 0 ? 1 : sep));
}

void SortDeepestFirst(std::vector<std::string>& paths)
{
    // Depth is the count of '/' bytes; stable_sort keeps the given order among paths of equal
    // depth.
    std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
    });
}

std::optional<std::string> NativePath(std::string_view path)
{
    // The runtime_error thrown by Platform::Fs::Native becomes nullopt.
    try {
        return Platform::Fs::Native(path);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

std::optional<std::string> Cp932Path(std::string_view native)
{
    return Cp::FromUtf8(native);
}

} // namespace Installer
