// The companions' macros: from a sender's connect to the client's answer '1', through the
// real server on a Qt event loop (this thread) and the companions' sender (another thread).
// Reported per macro: the median and the 99th percentile in microseconds.
#include "client/mainwindow/widgets/MacroSocket.h"
#include "platform/MacroSender.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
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
    Platform::Macro::SendOptions options;
    options.socketPath = path;
    const std::vector<std::string> macro{"Command=Get", "sword"};
    std::vector<double> micros;
    bool failed = false;
    for (auto _ : state) {
        // The sender on a thread of its own; this thread runs the UI loop until it is done.
        QEventLoop loop;
        double us = -1;
        std::thread sender([&] {
            const auto start = std::chrono::steady_clock::now();
            const auto result = Platform::Macro::Send(macro, options);
            if (result == Platform::Macro::SendResult::Delivered)
                us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
            QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
        });
        loop.exec();
        sender.join();
        if (us < 0) {
            failed = true;
            break;
        }
        micros.push_back(us);
    }
    if (failed)
        state.SkipWithError("a macro was not taken");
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
