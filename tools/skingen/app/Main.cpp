// karvel-skingen: draws the client's default skin into a folder.
//
//   karvel-skingen FOLDER      (the build gives <program folder>/Skins/Default)
#include "tools/skingen/SkinGen.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: karvel-skingen FOLDER\n";
        return 2;
    }
    try {
        SkinGen::WriteSkin(argv[1]);
    } catch (const std::exception& e) {
        std::cerr << "karvel-skingen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
