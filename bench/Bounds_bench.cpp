// Hostile inputs at their bounds: what the map model, the picture caches and the eagle-eye
// grid cost for the worst input a world or an update can send.
#include "client/map/EagleEye.h"
#include "client/map/GraCache.h"
#include "client/map/MakeMap.h"
#include "platform/Fs.h"
#include "tools/skingen/SkinGen.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace Qor;

// A program folder with the generated skin and 5,000 unrelated files in chara/.
struct Folder {
    Folder()
    {
        char pattern[] = "/tmp/karvel-bounds-bench-XXXXXX";
        native = std::string(::mkdtemp(pattern)) + "/";
        SkinGen::WriteSkin(native + "Skins/Default");
        std::filesystem::create_directories(native + "chip");
        std::filesystem::create_directories(native + "chara");
        for (int i = 0; i < 5000; ++i)
            std::ofstream(native + "chara/file" + std::to_string(i) + ".txt") << "x";
        program = Platform::Fs::FromNative(native);
    }
    ~Folder() { std::filesystem::remove_all(native); }
    std::string native, program;
};

const Folder& Data()
{
    static const Folder folder;
    return folder;
}

// 20,000 figure names that have no picture, looked up twice (a render of a block that holds
// them, then the next), with 5,000 files in the folder.
void BM_NewFigureNamesWithAFullFolder(benchmark::State& state)
{
    classGraCache caches(Data().program, Data().program + "Skins\\Default\\");
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < 20'000; ++i)
                benchmark::DoNotOptimize(caches.CharaGra->Lookup("n" + std::to_string(round) + "_" + std::to_string(i)));
    }
    state.counters["listings"] = caches.CharaGra->FolderListings();
}
BENCHMARK(BM_NewFigureNamesWithAFullFolder)->Unit(benchmark::kMillisecond);

std::string ObjectRecord(int column, int row)
{
    char line[96];
    std::snprintf(line, sizeof line, "#m57 O 10001 %d %d F %-31s 00 %-15s * 01", column, row, "Someone", "");
    return line;
}

// 100,000 figure records on one cell (7.4 MB), then 100,000 spread over the block.
void BM_FigureFlood(benchmark::State& state)
{
    const std::string one = ObjectRecord(3, 3);
    for (auto _ : state) {
        classMakeMap map(nullptr);
        for (int i = 0; i < 100'000; ++i)
            map.ParseMapLine(one);
        for (int i = 0; i < 100'000; ++i)
            map.ParseMapLine(ObjectRecord(i % 7, i / 7 % 7));
        benchmark::DoNotOptimize(map.ObjectRows[3].size());
    }
}
BENCHMARK(BM_FigureFlood)->Unit(benchmark::kMillisecond);

// 300,000 "#ex-obj" size records with new names.
void BM_ObjectSizeFlood(benchmark::State& state)
{
    for (auto _ : state) {
        classMakeMap map(nullptr);
        for (int i = 0; i < 300'000; ++i)
            map.ParseExObj("#ex-obj S 64 48 0 name" + std::to_string(i));
        state.counters["kept"] = static_cast<double>(map.MagnifyRatios.size());
    }
}
BENCHMARK(BM_ObjectSizeFlood)->Unit(benchmark::kMillisecond);

// An alias file at the bound, read by a reset of the figure cache.
void BM_AliasReset(benchmark::State& state)
{
    const std::string path = Data().native + "chara/big.ali";
    {
        std::ofstream out(path);
        for (int i = 0; out.tellp() < static_cast<std::streamoff>(4u << 20) - 64; ++i)
            out << "picture" << i % 100 << " figure number " << i << "\r\n";
    }
    classGraCache caches(Data().program, Data().program + "Skins\\Default\\");
    for (auto _ : state)
        benchmark::DoNotOptimize(caches.CharaGra->Reset());
    state.counters["aliases"] = static_cast<double>(caches.CharaGra->AliasCount());
    std::filesystem::remove(path);
}
BENCHMARK(BM_AliasReset)->Unit(benchmark::kMillisecond);

void BM_EagleEyeEdgeNumbers(benchmark::State& state)
{
    classEagleEye eye;
    const std::string line = "#ex-eagleeye M 2147483647 0 " + std::string(30, ':');
    for (auto _ : state) {
        eye.Parse(line);
        benchmark::DoNotOptimize(eye.CellsPerRow());
    }
}
BENCHMARK(BM_EagleEyeEdgeNumbers);

} // namespace
