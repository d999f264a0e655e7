// A game key from the press on EditDummy to the line the demo world server reads: the key goes
// through the application's key filter, the dispatcher and the character's connection. The
// client runs offscreen with one connected character; each iteration presses H ("hi") and
// waits until the server has read the line. Counters: median_ms and p99_ms over the presses.
#include "bench/BenchQt.h"
#include "client/characters/SelectCharacters.h"
#include "client/characters/SharedMemory.h"
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "platform/qt/QtDispatcher.h"
#include "tools/demoworld/Server.h"
#include "tools/skingen/SkinGen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using BenchQt::App;
using BenchQt::WaitQt;

void BM_KeyToServerLine(benchmark::State& state)
{
    // App() runs before the dispatcher, shared memory, server and form are made, so the rest of
    // this setup runs with it in place.
    App();
    Platform::QtDispatcher dispatcher;
    Platform::Dispatcher::Install(&dispatcher);
    // The process id in the name keeps two runs at the same time from sharing one block.
    Qor::SharedMemory.reset(new Qor::classSharedMemory("Karvel key bench " + std::to_string(::getpid())));
    DemoWorld::Server server;
    // Port 0 leaves the choice of port to the server; Port() reads it back for the character's
    // file below.
    server.Start(0);
    char pattern[] = "/tmp/karvel-keys-XXXXXX";
    // mkdtemp fills in the XXXXXX of the writable array in place; the trailing slash lets later
    // paths append names directly.
    const std::string root = std::string(mkdtemp(pattern)) + "/";
    setenv("KARVEL_ROOT", root.c_str(), 1);
    const auto self = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    // The library is looked for beside the executable, then in a sibling stage folder; the first
    // one found is copied and the rest are skipped, and if none exists nothing is copied.
    for (const auto& place : {self / "libbregexp.so", self.parent_path() / "stage" / "libbregexp.so"})
        if (std::filesystem::exists(place)) {
            std::filesystem::copy_file(place, root + "libbregexp.so");
            break;
        }
    SkinGen::WriteSkin(root + "Skins/Default");
    std::filesystem::create_directories(root + "a.chara");
    std::ofstream(root + "a.chara/.qorrc") << "ID\r\n127.0.0.1 " << server.Port() << "\r\n";
    // Any launch the form asks for is answered true without running anything.
    Qor::TFormMain::SetProgramLauncher([](const std::string&, const std::vector<std::string>&) { return true; });

    Qor::TFormMain* form = Qor::ClientStartUp::Start();
    form->activateWindow();
    form->CharacterMenuClick(0);
    // The first character in the menu shows up on the server as connection 1; the presses only
    // start once it is in the world.
    WaitQt([&] {
        auto s = server.State(1);
        return s && s->stage == DemoWorld::Stage::InWorld;
    });
    form->EditDummy()->setFocus();

    std::vector<double> latencies;
    for (auto _ : state) {
        // Counting the lines first lets the busy wait below end on the first new line, whatever
        // was read before.
        const std::size_t before = server.LinesOf(1).size();
        const auto start = std::chrono::steady_clock::now();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_H, Qt::NoModifier, QStringLiteral("h"));
        QApplication::sendEvent(form->EditDummy(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_H, Qt::NoModifier, QStringLiteral("h"));
        QApplication::sendEvent(form->EditDummy(), &release);
        while (server.LinesOf(1).size() <= before)
            std::this_thread::yield();
        latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        state.counters["median_ms"] = latencies[latencies.size() / 2];
        // With the 2000 presses below, the median is element 1000 and p99 is element 1980 of the
        // sorted list.
        state.counters["p99_ms"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    }

    Qor::ClientStartUp::Finish();
    Qor::TFormMain::SetProgramLauncher(nullptr);
    server.Stop();
    Qor::SharedMemory.reset();
    Platform::Dispatcher::Install(nullptr);
    unsetenv("KARVEL_ROOT");
    // The error_code form keeps a failed removal from throwing at the end of the run.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_KeyToServerLine)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    return BenchQt::RunWithApp(argc, argv);
}
