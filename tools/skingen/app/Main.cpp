// karvel-skingen: draws the client's default skin into a folder, or the demo data set into a
// program folder.
//
//   karvel-skingen FOLDER               (the build gives <program folder>/Skins/Default)
//   karvel-skingen --demo-data FOLDER   (the build gives <program folder>)
#include "tools/skingen/SkinGen.h"

#include <cstring>
#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    const bool demo = argc == 3 && std::strcmp(argv[1], "--demo-data") == 0;
    if (argc != 2 && !demo) {
        std::cerr << "usage: karvel-skingen FOLDER\n       karvel-skingen --demo-data FOLDER\n";
        return 2;
    }
    try {
        if (demo)
            SkinGen::WriteDemoData(argv[2]);
        else
            SkinGen::WriteSkin(argv[1]);
    } catch (const std::exception& e) {
        std::cerr << "karvel-skingen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
