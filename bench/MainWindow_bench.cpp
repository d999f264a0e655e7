// The client's main window (offscreen): the UI thread's longest stall while three connected
// characters receive a flood of text from the demo world server, and the time from the start
// of the start-up to the first painted main window.
//
// Stalls are the gaps between the ticks of a 1 ms timer of the UI thread: a tick that comes
// late shows how long the thread was busy (appending to the log view, serving the connection
// threads' hand-offs). Counters: max_stall_ms, p99_stall_ms, shown_lines_per_s, and how the log
// view was redrawn as a whole during the flood: tail_kept (only the oldest lines removed) and
// full_redraws (laid out anew). The world sends
// about 2000 lines a second to each of the three characters.
#include "bench/BenchClient.h"
#include "bench/BenchQt.h"
#include "client/characters/Character.h"
#include "client/characters/CommonData.h"
#include "client/characters/SelectCharacters.h"
#include "client/characters/SharedMemory.h"
#include "client/mainwindow/Singletons.h"
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "platform/Cp932.h"
#include "platform/qt/QtDispatcher.h"
#include "client/log/HtmlLog.h"
#include "client/log/widgets/IeViewWidget.h"
#include "tools/demoworld/Server.h"
#include "tools/skingen/SkinGen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using BenchQt::App;
using BenchQt::WaitQt;

class TClient {
public:
    TClient() : dispatcher_((App(), std::make_unique<Platform::QtDispatcher>()))
    {
        Platform::Dispatcher::Install(dispatcher_.get());
        Qor::SharedMemory.reset(new Qor::classSharedMemory("Karvel bench " + std::to_string(::getpid())));
    }
    ~TClient()
    {
        Qor::ClientStartUp::Finish();
        Qor::SharedMemory.reset();
        Platform::Dispatcher::Install(nullptr);
    }

private:
    std::unique_ptr<Platform::QtDispatcher> dispatcher_;  // made after the application
};

void BM_UiStallWhileThreeTabsFlood(benchmark::State& state)
{
    const int linesPerClient = static_cast<int>(state.range(0));
    for (auto _ : state) {
        DemoWorld::Server server;
        server.Start(0);
        BenchQt::TClientFolder folder("karvel-bench", 3, server.Port());
        TClient client;
        Qor::TFormMain* form = Qor::ClientStartUp::Start();
        for (int i = 0; i < 3; ++i) {
            form->CharacterMenuClick(i);
            WaitQt([&] {
                auto s = server.State(i + 1);
                return s && s->stage == DemoWorld::Stage::InWorld;
            });
        }

        BenchQt::TStallMeter stalls(100000);
        std::vector<double>& gaps = stalls.gaps;
        const Qor::TIeViewWidget::RedrawCounts redrawsBefore = Qor::TIeViewWidget::Redraws();

        const std::string line = Platform::Cp932::FromUtf8OrThrow("村人 > 今日は良い天気ですね。北の森へ行きましょう。 ")
            + std::string(40, 'x');
        std::atomic<int> sent{0};
        std::jthread flood([&] {
            // About 2000 lines a second for each character, in bursts of 20.
            for (int n = 0; n < linesPerClient; ++n) {
                for (int c = 1; c <= 3; ++c)
                    server.Send(c, line + std::to_string(n));
                sent = n + 1;
                if (n % 20 == 19)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        const auto start = std::chrono::steady_clock::now();
        // Until every line has been shown in some log (the active tab's view, the others
        // buffered): the world's last line reached each character.
        const std::string lastLine = "x" + std::to_string(linesPerClient - 1);
        WaitQt(
            [&] {
                if (sent.load() < linesPerClient)
                    return false;
                for (int i = 0; i < 3; ++i) {
                    auto* c = Qor::SelectCharacters->Get(i);
                    const auto buffered = c->common->htmlLog->BufferedLines();
                    if (buffered.empty() || buffered.back().find(lastLine) == std::string::npos)
                        return false;
                }
                return true;
            },
            120000);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stalls.Stop();
        flood.join();

        std::sort(gaps.begin(), gaps.end());
        state.SetIterationTime(seconds);
        state.counters["max_stall_ms"] = gaps.empty() ? 0 : gaps.back();
        state.counters["p99_stall_ms"] = BenchQt::Percentile(gaps, 99);
        state.counters["shown_lines_per_s"] = 3.0 * linesPerClient / seconds;
        const Qor::TIeViewWidget::RedrawCounts& redraws = Qor::TIeViewWidget::Redraws();
        state.counters["tail_kept"] = static_cast<double>(redraws.keptTail - redrawsBefore.keptTail);
        state.counters["full_redraws"] = static_cast<double>(redraws.redrawn - redrawsBefore.redrawn);
        state.counters["oldest_dropped"] = static_cast<double>(redraws.dropped - redrawsBefore.dropped);
        server.Stop();
    }
}
BENCHMARK(BM_UiStallWhileThreeTabsFlood)->Arg(3000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StartToFirstPaint(benchmark::State& state)
{
    for (auto _ : state) {
        DemoWorld::Server server;
        server.Start(0);
        BenchQt::TClientFolder folder("karvel-bench", 3, server.Port());
        TClient client;

        struct PaintWatch : QObject {
            bool painted = false;
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::Paint)
                    painted = true;
                return false;
            }
        } watch;
        const auto start = std::chrono::steady_clock::now();
        App().installEventFilter(&watch);
        Qor::TFormMain* form = Qor::ClientStartUp::Start();
        WaitQt([&] { return watch.painted && form->isVisible(); });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        App().removeEventFilter(&watch);
        state.SetIterationTime(seconds);
        server.Stop();
    }
}
BENCHMARK(BM_StartToFirstPaint)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return BenchQt::RunWithApp(argc, argv);
}
