// The connection thread: received lines per second, from the socket through the batch
// processing (the text rules with the configured pattern lists) into the character's log.
// A demo world on the loopback pushes batches of 100 everyday lines, each ended by "#lag";
// an iteration ends when the thread has answered it with "#end-lag". The pattern lists
// (SoundRegexp, LogDeleteRegexp, NotFlashRegexp) hold the first argument's number of entries,
// none of which matches, so every text line is tried against all of them. The second argument
// chooses the clock: 1 a manual clock, so that the thread's 10 ms pause after each batch
// takes no time and the figure is the processing alone; 0 the real clock, pause included.
#include "client/characters/CommonData.h"
#include "client/characters/PersonalThread.h"
#include "client/config/ConfigEx.h"
#include "client/log/HtmlLog.h"
#include "foundation/BRegexp.h"
#include "platform/Clock.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"
#include "tools/demoworld/Server.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string Sjis(const std::string& utf8)
{
    return Platform::Cp932::FromUtf8OrThrow(utf8);
}

void Fill(Qor::classConfig::ConfigList& list, const std::string& caption, const std::vector<std::string>& entries)
{
    classMultiLockWriteKey<Qor::classConfig::TStringList> key(list);
    key->assign(1, caption);
    key->insert(key->end(), entries.begin(), entries.end());
}

// The lines of one batch: speech, the world's messages with markup, a loud line, an action,
// a private message.
std::string Batch()
{
    const std::vector<std::string> lines = {
        Sjis("村人 > こんにちは、旅の方。今日は良い天気ですね。"),
        Sjis("DM > /*c=red*/宝箱/*.*/を見つけた。中には/*b*/銀貨/*.*/が入っていた。"),
        Sjis("(大声の人) > 誰か聞こえるかー！"),
        Sjis("/*act*/旅人は手を振った。"),
        Sjis("DM > 北へ進んだ。"),
        Sjis("商人 > /*cl=blue*/薬草/*cl=.*/はいかがですか。"),
        Sjis("[Bob] > あとで広場で会おう"),
        Sjis("騎士 > 城門は日没に閉まる。急ぎなさい。"),
        Sjis("DM > 遠くで鐘が鳴っている。"),
        Sjis("吟遊詩人 > 昔々、この国には竜が住んでいた……"),
    };
    std::string bytes;
    for (int i = 0; i < 10; ++i)
        for (const std::string& line : lines)
            bytes += line + "\n";
    return bytes + "#lag\n";
}

constexpr int LinesPerBatch = 100;

class Fixture {
public:
    Fixture(int entries, bool manualClock)
    {
        if (manualClock)
            Platform::Clock::Install(&clock_);
        static classBRegexp keeper;  // keeps the pattern library loaded from beside the program
        char pattern[] = "/tmp/karvel-thread-bench-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("mkdtemp");
        folder_ = std::string(pattern) + "/";
        Platform::Fs::SetProgramFolder(Platform::Fs::FromNative(folder_));
        config_ = std::make_unique<Qor::classConfigEx>();
        config_->SaveOnDestroy = false;
        std::vector<std::string> sounds, files, deletions, quiet;
        for (int i = 0; i < entries; ++i) {
            const std::string n = std::to_string(i);
            sounds.push_back(Sjis("/モンスター" + n + "が現れた/"));
            files.push_back("sound\\s.e\\alarm" + n + ".wav");
            deletions.push_back(Sjis("/DM.*?> 取引" + n + "番が完了しました/"));
            quiet.push_back(Sjis("/^(?:\\/\\*.*?\\*\\/)?通知" + n + " >/"));
        }
        Fill(config_->Sound->SoundRegexp, "sounds", sounds);
        Fill(config_->Sound->SoundFile, "files", files);
        Fill(config_->Log->LogDeleteRegexp, "deletions", deletions);
        Fill(config_->TaskBarFlash->NotFlashRegexp, "quiet", quiet);

        world_.Start();
        std::filesystem::create_directories(folder_ + "Bench.chara");
        std::ofstream(folder_ + "Bench.chara/.qorrc") << "bench-id\r\n127.0.0.1 " << world_.Port() << "\r\n";
        common_ = std::make_unique<Qor::classCommonData>("Bench", *config_);
        common_->htmlLog.reset(new Qor::classHtmlLog(common_.get()));
        common_->ConnectParts();
        thread_ = std::make_unique<Qor::classPersonalThread>(common_.get());
        if (!world_.WaitUntil([&](const auto&) { return world_.State(1) && world_.State(1)->stage == DemoWorld::Stage::InWorld; },
                              std::chrono::seconds(10)))
            throw std::runtime_error("the log-in did not complete");
    }

    ~Fixture()
    {
        thread_.reset();
        common_.reset();
        world_.Stop();
        config_.reset();
        Platform::Clock::Install(nullptr);
        Platform::Fs::SetProgramFolder("");
        std::filesystem::remove_all(folder_);
    }

    // Pushes one batch and waits for its "#end-lag".
    void RoundTrip(const std::string& batch)
    {
        world_.SendRaw(1, batch);
        const auto found = world_.WaitForLine("#end-lag", std::chrono::seconds(10), next_);
        if (!found)
            throw std::runtime_error("no answer to the batch");
        next_ = *found + 1;
    }

    Qor::classCommonData& Common() { return *common_; }

private:
    Platform::ManualClock clock_;
    std::string folder_;
    std::unique_ptr<Qor::classConfigEx> config_;
    DemoWorld::Server world_;
    std::unique_ptr<Qor::classCommonData> common_;
    std::unique_ptr<Qor::classPersonalThread> thread_;
    std::size_t next_ = 0;
};

void BM_ReceivedLinesIntoTheLog(benchmark::State& state)
{
    Fixture fixture(static_cast<int>(state.range(0)), state.range(1) != 0);
    const std::string batch = Batch();
    fixture.RoundTrip(batch);  // warm: compiled patterns, the log's first lines
    for (auto _ : state)
        fixture.RoundTrip(batch);
    state.SetItemsProcessed(state.iterations() * LinesPerBatch);
    state.counters["log_lines"] = static_cast<double>(fixture.Common().htmlLog->LineCount());
}

BENCHMARK(BM_ReceivedLinesIntoTheLog)
    ->ArgNames({"entries", "manual_clock"})
    ->Args({30, 1})
    ->Args({0, 1})
    ->Args({30, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
