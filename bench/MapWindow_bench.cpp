// The map window (offscreen):
//   BM_MapBlockToPaint      a map block leaving the demo world until the map window has
//                           painted it (the whole client, one connected character); counters
//                           median_ms and p99_ms over the blocks of a run;
//   BM_RedrawWithNames/W    the UI thread's work of one full redraw of the map window (names
//                           rebuilt, the map stretched with 20 names, the side panel with the
//                           compass and the name list, the status panel) at W x (W * 15 / 14).
#include "bench/BenchClient.h"
#include "bench/BenchQt.h"
#include "client/characters/SharedMemory.h"
#include "client/map/ImageStore.h"
#include "client/map/MakeMap.h"
#include "client/map/MapPainter.h"
#include "client/map/Status.h"
#include "client/map/widgets/FormMap.h"
#include "client/map/widgets/MapCommands.h"
#include "client/mainwindow/Singletons.h"
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "platform/Fs.h"
#include "platform/qt/QtDispatcher.h"
#include "tools/demoworld/Play.h"
#include "tools/demoworld/Server.h"
#include "tools/skingen/SkinGen.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

using BenchQt::App;
using BenchQt::WaitQt;

std::string TempFolder()
{
    // mkdtemp creates a unique folder from the pattern; the trailing slash lets callers append
    // names directly.
    char pattern[] = "/tmp/karvel-mapbench-XXXXXX";
    return std::string(mkdtemp(pattern)) + "/";
}

// Records when the map picture's widget paints.
class PaintClock : public QObject {
public:
    // Holds the steady_clock reading of the latest paint; count is how many paints were seen, so a
    // waiter can compare it with the value taken before a send.
    std::atomic<long long> lastNs{0};
    std::atomic<int> count{0};
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            lastNs = std::chrono::steady_clock::now().time_since_epoch().count();
            ++count;
        }
        // Returning false lets the paint event still reach the widget, so watching does not change
        // what is drawn.
        return false;
    }
};

void BM_MapBlockToPaint(benchmark::State& state)
{
    App();
    std::vector<double> samples;
    for (auto _ : state) {
        DemoWorld::Server server;
        // The play handlers are installed before Start.
        DemoWorld::InstallPlay(server);
        server.Start(0);
        const std::string root = TempFolder();
        setenv("KARVEL_ROOT", root.c_str(), 1);
        BenchQt::CopyPatternLibrary(root);
        SkinGen::WriteSkin(root + "Skins/Default");
        SkinGen::WriteDemoData(root);
        std::filesystem::create_directories(root + "a.chara");
        std::ofstream(root + "a.chara/.qorrc") << "ID\r\n127.0.0.1 " << server.Port() << "\r\n";
        Qor::TFormMain::SetProgramLauncher([](const std::string&, const std::vector<std::string>&) { return true; });
        auto dispatcher = std::make_unique<Platform::QtDispatcher>();
        Platform::Dispatcher::Install(dispatcher.get());
        Qor::SharedMemory.reset(new Qor::classSharedMemory("Karvel map bench " + std::to_string(::getpid())));
        Qor::TFormMain* form = Qor::ClientStartUp::Start();
        form->CharacterMenuClick(0);
        PaintClock clock;
        // The filter sits on the map view alone, so paints of other widgets are not counted.
        Qor::MapCommands::FormMap()->MapView()->installEventFilter(&clock);
        // Waits for a first paint and a non-empty name list; on failure the benchmark is skipped,
        // and the loop below runs no block because count is still 0.
        if (!WaitQt([&] { return clock.count.load() > 0 && !Qor::MapCommands::FormMap()->Painter().NameList.Items().empty(); }))
            state.SkipWithError("no map");
        // A predicate that never holds turns WaitQt into a 100 ms pause, letting the client settle
        // before the first block.
        WaitQt([] { return false; }, 100);
        for (int block = 0; block < 200 && clock.count.load() > 0; ++block) {
            // The second argument alternates between 0 and 1 from block to block.
            const auto lines = DemoWorld::MapBlock(true, block % 2, 0, 0);
            // The paint count before sending; a higher count afterwards means this block was
            // painted.
            const int before = clock.count.load();
            const long long start = std::chrono::steady_clock::now().time_since_epoch().count();
            // The block leaves the world in one write, as a world server sends it.
            std::string bytes;
            for (const std::string& line : lines)
                bytes += line + "\n";
            server.SendRaw(1, bytes);
            if (!WaitQt([&] { return clock.count.load() > before; }, 5000)) {
                state.SkipWithError("no paint");
                break;
            }
            // lastNs and start come from the same clock, whose ticks the division by 1e6 takes as
            // nanoseconds to give milliseconds; a 4,500,000 tick gap becomes 4.5 ms.
            samples.push_back((clock.lastNs.load() - start) / 1e6);
            // The connection thread rests 10 ms after each batch: the next block comes to an
            // idle client, as blocks do from a world server (a few a second at most).
            WaitQt([] { return false; }, 30);
        }
        // Teardown undoes the set-up in reverse order so the next iteration starts from nothing.
        Qor::ClientStartUp::Finish();
        Qor::TFormMain::SetProgramLauncher(nullptr);
        Qor::SharedMemory.reset();
        Platform::Dispatcher::Install(nullptr);
        server.Stop();
        unsetenv("KARVEL_ROOT");
        std::error_code ignored;
        // The error_code overload reports failure instead of throwing, so a leftover folder does
        // not end the run.
        std::filesystem::remove_all(root, ignored);
    }
    // Samples of every iteration are sorted once, and the counters are set only if at least one
    // block was painted.
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["median_ms"] = BenchQt::Percentile(samples, 50);
        state.counters["p99_ms"] = BenchQt::Percentile(samples, 99);
        state.counters["blocks"] = static_cast<double>(samples.size());
    }
}
BENCHMARK(BM_MapBlockToPaint)->Unit(benchmark::kMillisecond)->Iterations(1);

// Every repaint and caption request is dropped and both queries answer false, so the painter draws
// into its images without any window.
class NullHost : public Qor::classMapPainterHost {
public:
    void RepaintMap() override {}
    void RepaintSide() override {}
    void RepaintStatusBar() override {}
    void ShowStatusPanel(const std::string&) override {}
    void SetMapCaption(const std::string&) override {}
    bool ShiftFlipsNames() const override { return false; }
    bool GuideLinesHeld() const override { return false; }
};

void BM_RedrawWithNames(benchmark::State& state)
{
    App();
    const std::string root = TempFolder();
    SkinGen::WriteSkin(root + "Skins/Default");
    Qor::ImageStore.reset(new Qor::classImageStore(Platform::Fs::FromNative(root) + "Skins\\Default\\"));
    NullHost host;
    Qor::classMapPainter painter(nullptr, &host);
    Qor::MapWindows::InstallMapPainter(&painter);
    const int W = static_cast<int>(state.range(0));
    // The map is W x (W * 15 / 14), the side panel 100 wide and the status bar W + 100 x 50: for W
    // = 448 the map is 448 x 480, for W = 896 it is 896 x 960.
    painter.Resize({W, W * 15 / 14}, {100, W * 15 / 14}, {W + 100, 50});
    Qor::classMakeMap map(nullptr);
    // Marks the map as holding a whole 7 x 7 block.
    map.Last7x7 = true;
    map.Bitmap.fill(Qt::darkGreen);
    for (int i = 0; i < 20; ++i) {
        auto object = std::make_unique<Qor::classGraCacheCharaGra::TCharaGraData>();
        object->Name = "Figure " + std::to_string(i);
        // Columns cycle 0 to 6 and rows are 0, 2 or 4: figure 15 sits in column 1, row 4.
        object->Column = i % 7;
        object->Row = i / 7 * 2;
        object->SpriteKind = '*';
        map.ObjectRows[static_cast<std::size_t>(object->Row)].push_back(std::move(object));
    }
    Qor::classStatus status(nullptr);
    // Two status lines that differ only in their first value, 80 then 70.
    status.ParseStatus("#status:80:120:30:40:300:7:5:3:2:1");
    status.ParseStatus("#status:70:120:30:40:300:7:5:3:2:1");
    for (auto _ : state) {
        map.Repaint();
        status.DrawStatusPanel();
        // The image's pixels are passed to DoNotOptimize so the drawing is not dropped.
        benchmark::DoNotOptimize(painter.ImageMap.constBits());
    }
    // The painter is uninstalled before it goes out of scope, then the image store is released.
    Qor::MapWindows::InstallMapPainter(nullptr);
    Qor::ImageStore.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_RedrawWithNames)->Arg(448)->Arg(896)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return BenchQt::RunWithApp(argc, argv);
}
