// Connect-all in the client's main window (offscreen): the UI thread's longest stall while
// eight unconnected tabs connect one after the other to the demo world server and log in.
//
// Stalls are the gaps between the ticks of a 1 ms timer of the UI thread (see TStallMeter).
// The time measured runs from the command to the end of the run (eight steps 500 ms apart,
// the last pause included) with every character logged in. Counters: max_stall_ms,
// p99_stall_ms, and the command's own time on the UI thread (execute_ms: the first
// connection is started inside it).
#include "bench/BenchClient.h"
#include "client/characters/SelectCharacters.h"
#include "client/characters/SharedMemory.h"
#include "client/config/ConfigEx.h"
#include "client/mainwindow/Singletons.h"
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "platform/qt/QtDispatcher.h"
#include "tools/demoworld/Server.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace {

using BenchQt::App;

bool WaitQt(const std::function<bool()>& done, int timeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void BM_UiStallDuringConnectAll(benchmark::State& state)
{
    const int tabs = static_cast<int>(state.range(0));
    for (auto _ : state) {
        DemoWorld::Server server;
        server.Start(0);
        BenchQt::TClientFolder folder("karvel-bench-allopen", tabs, server.Port());
        auto dispatcher = (App(), std::make_unique<Platform::QtDispatcher>());
        Platform::Dispatcher::Install(dispatcher.get());
        Qor::SharedMemory.reset(new Qor::classSharedMemory("Karvel bench allopen " + std::to_string(::getpid())));
        Qor::TFormMain* form = Qor::ClientStartUp::Start();
        Qor::Config->Tab->ConnectIfAddCharacter = false;
        for (int i = 0; i < tabs; ++i)
            form->CharacterMenuClick(i);
        WaitQt([] { return false; }, 200);  // the tabs settle

        BenchQt::TStallMeter stalls(20000);
        QElapsedTimer clock;
        clock.start();
        form->AllOpenExecute();
        const double executeMs = clock.nsecsElapsed() / 1e6;
        const bool done = WaitQt([&] {
            if (form->AllOpenRunning())
                return false;
            for (int i = 1; i <= tabs; ++i) {
                auto s = server.State(i);
                if (!s || s->stage != DemoWorld::Stage::InWorld)
                    return false;
            }
            return true;
        });
        const double seconds = clock.nsecsElapsed() / 1e9;
        stalls.Stop();
        if (!done)
            state.SkipWithError("connect-all did not log every tab in");

        std::vector<double>& gaps = stalls.gaps;
        std::sort(gaps.begin(), gaps.end());
        state.SetIterationTime(seconds);
        state.counters["max_stall_ms"] = gaps.empty() ? 0 : gaps.back();
        state.counters["p99_stall_ms"] = BenchQt::Percentile(gaps, 99);
        state.counters["execute_ms"] = executeMs;
        Qor::ClientStartUp::Finish();
        Qor::SharedMemory.reset();
        Platform::Dispatcher::Install(nullptr);
        server.Stop();
    }
}
BENCHMARK(BM_UiStallDuringConnectAll)->Arg(8)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return BenchQt::RunWithApp(argc, argv);
}
