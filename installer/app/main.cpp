// vensar-installer: the package's program. The helper role for extension modules is taken
// before anything else; the setup and uninstall modes of the command line follow.
#include "installer/core/Extensions.h"
#include "installer/core/StampSlot.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (const int helper = Installer::RunExtensionHelperIfAsked(); helper >= 0)
        return helper;
    // The slots must be in every installer program, read or not.
    (void)Installer::ProgramStampSlots();
    std::fprintf(stderr, "%s: the setup and uninstall windows are not part of this build yet\n",
                 argc > 0 ? argv[0] : "vensar-installer");
    return 1;
}
