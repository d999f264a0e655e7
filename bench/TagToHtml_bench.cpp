// Lines per second through the log's conversion: ToHtml (line break at the end), then the
// speaker name and the time stamp, as the character log builds every received line.
#include "client/config/ConfigEx.h"
#include "client/log/TagToHtml.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"
#include "platform/UiHooks.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// The settings in a program folder of their own, with the default settings (time stamps on,
// links and pictures on).
class Settings {
public:
    Settings()
    {
        keeper_ = std::make_unique<classBRegexp>();  // finds the pattern library beside the program
        std::string folder = (std::filesystem::temp_directory_path() / "karvel-bench-XXXXXX").string();
        if (!mkdtemp(folder.data()))
            std::abort();
        folder_ = folder;
        Platform::Fs::SetProgramFolder(Platform::Fs::FromNative(folder + "/"));
        auto hooks = std::make_unique<Platform::HeadlessUiHooks>();
        hooks->quiet = true;
        Platform::InstallUiHooks(std::move(hooks));
        config = std::make_unique<Qor::classConfigEx>();
        config->SaveOnDestroy = false;
    }
    ~Settings()
    {
        config.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    std::unique_ptr<Qor::classConfigEx> config;

private:
    std::unique_ptr<classBRegexp> keeper_;
    std::string folder_;
};

Settings& TheSettings()
{
    static Settings settings;
    return settings;
}

// A mix of what a busy world sends: talk with and without colour, a loud line, a link, a
// picture address, a private line, system text.
std::vector<std::string> SampleLines()
{
    const char* const lines[] = {
        "UserB > /*r*/hello/*.*/ everyone",
        "[UserC] > are you going to the north gate?",
        "(UserD > /*size=+2*/HELP/*.*/ over here",
        "UserE > see http://example.jp/maps/north.html for the way",
        "UserF > my new shield http://example.jp/pics/shield.png",
        "/*to=UserB*/UserG > meet me at the inn",
        "UserB > /*color=red size=+1*/fire/*.*/ and /*b*/ice/*.*/ & more",
        "A slime appears.",
        "You have gained 12 experience points.",
        "ユーザーＨ > こんにちは、はーと　元気？",
    };
    std::vector<std::string> out;
    for (const char* line : lines)
        out.push_back(Platform::Cp932::FromUtf8OrThrow(line));
    return out;
}

void BM_ToHtmlWithNameAndTime(benchmark::State& state)
{
    Qor::classTagToHtml converter(*TheSettings().config);
    const std::vector<std::string> lines = SampleLines();
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& line : lines) {
            std::string html = line;
            converter.ToHtml(html, true);
            converter.HighlightSpeakerName(html);
            converter.AddTimeStamp(html);
            bytes += html.size();
            benchmark::DoNotOptimize(html);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
    state.counters["html_bytes_per_line"] =
        static_cast<double>(bytes) / static_cast<double>(state.iterations() * lines.size());
}
BENCHMARK(BM_ToHtmlWithNameAndTime)->Unit(benchmark::kMicrosecond);

// One line of nested markup of about state.range(0) bytes: colour, size and font tags opened
// inside each other with a little text, a picture and a link now and then, all closed at the end.
// The time per byte must stay flat from 10 KB to 1 MB.
std::string NestedMarkup(std::size_t bytes)
{
    const char* const pieces[] = {"/*r*/a", "/*color=red size=+1*/b", "/*font=Arial*/c", "/*c=#777*/d",
                                  "/*img=p.gif width=5*/", " http://e.jp/x ", "/*size=.*/", "/*B*/e"};
    std::string line = "UserB > ";
    for (std::size_t i = 0; line.size() < bytes; ++i)
        line += pieces[i % 8];
    return line + "/*.*/";
}

void BM_NestedMarkup(benchmark::State& state)
{
    Qor::classTagToHtml converter(*TheSettings().config);
    const std::string line = NestedMarkup(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::string html = line;
        converter.ToHtml(html, true);
        converter.HighlightSpeakerName(html);
        benchmark::DoNotOptimize(html);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_NestedMarkup)->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The copy of a selected log back to markup with its tags disarmed, as the log's clipboard
// commands do, over the HTML of NestedMarkup: a tag every few bytes. The time per byte must stay
// flat from 10 KB to 1 MB.
void BM_CopyOutDisarmed(benchmark::State& state)
{
    Qor::classTagToHtml converter(*TheSettings().config);
    std::string html = NestedMarkup(static_cast<std::size_t>(state.range(0)));
    converter.ToHtml(html, true);
    for (auto _ : state) {
        std::string copy = html;
        converter.RemoveCrLf(copy);
        converter.BrToCrLf(copy);
        converter.FromHtml(copy);
        converter.DisarmTags(copy);
        benchmark::DoNotOptimize(copy);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_CopyOutDisarmed)->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

} // namespace
