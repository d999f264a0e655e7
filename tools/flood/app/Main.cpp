// karvel-flood: a world server that floods every character that logs in with the corpus of
// tools/flood/Corpus.h.
//
//   karvel-flood [--port N] [--lines N] [--seed N] [--delay-ms N]
//
// Listens on 127.0.0.1 (any free port unless told) and prints
// "karvel-flood: listening on 127.0.0.1:PORT". Each character that completes the log-in gets,
// after --delay-ms (default 200), the corpus of --lines lines (default 100000) as fast as it
// reads, then the line "flood end N". Ends on SIGINT or SIGTERM.
#include "tools/demoworld/Server.h"
#include "tools/flood/Corpus.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

bool ReadNumber(const char* text, long max, long& value)
{
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= 0 && value <= max;
}

} // namespace

int main(int argc, char** argv)
{
    long port = 0, lines = 100000, seed = 13, delayMs = 200;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        long* target = arg == "--port" ? &port : arg == "--lines" ? &lines : arg == "--seed" ? &seed
            : arg == "--delay-ms" ? &delayMs : nullptr;
        const long max = arg == "--port" ? 65535 : 100000000;
        if (!target || i + 1 >= argc || !ReadNumber(argv[++i], max, *target)) {
            std::cerr << "usage: karvel-flood [--port N] [--lines N] [--seed N] [--delay-ms N]\n";
            return 2;
        }
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    const std::string corpus = Flood::MakeCorpus(static_cast<std::size_t>(lines), static_cast<std::uint32_t>(seed))
        + Flood::EndLine(static_cast<std::size_t>(lines)) + "\n";
    DemoWorld::Server server;
    try {
        server.Start(static_cast<int>(port));
    } catch (const std::exception& e) {
        std::cerr << "karvel-flood: " << e.what() << "\n";
        return 1;
    }
    std::cout << "karvel-flood: listening on 127.0.0.1:" << server.Port() << std::endl;

    std::set<int> flooded;
    std::vector<std::jthread> senders;
    while (!g_stop) {
        for (int id = 1;; ++id) {
            const auto state = server.State(id);
            if (!state)
                break;
            if (state->stage == DemoWorld::Stage::InWorld && state->connected && !flooded.count(id)) {
                flooded.insert(id);
                senders.emplace_back([&server, &corpus, id, delayMs] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                    server.SendRaw(id, corpus);
                });
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    senders.clear();
    server.Stop();
    return 0;
}
