// What the settings stores of the Config folder (Karvel.ini with its list files, and
// PosMemory.ini) share: the folder itself, the words their booleans are written with, and the
// last write when a store goes.
#pragma once

#include "foundation/CommentIniFile.h"
#include "foundation/Constants.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"

#include <cstdio>
#include <exception>
#include <string>

namespace Qor::ConfigFiles {

// The program folder and its Config folder (each ending with a backslash). The Config folder
// is created when missing; a failure shows at the first write into it.
inline void OpenConfigFolder(std::string& programFolder, std::string& configFolder)
{
    programFolder = Platform::Fs::ProgramFolder();
    configFolder = programFolder + ::ConfigFolder;
    if (!Platform::Fs::IsDirectory(configFolder))
        Platform::Fs::MakeDirectories(configFolder);
}

// Our settings files write their booleans as "on" and "off".
inline void UseOnOffWords(classCommentIniFile& ini)
{
    ini.TrueWord = "on";
    ini.FalseWord = "off";
}

// The write of a store that goes. Nobody is left to tell of a failure at exit but the
// console.
template <class Write>
void WriteAtExit(Write&& write)
{
    try {
        write();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", Platform::Cp932::ToDisplay(e.what()).c_str());
    }
}

} // namespace Qor::ConfigFiles
