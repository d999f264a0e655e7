// The picture caches: lookups, loads and what they hold at their bounds, in a temporary
// program folder with the generated skin.
#include "client/map/EagleEye.h"
#include "client/map/GraCache.h"
#include "client/map/ImageStore.h"
#include "client/map/MakeMap.h"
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

// A temporary program folder holding the generated skin, 17 chip sheets set0 to set16 and 301
// sprites f0 to f300; native is the folder's real path and program the same path in the client's
// form.
struct Folder {
    Folder()
    {
        char pattern[] = "/tmp/karvel-map-bench-XXXXXX";
        native = std::string(::mkdtemp(pattern)) + "/";
        SkinGen::WriteSkin(native + "Skins/Default");
        std::filesystem::create_directories(native + "chip");
        std::filesystem::create_directories(native + "chara");
        // One encoded sheet and one encoded sprite are written under every name, so all files of a
        // kind hold the same picture.
        const std::string sheet = SkinGen::EncodeBmp(SkinGen::ChipSheet(SkinGen::DefaultChips(1)));
        for (int i = 0; i < 17; ++i)
            std::ofstream(native + "chip/set" + std::to_string(i) + ".bmp", std::ios::binary) << sheet;
        const std::string sprite = SkinGen::EncodeBmp(SkinGen::Sprite(0x3366CC, 0xFFCC00));
        for (int i = 0; i < 301; ++i)
            std::ofstream(native + "chara/f" + std::to_string(i) + ".bmp", std::ios::binary) << sprite;
        program = Platform::Fs::FromNative(native);
    }
    // Removes the whole folder with everything the benchmarks wrote.
    ~Folder() { std::filesystem::remove_all(native); }
    std::unique_ptr<classGraCache> Make() const
    {
        // A fresh pair of caches for each caller, over the program folder and its default skin.
        return std::make_unique<classGraCache>(program, program + "Skins\\Default\\");
    }
    std::string native, program;
};

const Folder& Data()
{
    // Built on the first call and shared by all benchmarks; it is removed at program exit.
    static const Folder folder;
    return folder;
}

void BM_LookupHit(benchmark::State& state)
{
    auto caches = Data().Make();
    // The first lookup loads f1, so the loop measures only hits.
    caches->CharaGra->Lookup("f1");
    for (auto _ : state)
        benchmark::DoNotOptimize(caches->CharaGra->Lookup("f1"));
}
BENCHMARK(BM_LookupHit);

void BM_LookupRememberedMiss(benchmark::State& state)
{
    auto caches = Data().Make();
    // The first lookup finds no file for the name, so the loop measures the repeated miss.
    caches->CharaGra->Lookup("nobody");
    for (auto _ : state)
        benchmark::DoNotOptimize(caches->CharaGra->Lookup("nobody"));
}
BENCHMARK(BM_LookupRememberedMiss);

void BM_LookupFirstMiss(benchmark::State& state)
{
    auto caches = Data().Make();
    int i = 0;
    // The counter makes every name new, so each lookup is a first miss.
    for (auto _ : state)
        benchmark::DoNotOptimize(caches->CharaGra->Lookup("nobody" + std::to_string(i++)));
}
BENCHMARK(BM_LookupFirstMiss);

// Seventeen sheets in turn through a cache of sixteen: every lookup evicts one and loads one.
void BM_LoadSheet(benchmark::State& state)
{
    auto caches = Data().Make();
    int i = 0;
    // i % 17 runs through set0 to set16 and back to set0.
    for (auto _ : state)
        benchmark::DoNotOptimize(caches->MapChip->Lookup("set" + std::to_string(i++ % 17)));
}
BENCHMARK(BM_LoadSheet)->Unit(benchmark::kMicrosecond);

void BM_LoadSprite(benchmark::State& state)
{
    auto caches = Data().Make();
    int i = 0;
    // i % 301 cycles through all 301 sprite files, f0 to f300.
    for (auto _ : state)
        benchmark::DoNotOptimize(caches->CharaGra->Lookup("f" + std::to_string(i++ % 301)));
}
BENCHMARK(BM_LoadSprite)->Unit(benchmark::kMicrosecond);

// Pixel memory of both caches full: 16 sheets, 300 sprites and the skin's defaults.
void BM_PixelMemoryAtCapacity(benchmark::State& state)
{
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Fresh caches every iteration; bytes holds the count taken from the last one.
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
        // Each name differs by its number, so none repeats a name already missed.
        for (int i = 0; i < 100000; ++i)
            caches->CharaGra->Lookup("a figure nobody has drawn yet " + std::to_string(i));
        bytes = caches->CharaGra->MissingBytes();
        entries = caches->CharaGra->MissingCount();
    }
    state.counters["missing_entries"] = entries;
    state.counters["held_kB"] = static_cast<double>(bytes) / 1e3;
}
BENCHMARK(BM_MissingNamesHeld)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- the map model ----

std::string Pad(std::string text, std::size_t width)
{
    // resize pads with spaces up to width, or cuts a longer text down to width.
    text.resize(width, ' ');
    return text;
}

// A 7 x 7 block: water in a third of the cells, walls with overlays, markers, and 20
// figures (a few stretched, some sharing cells).
std::vector<std::string> Block()
{
    std::string grid = "#m57 M N 0000ABCD ";
    for (int i = 0; i < 49; ++i) {
        // A cell is '_' when i % 3 == 0, else '#' when i % 7 == 0, else ':'; cell 0 is '_', cell 7
        // '#', cell 1 ':'.
        const char c = i % 3 == 0 ? '_' : (i % 7 == 0 ? '#' : ':');
        grid += c;
        // The second byte of each cell is 0x08 for '#', 0xB0 when i % 11 == 0, otherwise 0x80:
        // cell 0 gets 0xB0, cell 7 gets 0x08.
        grid += static_cast<char>(c == '#' ? 0x08 : (i % 11 == 0 ? 0xB0 : 0x80));
    }
    std::vector<std::string> lines = {grid};
    for (int i = 0; i < 20; ++i) {
        char head[32];
        // Figure i is placed at column i % 7 and row (i * 3) % 7: figure 5 goes to column 5, row
        // 1.
        std::snprintf(head, sizeof head, "#m57 O C%04X %d %d F ", i, i % 7, (i * 3) % 7);
        const std::string name = "f" + std::to_string(i % 10);
        // Names f0 to f9 are each used twice, padded to 31 characters; every fourth figure ends in
        // " # 01", the rest in " * 01".
        lines.push_back(head + Pad(name, 31) + " 00 " + Pad("", 15) + (i % 4 == 0 ? " # 01" : " * 01"));
    }
    return lines;
}

struct MapBench {
    MapBench()
    {
        // Installs the global image store and the locked caches before any line is parsed; the
        // destructor releases them in reverse order.
        ImageStore.reset(new classImageStore(Data().program + "Skins\\Default\\"));
        GraCacheLock.Reset(Data().Make().release());
        for (const std::string& line : Block())
            map.ParseMapLine(line);
        map.ParseExObj("#ex-obj S 64 48 10 f1");
        map.ParseExObj("#ex-obj S 48 64 0 f2");
    }
    ~MapBench()
    {
        GraCacheLock.Reset(nullptr);
        ImageStore.reset();
    }
    classMakeMap map{nullptr};
};

void BM_RenderBlock(benchmark::State& state)
{
    MapBench bench;
    bench.map.Render();  // the sprites are loaded once
    for (auto _ : state)
        bench.map.Render();
}
BENCHMARK(BM_RenderBlock)->Unit(benchmark::kMicrosecond);

void BM_ParseBlock(benchmark::State& state)
{
    classMakeMap map(nullptr);
    const std::vector<std::string> block = Block();
    for (auto _ : state) {
        // Each pass marks the map with SetClearPending, then parses the 21 lines of the block
        // again.
        map.SetClearPending();
        for (const std::string& line : block)
            map.ParseMapLine(line);
    }
}
BENCHMARK(BM_ParseBlock)->Unit(benchmark::kMicrosecond);

void BM_EagleEyePicture(benchmark::State& state)
{
    MapBench bench;
    classEagleEye eye;
    for (int row = 0; row < 15; ++row) {
        char head[32];
        std::snprintf(head, sizeof head, "#ex-eagleeye M 14 %02d ", row);
        std::string line = head;
        for (int c = 0; c < 15; ++c)
            line += (row == 7 && c == 7) ? ":X" : ((row + c) % 4 == 0 ? "#\x08" : ((row * c) % 5 == 0 ? "_\x10" : ":\x80"));
        eye.Parse(line);
    }
    classLockObject<classMakeMapLink> map;
    // The picture is drawn against an empty map made here, not against the parsed one.
    map.Reset(new classMakeMap(nullptr));
    for (auto _ : state)
        benchmark::DoNotOptimize(eye.Picture(map));
}
BENCHMARK(BM_EagleEyePicture)->Unit(benchmark::kMicrosecond);

} // namespace
