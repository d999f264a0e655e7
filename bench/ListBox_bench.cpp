// The markup list boxes: cutting items into segments, and filling a check list box with 500
// marked-up items and measuring each (what the list window does with a long numbered list).
#include "bench/BenchQt.h"
#include "controls/MarkupSegments.h"
#include "controls/widgets/QorListBox.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Builds the 500 item strings both benchmarks share: a running number, a red name, a quantity
// cycling 1 to 9 and a small grey italic price, so item 0 ends in "x1" and "(100 G)" and item 9 in
// "x1" and "(109 G)".
std::vector<std::string> Items()
{
    std::vector<std::string> items;
    for (int i = 0; i < 500; ++i)
        items.push_back(std::to_string(i + 1) + ". /*c=red*/Potion/*.*/ x" + std::to_string(i % 9 + 1) +
                        " /*size=small c=#808080 style=italic*/(" + std::to_string(100 + i) + " G)/*.*/");
    return items;
}

// Times segmenting all 500 items with one regex object and one set of options, both made outside
// the timed loop.
void BM_Segment500Items(benchmark::State& state)
{
    classBRegexp rx;
    const auto items = Items();
    Controls::TMarkupOptions options;
    options.controlFont = {"Sans", 12, 0, 0};
    for (auto _ : state)
        for (const std::string& item : items)
            benchmark::DoNotOptimize(Controls::SegmentMarkup(rx, item, options).size());
}
BENCHMARK(BM_Segment500Items)->Unit(benchmark::kMillisecond);

void BM_FillAndMeasure500Items(benchmark::State& state)
{
    Qor::classQorCheckListBox box;
    box.resize(400, 600);
    const auto items = Items();
    // Each pass clears and refills the box inside BeginUpdate and EndUpdate, then sums the
    // drawer's height for every item, so the time covers filling and measuring together.
    for (auto _ : state) {
        box.BeginUpdate();
        box.Clear();
        for (const std::string& item : items)
            box.AddItem(item);
        box.EndUpdate();
        int height = 0;
        for (int i = 0; i < box.Count(); ++i)
            height += box.Drawer.Measure(box.ItemText(i));
        benchmark::DoNotOptimize(height);
    }
}
BENCHMARK(BM_FillAndMeasure500Items)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return BenchQt::RunWithApp(argc, argv);
}
