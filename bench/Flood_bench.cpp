// The receive path end to end: the whole client (offscreen) against the flood server
// (tools/flood, a separate process, so that its work is not counted), as a player sees it.
//
// Each run starts karvel-flood, opens `tabs` characters (the first one stays the active tab),
// and waits until every character's log holds the flood's end line. Arguments: lines per
// character, the daily HTML log on (1) or off (0), the number of tabs.
//
// Counters:
//   lines_per_s          received lines of all characters over the wall time of the flood
//   cpu_us_per_line      CPU time of the whole client process per received line
//   ui_us_per_line       the UI thread's share; conn_us_per_line the connection threads'
//                        (every other thread of the process)
//   ui_max_busy_ms       the UI thread's longest stall once the tabs are open: the longest gap
//                        between the ticks of a 1 ms timer (KARVEL_FLOOD_DEBUG=1 prints every
//                        gap above 8 ms); the timer itself costs the UI thread a little CPU
//   ui_p99_busy_ms       the 99th percentile of those gaps
//   peak_rss_mib         the process's peak resident memory during the run
//   key_p99_ms           a letter typed into the input line every 50 ms: the 99th percentile
//                        of the time from the key press to the input line's next paint
//                        (keys_drawn of them were measured)
// The environment variable KARVEL_FLOOD_LINES replaces the number of lines (1000000 for the
// long run).
#include "bench/BenchClient.h"
#include "client/characters/Character.h"
#include "client/characters/CommonData.h"
#include "client/characters/SelectCharacters.h"
#include "client/characters/SharedMemory.h"
#include "client/config/ConfigEx.h"
#include "client/log/HtmlLog.h"
#include "client/mainwindow/Singletons.h"
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "platform/qt/QtDispatcher.h"
#include "tools/skingen/SkinGen.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using BenchQt::App;

using BenchQt::Self;

// The flood server as a child process; the port it listens on.
class TFloodServer {
public:
    explicit TFloodServer(long lines)
    {
        std::filesystem::path program;
        for (const auto& place : {Self() / "karvel-flood", Self().parent_path() / "bin" / "karvel-flood"})
            if (std::filesystem::exists(place))
                program = place;
        if (program.empty())
            throw std::runtime_error("karvel-flood is not built");
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string path = program.string(), count = std::to_string(lines);
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("--lines"), const_cast<char*>(count.c_str()),
                        nullptr};
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0)
            throw std::runtime_error("cannot start karvel-flood");
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string text;
        char c;
        while (text.find('\n') == std::string::npos && read(out[0], &c, 1) == 1)
            text += c;
        close(out[0]);
        const std::size_t colon = text.rfind(':');
        port_ = colon == std::string::npos ? 0 : std::atoi(text.c_str() + colon + 1);
        if (port_ <= 0)
            throw std::runtime_error("karvel-flood did not start: " + text);
    }
    ~TFloodServer()
    {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    int Port() const { return port_; }

private:
    pid_t pid_ = 0;
    int port_ = 0;
};

// CPU time (ns) of every thread of the process, by thread id.
std::map<long, long long> ThreadCpu()
{
    std::map<long, long long> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(entry.path() / "schedstat");
        long long ns = 0;
        if (in >> ns)
            out[std::stol(entry.path().filename().string())] = ns;
    }
    return out;
}

double PeakRssMib()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

void ResetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_Flood(benchmark::State& state)
{
    long lines = state.range(0);
    if (const char* env = std::getenv("KARVEL_FLOOD_LINES"))
        lines = std::atol(env);
    const bool logOn = state.range(1) != 0;
    const int tabs = static_cast<int>(state.range(2));
    App();
    const long uiThread = syscall(SYS_gettid);

    for (auto _ : state) {
        TFloodServer server(lines);
        BenchQt::TClientFolder folder("karvel-flood", tabs, server.Port());
        auto dispatcher = std::make_unique<Platform::QtDispatcher>();
        Platform::Dispatcher::Install(dispatcher.get());
        Qor::SharedMemory.reset(new Qor::classSharedMemory("Karvel flood " + std::to_string(::getpid())));
        Qor::TFormMain* form = Qor::ClientStartUp::Start();
        Qor::Config->Log->LogAutoSave = logOn;
        Qor::Config->Log->LogSaveHtml = true;

        // The UI thread's stalls: the gaps between the ticks of a 1 ms timer of the UI thread
        // (a late tick shows how long the thread was busy with other work).
        std::vector<double> busy;
        busy.reserve(1 << 20);
        QElapsedTimer clock;
        qint64 last = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            busy.push_back((now - last) / 1e6);
            if (std::getenv("KARVEL_FLOOD_DEBUG") && busy.back() > 8)
                std::fprintf(stderr, "stall %.1f ms at %.0f ms\n", busy.back(), last / 1e6);
            last = now;
        });

        // Typing during the flood: a letter posted to the input line every 50 ms, timed until
        // the input line has painted it.
        QWidget* input = form->InputEditWidget();
        input->setFocus();
        struct PaintWatch : QObject {
            QElapsedTimer* clock = nullptr;
            qint64 posted = -1;
            std::vector<double> latencies;
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::Paint && posted >= 0) {
                    latencies.push_back((clock->nsecsElapsed() - posted) / 1e6);
                    posted = -1;
                }
                return false;
            }
        } keys;
        keys.clock = &clock;
        input->installEventFilter(&keys);
        if (auto* scroll = qobject_cast<QAbstractScrollArea*>(input))
            scroll->viewport()->installEventFilter(&keys);
        QTimer typing;
        int typed = 0;
        QObject::connect(&typing, &QTimer::timeout, [&] {
            if (keys.posted >= 0)
                return;  // the last letter is not drawn yet
            const QChar letter = QChar(u'a' + typed++ % 26);
            keys.posted = clock.nsecsElapsed();
            QCoreApplication::postEvent(input, new QKeyEvent(QEvent::KeyPress, Qt::Key_A + (letter.unicode() - u'a'),
                                                             Qt::NoModifier, QString(letter)));
            QCoreApplication::postEvent(input, new QKeyEvent(QEvent::KeyRelease, Qt::Key_A + (letter.unicode() - u'a'),
                                                             Qt::NoModifier, QString(letter)));
        });

        ResetPeakRss();
        const auto cpuBefore = ThreadCpu();
        const auto start = std::chrono::steady_clock::now();
        // The last tab opened becomes the active one; open in reverse so the first is active.
        for (int i = tabs - 1; i >= 0; --i)
            form->CharacterMenuClick(i);
        // The flood starts after the log-in; opening the tabs is not part of it.
        clock.start();
        tick.start(1);
        typing.start(50);

        const std::string endLine = "flood end " + std::to_string(lines);
        QEventLoop loop;
        QTimer check;
        bool finished = false;
        QObject::connect(&check, &QTimer::timeout, [&] {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            bool all = true;
            for (int i = 0; i < tabs && all; ++i) {
                auto* c = Qor::SelectCharacters->Get(i);
                if (!c || !c->common->htmlLog) {
                    all = false;
                    break;
                }
                const auto buffered = c->common->htmlLog->BufferedLines();
                all = std::any_of(buffered.rbegin(), buffered.rbegin() + std::min<std::size_t>(buffered.size(), 3),
                                  [&](const std::string& l) { return l.find(endLine) != std::string::npos; });
            }
            finished = all;
            if (all || elapsed > 600)
                loop.quit();
        });
        check.start(50);
        loop.exec();
        check.stop();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto cpuAfter = ThreadCpu();
        const double rss = PeakRssMib();
        tick.stop();
        typing.stop();

        long long ui = 0, others = 0;
        for (const auto& [tid, ns] : cpuAfter) {
            const auto before = cpuBefore.find(tid);
            const long long used = ns - (before == cpuBefore.end() ? 0 : before->second);
            (tid == uiThread ? ui : others) += used;
        }
        const double total = static_cast<double>(lines) * tabs;
        std::sort(busy.begin(), busy.end());
        state.SetIterationTime(seconds);
        state.counters["finished"] = finished ? 1 : 0;
        state.counters["lines_per_s"] = total / seconds;
        state.counters["cpu_us_per_line"] = (ui + others) / 1e3 / total;
        state.counters["ui_us_per_line"] = ui / 1e3 / total;
        state.counters["conn_us_per_line"] = others / 1e3 / total;
        state.counters["ui_max_busy_ms"] = busy.empty() ? 0 : busy.back();
        state.counters["ui_p99_busy_ms"] = BenchQt::Percentile(busy, 99);
        state.counters["peak_rss_mib"] = rss;
        std::sort(keys.latencies.begin(), keys.latencies.end());
        state.counters["key_p99_ms"] = keys.latencies.empty()
            ? 0 : keys.latencies[std::min(keys.latencies.size() - 1, keys.latencies.size() * 99 / 100)];
        state.counters["keys_drawn"] = static_cast<double>(keys.latencies.size());

        Qor::ClientStartUp::Finish();
        Qor::SharedMemory.reset();
        Platform::Dispatcher::Install(nullptr);
        dispatcher.reset();
    }
}
BENCHMARK(BM_Flood)
    ->ArgNames({"lines", "log", "tabs"})
    ->Args({100000, 1, 1})
    ->Args({100000, 0, 1})
    ->Args({30000, 1, 3})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return BenchQt::RunWithApp(argc, argv);
}
