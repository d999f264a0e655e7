// How long a prompt picture of one view waits beside what others hold: the time from asking
// for a small PNG to its decoded picture (latency_ms, the mean; max_ms, the longest), with
//   BM_PromptPictureBesideAnotherViewsSlowPictures/slow:N
//       another view's N progressive JPEGs of 2048 x 2048 with 20,000 scans (each decodes until
//       its 2 s of CPU end it) asked for first, and decoding;
//   BM_PromptPictureBesideSlowServersOnManyPorts/ports:N
//       N other views each downloading a file that claims 16 MiB and comes a byte a second from
//       its own port of one host ("localhost"); the prompt picture comes from another host
//       (127.0.0.1), its file read and decoded as the views do it.
// Each run starts with the decoders started and the room for files empty.
#include "client/log/LogBounds.h"
#include "client/log/PictureSource.h"
#include "client/log/widgets/PictureDecode.h"
#include "tests/support/Pictures.h"
#include "tools/webfixture/WebFixture.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Qor::TPictureDecodeGate;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One answer of the gate, waited for.
struct TAnswer {
    std::mutex mutex;
    std::condition_variable came;
    bool done = false;
    QImage image;
    TPictureDecodeGate::Done Done()
    {
        return [this](QImage picture, std::shared_ptr<TPictureDecodeGate::THeld>) {
            std::lock_guard lock(mutex);
            image = std::move(picture);
            done = true;
            came.notify_all();
        };
    }
    bool Wait(std::chrono::seconds patience = std::chrono::seconds(60))
    {
        std::unique_lock lock(mutex);
        return came.wait_for(lock, patience, [this] { return done; });
    }
};

// Both decode threads have their decoder.
void StartDecoders(const std::shared_ptr<const std::string>& small)
{
    TPictureDecodeGate& gate = TPictureDecodeGate::Instance();
    for (int round = 0; round < 4 && gate.DecoderPids().size() < Qor::LogBounds::kMaxDecodesAtOnce; ++round) {
        std::vector<std::unique_ptr<std::atomic<bool>>> views;
        std::vector<std::unique_ptr<TAnswer>> answers;
        for (std::size_t i = 0; i < 2 * Qor::LogBounds::kMaxDecodesAtOnce; ++i) {
            views.push_back(std::make_unique<std::atomic<bool>>(false));
            answers.push_back(std::make_unique<TAnswer>());
            gate.Submit(small, answers.back()->Done(), *views.back());
        }
        for (auto& answer : answers)
            answer->Wait();
    }
}

void Report(benchmark::State& state, const std::vector<double>& ms)
{
    double sum = 0, longest = 0;
    for (const double m : ms) {
        sum += m;
        longest = std::max(longest, m);
    }
    state.counters["latency_ms"] = ms.empty() ? 0 : sum / static_cast<double>(ms.size());
    state.counters["max_ms"] = longest;
}

void BM_PromptPictureBesideAnotherViewsSlowPictures(benchmark::State& state)
{
    TPictureDecodeGate& gate = TPictureDecodeGate::Instance();
    const auto small = std::make_shared<const std::string>(TestSupport::Png(16, 8, Qt::darkRed));
    const auto slow = std::make_shared<const std::string>(TestSupport::ScanBombJpeg(2048, 20000));
    StartDecoders(small);
    std::vector<double> ms;
    for (auto _ : state) {
        std::atomic<bool> slowView{false}, promptView{false};
        std::vector<std::unique_ptr<TAnswer>> slowAnswers;
        for (int i = 0; i < state.range(0); ++i) {
            slowAnswers.push_back(std::make_unique<TAnswer>());
            gate.Submit(slow, slowAnswers.back()->Done(), slowView);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the slow ones decode
        TAnswer prompt;
        const Clock::time_point asked = Clock::now();
        gate.Submit(small, prompt.Done(), promptView);
        if (!prompt.Wait() || prompt.image.isNull())
            state.SkipWithError("the prompt picture did not come");
        ms.push_back(MsSince(asked));
        state.SetIterationTime(ms.back() / 1000);
        // The slow view goes: its queued pictures with it, and the one decoding ends.
        slowView = true;
        gate.Abandoned();
        while (gate.Decoding() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Report(state, ms);
}

void BM_PromptPictureBesideSlowServersOnManyPorts(benchmark::State& state)
{
    using namespace Qor;
    const std::string smallPng = TestSupport::Png(16, 8, Qt::darkRed);
    StartDecoders(std::make_shared<const std::string>(smallPng));
    WebFixture::TWebServer prompt;
    prompt.Script("/small.png", WebFixture::TReply::Ok(smallPng));
    WebFixture::TReply trickle = WebFixture::TReply::Ok(std::string(LogBounds::kMaxPictureBytes, 'x'));
    trickle.chunkBytes = 1;
    trickle.chunkPauseMs = 1000;
    std::vector<std::unique_ptr<WebFixture::TWebServer>> slow;
    for (int i = 0; i < state.range(0); ++i) {
        slow.push_back(std::make_unique<WebFixture::TWebServer>());
        slow.back()->Script("/claims.png", trickle);
    }
    std::vector<double> ms;
    for (auto _ : state) {
        // One loader a view, as the views have.
        std::vector<std::unique_ptr<classPictureLoader>> slowViews;
        for (const auto& server : slow) {
            slowViews.push_back(std::make_unique<classPictureLoader>(
                [](const std::string&, const std::string&, classPictureLoader::TLoaded) {}));
            slowViews.back()->Request("http://localhost:" + std::to_string(server->Port()) + "/claims.png");
        }
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (PictureSource::TFileRoom::Taken() < LogBounds::kMaxPictureBytes && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the others have asked for room
        TAnswer answer;
        std::atomic<bool> promptView{false};
        classPictureLoader promptLoader([&](const std::string&, const std::string&, classPictureLoader::TLoaded loaded) {
            if (loaded.bytes)
                TPictureDecodeGate::Instance().Submit(std::move(loaded.bytes), answer.Done(), promptView);
            else
                answer.Done()(QImage(), nullptr);
        });
        const Clock::time_point asked = Clock::now();
        promptLoader.Request(prompt.Url("/small.png"));
        if (!answer.Wait() || answer.image.isNull())
            state.SkipWithError("the prompt picture did not come");
        ms.push_back(MsSince(asked));
        state.SetIterationTime(ms.back() / 1000);
        state.counters["slow_host_mib"] =
            static_cast<double>(PictureSource::TFileRoom::Taken("localhost")) / (1 << 20);
        slowViews.clear();  // their downloads stop
    }
    Report(state, ms);
}

} // namespace

BENCHMARK(BM_PromptPictureBesideAnotherViewsSlowPictures)
    ->ArgName("slow")
    ->Arg(1)
    ->Arg(5)
    ->Arg(20)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PromptPictureBesideSlowServersOnManyPorts)
    ->ArgName("ports")
    ->Arg(4)
    ->Arg(8)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
