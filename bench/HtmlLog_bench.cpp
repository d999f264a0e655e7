// The character log: rebuilding the view from a full buffer (501 lines, what happens each
// time the line counter passes Log/LogMaxLine and when a tab is activated), and adding
// received lines with the day's log file written as HTML or as text.
#include "client/log/HtmlLog.h"

#include "client/characters/CommonData.h"
#include "client/characters/MainWindowHooks.h"
#include "client/characters/SendToUI.h"
#include "client/config/ConfigEx.h"
#include "client/log/IeView.h"
#include "foundation/BRegexp.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"
#include "tests/client/StubMainWindow.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

class MainWindow : public TestSupport::StubMainWindow {
public:
    Qor::classIeView view;
    Qor::classIeView* LogView() override { return &view; }
};

// One character in a program folder of its own under the temporary folder.
struct Fixture {
    Fixture()
    {
        static classBRegexp keeper;  // keeps the pattern library loaded
        char pattern[] = "/tmp/karvel-htmllog-bench-XXXXXX";
        folder = mkdtemp(pattern);
        folder += '/';
        Platform::Fs::SetProgramFolder(Platform::Fs::FromNative(folder));
        config = std::make_unique<Qor::classConfigEx>();
        config->SaveOnDestroy = false;
        Qor::MainWindowHooks::Install(&window);
        common = std::make_unique<Qor::classCommonData>("Bench", *config);
        common->flags->active = true;
        common->flags->logToFile = false;
    }
    ~Fixture()
    {
        common.reset();
        Qor::MainWindowHooks::Install(nullptr);
        config.reset();
        Platform::Fs::SetProgramFolder("");
        std::filesystem::remove_all(folder);
    }

    std::string folder;
    MainWindow window;
    std::unique_ptr<Qor::classConfigEx> config;
    std::unique_ptr<Qor::classCommonData> common;
};

// Lines of the kind a busy town sends: speakers, colour tags, a link, a loud line.
const std::vector<std::string>& SampleLines()
{
    static const std::vector<std::string> lines = [] {
        const auto sjis = [](const char* utf8) { return Platform::Cp932::FromUtf8OrThrow(utf8); };
        return std::vector<std::string>{
            sjis("ソラ > こんにちは、/*r*/赤い文字/*.*/です"),
            sjis("[旅人] > /*color=blue size=+1*/大きな青/*.*/ と http://example.org/page"),
            sjis("(大声) > 集合！ 広場に来てください"),
            sjis("ミナト > /*b*/太字/*.*/\tタブのあと"),
            sjis("ハナ > /*font=MS Gothic*/書体/*.*/ と /*i*/斜体/*.*/"),
        };
    }();
    return lines;
}

void BM_RebuildView501Lines(benchmark::State& state)
{
    Fixture f;
    f.config->Log->LogBufferLine = 500;
    for (int i = 0; i < 600; ++i)
        f.common->htmlLog->AddReceivedLine(SampleLines()[i % SampleLines().size()]);
    for (auto _ : state)
        f.common->htmlLog->Redisplay();
    benchmark::DoNotOptimize(f.window.view.GetBodyHtml().size());
    state.SetItemsProcessed(state.iterations() * 501);
}
BENCHMARK(BM_RebuildView501Lines)->Unit(benchmark::kMillisecond);

// A received line with the flush after it, as the connection thread does for a batch of one.
void BM_AddReceivedLine(benchmark::State& state)
{
    const int file = static_cast<int>(state.range(0));  // 0 none, 1 HTML, 2 text
    Fixture f;
    f.common->flags->logToFile = file != 0;
    f.config->Log->LogSaveHtml = file == 1;
    f.config->Log->LogMaxLine = 1000;
    f.config->Log->LogBufferLine = 500;
    std::size_t i = 0;
    for (auto _ : state) {
        f.common->htmlLog->AddReceivedLine(SampleLines()[i++ % SampleLines().size()]);
        f.common->htmlLog->Flush();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(file == 0 ? "no file" : file == 1 ? "HTML file" : "text file");
}
BENCHMARK(BM_AddReceivedLine)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// A batch of 285 received lines (one 32 KiB read of a flood) with one flush after it: the
// time per batch, and per line in items_per_second.
void BM_AddReceivedBatch(benchmark::State& state)
{
    constexpr int kBatch = 285;
    const int file = static_cast<int>(state.range(0));  // 0 none, 1 HTML
    Fixture f;
    f.common->flags->logToFile = file != 0;
    f.config->Log->LogSaveHtml = true;
    f.config->Log->LogMaxLine = 1000;
    f.config->Log->LogBufferLine = 500;
    std::size_t i = 0;
    for (auto _ : state) {
        for (int n = 0; n < kBatch; ++n)
            f.common->htmlLog->AddReceivedLine(SampleLines()[i++ % SampleLines().size()]);
        f.common->htmlLog->Flush();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetLabel(file == 0 ? "no file" : "HTML file");
}
BENCHMARK(BM_AddReceivedBatch)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
