// The connection thread: received lines per second, from the socket through the batch
// processing (the text rules with the configured pattern lists) into the character's log.
// A demo world on the loopback pushes batches of 100 everyday lines, each ended by "#lag";
// an iteration ends when the thread has answered it with "#end-lag". The pattern lists
// (SoundRegexp, LogDeleteRegexp, NotFlashRegexp) hold the first argument's number of entries,
// none of which matches, so every text line is tried against all of them. The second argument
// chooses the clock: 1 a manual clock, so that the thread's 10 ms pause after each batch
// takes no time and the figure is the processing alone; 0 the real clock, pause included.
//
// Walking: how soon the next step leaves once the server has confirmed the last one. The
// play world answers every "go" with its map block and "#ex-move-recv"; the character holds
// Numpad 2 and Numpad 8 together, so that the repeat mode alternates "go b" and "go" and
// never walks into a wall. The world's trace stamps (steady clock) each "#ex-move-recv" as
// it is queued and each step line as it is read; the counters are the median and the worst
// of these gaps over the measured steps (one step per iteration). The first argument chooses
// whether the thread hands its status-bar update to a main thread (1, served by the
// benchmark's own thread, as in the program) or has no main thread to hand it to (0). The
// second chooses the clock: 0 the real clock, so that a reply that comes while the thread
// still pauses after its last batch waits for the pause to end (the figure a player sees);
// 1 a manual clock, under which the pause takes no time and the gap is the loopback and the
// processing alone.
#include "client/characters/CommonData.h"
#include "client/characters/KeyState.h"
#include "client/characters/MainWindowHooks.h"
#include "client/characters/MoveCommand.h"
#include "client/characters/Neighbours.h"
#include "client/characters/PersonalThread.h"
#include "client/config/ConfigEx.h"
#include "client/log/HtmlLog.h"
#include "foundation/BRegexp.h"
#include "platform/Clock.h"
#include "platform/Cp932.h"
#include "platform/Dispatcher.h"
#include "platform/Fs.h"
#include "tests/client/StubMainWindow.h"
#include "tools/demoworld/Play.h"
#include "tools/demoworld/Server.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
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

// ---- walking ------------------------------------------------------------------------------------

// A main window that is shown, active and in front.
class ShownMainWindow : public TestSupport::StubMainWindow {
public:
    int TabCount() const override { return 1; }
    std::string TabText(int) const override { return "Walker"; }
};

// The world's clock readings of the walk, taken on its thread.
class StepTimes {
public:
    using Clock = std::chrono::steady_clock;

    void OnEvent(const DemoWorld::TraceEvent& event)
    {
        const Clock::time_point now = Clock::now();
        if (event.kind == DemoWorld::TraceEvent::Kind::Sent && event.text.rfind("#ex-move-recv", 0) == 0) {
            std::lock_guard lock(mutex_);
            replyAt_ = now;
            replied_ = true;
        } else if (event.kind == DemoWorld::TraceEvent::Kind::Received &&
                   DemoWorld::Server::CommandOf(event.text) == "go") {
            {
                std::lock_guard lock(mutex_);
                if (replied_) {
                    gaps_.push_back(std::chrono::duration<double, std::micro>(now - replyAt_).count());
                    replied_ = false;
                }
                ++steps_;
            }
            changed_.notify_all();
            if (Platform::Dispatcher* ui = Platform::Dispatcher::Installed())
                ui->Notify();
        }
    }

    long long Steps() const
    {
        std::lock_guard lock(mutex_);
        return steps_;
    }
    // The gaps (microseconds) from the `from`th on.
    std::vector<double> GapsFrom(std::size_t from) const
    {
        std::lock_guard lock(mutex_);
        return from < gaps_.size() ? std::vector<double>(gaps_.begin() + static_cast<std::ptrdiff_t>(from), gaps_.end())
                                   : std::vector<double>{};
    }
    std::size_t GapCount() const
    {
        std::lock_guard lock(mutex_);
        return gaps_.size();
    }
    // Waits (without serving a main thread) until more than `steps` steps have come.
    bool WaitBeyond(long long steps, std::chrono::milliseconds timeout) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return steps_ > steps; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Clock::time_point replyAt_;
    bool replied_ = false;
    long long steps_ = 0;
    std::vector<double> gaps_;
};

class WalkFixture {
public:
    WalkFixture(bool mainThread, bool manualClock) : manualClock_(manualClock)
    {
        if (manualClock)
            Platform::Clock::Install(&clock_);
        static classBRegexp keeper;  // keeps the pattern library loaded from beside the program
        char pattern[] = "/tmp/karvel-walk-bench-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("mkdtemp");
        folder_ = std::string(pattern) + "/";
        Platform::Fs::SetProgramFolder(Platform::Fs::FromNative(folder_));
        if (mainThread) {
            ui_ = std::make_unique<Platform::HeadlessDispatcher>();
            Platform::Dispatcher::Install(ui_.get());
        }
        Qor::MainWindowHooks::Install(&window_);
        config_ = std::make_unique<Qor::classConfigEx>();
        config_->SaveOnDestroy = false;

        DemoWorld::InstallPlay(world_);
        world_.SetTrace([this](const DemoWorld::TraceEvent& event) { times_.OnEvent(event); });
        world_.Start();
        std::filesystem::create_directories(folder_ + "Walker.chara");
        std::ofstream(folder_ + "Walker.chara/.qorrc") << "walker-id\r\n127.0.0.1 " << world_.Port() << "\r\n";
        common_ = std::make_unique<Qor::classCommonData>("Walker", *config_);
        common_->htmlLog.reset(new Qor::classHtmlLog(common_.get()));
        common_->ConnectParts();
        common_->flags->active = true;  // this character's tab is the one in front
        thread_ = std::make_unique<Qor::classPersonalThread>(common_.get());
        if (!Wait([&] { return common_->moveCommand->ExMoveRecv(); }, std::chrono::seconds(10)))
            throw std::runtime_error("the log-in did not switch the step replies on");
        Qor::MoveMode = true;
        Qor::classKeyState::Global().ReleaseAll();
        Qor::classKeyState::Global().Press(Qor::TKey::Numpad2);
        Qor::classKeyState::Global().Press(Qor::TKey::Numpad8);
        // The keys are seen on the idle ticks; after Move/RepeatModeStartTime the repeat mode
        // sends the first step, and the replies pace the rest.
        for (int slice = 0; times_.Steps() == 0; ++slice) {
            if (slice == 100)
                throw std::runtime_error("the repeat mode sent no step");
            if (manualClock_)
                clock_.Advance(100);
            Wait([&] { return times_.Steps() > 0; }, std::chrono::milliseconds(150));
        }
    }

    ~WalkFixture()
    {
        Qor::classKeyState::Global().ReleaseAll();
        Qor::MoveMode = false;
        thread_.reset();  // serves the main thread's queue while the thread ends
        common_.reset();
        world_.Stop();
        config_.reset();
        Qor::MainWindowHooks::Install(nullptr);
        Platform::Dispatcher::Install(nullptr);
        ui_.reset();
        Platform::Clock::Install(nullptr);
        Platform::Fs::SetProgramFolder("");
        std::filesystem::remove_all(folder_);
    }

    // Waits for the next step line, serving the main thread's queue when there is one.
    void NextStep()
    {
        const long long steps = times_.Steps();
        const bool came = ui_ ? ui_->ServeWhileWaitingFor([&] { return times_.Steps() > steps; }, std::chrono::seconds(10))
                              : times_.WaitBeyond(steps, std::chrono::seconds(10));
        if (!came)
            throw std::runtime_error("the walk stopped");
    }

    const StepTimes& Times() const { return times_; }

private:
    bool Wait(const std::function<bool()>& done, std::chrono::milliseconds timeout)
    {
        if (ui_)
            return ui_->ServeWhileWaitingFor(done, timeout);
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    bool manualClock_;
    Platform::ManualClock clock_;
    std::string folder_;
    std::unique_ptr<Platform::HeadlessDispatcher> ui_;
    ShownMainWindow window_;
    std::unique_ptr<Qor::classConfigEx> config_;
    StepTimes times_;
    DemoWorld::Server world_;
    std::unique_ptr<Qor::classCommonData> common_;
    std::unique_ptr<Qor::classPersonalThread> thread_;
};

void BM_NextStepAfterMoveReply(benchmark::State& state)
{
    WalkFixture fixture(state.range(0) != 0, state.range(1) != 0);
    for (int i = 0; i < 20; ++i)  // warm: the repeat mode is reached and the first steps are out
        fixture.NextStep();
    const std::size_t from = fixture.Times().GapCount();
    for (auto _ : state)
        fixture.NextStep();
    std::vector<double> gaps = fixture.Times().GapsFrom(from);
    if (gaps.empty()) {
        state.SkipWithError("no step followed a reply");
        return;
    }
    std::sort(gaps.begin(), gaps.end());
    state.counters["steps"] = static_cast<double>(gaps.size());
    state.counters["median_us"] = gaps[gaps.size() / 2];
    state.counters["p99_us"] = gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
    state.counters["worst_us"] = gaps.back();
}

BENCHMARK(BM_NextStepAfterMoveReply)
    ->ArgNames({"main_thread", "manual_clock"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// A hostile batch on the real clock: 2,000 pairs of "#m-edit" and "#." (the signboard editor
// opened and closed by the server; no window in the benchmark). The thread no longer pauses
// 100 ms for each "#.", so a batch takes the processing alone (it took 200 s before).
void BM_EditorCloseFlood(benchmark::State& state)
{
    Fixture fixture(0, false);
    std::string batch;
    for (int i = 0; i < 2000; ++i)
        batch += "#m-edit\n#.\n";
    batch += "#lag\n";
    for (auto _ : state)
        fixture.RoundTrip(batch);
    state.SetItemsProcessed(state.iterations() * 4000);
}
BENCHMARK(BM_EditorCloseFlood)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
