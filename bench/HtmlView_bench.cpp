// The HTML view under a flood of text: how long the UI thread is busy appending a batch of
// 100 log lines to the view (laid out, scrolled to the bottom and painted), rebuilding the
// view from 501 buffered lines, and serialising a selection of 501 lines back to HTML.
#include "bench/BenchQt.h"
#include "client/log/HtmlDocument.h"
#include "client/log/widgets/IeViewWidget.h"
#include "platform/Cp932.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

namespace {

// The rules of a log style sheet.
const char* const kLogRules[][2] = {
    {"body", "font-size: 14px; color: #000000; background-color: #ffffff"},
    {".class_time", "color: teal"},
    {".class_name", "font-weight: bold"},
    {".color_r_", "color: red"},
    {".color_b_", "color: blue"},
    {".class_system_ok", "color: teal"},
    {".class_system_ng", "color: red"},
};

// One log line as the character log writes it (code page 932).
std::string LogLine(int n)
{
    static const std::string japanese =
        Platform::Cp932::FromUtf8OrThrow("こんにちは、今日は良い天気ですね。　北の森へ行きましょう");
    const char* colour = n % 2 ? "color_r_" : "color_b_";
    return "<font class=\"class_time\">12:" + std::to_string(10 + n % 50) +
           " </font><font class=\"class_name\">UserB</font> &gt; <font class=\"" + colour + "\">" + japanese +
           "</font> line " + std::to_string(n) + " &amp; more<br />\r\n";
}

std::string Lines(int first, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += LogLine(first + i);
    return out;
}

void Prepare(Qor::TIeViewWidget& widget)
{
    widget.resize(800, 600);
    widget.show();
    QApplication::processEvents();
    for (const auto& rule : kLogRules)
        widget.View().AddRule(rule[0], rule[1], -1);
}

double Ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Appending 100-line batches to a view that holds 501 to 1001 lines, as the log does
// between two rebuilds. Reports the mean and the worst UI-thread time of one batch.
void BM_AppendBatchOf100Lines(benchmark::State& state)
{
    Qor::TIeViewWidget widget;
    Prepare(widget);
    widget.View().SetBodyHtml(Lines(0, 501));
    widget.View().ScrollToBottom();
    QApplication::processEvents();
    int lines = 501;
    int next = 501;
    // The first batches fill the font and glyph caches once per program run; they are
    // measured by the first line of the report (worst_first_ms), not in worst_ms.
    double first = 0;
    for (int i = 0; i < 3; ++i, next += 100, lines += 100) {
        const auto start = std::chrono::steady_clock::now();
        widget.View().AppendHtml(Lines(next, 100), true);
        widget.viewport()->repaint();
        first = std::max(first, Ms(std::chrono::steady_clock::now() - start));
    }
    double worst = 0;
    for (auto _ : state) {
        if (lines >= 1001) {
            // The log's rebuild (not timed here; see BM_RebuildView501Lines).
            widget.View().SetBodyHtml(Lines(next - 501, 501));
            widget.View().ScrollToBottom();
            QApplication::processEvents();
            lines = 501;
        }
        const std::string batch = Lines(next, 100);
        next += 100;
        lines += 100;
        const auto start = std::chrono::steady_clock::now();
        widget.View().AppendHtml(batch, true);
        widget.viewport()->repaint();
        const double ms = Ms(std::chrono::steady_clock::now() - start);
        worst = std::max(worst, ms);
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["worst_ms"] = worst;
    state.counters["worst_first_ms"] = first;
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_AppendBatchOf100Lines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// A body of 501 lines that shares nothing with what is drawn, scrolled and painted: the
// whole document is built anew.
void BM_RebuildView501Lines(benchmark::State& state)
{
    Qor::TIeViewWidget widget;
    Prepare(widget);
    const std::string bodies[2] = {Lines(0, 501), Lines(5000, 501)};
    int n = 0;
    for (auto _ : state) {
        widget.View().SetBodyHtml(bodies[n++ % 2]);
        widget.View().ScrollToBottom();
        widget.viewport()->repaint();
    }
}
BENCHMARK(BM_RebuildView501Lines)->Unit(benchmark::kMillisecond);

// The log's rebuild at LogMaxLine: the view shows 1001 lines (501 set, then five batches of
// 100 appended) and its body becomes the newest 501, scrolled and painted.
void BM_RebuildLogTail501Of1001Lines(benchmark::State& state)
{
    Qor::TIeViewWidget widget;
    Prepare(widget);
    int next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        widget.View().SetBodyHtml(Lines(next, 501));
        for (int i = 0; i < 5; ++i)
            widget.View().AppendHtml(Lines(next + 501 + i * 100, 100), true);
        widget.viewport()->repaint();
        const std::string body = Lines(next + 500, 501);
        next += 1000;
        state.ResumeTiming();
        widget.View().SetBodyHtml(body);
        widget.View().ScrollToBottom();
        widget.viewport()->repaint();
    }
}
BENCHMARK(BM_RebuildLogTail501Of1001Lines)->Unit(benchmark::kMillisecond);

// The document alone: appending a batch of 100 lines to the model (no drawing).
void BM_ModelAppendBatchOf100Lines(benchmark::State& state)
{
    const std::string batch = Lines(0, 100);
    Qor::classHtmlDocument doc;
    int appended = 0;
    for (auto _ : state) {
        if (++appended % 10 == 0) {
            state.PauseTiming();
            doc.SetBody({});
            state.ResumeTiming();
        }
        doc.Append(batch);
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ModelAppendBatchOf100Lines)->Unit(benchmark::kMicrosecond);

// Copying out of the log: the HTML of a selection of all 501 lines.
void BM_SerialiseSelection501Lines(benchmark::State& state)
{
    Qor::classHtmlDocument doc;
    doc.SetBody(Lines(0, 501));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string html = doc.RangeHtml(0, doc.Length());
        bytes = html.size();
        benchmark::DoNotOptimize(html.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SerialiseSelection501Lines)->Unit(benchmark::kMicrosecond);

// A selection that starts and ends inside lines (wrapping elements written around it).
void BM_SerialisePartialSelection501Lines(benchmark::State& state)
{
    Qor::classHtmlDocument doc;
    doc.SetBody(Lines(0, 503));
    const std::size_t from = 40, to = doc.Length() - 40;
    for (auto _ : state) {
        const std::string html = doc.RangeHtml(from, to);
        benchmark::DoNotOptimize(html.data());
    }
}
BENCHMARK(BM_SerialisePartialSelection501Lines)->Unit(benchmark::kMicrosecond);

// The other way to draw a flood: a document that holds only the lines in view. Each frame
// sets the body to the 40 lines that fill an 800x600 view and paints it; the cost is per
// frame, whatever the number of lines that arrived meanwhile.
void BM_VisibleOnlyDocumentFrame(benchmark::State& state)
{
    Qor::TIeViewWidget widget;
    Prepare(widget);
    int next = 0;
    for (auto _ : state) {
        const std::string visible = Lines(next, 40);
        next += 300;  // about the lines of one frame at 18,000 lines a second
        widget.View().SetBodyHtml(visible);
        widget.View().ScrollToBottom();
        widget.viewport()->repaint();
    }
}
BENCHMARK(BM_VisibleOnlyDocumentFrame)->Unit(benchmark::kMicrosecond);

// One line of a megabyte (with blanks: 1, without: 0) appended to a log of 500 lines,
// scrolled to the bottom and painted.
void BM_AppendOneMegabyteLine(benchmark::State& state)
{
    std::string text;
    while (text.size() < 1000000)
        text += state.range(0) ? "word " : "abcdefghij";
    text += "<br />\r\n";
    for (auto _ : state) {
        state.PauseTiming();
        auto widget = std::make_unique<Qor::TIeViewWidget>();
        Prepare(*widget);
        widget->View().SetBodyHtml(Lines(0, 500));
        widget->View().ScrollToBottom();
        widget->viewport()->repaint();
        state.ResumeTiming();
        widget->View().AppendHtml(text, true);
        widget->viewport()->repaint();
        state.PauseTiming();
        widget.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AppendOneMegabyteLine)->Arg(1)->Arg(0)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return BenchQt::RunWithApp(argc, argv);
}
