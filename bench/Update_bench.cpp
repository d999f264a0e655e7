// KarvelUpdate (offscreen window, loopback web fixture):
// - BM_DownloadUnpackInstall: a 200 MiB ZIP of 2,000 files checked, downloaded, unpacked and
//   installed by a run with -a; counters mb_per_s and the UI thread's max_stall_ms / p99_stall_ms
//   meanwhile (a 1 ms timer on the UI thread records the gaps between its ticks).
//   cpu_s is the processor time of the whole process, the fixture's threads included: on a
//   shared, loaded machine it tells the cost apart from the wait for a processor.
// - BM_ManySmallFiles/N: a ZIP of N one-byte files for one source, run with -a: the time from the
//   start to the end of the run, most of it the unpacking and installing of the files.
// - BM_CancelToWorkerEnd: 閉じる during a slow download, until the close has ended.
#include "bench/BenchQt.h"
#include "platform/Fs.h"
#include "platform/qt/QtDispatcher.h"
#include "tools/webfixture/WebFixture.h"
#include "update/widgets/FormMain.h"

#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

using BenchQt::App;

bool WaitQt(const std::function<bool()>& done, int timeoutMs = 120000)
{
    // Sleeps in the event loop between checks (a wake-up every 5 ms), so that the wait itself
    // takes no processor time from the run it measures.
    QElapsedTimer timer;
    timer.start();
    QTimer wake;
    wake.start(5);
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

std::string Noise(std::size_t size, std::uint32_t seed)
{
    std::string s(size, '\0');
    std::uint32_t x = seed;
    for (char& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// A stored ZIP of `files` files of `fileBytes` each, in memory.
std::string MakeZip(int files, std::size_t fileBytes, const std::string& ext = ".bmp")
{
    const std::string path = fs::temp_directory_path() / ("karvel-update-bench-" + std::to_string(::getpid()) + ".zip");
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_set_options(a, "zip:compression=store");
    archive_write_open_filename(a, path.c_str());
    const std::string body = Noise(fileBytes, 99);
    for (int i = 0; i < files; ++i) {
        archive_entry* e = archive_entry_new();
        archive_entry_copy_pathname(e, ("data/f" + std::to_string(100000 + i) + ext).c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(body.size()));
        archive_write_header(a, e);
        archive_write_data(a, body.data(), body.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    fs::remove(path);
    return out.str();
}

class Root {
public:
    Root()
    {
        std::string tmpl = (fs::temp_directory_path() / "karvel-update-bench-XXXXXX").string();
        path_ = std::string(::mkdtemp(tmpl.data())) + "/";
        fs::create_directories(path_ + "bin");
        fs::create_directories(path_ + "Config");
    }
    ~Root()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
        Platform::Fs::SetProgramFolder("");
    }
    const std::string& Path() const { return path_; }
    void WriteUnew(const std::string& url) const
    {
        std::ofstream(path_ + "unew.ini", std::ios::binary)
            << "[Schedule1]\r\nURL=" << url << "\r\nTitle=bench\r\nexOption=chip\\\r\n";
    }

private:
    std::string path_;
};

void BM_DownloadUnpackInstall(benchmark::State& state)
{
    App();
    const int files = 2000;
    const std::size_t fileBytes = 200ull * 1024 * 1024 / files;
    const std::string zip = MakeZip(files, fileBytes);
    WebFixture::TWebServer web;
    web.Script("/big.zip", WebFixture::TReply::Ok(zip, 1'760'000'000));
    Platform::QtDispatcher dispatcher;
    for (auto _ : state) {
        Root root;
        root.WriteUnew(web.Url("/big.zip"));
        BenchQt::TStallMeter stalls;
        std::vector<double>& gaps = stalls.gaps;
        const auto start = std::chrono::steady_clock::now();
        timespec cpuStart{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuStart);
        {
            KarvelUpdate::TFormMain form(KarvelUpdate::TSwitches::Parse({"-a"}), root.Path() + "bin/", dispatcher, {},
                                         0);
            if (!WaitQt([&] { return form.IsFinished(); })) {
                state.SkipWithError("the run did not end");
                return;
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        timespec cpuEnd{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuEnd);
        const double cpuSeconds = (cpuEnd.tv_sec - cpuStart.tv_sec) + (cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e9;
        stalls.Stop();
        std::size_t installed = 0;
        for (const auto& e : fs::directory_iterator(root.Path() + "chip"))
            installed += e.is_regular_file();
        if (installed != static_cast<std::size_t>(files)) {
            state.SkipWithError("not every file was installed");
            return;
        }
        std::sort(gaps.begin(), gaps.end());
        state.SetIterationTime(seconds);
        state.counters["mb_per_s"] = zip.size() / 1e6 / seconds;
        // The whole process's processor time (the web fixture's threads included).
        state.counters["cpu_s"] = cpuSeconds;
        state.counters["max_stall_ms"] = gaps.empty() ? 0 : gaps.back();
        state.counters["p99_stall_ms"] = BenchQt::Percentile(gaps, 99);
    }
}
BENCHMARK(BM_DownloadUnpackInstall)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ManySmallFiles(benchmark::State& state)
{
    App();
    const int files = static_cast<int>(state.range(0));
    const std::string zip = MakeZip(files, 1, ".txt");
    WebFixture::TWebServer web;
    web.Script("/many.zip", WebFixture::TReply::Ok(zip, 1'760'000'000));
    Platform::QtDispatcher dispatcher;
    for (auto _ : state) {
        Root root;
        root.WriteUnew(web.Url("/many.zip"));
        const auto start = std::chrono::steady_clock::now();
        {
            KarvelUpdate::TFormMain form(KarvelUpdate::TSwitches::Parse({"-a"}), root.Path() + "bin/", dispatcher, {},
                                         0);
            if (!WaitQt([&] { return form.IsFinished(); }, 600000)) {
                state.SkipWithError("the run did not end");
                return;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        std::size_t installed = 0;
        for (const auto& e : fs::directory_iterator(root.Path() + "chip"))
            installed += e.is_regular_file();
        if (installed != static_cast<std::size_t>(files)) {
            state.SkipWithError("not every file was installed");
            return;
        }
        state.counters["ms_per_1000_files"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() * 1000 / files;
    }
}
BENCHMARK(BM_ManySmallFiles)->Arg(5000)->Arg(20000)->Arg(60000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CancelToWorkerEnd(benchmark::State& state)
{
    App();
    WebFixture::TWebServer web;
    WebFixture::TReply slow = WebFixture::TReply::Ok(Noise(1'000'000, 5), 1'760'000'000);
    slow.chunkBytes = 1000;
    slow.chunkPauseMs = 50;
    int served = 0;
    web.SetHandler([&](const WebFixture::TRequest&) -> std::optional<WebFixture::TReply> {
        return ++served % 2 == 1 ? WebFixture::TReply::Ok("x", 1'760'000'000) : slow;
    });
    Platform::QtDispatcher dispatcher;
    for (auto _ : state) {
        Root root;
        root.WriteUnew(web.Url("/slow.zip"));
        const std::size_t before = web.RequestCount();
        KarvelUpdate::TFormMain form(KarvelUpdate::TSwitches::Parse({"-a"}), root.Path() + "bin/", dispatcher, {}, 0);
        if (!WaitQt([&] { return web.RequestCount() >= before + 2; }, 20000)) {
            state.SkipWithError("the download did not start");
            return;
        }
        WaitQt([] { return false; }, 100);  // the download is under way
        const auto start = std::chrono::steady_clock::now();
        form.CancelAndClose();
        // The close returns at once; the worker's end follows on the event loop.
        if (!WaitQt([&] { return form.IsFinished(); }, 20000)) {
            state.SkipWithError("the close did not end");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_CancelToWorkerEnd)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return BenchQt::RunWithApp(argc, argv);
}
