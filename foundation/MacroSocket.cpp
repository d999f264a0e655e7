#include "foundation/MacroSocket.h"

#include "foundation/Constants.h"
#include "foundation/SHA1.h"
#include "platform/Fs.h"
#include "platform/MacroSender.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace MacroSocket {

std::string CanonicalFolder(const std::string& cp932Folder)
{
    namespace fs = std::filesystem;
    std::string native;
    try {
        native = Platform::Fs::Native(cp932Folder);
    } catch (const std::exception&) {
        // No UTF-8 form: the bytes themselves, with the separators made alike.
        native = cp932Folder;
        for (char& c : native)
            if (c == '\\')
                c = '/';
    }
    std::error_code error;
    fs::path path = fs::absolute(fs::path(native), error);
    if (error)
        path = fs::path(native);
    // By name first ("bin/.." is the folder above bin, as the companions mean it), then the
    // links of what exists.
    path = path.lexically_normal();
    const fs::path resolved = fs::weakly_canonical(path, error);
    if (!error)
        path = resolved;
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::string SocketName(const std::string& cp932Folder)
{
    const std::string folder = CanonicalFolder(cp932Folder);
    classSHA1 sha;
    classSHA1::TDigest digest{};
    sha.Digest(folder.data(), folder.size(), digest);
    // 64 bits of the digest tell a user's installations apart and keep the socket's path well
    // inside the 108 bytes a local socket's address holds.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%08x%08x", static_cast<unsigned>(digest[0]), static_cast<unsigned>(digest[1]));
    return DdeServiceName + "." + DdeTopicName + "." + hex;
}

std::string SocketPath(const std::string& cp932Folder)
{
    return Platform::Macro::SocketFolder() + SocketName(cp932Folder);
}

} // namespace MacroSocket
