/*
 * Works out where the program, the client and the data tables live, and which argument names the
 * file to open at start.
 */
#include "datrova/Folders.h"

#include "platform/Fs.h"

namespace Datrova {

TFolders FoldersFor(const std::string& ownFolder)
{
    TFolders folders;
    folders.OwnFolder = ownFolder;
    if (auto root = Platform::Fs::KarvelRoot()) {
        folders.ClientFolder = *root;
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
