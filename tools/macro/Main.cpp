// karvel-macro: sends its arguments as the lines of one macro to the running client.
//
//   karvel-macro Command=Get "item name"
//   karvel-macro Command=UpdateExists
//
// The arguments are taken as UTF-8 and sent in code page 932 through the companions' macro
// sender. Exit status: 0 when the client took the macro, 1 when it did not (the reason on
// stderr), 2 for a usage error or an argument that code page 932 cannot hold.
#include "platform/Cp932.h"
#include "platform/MacroSender.h"

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        std::cerr << "usage: karvel-macro LINE...   (for example: karvel-macro Command=Get sword)\n";
        return 2;
    }
    std::vector<std::string> lines;
    for (int i = 1; i < argc; ++i) {
        const auto line = Platform::Cp932::FromUtf8(argv[i]);
        if (!line) {
            std::cerr << "karvel-macro: argument " << i << " cannot be written in code page 932\n";
            return 2;
        }
        lines.push_back(*line);
    }
    const Platform::Macro::SendResult result = Platform::Macro::Send(lines);
    if (result == Platform::Macro::SendResult::Delivered)
        return 0;
    std::cerr << "karvel-macro: " << Platform::Macro::Describe(result) << '\n';
    return 1;
}
