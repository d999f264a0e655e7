// A check of the benchmarks' own harness (run by ctest, not by `make bench`): a Qt benchmark
// must leave without a crash after the offscreen platform made the pointing device, which it
// does when a shown window gets an enter event. The device is a child of the application, and
// an application that outlived Qt's globals crashed at exit when it deleted the device.
#include "bench/BenchQt.h"

#include <QPointingDevice>

namespace {

void BM_PointingDeviceMade(benchmark::State& state)
{
    BenchQt::App();
    for (auto _ : state)
        benchmark::DoNotOptimize(QPointingDevice::primaryPointingDevice());
    if (QPointingDevice::primaryPointingDevice()->parent() != &BenchQt::App()) {
        std::fputs("The pointing device is not the application's child: this check shows nothing\n", stderr);
        std::_Exit(2);
    }
}
BENCHMARK(BM_PointingDeviceMade)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return BenchQt::RunWithApp(argc, argv);
}
