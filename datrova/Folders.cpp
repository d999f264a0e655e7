#include "datrova/Folders.h"

#include "platform/Fs.h"

#include <cstdlib>

namespace Datrova {

TFolders FoldersFor(const std::string& ownFolder)
{
    TFolders folders;
    folders.OwnFolder = ownFolder;
    if (const char* root = std::getenv("KARVEL_ROOT"); root && *root) {
        std::string native = root;
        if (native.back() != '/')
            native += '/';
        folders.ClientFolder = Platform::Fs::FromNative(native);
        folders.OwnFolder = folders.ClientFolder + "bin\\";
    } else {
        folders.ClientFolder = ownFolder + "..\\";
    }
    folders.DataPath = folders.OwnFolder + "data";
    return folders;
}

std::optional<std::string> FileArgument(const std::vector<std::string>& arguments)
{
    for (const std::string& argument : arguments)
        if (!argument.empty() && argument[0] != '-')
            return argument;
    return std::nullopt;
}

}  // namespace Datrova
