// A program folder the real client starts in: KARVEL_ROOT names it, the pattern library built
// beside the test program is copied in, and the default skin is written there.
#pragma once

#include "tests/support/TestSupport.h"
#include "tools/skingen/SkinGen.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace TestSupport {

inline void MakeClientProgramFolder(const std::string& root)
{
    setenv("KARVEL_ROOT", root.c_str(), 1);
    std::filesystem::copy_file(ExecutableFolder() + "libbregexp.so", root + "libbregexp.so");
    SkinGen::WriteSkin(root + "Skins/Default");
}

}  // namespace TestSupport
