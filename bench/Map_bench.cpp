// The picture caches: lookups, loads and what they hold at their bounds, in a temporary
// program folder with the generated skin.
#include "client/map/GraCache.h"
#include "platform/Fs.h"
#include "tools/skingen/SkinGen.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace Qor;

struct Folder {
    Folder()
    {
        char pattern[] = "/tmp/karvel-map-bench-XXXXXX";
        native = std::string(::mkdtemp(pattern)) + "/";
        SkinGen::WriteSkin(native + "Skins/Default");
        std::filesystem::create_directories(native + "chip");
        std::filesystem::create_directories(native + "chara");
        const std::string sheet = SkinGen::EncodeBmp(SkinGen::ChipSheet(SkinGen::DefaultChips(1)));
        for (int i = 0; i < 17; ++i)
            std::ofstream(native + "chip/set" + std::to_string(i) + ".bmp", std::ios::binary) << sheet;
        const std::string sprite = SkinGen::EncodeBmp(SkinGen::Sprite(0x3366CC, 0xFFCC00));
        for (int i = 0; i < 301; ++i)
            std::ofstream(native + "chara/f" + std::to_string(i) + ".bmp", std::ios::binary) << sprite;
        program = Platform::Fs::FromNative(native);
    }
    ~Folder() { std::filesystem::remove_all(native); }
    std::unique_ptr<classGraCache> Make() const
    {
        return std::make_unique<classGraCache>(program, program + "Skins\\Default\\");
    }
    std::string native, program;
};

const Folder& Data()
{
    static const Folder folder;
    return folder;
}

void BM_LookupHit(benchmark::State& state)
{
    auto caches = Data().Make();
    caches->CharaGra->Lookup("f1");
    for (auto _ : state)
        benchmark::DoNotOptimize(caches->CharaGra->Lookup("f1"));
}
BENCHMARK(BM_LookupHit);

void BM_LookupRememberedMiss(benchmark::State& state)
{
    auto caches = Data().Make();
    caches->CharaGra->Lookup("nobody");
    for (auto _ : state)
        benchmark::DoNotOptimize(caches->CharaGra->Lookup("nobody"));
}
BENCHMARK(BM_LookupRememberedMiss);

void BM_LookupFirstMiss(benchmark::State& state)
{
    auto caches = Data().Make();
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(caches->CharaGra->Lookup("nobody" + std::to_string(i++)));
}
BENCHMARK(BM_LookupFirstMiss);

// Seventeen sheets in turn through a cache of sixteen: every lookup evicts one and loads one.
void BM_LoadSheet(benchmark::State& state)
{
    auto caches = Data().Make();
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(caches->MapChip->Lookup("set" + std::to_string(i++ % 17)));
}
BENCHMARK(BM_LoadSheet)->Unit(benchmark::kMicrosecond);

void BM_LoadSprite(benchmark::State& state)
{
    auto caches = Data().Make();
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(caches->CharaGra->Lookup("f" + std::to_string(i++ % 301)));
}
BENCHMARK(BM_LoadSprite)->Unit(benchmark::kMicrosecond);

// Pixel memory of both caches full: 16 sheets, 300 sprites and the skin's defaults.
void BM_PixelMemoryAtCapacity(benchmark::State& state)
{
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto caches = Data().Make();
        for (int i = 0; i < 16; ++i)
            caches->MapChip->Lookup("set" + std::to_string(i));
        for (int i = 0; i < 300; ++i)
            caches->CharaGra->Lookup("f" + std::to_string(i));
        bytes = caches->PixelBytes();
    }
    state.counters["pixel_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_PixelMemoryAtCapacity)->Unit(benchmark::kMillisecond)->Iterations(1);

// What the table of missing names holds after 100,000 distinct missing names.
void BM_MissingNamesHeld(benchmark::State& state)
{
    std::size_t bytes = 0;
    int entries = 0;
    for (auto _ : state) {
        auto caches = Data().Make();
        for (int i = 0; i < 100000; ++i)
            caches->CharaGra->Lookup("a figure nobody has drawn yet " + std::to_string(i));
        bytes = caches->CharaGra->MissingBytes();
        entries = caches->CharaGra->MissingCount();
    }
    state.counters["missing_entries"] = entries;
    state.counters["held_kB"] = static_cast<double>(bytes) / 1e3;
}
BENCHMARK(BM_MissingNamesHeld)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
