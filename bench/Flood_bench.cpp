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
#include "client/characters/ListMode.h"
#include "client/characters/CommonData.h"
#include "client/characters/SelectCharacters.h"
#include "client/characters/Neighbours.h"
#include "client/characters/SharedMemory.h"
#include "client/config/ConfigEx.h"
#include "client/log/HtmlLog.h"
#include "client/log/PrivMessage.h"
#include "client/log/widgets/FormMEdit.h"
#include "client/log/widgets/FormPriv.h"
#include "client/log/widgets/IeViewWidget.h"
#include "client/log/widgets/PictureResources.h"
#include "client/mainwindow/Singletons.h"
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "platform/qt/QtDispatcher.h"
#include "tests/support/Pictures.h"
#include "tools/skingen/SkinGen.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QTabBar>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using BenchQt::App;

using BenchQt::Self;

// The flood server as a child process; the port it listens on, and what it reports when it
// ends (see tools/flood/app/Main.cpp).
class TFloodServer {
public:
    explicit TFloodServer(const std::vector<std::string>& arguments)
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
        const std::string path = program.string();
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start karvel-flood");
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        output_ = out[0];
        const std::string text = ReadLine();
        const std::size_t colon = text.rfind(':');
        port_ = colon == std::string::npos ? 0 : std::atoi(text.c_str() + colon + 1);
        if (port_ <= 0) {
            Stop();
            throw std::runtime_error("karvel-flood did not start: " + text);
        }
    }
    explicit TFloodServer(long lines) : TFloodServer(std::vector<std::string>{"--lines", std::to_string(lines)}) {}
    ~TFloodServer() { Stop(); }
    int Port() const { return port_; }

    // Ends the server; its report "karvel-flood: <name...> <number>" by name ("received
    // #ulist", "handled_ms", "text_lines").
    std::map<std::string, long long> Stop()
    {
        std::map<std::string, long long> report;
        if (pid_ <= 0)
            return report;
        kill(pid_, SIGTERM);
        for (std::string line = ReadLine(); !line.empty(); line = ReadLine()) {
            const std::string prefix = "karvel-flood: ";
            const std::size_t blank = line.rfind(' ');
            if (line.rfind(prefix, 0) == 0 && blank > prefix.size())
                report[line.substr(prefix.size(), blank - prefix.size())] = std::atoll(line.c_str() + blank + 1);
        }
        close(output_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        return report;
    }

private:
    std::string ReadLine()
    {
        std::string text;
        char c;
        while (read(output_, &c, 1) == 1 && c != '\n')
            text += c;
        return text;
    }

    pid_t pid_ = 0;
    int output_ = -1;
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

// A field of a process's status file, in MiB (0 when there is none).
double StatusMib(const std::string& file, const char* field)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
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

        // The UI thread's stalls, measured from the start of the flood.
        std::optional<BenchQt::TStallMeter> stalls;
        QElapsedTimer clock;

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
        stalls.emplace(1 << 20, "KARVEL_FLOOD_DEBUG");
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
        stalls->Stop();
        typing.stop();

        long long ui = 0, others = 0;
        for (const auto& [tid, ns] : cpuAfter) {
            const auto before = cpuBefore.find(tid);
            const long long used = ns - (before == cpuBefore.end() ? 0 : before->second);
            (tid == uiThread ? ui : others) += used;
        }
        const double total = static_cast<double>(lines) * tabs;
        std::vector<double>& busy = stalls->gaps;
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

// The hostile floods of karvel-flood against the whole client, one character, each as the
// worst input of its kind. Arguments: the mode, the number of records, and the time (ms) after
// which the window is closed even when the flood has not ended (0: wait for its end line,
// up to 300 s).
//   mode 0 short-rows  a corpus of `count` lines whose map rows (5 %) are short grid records
//   mode 1 medit       `count` pairs of "#m-edit" and "#."
//   mode 2 status      `count` "#status" and "#cond " lines in turn
//   mode 3 list        one list of `count` items
//   mode 4 priv        `count` one-line private messages from as many senders
//   mode 5 list-mib    one list of `count` items of 1 MiB
//   mode 6 short-lists `count` lists of three short items in a row
//   mode 7 exobj-mib   `count` figure sizes "#ex-obj S ..." for names of 1 MiB
//   mode 8 priv-tags   one private line with `count` "/*to=" tags
//   mode 9 users       two private windows, then `count` "#user" rows nobody asked for
//   mode 10 priv-one   `count` private lines of 100 bytes from one sender
//   mode 11 land       `count` land notices alternating two lands (trans_log_writes: the
//                      times Trans.log was replaced)
//   mode 12 long-lines `count` log lines of just under 1 MiB of "x"
//   mode 13 long-amps  the same of "&"
//   mode 14 long-breaks the same of "/*br*/"
//   mode 15 pictures   `count` log lines, each naming another address of a PNG of 62 KB that
//                      decodes to 4000 x 4000 (served by karvel-flood)
//   mode 16 pictures-jpeg  the same naming a progressive JPEG of some 3 KB whose frame
//                      header declares 24000 x 24000
//   mode 17 priv-jpeg  a private line from each of `count` senders, each naming a progressive
//                      JPEG that declares 16000 x 16000
//   mode 18 priv-png   the same naming a PNG of 4096 x 4096 with alpha (some 65 KB)
//   mode 19 priv-rounds  200 senders, `count` rounds of private lines of just under 16 KiB
//   mode 20 list-kb    one list of `count` items of 1,000 bytes
//   mode 21 list-kb-tabs  the same to two characters; once both lists are in, the player
//                      switches between their tabs 16 times, 30 ms or 400 ms apart (during a
//                      fill and after it), and the last tab's list is waited for
//   mode 22 pictures:ztxt  log lines naming a PNG of 1 x 1 (some 156 KB) that holds 20 zTXt
//                      chunks of 8 MB of text each
//   mode 23 priv-pictures:big16m  a private line from each of `count` senders, each naming a
//                      file of 16,000,000 bytes (a PNG of 64 x 64 and padding)
//   mode 24 pictures:scans  log lines naming a progressive JPEG of 4096 x 4096 whose last scan
//                      comes 20,000 times (some 700 KB; minutes of CPU to decode whole)
//
// Counters:
//   finished         1 when the end line reached the log before the window was closed
//   handled_ms       the server's view: from the first byte of the block to the client's answer
//                    to the "#lag" after it (every line before it handled); -1 when no answer
//                    came before the window closed
//   ui_max_busy_ms   the UI thread's longest stall from the log-in to the close (the gaps of a
//                    1 ms timer; KARVEL_FLOOD_DEBUG=1 prints every gap above 8 ms)
//   ui_p99_busy_ms   the 99th percentile of those gaps
//   peak_rss_mib     the process's peak resident memory from the log-in to the close
//   exit_ms          the player's close: from a close of the main window queued on the event
//                    loop (what its X, Alt+F4 and the menu's exit do) until the client's Finish
//                    has returned (every connection thread joined, every file written, every
//                    window and process-wide object freed). What a process does after that (the
//                    application object's and the statics' destruction, leaving the X server)
//                    is not covered: 10-70 ms by hand under Xvfb.
//   exit_loop_ms     the part of exit_ms until the event loop has ended (the close query, which
//                    stops the connection threads, and what the loop ran before the quit)
//   text_lines_logged / text_lines_sent (short-rows)  text lines in the day's HTML log file
//   windows_opened   editor (medit) or private-message (priv) windows shown
//   list_items       rows of the list window after the list (list, list-mib, short-lists)
//   heap_mib         the heap the process holds at the end of the flood (mallinfo2), beside
//                    what it held after the log-in
//   pictures_mib     the decoded pictures the views keep at the end (pictures, priv pictures)
//   mib_behind_ms    handled_ms over the MiB of the block (priv-rounds, long-lines)
//   ulist_sent       "#ulist" requests the server received
//   rss_10s_mib      (picture modes) the process's resident memory 10 s after the pictures
//                    settled, the event loop running
//   decoders_rss_mib (picture modes) the picture decoders' peak resident memory together, of
//                    those running at the end
const char* const kHostileModes[] = {"short-rows",  "medit",      "status",    "list",       "priv",     "list-mib",
                                     "short-lists", "exobj-mib",  "priv-tags", "users",      "priv-one", "land",
                                     "long-lines",  "long-amps",  "long-breaks", "pictures",
                                     "pictures:jpeg24000", "priv-pictures:jpeg16000", "priv-pictures:png4096",
                                     "priv-rounds", "list-kb", "list-kb-tabs", "pictures:ztxt",
                                     "priv-pictures:big16m", "pictures:scans"};

// The picture file a mode serves ("pictures:jpeg24000" and the like).
std::string PictureFileOf(const std::string& kind)
{
    using namespace TestSupport;
    const std::string file = (std::filesystem::temp_directory_path() / ("karvel-flood-" + kind)).string();
    if (std::filesystem::exists(file))
        return file;
    std::ofstream out(file, std::ios::binary);
    if (kind == "ztxt") {
        out << WithTexts(Png(1, 1), 20, 8000000);
    } else if (kind == "big16m") {
        std::string padded = Png(64, 64, Qt::darkYellow);
        padded.resize(16000000, '\0');
        out << padded;
    } else if (kind == "scans") {
        out << ScanBombJpeg(4096, 20000);
    } else if (kind == "jpeg24000" || kind == "jpeg16000") {
        const int side = kind == "jpeg24000" ? 24000 : 16000;
        out << DeclaringJpeg(true, side, side);
    } else {
        out << Png(4096, 4096, QColor(20, 90, 160, 200), QImage::Format_ARGB32);
    }
    return file;
}

// A PNG of 4000 x 4000 in one colour (some 62 KB), written once.
std::string PicturePath()
{
    static const std::string path = [] {
        const std::string file = (std::filesystem::temp_directory_path() / "karvel-flood-4000.png").string();
        std::ofstream(file, std::ios::binary) << TestSupport::Png(4000, 4000, Qt::darkGreen, QImage::Format_ARGB32);
        return file;
    }();
    return path;
}

double HeapMib()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1 << 20);
}

// Counts the windows of one kind that are shown.
struct TShowCounter : QObject {
    std::function<bool(QObject*)> isKind;
    long shown = 0;
    bool eventFilter(QObject* object, QEvent* e) override
    {
        if (e->type() == QEvent::Show && object->isWidgetType() &&
            static_cast<QWidget*>(object)->isWindow() && isKind && isKind(object))
            ++shown;
        return false;
    }
};

// The received text lines in the HTML log files of a log folder: every line that is neither
// a system line nor the log's own header, the flood's end line left out.
long CountLoggedTextLines(const std::filesystem::path& folder)
{
    long count = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        if (entry.path().extension() != ".html")
            continue;
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line))
            if (line.find("&gt;") != std::string::npos && line.find("class_system_") == std::string::npos)
                ++count;
    }
    return count;
}

void BM_Hostile(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    const long count = state.range(1);
    const long closeAfterMs = state.range(2);
    App();
    state.SetLabel(kHostileModes[mode]);

    for (auto _ : state) {
        const std::string name = kHostileModes[mode];
        const bool tabs = mode == 21;
        const std::string floodMode = tabs ? std::string("list-kb") : name.substr(0, name.find(':'));
        std::vector<std::string> arguments{"--mode", floodMode, mode == 0 ? "--lines" : "--count",
                                           std::to_string(count),
                                           // A world that loses the "#lag" with a broken record still ends its flood.
                                           "--lag-wait-ms", mode == 0 ? "10000" : "300000"};
        if (mode == 15) {
            arguments.push_back("--picture");
            arguments.push_back(PicturePath());
        } else if (name.find(':') != std::string::npos) {
            arguments.push_back("--picture");
            arguments.push_back(PictureFileOf(name.substr(name.find(':') + 1)));
        }
        const bool privPictures = mode == 17 || mode == 18 || mode == 23;
        const bool pictureMode = mode == 15 || mode == 16 || mode == 22 || mode == 24 || privPictures;
        TFloodServer server(arguments);
        BenchQt::TClientFolder folder("karvel-hostile", tabs ? 2 : 1, server.Port());
        auto dispatcher = std::make_unique<Platform::QtDispatcher>();
        Platform::Dispatcher::Install(dispatcher.get());
        Qor::SharedMemory.reset(new Qor::classSharedMemory("Karvel flood " + std::to_string(::getpid())));
        Qor::TFormMain* form = Qor::ClientStartUp::Start();
        Qor::Config->Log->LogAutoSave = mode == 0;
        Qor::Config->Log->LogSaveHtml = true;
        if (privPictures || mode == 19)
            Qor::Config->Priv->PopupPrivForm = true;

        TShowCounter windows;
        if (mode == 1)
            windows.isKind = [](QObject* o) { return dynamic_cast<Qor::TFormMEdit*>(o) != nullptr; };
        else if (mode == 4 || mode == 8 || mode == 9 || mode == 10 || privPictures || mode == 19)
            windows.isKind = [](QObject* o) { return dynamic_cast<Qor::TFormPriv*>(o) != nullptr; };
        qApp->installEventFilter(&windows);

        std::optional<BenchQt::TStallMeter> stalls;
        QElapsedTimer clock;

        // Trans.log replaced, the log-in's own included: each replace makes a temporary file
        // "Trans.log.XXXXXX" first (like renames onto one name would be merged while unread).
        const int history = inotify_init1(IN_NONBLOCK);
        if (history >= 0)
            inotify_add_watch(history, (folder.Path() + "c0.chara").c_str(), IN_CREATE);

        ResetPeakRss();
        const double heapBefore = HeapMib();
        form->CharacterMenuClick(0);
        if (tabs)
            form->CharacterMenuClick(1);
        clock.start();
        stalls.emplace(1 << 20, "KARVEL_FLOOD_DEBUG");

        const std::string endLine = "flood end " + std::to_string(count);
        const long limitMs = closeAfterMs > 0 ? closeAfterMs : 300000;
        QEventLoop loop;
        QTimer check;
        bool finished = false;
        QObject::connect(&check, &QTimer::timeout, [&] {
            auto* c = Qor::SelectCharacters->Get(0);
            if (c && c->common->htmlLog) {
                const auto buffered = c->common->htmlLog->BufferedLines();
                finished = std::any_of(buffered.rbegin(), buffered.rbegin() + std::min<std::size_t>(buffered.size(), 3),
                                       [&](const std::string& l) { return l.find(endLine) != std::string::npos; });
            }
            if (finished || clock.elapsed() > limitMs)
                loop.quit();
        });
        check.start(20);
        loop.exec();
        check.stop();
        int tabSwitches = 0;
        if (tabs) {
            // Both lists in (the first tab's log has the end line; the second's list is
            // waited for), then the tab bar switched back and forth.
            QElapsedTimer settle;
            settle.start();
            auto* second = Qor::SelectCharacters->Get(1);
            while (second &&
                   (second->common->listMode->InList() ||
                    second->common->listMode->Lines().size() < static_cast<std::size_t>(count)) &&
                   settle.elapsed() < 60000)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            QTabBar* bar = form->SelectCharacterTab();
            for (; tabSwitches < 16; ++tabSwitches) {
                bar->setCurrentIndex(1 - bar->currentIndex());
                QElapsedTimer pause;
                pause.start();
                while (pause.elapsed() < (tabSwitches % 2 ? 400 : 30))
                    QApplication::processEvents(QEventLoop::AllEvents, 5);
            }
        }
        if (mode == 20 || tabs) {
            // The list window fills a few rows a turn after the list ended: waited for, the
            // stalls still measured.
            QElapsedTimer settle;
            settle.start();
            Qor::classListSelectionWindow* list = Qor::Neighbours::ListWindow();
            auto* shown = Qor::SelectCharacters->Get(form->SelectCharacterTab()->currentIndex());
            while (list && (list->Count() < count || (shown && shown->common->listMode->FillQueued())) &&
                   settle.elapsed() < 60000)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            QApplication::processEvents();
        }
        if (pictureMode) {
            // The pictures come after the lines: drawn and waited for, the stalls still measured.
            // The private lines reach their windows after the log's end line: every sender's
            // window is waited for first.
            QElapsedTimer settle;
            settle.start();
            while (privPictures && windows.shown < count && settle.elapsed() < 60000)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            while (settle.elapsed() < 60000) {
                std::size_t pending = 0;
                std::vector<Qor::TIeViewWidget*> views{form->LogViewWidget()};
                if (auto* c = Qor::SelectCharacters->Get(0))
                    for (Qor::classPrivWindow* window :
                         static_cast<Qor::classPrivMessage&>(*c->common->privMessage).Windows())
                        views.push_back(static_cast<Qor::TFormPriv*>(window)->View());
                for (Qor::TIeViewWidget* view : views) {
                    view->viewport()->repaint();
                    pending += view->Pictures().Pending();
                }
                if (pending == 0)
                    break;
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            }
            QApplication::processEvents();
        }
        double rssAfter = -1, decodersRss = 0;
        if (pictureMode) {
            // Given back after the burst: the resident memory 10 s later, the loop running.
            QElapsedTimer later;
            later.start();
            while (later.elapsed() < 10000)
                QApplication::processEvents(QEventLoop::AllEvents, 50);
            rssAfter = StatusMib("/proc/self/status", "VmRSS:");
            for (int pid : Qor::TPictureDecodeGate::Instance().DecoderPids())
                decodersRss += StatusMib("/proc/" + std::to_string(pid) + "/status", "VmHWM:");
        }
        stalls->Stop();
        const double heap = HeapMib() - heapBefore;
        const double pictures = static_cast<double>(Qor::TPictureResources::AllKeptBytes()) / (1 << 20);
        const double rss = PeakRssMib();
        qApp->removeEventFilter(&windows);
        int listItems = -1;
        if (Qor::classListSelectionWindow* list = Qor::Neighbours::ListWindow())
            listItems = list->Count();

        // The player's close, as the program takes it: the main window is closed from the event
        // loop (what its X, Alt+F4 and the menu's exit do), the loop runs until the last window
        // has closed and the application's quit has come through it (what was queued before it
        // runs first: the closed windows' deletion among it), then the program's shut-down.
        const auto exitStart = std::chrono::steady_clock::now();
        QMetaObject::invokeMethod(form, [form] { form->close(); }, Qt::QueuedConnection);
        QTimer quitGuard;  // a window left open would hold the loop: the shut-down goes on
        quitGuard.setSingleShot(true);
        QObject::connect(&quitGuard, &QTimer::timeout, qApp, &QCoreApplication::quit);
        quitGuard.start(60000);
        QCoreApplication::exec();
        quitGuard.stop();
        const double exitLoopMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - exitStart).count();
        Qor::ClientStartUp::Finish();
        const double exitMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - exitStart).count();
        Qor::SharedMemory.reset();
        Platform::Dispatcher::Install(nullptr);
        dispatcher.reset();
        const long logged = mode == 0 ? CountLoggedTextLines(folder.Path() + "c0.chara/Logs") : 0;
        auto report = server.Stop();
        long historyWrites = 0;
        if (history >= 0) {
            alignas(inotify_event) char events[65536];
            for (ssize_t n; (n = read(history, events, sizeof events)) > 0;)
                for (ssize_t at = 0; at < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                    historyWrites += event->len > 0 && std::strncmp(event->name, "Trans.log.", 10) == 0;
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            close(history);
        }

        std::vector<double>& busy = stalls->gaps;
        std::sort(busy.begin(), busy.end());
        state.SetIterationTime(clock.elapsed() / 1e3);
        state.counters["finished"] = finished ? 1 : 0;
        state.counters["handled_ms"] = static_cast<double>(report.count("handled_ms") ? report["handled_ms"] : -1);
        state.counters["ui_max_busy_ms"] = busy.empty() ? 0 : busy.back();
        state.counters["ui_p99_busy_ms"] = BenchQt::Percentile(busy, 99);
        state.counters["peak_rss_mib"] = rss;
        state.counters["exit_ms"] = exitMs;
        state.counters["exit_loop_ms"] = exitLoopMs;
        state.counters["ulist_sent"] = static_cast<double>(report["received #ulist"]);
        if (mode == 0) {
            state.counters["text_lines_logged"] = static_cast<double>(logged);
            state.counters["text_lines_sent"] = static_cast<double>(report["text_lines"]);
        }
        if (mode == 1 || mode == 4 || mode == 8 || mode == 9 || mode == 10 || privPictures || mode == 19)
            state.counters["windows_opened"] = static_cast<double>(windows.shown);
        if (mode == 11)
            state.counters["trans_log_writes"] = static_cast<double>(historyWrites);
        if (mode == 3 || mode == 5 || mode == 6 || mode == 20 || tabs)
            state.counters["list_items"] = listItems;
        if (tabs)
            state.counters["tab_switches"] = tabSwitches;
        state.counters["heap_mib"] = heap;
        if (pictureMode) {
            state.counters["pictures_mib"] = pictures;
            state.counters["rss_10s_mib"] = rssAfter;
            state.counters["decoders_rss_mib"] = decodersRss;
        }
        if (mode == 19 || mode == 12) {
            const double mib = mode == 19 ? count * 200 * 16.0 / 1024 : count * 1.0;
            state.counters["mib_behind_ms"] = report.count("handled_ms") ? report["handled_ms"] / mib : -1;
        }
    }
}
BENCHMARK(BM_Hostile)
    ->ArgNames({"mode", "count", "close_ms"})
    ->Args({0, 100000, 0})
    ->Args({1, 2000, 0})
    ->Args({1, 2000, 2000})
    ->Args({1, 5000, 2000})
    ->Args({2, 20000, 0})
    ->Args({3, 100000, 0})
    ->Args({3, 1000000, 0})
    ->Args({4, 2000, 0})
    ->Args({5, 2, 0})
    ->Args({5, 50, 0})
    ->Args({6, 5000, 0})
    ->Args({7, 300, 0})
    ->Args({8, 20000, 0})
    ->Args({9, 50000, 0})
    ->Args({10, 200000, 0})
    ->Args({11, 5000, 0})
    ->Args({12, 60, 0})
    ->Args({13, 30, 0})
    ->Args({14, 10, 0})
    ->Args({15, 45, 0})
    ->Args({16, 1, 0})
    ->Args({17, 32, 0})
    ->Args({18, 32, 0})
    ->Args({19, 8, 0})
    ->Args({19, 8, 5000})  // closed while the private lines still come
    ->Args({20, 1000, 0})
    ->Args({21, 1000, 0})
    ->Args({12, 1200, 0})
    ->Args({22, 4, 0})
    ->Args({23, 32, 0})
    ->Args({24, 2, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Alias files of the picture folder, as an update may leave them: `files` files of just under
// the bound of one alias file (each a real alias, then figure names of 1 MiB), then the
// updater's macro "Command=UpdateComplete", which empties the picture caches and reads the
// alias files again on a thread of their own.
//   start_ms         the client's start-up (the main window made, the alias files read)
//   reload_ms        from the macro until the caches hold what was read again
//   ui_max_busy_ms   the UI thread's longest stall meanwhile (the macro included)
//   peak_rss_mib     the process's peak resident memory from before the start-up to the end
void BM_AliasFiles(benchmark::State& state)
{
    const int files = static_cast<int>(state.range(0));
    App();
    for (auto _ : state) {
        BenchQt::TClientFolder folder("karvel-alias", 1, 1);
        std::filesystem::create_directories(folder.Path() + "chara");
        for (int f = 0; f < files; ++f) {
            std::ofstream out(folder.Path() + "chara/a" + std::to_string(f) + ".ali", std::ios::binary);
            std::string text = "tree" + std::to_string(f) + " Tree " + std::to_string(f) + "\r\n";
            const std::string name = "pic " + std::string(1u << 20, 'n') + "\r\n";
            while (text.size() + name.size() < (4u << 20) - 16)
                text += name;
            out << text;
        }
        auto dispatcher = std::make_unique<Platform::QtDispatcher>();
        Platform::Dispatcher::Install(dispatcher.get());
        Qor::SharedMemory.reset(new Qor::classSharedMemory("Karvel flood " + std::to_string(::getpid())));
        ResetPeakRss();
        QElapsedTimer clock;
        clock.start();
        Qor::TFormMain* form = Qor::ClientStartUp::Start();
        const double startMs = clock.nsecsElapsed() / 1e6;
        double uiMaxBusyMs = 0;
        double reloadMs = 0;
        {
            BenchQt::TStallMeter stalls(1 << 12);
            QCoreApplication::processEvents();
            clock.restart();
            form->KarvelDdeServerExecuteMacro({"Command=UpdateComplete"});
            while (!form->PictureCacheReload().Idle())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            reloadMs = clock.nsecsElapsed() / 1e6;
            // One more tick, so that the last stall is counted.
            QElapsedTimer settle;
            settle.start();
            while (settle.elapsed() < 5)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            stalls.Stop();
            for (const double gap : stalls.gaps)
                uiMaxBusyMs = std::max(uiMaxBusyMs, gap);
        }
        const double rss = PeakRssMib();
        Qor::ClientStartUp::Finish();
        Qor::SharedMemory.reset();
        Platform::Dispatcher::Install(nullptr);
        dispatcher.reset();
        state.SetIterationTime(reloadMs / 1e3);
        state.counters["start_ms"] = startMs;
        state.counters["reload_ms"] = reloadMs;
        state.counters["ui_max_busy_ms"] = uiMaxBusyMs;
        state.counters["peak_rss_mib"] = rss;
    }
}
BENCHMARK(BM_AliasFiles)
    ->ArgNames({"files"})
    ->Arg(0)
    ->Arg(60)
    ->Arg(240)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return BenchQt::RunWithApp(argc, argv);
}
