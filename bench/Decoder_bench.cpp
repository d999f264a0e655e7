// The shape of picture decoding: the same pictures decoded in the process (Qt's reader, as the
// client did before its decoder process), by one long-lived decoder process, and by a decoder
// process started for each picture. Pictures per second (items_per_second) and the time of one
// picture (the iteration's time: its latency, one at a time).
//   kind 0  a PNG of 64 x 64 (a world's usual small picture)
//   kind 1  a PNG of 1024 x 1024 with alpha (4 MiB decoded)
//   kind 2  a baseline JPEG of 1024 x 1024
//   kind 3  a PNG of 4000 x 4000 in one colour, kept at 2048 x 2048 (16 MiB of pixels back)
// And the CPU time a picture that never ends takes before the decoder is ended (cpu_s: what
// the per-picture limit really allows).
#include "client/log/widgets/PictureDecode.h"
#include "tests/support/Pictures.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

std::string Picture(int kind)
{
    const int side = kind == 0 ? 64 : kind == 3 ? 4000 : 1024;
    QImage image(side, side, kind == 1 ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (kind == 3)
        image.fill(Qt::darkGreen);
    else
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                image.setPixel(x, y, qRgba(x * 255 / side, y * 255 / side, (x ^ y) & 255, kind == 1 ? 200 : 255));
    return TestSupport::Encode(image, kind == 2 ? "jpeg" : "png");
}

// What the client did before: Qt's reader in the process, converted and scaled as planned.
QImage InProcess(const std::string& file, const Qor::TDecodePlan& plan)
{
    QByteArray data = QByteArray::fromRawData(file.data(), static_cast<qsizetype>(file.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QImage image = reader.read();
    const QImage::Format drawn = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    image.convertTo(drawn);
    if (image.size() != plan.target)
        image = image.scaled(plan.target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

// The CPU time a process has used, in ms (its user and system time).
double ProcessCpuMs(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void BM_DecodeInProcess(benchmark::State& state)
{
    const std::string file = Picture(static_cast<int>(state.range(0)));
    const Qor::TDecodePlan plan = Qor::PlanDecode(file);
    for (auto _ : state)
        benchmark::DoNotOptimize(InProcess(file, plan));
    state.SetItemsProcessed(state.iterations());
}

void BM_DecodeLongLivedDecoder(benchmark::State& state)
{
    const std::string file = Picture(static_cast<int>(state.range(0)));
    const Qor::TDecodePlan plan = Qor::PlanDecode(file);
    Qor::TDecoderProcess decoder(Qor::PictureDecoderProgram(), Qor::PictureDecoderLimits());
    Qor::DecodePlanned(decoder, file, plan);  // started before the measure
    const double cpuBefore = ProcessCpuMs(decoder.Pid());
    for (auto _ : state) {
        const QImage image = Qor::DecodePlanned(decoder, file, plan);
        if (image.isNull())
            state.SkipWithError("not decoded");
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["starts"] = static_cast<double>(decoder.Starts());
    // The decoder's own CPU time a picture (the client's is the CPU column).
    state.counters["decoder_cpu_ms"] =
        (ProcessCpuMs(decoder.Pid()) - cpuBefore) / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
}

void BM_DecodeDecoderPerPicture(benchmark::State& state)
{
    const std::string file = Picture(static_cast<int>(state.range(0)));
    const Qor::TDecodePlan plan = Qor::PlanDecode(file);
    for (auto _ : state) {
        Qor::TDecoderProcess decoder(Qor::PictureDecoderProgram(), Qor::PictureDecoderLimits());
        const QImage image = Qor::DecodePlanned(decoder, file, plan);
        if (image.isNull())
            state.SkipWithError("not decoded");
    }
    state.SetItemsProcessed(state.iterations());
}

// A progressive JPEG of 2048 x 2048 whose last scan comes 20,000 times: it decodes for far
// longer than any limit.
std::string EndlessJpeg()
{
    QImage flat(2048, 2048, QImage::Format_RGB32);
    flat.fill(QColor(40, 90, 160));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.write(flat);
    const std::string jpeg = bytes.toStdString();
    const std::size_t eoi = jpeg.rfind("\xFF\xD9"), last = jpeg.rfind("\xFF\xDA");
    const std::size_t table = jpeg.rfind("\xFF\xC4", last), before = jpeg.rfind("\xFF\xDA", last - 1);
    const std::size_t from = table != std::string::npos && table > before ? table : last;
    std::string scans = jpeg.substr(0, eoi);
    for (int i = 0; i < 20000; ++i)
        scans += jpeg.substr(from, eoi - from);
    return scans + jpeg.substr(eoi);
}

double ChildrenCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_CpuOfAPictureThatNeverEnds(benchmark::State& state)
{
    const std::string endless = EndlessJpeg(), small = Picture(0);
    const Qor::TDecodePlan plan = Qor::PlanDecode(endless), smallPlan = Qor::PlanDecode(small);
    double cpu = 0;
    for (auto _ : state) {
        Qor::TDecoderProcess decoder(Qor::PictureDecoderProgram(), Qor::PictureDecoderLimits());
        Qor::DecodePlanned(decoder, small, smallPlan);  // started, and its start's CPU time known
        const double before = ChildrenCpuSeconds() + ProcessCpuMs(decoder.Pid()) / 1000.0;
        Qor::TDecoderProcess::TOutcome outcome{};
        Qor::DecodePlanned(decoder, endless, plan, &outcome);
        if (outcome != Qor::TDecoderProcess::TOutcome::Ended)
            state.SkipWithError("not ended");
        cpu += ChildrenCpuSeconds() - before;  // the ended decoder has been waited for
    }
    state.counters["cpu_s"] = cpu / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
}

} // namespace

BENCHMARK(BM_CpuOfAPictureThatNeverEnds)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeInProcess)->ArgName("kind")->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeLongLivedDecoder)->ArgName("kind")->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeDecoderPerPicture)->ArgName("kind")->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
