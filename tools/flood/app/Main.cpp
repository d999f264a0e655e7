// karvel-flood: a world server that floods every character that logs in with the corpus of
// tools/flood/Corpus.h, or with one of its hostile floods.
//
//   karvel-flood [--port N] [--lines N] [--seed N] [--delay-ms N]
//                [--mode corpus|short-rows|medit|status|list|priv|list-mib|short-lists|exobj-mib|
//                 priv-tags|users|priv-one|land|long-lines|long-amps|long-breaks|pictures|
//                 priv-pictures|priv-rounds|list-kb]
//                [--count N] [--lag-wait-ms N] [--picture FILE]
//
// Listens on 127.0.0.1 (any free port unless told) and prints
// "karvel-flood: listening on 127.0.0.1:PORT". Each character that completes the log-in gets,
// after --delay-ms (default 200):
//   corpus      the corpus of --lines lines (default 100000) as fast as it reads, then the line
//               "flood end N" (N the number of lines);
//   short-rows  the same corpus with its map rows cut short of a grid record;
//   medit, status, list, priv, list-mib, short-lists, exobj-mib, long-lines, long-amps, long-breaks,
//   pictures, priv-pictures, priv-rounds, list-kb
//               the line "flood begin", then the hostile block of --count records (see
//               MakeHostile), and "flood end N" with N the count. For pictures and
//               priv-pictures the server also serves the file --picture at every path of a web
//               server on 127.0.0.1.
// Every mode but corpus sends "#lag" right after its block and holds the end line back until
// the client has answered "#end-lag" (or --lag-wait-ms, default 5000, has passed), so the end
// line comes in a batch of its own.
//
// Ends on SIGINT or SIGTERM and then prints, one a line, what it saw:
//   "karvel-flood: received <command> <count>"  the client's lines by command ("#ulist", ...)
//   "karvel-flood: handled_ms <ms>"              from the first byte of a block to the client's
//                                                "#end-lag" (the longest of the characters)
//   "karvel-flood: text_lines <n>"               text lines of the corpus sent to a character
#include "tools/demoworld/Server.h"
#include "tools/flood/Corpus.h"
#include "tools/webfixture/WebFixture.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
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

// What the server saw of its clients: lines by command, and each client's "#end-lag".
struct TSeen {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, long> commands;
    std::set<int> lagAnswered;
};

int Usage()
{
    std::cerr << "usage: karvel-flood [--port N] [--lines N] [--seed N] [--delay-ms N]\n"
                 "                    [--mode corpus|short-rows|medit|status|list|priv|list-mib|short-lists|exobj-mib|\n"
                 "                     priv-tags|users|priv-one|land|long-lines|long-amps|long-breaks|pictures|\n"
                 "                     priv-pictures|priv-rounds|list-kb]"
                 " [--count N]"
                 " [--lag-wait-ms N] [--picture FILE]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    long port = 0, lines = 100000, seed = 13, delayMs = 200, count = 1000, lagWaitMs = 5000;
    std::string mode = "corpus", pictureFile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mode" && i + 1 < argc) {
            mode = argv[++i];
            continue;
        }
        if (arg == "--picture" && i + 1 < argc) {
            pictureFile = argv[++i];
            continue;
        }
        long* target = arg == "--port" ? &port : arg == "--lines" ? &lines : arg == "--seed" ? &seed
            : arg == "--delay-ms" ? &delayMs : arg == "--count" ? &count : arg == "--lag-wait-ms" ? &lagWaitMs
            : nullptr;
        const long max = arg == "--port" ? 65535 : 100000000;
        if (!target || i + 1 >= argc || !ReadNumber(argv[++i], max, *target))
            return Usage();
    }
    const bool corpusMode = mode == "corpus" || mode == "short-rows";
    std::optional<WebFixture::TWebServer> web;  // the pictures' web server
    std::string block;
    std::string endLine;
    Flood::CorpusMix mix;
    if (corpusMode) {
        block = Flood::MakeCorpus(static_cast<std::size_t>(lines), static_cast<std::uint32_t>(seed), &mix,
                                  mode == "short-rows");
        endLine = Flood::EndLine(static_cast<std::size_t>(lines)) + "\n";
    } else {
        std::string pictureBase;
        if (mode == "pictures" || mode == "priv-pictures") {
            std::ifstream in(pictureFile, std::ios::binary);
            const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (png.empty())
                return Usage();
            try {
                web.emplace();
            } catch (const std::exception& e) {
                std::cerr << "karvel-flood: " << e.what() << "\n";
                return 1;
            }
            web->SetHandler([png](const WebFixture::TRequest&) { return WebFixture::TReply::Ok(png); });
            pictureBase = web->Url("");
            if (!pictureBase.empty() && pictureBase.back() == '/')
                pictureBase.pop_back();
        }
        block = Flood::MakeHostile(mode, static_cast<std::size_t>(count), pictureBase);
        if (block.empty())
            return Usage();
        block = "flood begin\n" + block;
        endLine = Flood::EndLine(static_cast<std::size_t>(count)) + "\n";
    }
    const bool lagFirst = mode != "corpus";
    if (lagFirst)
        block += "#lag\n";
    else
        block += endLine;

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    TSeen seen;
    DemoWorld::Server server;
    server.SetTrace([&seen](const DemoWorld::TraceEvent& event) {
        if (event.kind != DemoWorld::TraceEvent::Kind::Received)
            return;
        std::lock_guard lock(seen.mutex);
        const std::string command = DemoWorld::Server::CommandOf(event.text);
        ++seen.commands[command];
        if (command == "#end-lag") {
            seen.lagAnswered.insert(event.client);
            seen.changed.notify_all();
        }
    });
    try {
        server.Start(static_cast<int>(port));
    } catch (const std::exception& e) {
        std::cerr << "karvel-flood: " << e.what() << "\n";
        return 1;
    }
    std::cout << "karvel-flood: listening on 127.0.0.1:" << server.Port() << std::endl;

    std::set<int> flooded;
    std::vector<std::jthread> senders;
    std::mutex handledMutex;
    long long handledMs = -1;
    while (!g_stop) {
        for (int id = 1;; ++id) {
            const auto state = server.State(id);
            if (!state)
                break;
            if (state->stage == DemoWorld::Stage::InWorld && state->connected && !flooded.count(id)) {
                flooded.insert(id);
                senders.emplace_back([&, id](std::stop_token stop) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                    const auto start = std::chrono::steady_clock::now();
                    server.SendRaw(id, block);
                    if (!lagFirst)
                        return;
                    {
                        std::unique_lock lock(seen.mutex);
                        const auto until = start + std::chrono::milliseconds(lagWaitMs);
                        while (!seen.lagAnswered.count(id) && !stop.stop_requested() &&
                               std::chrono::steady_clock::now() < until)
                            seen.changed.wait_for(lock, std::chrono::milliseconds(20));
                        if (seen.lagAnswered.count(id)) {
                            const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start).count();
                            std::lock_guard handled(handledMutex);
                            handledMs = std::max(handledMs, ms);
                        }
                    }
                    server.SendRaw(id, endLine);
                });
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    senders.clear();
    server.Stop();
    {
        std::lock_guard lock(seen.mutex);
        for (const auto& [command, n] : seen.commands)
            std::cout << "karvel-flood: received " << command << " " << n << "\n";
    }
    std::cout << "karvel-flood: handled_ms " << handledMs << "\n";
    if (corpusMode)
        std::cout << "karvel-flood: text_lines " << (mix.ascii + mix.coloured + mix.japanese) << "\n";
    std::cout.flush();
    return 0;
}
