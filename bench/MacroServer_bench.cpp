// The companions' macros: from a sender's connect to the client's answer '1', through the
// real server on a Qt event loop (this thread) and the companions' sender (another thread);
// and a Get macro through the whole client (offscreen) to its line at the demo world.
// Reported per macro: the median and the 99th percentile in microseconds.
#include "bench/BenchQt.h"
#include "client/characters/SelectCharacters.h"
#include "client/characters/SharedMemory.h"
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "client/mainwindow/widgets/MacroSocket.h"
#include "foundation/MacroSocket.h"
#include "platform/Fs.h"
#include "platform/qt/QtDispatcher.h"
#include "tools/demoworld/Server.h"
#include "tools/skingen/SkinGen.h"
#include "platform/MacroSender.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

namespace {

using BenchQt::App;

// Works on its own copy, so sorting leaves the caller's samples as they were; with no samples no
// counters are set. With 2000 samples the median is element 1000 and p99 is element 1980 of the
// sorted list.
void Percentiles(benchmark::State& state, std::vector<double> micros)
{
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_MacroConnectToAnswer(benchmark::State& state)
{
    App();
    // mkdtemp turns the X's into a unique name and creates the folder; the socket path is built
    // inside it.
    char folderTemplate[] = "/tmp/karvel-bench-XXXXXX";
    const std::string folder = ::mkdtemp(folderTemplate);
    const std::string path = folder + "/karvel/Karvel.KarvelDdeServer";
    int run = 0;
    // The handler only counts the macros it runs; the count is reported after the loop as
    // macros_run.
    Qor::TMacroSocket server([&](const std::vector<std::string>&) { ++run; });
    // If the server does not reach Serving, the benchmark is skipped before any iteration runs.
    if (server.Start(path) != Qor::classMacroServer::TStart::Serving) {
        state.SkipWithError("the server did not start");
        return;
    }
    const std::vector<std::string> macro{"Command=Get", "sword"};
    std::vector<double> micros;
    bool failed = false;
    for (auto _ : state) {
        // The sender on a thread of its own; this thread runs the UI loop until it is done.
        QEventLoop loop;
        // Stays -1 unless Send reports Delivered, which is how the loop below tells a failed
        // macro.
        double us = -1;
        std::thread sender([&] {
            const auto start = std::chrono::steady_clock::now();
            const auto result = Platform::Macro::Send(path, macro);
            if (result == Platform::Macro::SendResult::Delivered)
                us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
            // The quit is posted as a queued call, so it runs on this thread inside loop.exec; if
            // the sender finishes before exec starts, the call waits in the queue and still ends
            // the loop.
            QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
        });
        // The server lives on this thread, so it can only accept and answer while this loop runs.
        loop.exec();
        sender.join();
        // One undelivered macro ends the run; samples gathered so far are still reported.
        if (us < 0) {
            failed = true;
            break;
        }
        micros.push_back(us);
    }
    if (failed)
        state.SkipWithError("a macro was not taken");
    // Pending events on this thread are handled before the server stops.
    QCoreApplication::processEvents();
    server.Stop();
    std::filesystem::remove_all(folder);
    Percentiles(state, micros);
    state.counters["macros_run"] = run;
}
// Real time, because the measured work is split between this thread's loop and the sender thread.
BENCHMARK(BM_MacroConnectToAnswer)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A Get macro from the sender to the line "get <item>" at the world, through the running
// client: its macro server, the queue, the verb and the active character's connection.
void BM_GetMacroToWorldLine(benchmark::State& state)
{
    App();
    char rootTemplate[] = "/tmp/karvel-bench-XXXXXX";
    // A trailing slash is added so file names can be appended directly to the root.
    const std::string root = std::string(::mkdtemp(rootTemplate)) + "/";
    char runtimeTemplate[] = "/tmp/karvel-bench-run-XXXXXX";
    const std::string runtime = ::mkdtemp(runtimeTemplate);
    // Both variables are set before the client starts, and unset at the end of the benchmark.
    setenv("KARVEL_ROOT", root.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const auto self = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    // Looks for the pattern library next to the executable, then in a stage folder beside the
    // executable's parent folder; the first one found is copied into the root, and if neither
    // exists nothing is copied.
    for (const auto& place : {self / "libbregexp.so", self.parent_path() / "stage" / "libbregexp.so"})
        if (std::filesystem::exists(place)) {
            std::filesystem::copy_file(place, root + "libbregexp.so");
            break;
        }
    SkinGen::WriteSkin(root + "Skins/Default");
    DemoWorld::Server world;
    world.Start(0);
    std::filesystem::create_directories(root + "c0.chara");
    // One character folder whose settings file points at the world on this machine, with CRLF line
    // ends.
    std::ofstream(root + "c0.chara/.qorrc") << "ID\r\n127.0.0.1 " << world.Port() << "\r\n";
    // The launcher is replaced by one that starts nothing and reports success; it is cleared again
    // at the end.
    Qor::TFormMain::SetProgramLauncher([](const std::string&, const std::vector<std::string>&) { return true; });
    auto dispatcher = std::make_unique<Platform::QtDispatcher>();
    Platform::Dispatcher::Install(dispatcher.get());
    Qor::SharedMemory.reset(new Qor::classSharedMemory("Karvel macro bench " + std::to_string(::getpid())));

    // Handles events for at most 1 ms at a time until the predicate holds, and gives up with false
    // after 20 seconds.
    auto waitQt = [](const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > 20000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        return true;
    };
    Qor::TFormMain* form = Qor::ClientStartUp::Start();
    form->CharacterMenuClick(0);
    Qor::SelectCharacters->ConnectActive();
    // Checked once; if login failed, the first iteration skips the benchmark with an error.
    const bool ready = waitQt([&] {
        auto s = world.State(1);
        return s && s->stage == DemoWorld::Stage::InWorld;
    });

    // The socket path is derived from the root in the client's own path form, the same form the
    // client uses to find it.
    const std::string socket = MacroSocket::SocketPath(Platform::Fs::FromNative(root));
    std::vector<double> micros;
    int n = 0;
    for (auto _ : state) {
        if (!ready) {
            state.SkipWithError("the character did not log in");
            break;
        }
        const std::string item = "item" + std::to_string(n++);
        // Lines the world already holds are skipped, so only a line arriving after this send
        // counts.
        const std::size_t from = world.LinesOf(1).size();
        const auto start = std::chrono::steady_clock::now();
        // The thread captures item by reference; it is joined below, before item goes out of
        // scope.
        std::thread sender([&] { Platform::Macro::Send(socket, {"Command=Get", item}); });
        const bool arrived = waitQt([&] {
            const auto lines = world.LinesOf(1);
            // min keeps the start iterator in range should the list now be shorter than before.
            return std::find(lines.begin() + static_cast<long>(std::min(from, lines.size())), lines.end(),
                             "get " + item) != lines.end();
        });
        // The time stops when the line is seen at the world, before the sender thread is joined.
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        sender.join();
        if (!arrived) {
            state.SkipWithError("a Get line did not arrive");
            break;
        }
        micros.push_back(us);
    }
    Percentiles(state, micros);

    // Teardown undoes the set-up in reverse: client, shared memory, dispatcher, launcher, world,
    // environment, folders.
    Qor::ClientStartUp::Finish();
    Qor::SharedMemory.reset();
    Platform::Dispatcher::Install(nullptr);
    dispatcher.reset();
    Qor::TFormMain::SetProgramLauncher(nullptr);
    world.Stop();
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("KARVEL_ROOT");
    std::filesystem::remove_all(root);
    std::filesystem::remove_all(runtime);
}
BENCHMARK(BM_GetMacroToWorldLine)->Iterations(300)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return BenchQt::RunWithApp(argc, argv);
}
