// karvel-soundgen FOLDER: writes our sample music and effect into the program folder FOLDER.
#include "tools/soundgen/SoundGen.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PROGRAM_FOLDER\n", argv[0]);
        return 2;
    }
    if (!SoundGen::WriteAll(argv[1])) {
        std::fprintf(stderr, "%s: cannot write the sounds into %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
