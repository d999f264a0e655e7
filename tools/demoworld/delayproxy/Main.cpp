// karvel-delayproxy: a world far away, for trying the client against a slow world by hand.
//
//   karvel-delayproxy --world PORT [--port N] [--delay MS] [--send-delay MS]
//
// Listens on 127.0.0.1 (any free port unless told) and carries each connection to the world
// on 127.0.0.1:PORT: what the world sends reaches the client MS later (--delay, default 400),
// what the client sends reaches the world --send-delay later (default 0). Prints the port it
// listens on to standard output; ends on SIGINT or SIGTERM. Point a character's ID file at
// that port to play it from far away.
#include "tools/demoworld/DelayProxy.h"
#include "tools/demoworld/ServeProgram.h"

#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>

namespace {

void Usage(std::ostream& out)
{
    out << "usage: karvel-delayproxy --world PORT [--port N] [--delay MS] [--send-delay MS]\n"
           "  --world PORT       the world's port on 127.0.0.1\n"
           "  --port N           the port to listen on, on 127.0.0.1 (default 0: any free port)\n"
           "  --delay MS         how late the world's lines reach the client (default 400)\n"
           "  --send-delay MS    how late the client's lines reach the world (default 0)\n";
}

bool ReadNumber(const char* text, long limit, long& value)
{
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= 0 && value <= limit;
}

} // namespace

int main(int argc, char** argv)
{
    long world = -1, port = 0, delay = 400, sendDelay = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        long* target = arg == "--world" ? &world
                     : arg == "--port" ? &port
                     : arg == "--delay" ? &delay
                     : arg == "--send-delay" ? &sendDelay
                     : nullptr;
        if (arg == "--help" || arg == "-h") {
            Usage(std::cout);
            return 0;
        }
        const long limit = target == &world || target == &port ? 65535 : 600000;
        if (!target || i + 1 >= argc || !ReadNumber(argv[++i], limit, *target)) {
            Usage(std::cerr);
            return 2;
        }
    }
    if (world <= 0) {
        Usage(std::cerr);
        return 2;
    }

    return DemoWorld::ServeUntilSignalled("karvel-delayproxy", [&](const std::function<void()>& waitForSignal) {
        using Ms = DemoWorld::DelayProxy::Ms;
        DemoWorld::DelayProxy proxy(static_cast<int>(world), Ms{delay}, Ms{sendDelay});
        proxy.Start(static_cast<int>(port));
        std::cout << "karvel-delayproxy: listening on 127.0.0.1:" << proxy.Port() << std::endl;
        waitForSignal();
        proxy.Stop();
    });
}
