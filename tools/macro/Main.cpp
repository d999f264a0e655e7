// karvel-macro: sends its arguments as the lines of one macro to a running client.
//
//   karvel-macro [--folder PROGRAM_FOLDER] Command=Get "item name"
//   karvel-macro Command=UpdateExists
//
// Each program folder's client serves its own socket; the macro goes to the client of
// PROGRAM_FOLDER, without --folder to the one of $KARVEL_ROOT, else of the current folder.
// The arguments are taken as UTF-8 and sent in code page 932 through the companions' macro
// sender. Exit status: 0 when the client took the macro, 1 when it did not (the reason on
// stderr), 2 for a usage error or an argument that code page 932 cannot hold.
#include "foundation/MacroSocket.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"
#include "platform/MacroSender.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

int Usage()
{
    std::cerr << "usage: karvel-macro [--folder PROGRAM_FOLDER] LINE...   (for example: karvel-macro Command=Get sword)\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    std::string folder;
    if (argc > 1 && std::strcmp(argv[1], "--folder") == 0) {
        if (argc < 3)
            return Usage();
        folder = argv[2];
        first = 3;
    } else if (const char* root = std::getenv("KARVEL_ROOT"); root && *root) {
        folder = root;
    } else {
        folder = ".";
    }
    if (argc <= first || std::strcmp(argv[first], "--help") == 0)
        return Usage();

    std::vector<std::string> lines;
    for (int i = first; i < argc; ++i) {
        const auto line = Platform::Cp932::FromUtf8(argv[i]);
        if (!line) {
            std::cerr << "karvel-macro: argument " << i << " cannot be written in code page 932\n";
            return 2;
        }
        lines.push_back(*line);
    }
    std::string cp932Folder;
    try {
        cp932Folder = Platform::Fs::FromNative(folder);
    } catch (const std::exception&) {
        std::cerr << "karvel-macro: the folder's name cannot be written in code page 932\n";
        return 2;
    }
    const Platform::Macro::SendResult result =
        Platform::Macro::Send(MacroSocket::SocketPath(cp932Folder), lines);
    if (result == Platform::Macro::SendResult::Delivered)
        return 0;
    std::cerr << "karvel-macro: " << Platform::Macro::Describe(result) << '\n';
    return 1;
}
