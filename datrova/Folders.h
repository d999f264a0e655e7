// Where Datrova finds the client and the data tables, and what it opens at start.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Datrova {

struct TFolders {
    std::string OwnFolder;      // the folder of the program (ends with a separator)
    std::string ClientFolder;   // the client's program folder: own folder + "..\"
    std::string DataPath;       // own folder + "data", no separator at the end
};

// The folders for a program that runs from ownFolder (code page 932, ending with a separator).
// With KARVEL_ROOT set, the client's folder is the one it names and the own folder its "bin\".
TFolders FoldersFor(const std::string& ownFolder);

// The file to open at start: the first argument that is not empty and does not begin with '-'.
std::optional<std::string> FileArgument(const std::vector<std::string>& arguments);

}  // namespace Datrova
