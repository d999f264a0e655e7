// karvel-demoworld: the demo world server as a program, for trying the client by hand.
//
//   karvel-demoworld [--port N] [--scenario FILE] [--quiet]
//
// Listens on 127.0.0.1 (port 20017 unless told; 0 takes any free port), prints the port it
// listens on to standard output, and the traffic to standard error unless --quiet. Ends on
// SIGINT or SIGTERM. The world is the play world of tools/demoworld/Play.h (a room to walk
// in, a bag of items, a spell book, a signboard, music), which also creates new characters,
// and beside it a second world on a free port (printed too), reached through the gate in the
// room's south-east corner (tools/demoworld/World.h).
#include "platform/Cp932.h"
#include "tools/demoworld/ServeProgram.h"
#include "tools/demoworld/World.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>

namespace {

void Usage(std::ostream& out)
{
    out << "usage: karvel-demoworld [--port N] [--scenario FILE] [--quiet]\n"
           "  --port N         port on 127.0.0.1 (default 20017; 0: any free port)\n"
           "  --scenario FILE  characters, greeting and answers (see tools/demoworld/Scenario.h)\n"
           "  --quiet          do not print the traffic\n";
}

// The login ID is a credential: it is not printed.
std::string Printable(const DemoWorld::TraceEvent& event)
{
    std::string text = event.text;
    for (const char* tag : {"#open ", "#reserve "}) {
        const std::size_t length = std::strlen(tag);
        if (text.compare(0, length, tag) == 0 && text.size() > length)
            text = text.substr(0, length) + "********";
    }
    return Platform::Cp932::ToDisplay(text);
}

void Print(int world, const DemoWorld::TraceEvent& event)
{
    using Kind = DemoWorld::TraceEvent::Kind;
    std::string line = (world == 1 ? "[" : "[2:") + std::to_string(event.client) + "] ";
    switch (event.kind) {
    case Kind::Connected:
        line += "connected";
        break;
    case Kind::Closed:
        line += event.text.empty() ? "closed" : "closed: " + event.text;
        break;
    case Kind::Received:
        line += "<- " + Printable(event);
        break;
    case Kind::Sent:
        line += "-> " + Printable(event);
        break;
    }
    std::cerr << line << std::endl;
}

bool ReadPort(const char* text, int& port)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 65535)
        return false;
    port = static_cast<int>(value);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int port = 20017;
    std::string scenarioPath;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            if (!ReadPort(argv[++i], port)) {
                std::cerr << "karvel-demoworld: bad port " << argv[i] << "\n";
                return 2;
            }
        }
        else if (arg == "--scenario" && i + 1 < argc) {
            scenarioPath = argv[++i];
        }
        else if (arg == "--quiet") {
            quiet = true;
        }
        else if (arg == "--help" || arg == "-h") {
            Usage(std::cout);
            return 0;
        }
        else {
            Usage(std::cerr);
            return 2;
        }
    }

    return DemoWorld::ServeUntilSignalled("karvel-demoworld", [&](const std::function<void()>& waitForSignal) {
        DemoWorld::DemoWorlds worlds(scenarioPath.empty() ? DemoWorld::Scenario::Default()
                                                          : DemoWorld::Scenario::Load(scenarioPath));
        worlds.Start(port, quiet ? std::function<void(int, const DemoWorld::TraceEvent&)>() : Print);
        std::cout << "karvel-demoworld: listening on 127.0.0.1:" << worlds.First().Port() << std::endl;
        std::cout << "karvel-demoworld: the second world on 127.0.0.1:" << worlds.Second().Port() << std::endl;
        waitForSignal();
        worlds.Stop();
    });
}
