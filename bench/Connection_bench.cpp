// Cutting received bytes into lines: the throughput over 32 KiB reads of mixed lines, and a
// line of 1 MiB that arrives in small pieces (the carried text must not be scanned again for
// every piece).
#include "client/characters/Connection.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

// About 4 MiB of server text: plain and control lines of 0 to 300 bytes with double-byte
// text, ended by LF, CR LF or CR, cut into reads of 32 KiB.
std::vector<std::string> MixedReads()
{
    std::mt19937 random(932);
    const std::string samples[] = {"#m57 M", "DM > ", "\x83\x65\x83\x4C\x83\x58\x83\x67", "abcdefgh", "/*c=red*/",
                                   "\x82\xA0\x82\xA2\x82\xA4"};
    const std::string ends[] = {"\n", "\r\n", "\r"};
    std::string stream;
    while (stream.size() < (4u << 20)) {
        const std::size_t length = random() % 301;
        std::string line;
        while (line.size() < length)
            line += samples[random() % 6];
        stream += line + ends[random() % 3];
    }
    std::vector<std::string> reads;
    for (std::size_t at = 0; at < stream.size(); at += Qor::classConnection::BufferSize)
        reads.push_back(stream.substr(at, Qor::classConnection::BufferSize));
    return reads;
}

void BM_FramingMixedLines(benchmark::State& state)
{
    const std::vector<std::string> reads = MixedReads();
    std::size_t bytes = 0;
    for (const std::string& read : reads)
        bytes += read.size();
    std::vector<std::string> lines;
    for (auto _ : state) {
        Qor::classLineFramer framer;
        for (const std::string& read : reads) {
            lines.clear();
            framer.Feed(read, lines);
            benchmark::DoNotOptimize(lines.data());
        }
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * bytes));
}
BENCHMARK(BM_FramingMixedLines);

// A line of exactly 1 MiB (the most that is carried without a cut) in pieces of range(0)
// bytes, then its LF.
void BM_LongLineInPieces(benchmark::State& state)
{
    const std::size_t piece = static_cast<std::size_t>(state.range(0));
    const std::string chunk(piece, 'x');
    const std::size_t total = Qor::classLineFramer::MaxCarry;
    std::vector<std::string> lines;
    for (auto _ : state) {
        Qor::classLineFramer framer;
        lines.clear();
        for (std::size_t sent = 0; sent < total; sent += piece)
            framer.Feed(std::string_view(chunk).substr(0, std::min(piece, total - sent)), lines);
        framer.Feed("\n", lines);
        if (lines.size() != 1 || lines[0].size() != total)
            state.SkipWithError("the line did not come whole");
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * total));
}
BENCHMARK(BM_LongLineInPieces)->Arg(16)->Arg(256)->Arg(4096)->Arg(32768);

} // namespace
