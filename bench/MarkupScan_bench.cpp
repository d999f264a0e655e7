// The client's own rules over a received line as plain scans, beside the patterns they stand
// for: a line of system messages' elements that nothing closes (the text log's removal), and of
// red words' opening tags that nothing closes (the copy to the input line), with N openers; and
// an ordinary line. The patterns read the rest of the line at every opener (time grows with the
// square of N: some 500 openers reach the matcher's bound, which the pattern rows then report),
// the scans read it once.
#include "client/log/MarkupScan.h"

#include "foundation/BRegexp.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const char* const kSystemMessages = R"re(/<font class="class_system_(?:ok|ng)">(.*?)<\/font>(?:<br \/>|)/$1/g)re";
const char* const kMarkedWords = R"(/\/\*(?:color|cl|c)=(?:red|blue)\*\/(.*?)\/\*(?:\.|(?:color|cl|c)=\.)\*\//g)";

std::string Times(const std::string& text, long n)
{
    std::string out;
    for (long i = 0; i < n; ++i)
        out += text;
    return out;
}

const std::string kOrdinary = "Bob > /*c=red*/Sword/*.*/ and /*cl=blue*/Shield/*cl=.*/, "
                              "<font class=\"class_system_ok\">done</font><br /> after";

void BM_UnwrapScan(benchmark::State& state)
{
    const std::string line = Times(R"(<font class="class_system_ok">)", state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(Qor::MarkupScan::UnwrapSystemMessages(line));
    state.SetBytesProcessed(state.iterations() * static_cast<long>(line.size()));
}
BENCHMARK(BM_UnwrapScan)->Arg(100)->Arg(500)->Arg(3000)->Arg(35000)->Unit(benchmark::kMicrosecond);

void BM_UnwrapPattern(benchmark::State& state)
{
    classBRegexp regexp;
    const std::string line = Times(R"(<font class="class_system_ok">)", state.range(0));
    regexp.ThrowOnError = false;
    for (auto _ : state)
        benchmark::DoNotOptimize(regexp.Subst(line, kSystemMessages));
    if (regexp.ErrorMessage[0] != '\0')
        state.SkipWithError(regexp.ErrorMessage.get());
    state.SetBytesProcessed(state.iterations() * static_cast<long>(line.size()));
}
BENCHMARK(BM_UnwrapPattern)->Arg(100)->Arg(200)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_MarkedWordsScan(benchmark::State& state)
{
    const std::string line = Times("/*c=red*/", state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(Qor::MarkupScan::MarkedWords(line));
    state.SetBytesProcessed(state.iterations() * static_cast<long>(line.size()));
}
BENCHMARK(BM_MarkedWordsScan)->Arg(100)->Arg(500)->Arg(3000)->Arg(116000)->Unit(benchmark::kMicrosecond);

void BM_MarkedWordsPattern(benchmark::State& state)
{
    classBRegexp regexp;
    const std::string line = Times("/*c=red*/", state.range(0));
    regexp.ThrowOnError = false;
    for (auto _ : state)
        benchmark::DoNotOptimize(regexp.MatchAll(line, kMarkedWords));
    if (regexp.ErrorMessage[0] != '\0')
        state.SkipWithError(regexp.ErrorMessage.get());
    state.SetBytesProcessed(state.iterations() * static_cast<long>(line.size()));
}
BENCHMARK(BM_MarkedWordsPattern)->Arg(100)->Arg(200)->Arg(500)->Unit(benchmark::kMicrosecond);

// An ordinary line: both rules, as scans and as patterns.
void BM_OrdinaryLineScan(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(Qor::MarkupScan::UnwrapSystemMessages(kOrdinary));
        benchmark::DoNotOptimize(Qor::MarkupScan::MarkedWords(kOrdinary));
    }
}
BENCHMARK(BM_OrdinaryLineScan)->Unit(benchmark::kMicrosecond);

void BM_OrdinaryLinePattern(benchmark::State& state)
{
    classBRegexp regexp;
    for (auto _ : state) {
        benchmark::DoNotOptimize(regexp.Subst(kOrdinary, kSystemMessages));
        benchmark::DoNotOptimize(regexp.MatchAll(kOrdinary, kMarkedWords));
    }
}
BENCHMARK(BM_OrdinaryLinePattern)->Unit(benchmark::kMicrosecond);

} // namespace
