// The companions' macros: from a sender's connect to the client's answer '1', through the
// real server on a Qt event loop (this thread) and the companions' sender (another thread).
// Reported per macro: the median and the 99th percentile in microseconds.
#include "client/mainwindow/widgets/MacroSocket.h"
#include "platform/MacroSender.h"

#include <QCoreApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace {

QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "MacroServer_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

void BM_MacroConnectToAnswer(benchmark::State& state)
{
    App();
    char folderTemplate[] = "/tmp/karvel-bench-XXXXXX";
    const std::string folder = ::mkdtemp(folderTemplate);
    const std::string path = folder + "/karvel/Karvel.KarvelDdeServer";
    int run = 0;
    Qor::TMacroSocket server([&](const std::vector<std::string>&) { ++run; });
    if (server.Start(path) != Qor::classMacroServer::TStart::Serving) {
        state.SkipWithError("the server did not start");
        return;
    }
    QTimer heartbeat;  // wakes the loop when the sender is done between two events
    heartbeat.start(1);

    Platform::Macro::SendOptions options;
    options.socketPath = path;
    const std::vector<std::string> macro{"Command=Get", "sword"};
    std::vector<double> micros;
    for (auto _ : state) {
        auto sent = std::async(std::launch::async, [&] {
            const auto start = std::chrono::steady_clock::now();
            const auto result = Platform::Macro::Send(macro, options);
            const double us =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
            return result == Platform::Macro::SendResult::Delivered ? us : -1.0;
        });
        while (sent.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        const double us = sent.get();
        if (us < 0) {
            state.SkipWithError("a macro was not taken");
            break;
        }
        micros.push_back(us);
    }
    QCoreApplication::processEvents();
    server.Stop();
    std::filesystem::remove_all(folder);
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["macros_run"] = run;
}
BENCHMARK(BM_MacroConnectToAnswer)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
