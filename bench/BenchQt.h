// What the Qt benchmarks share: the application object, the benchmark's own folder, a
// percentile of sorted samples and a main() for benchmarks that keep one QApplication.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace BenchQt {

// The folder of the running benchmark program.
inline std::filesystem::path Self()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

// The program's QApplication: the one that RunWithApp, the benchmark's main(), keeps on its stack.
// It must not be a static object: Qt frees some of its own globals at exit (the list of input
// devices among them) before statics that were made earlier, and an application destroyed after
// them crashed at exit whenever a window had received an enter event (which makes the pointing
// device, a child of the application).
inline QApplication& App()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        std::fputs("This benchmark needs BenchQt::RunWithApp as its main()\n", stderr);
        std::abort();
    }
    return *app;
}

// Runs the Qt event loop until `done` answers true; false when `timeoutMs` passed first.
inline bool WaitQt(const std::function<bool()>& done, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// The sample at `percent` of samples sorted in ascending order; 0 when there are none.
template <class T>
double Percentile(const std::vector<T>& sorted, int percent)
{
    return sorted.empty() ? 0 : static_cast<double>(sorted[sorted.size() * percent / 100]);
}

// The UI thread's stalls while it lives (until Stop()): the gaps in milliseconds between the
// ticks of a 1 ms timer of the thread. A late tick shows how long the thread was busy.
// With `debugVariable` set in the environment, every gap above 8 ms is printed as it happens.
class TStallMeter {
public:
    explicit TStallMeter(std::size_t expected = 0, const char* debugVariable = nullptr)
    {
        gaps.reserve(expected);
        const bool print = debugVariable && std::getenv(debugVariable);
        clock_.start();
        last_ = clock_.nsecsElapsed();
        tick_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick_, &QTimer::timeout, [this, print] {
            const qint64 now = clock_.nsecsElapsed();
            gaps.push_back((now - last_) / 1e6);
            if (print && gaps.back() > 8)
                std::fprintf(stderr, "stall %.1f ms at %.0f ms\n", gaps.back(), last_ / 1e6);
            last_ = now;
        });
        tick_.start(1);
    }
    void Stop() { tick_.stop(); }

    std::vector<double> gaps;

private:
    QElapsedTimer clock_;
    qint64 last_ = 0;
    QTimer tick_;
};

// The main() of every benchmark that uses Qt: its cases run under one QApplication, destroyed
// when main() returns, before the program's static objects and Qt's own globals.
inline int RunWithApp(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace BenchQt
