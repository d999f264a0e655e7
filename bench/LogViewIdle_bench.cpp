// The idle client: what the UI thread spends while nothing arrives, for every height of the
// active tab's log from empty to three views tall.
//
// The whole client runs offscreen (the main window 1183 x 527, as in the report of a log
// view that kept repainting) with one character logged in to the demo world server
// in-process. The log grows one line at a time; after each line has been shown and a pause
// has passed, the UI thread's CPU time is read over an idle stretch (from the thread's
// schedstat, so that the server's thread is not counted).
//
// Counters:
//   ui_cpu_percent_max   the highest share of a core the UI thread used while idle, over all
//                        log heights
//   ui_cpu_percent_mean  the mean over all log heights
//   worst_lines          the log's line count where the highest share was measured
//   heights              how many log heights were measured (0 to 3 views, one line apart)
#include "bench/BenchClient.h"
#include "client/characters/SelectCharacters.h"
#include "client/characters/SharedMemory.h"
#include "client/log/widgets/IeViewWidget.h"
#include "client/mainwindow/Singletons.h"
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "platform/qt/QtDispatcher.h"
#include "tools/demoworld/Server.h"

#include <QAbstractTextDocumentLayout>
#include <QEventLoop>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

namespace {

long long ThreadCpuNs(long tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    long long ns = 0;
    in >> ns;
    return ns;
}

void Serve(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Serves events until `done` or `ms` milliseconds passed.
bool ServeUntil(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        Serve(5);
    }
    return true;
}

void BM_IdleLogHeights(benchmark::State& state)
{
    const int idleMs = static_cast<int>(state.range(0));
    BenchQt::App();
    const long uiThread = syscall(SYS_gettid);
    for (auto _ : state) {
        DemoWorld::Server server;
        server.Start(0);
        BenchQt::TClientFolder folder("karvel-idle", 1, server.Port());
        auto dispatcher = std::make_unique<Platform::QtDispatcher>();
        Platform::Dispatcher::Install(dispatcher.get());
        Qor::SharedMemory.reset(new Qor::classSharedMemory("Karvel idle " + std::to_string(::getpid())));
        Qor::TFormMain* form = Qor::ClientStartUp::Start();
        form->resize(1183, 527);
        form->show();
        form->CharacterMenuClick(0);
        ServeUntil([&] {
            auto s = server.State(1);
            return s && s->connected && s->stage == DemoWorld::Stage::InWorld;
        }, 10000);
        Qor::TIeViewWidget& view = *form->LogViewWidget();
        const int viewport = view.viewport()->height();

        double worst = 0, sum = 0;
        int worstLines = 0, heights = 0;
        for (int n = 0;; ++n) {
            const int content = qRound(view.document()->documentLayout()->documentSize().height());
            if (content > 3 * viewport + viewport / 4)
                break;
            // A log height: settle, then measure the idle UI thread.
            Serve(150);
            const long long before = ThreadCpuNs(uiThread);
            const auto start = std::chrono::steady_clock::now();
            Serve(idleMs);
            const double wall = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
            const double percent = 100.0 * static_cast<double>(ThreadCpuNs(uiThread) - before) / wall;
            sum += percent;
            ++heights;
            if (percent > worst) {
                worst = percent;
                worstLines = n;
            }
            const std::string text = " idle line " + std::to_string(n);
            server.Send(1, "Villager > " + std::string(n % 3 == 0 ? "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd" : "hello") + text);
            ServeUntil([&] {
                for (QTextBlock b = view.document()->lastBlock(); b.isValid(); b = b.previous())
                    if (b.text().contains(QString::fromStdString(text)))
                        return true;
                return false;
            }, 5000);
        }
        state.counters["ui_cpu_percent_max"] = worst;
        state.counters["ui_cpu_percent_mean"] = heights ? sum / heights : 0;
        state.counters["worst_lines"] = worstLines;
        state.counters["heights"] = heights;

        Qor::ClientStartUp::Finish();
        Qor::SharedMemory.reset();
        Platform::Dispatcher::Install(nullptr);
        dispatcher.reset();
        server.Stop();
    }
}
BENCHMARK(BM_IdleLogHeights)->ArgNames({"idle_ms"})->Arg(400)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return BenchQt::RunWithApp(argc, argv);
}
