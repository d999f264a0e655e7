// The new-character wizard (offscreen): from making the window (character folders scanned,
// resist.ini read, controls built) to its first paint; a 200 KiB world page from the
// loopback web fixture to the painted view (fetch on the loading thread, charset conversion,
// the view's document and layout, one paint); and the longest stall of the window's thread
// while a large page near the page bound comes in (flat paragraphs, a table, deep nesting),
// from the change of world (the page shown before goes) until the whole page is in the view
// and painted at its end.
#include "bench/BenchQt.h"
#include "newcharacter/widgets/Form1.h"

#include "platform/Fs.h"
#include "tools/webfixture/WebFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>

#include <benchmark/benchmark.h>

#include <QScrollBar>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace KarvelNewCharacter;

namespace {

// A program folder with five characters and a resist.ini of two worlds.
struct Folder {
    Folder()
    {
        char pattern[] = "/tmp/karvel-newchar-bench.XXXXXX";
        path = ::mkdtemp(pattern);
        path += '/';
        for (const char* name : {"01_a", "02_b", "03_c", "05_d", "07_e"})
            std::filesystem::create_directories(path + name + ".chara");
        Platform::Fs::SetProgramFolder(Platform::Fs::FromNative(path));
    }
    ~Folder()
    {
        Platform::Fs::SetProgramFolder("");
        std::filesystem::remove_all(path);
    }
    void WriteResist(const std::string& url) const
    {
        std::ofstream(path + "resist.ini", std::ios::binary)
            << "[demo]\r\nAddress=127.0.0.1\r\nPort=20017\r\nURL=" << url
            << "\r\nLine1=a world\r\n[other]\r\nAddress=127.0.0.2\r\nURL=about:blank\r\n";
    }
    std::string Root() const { return Platform::Fs::FromNative(path); }
    std::string path;
};

// Counts paint events of a widget.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

TForm1::TServices Quiet()
{
    TForm1::TServices s = TForm1::TServices::Default();
    s.openBrowser = [](const std::string&, const std::function<void()>&) {};  // opens nothing
    return s;
}

void BM_StartToFirstPaint(benchmark::State& state)
{
    Folder folder;
    folder.WriteResist("about:blank");
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        TForm1 form(folder.Root(), Quiet());
        PaintCounter counter;
        form.installEventFilter(&counter);
        if (!form.FormCreate())
            state.SkipWithError("the form was not made");
        form.show();
        while (counter.paints == 0 && timer.elapsed() < 5000)
            QApplication::processEvents();
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        form.removeEventFilter(&counter);
    }
}
BENCHMARK(BM_StartToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

std::string Page200KiB()
{
    std::string html = "<html><head><meta charset=\"utf-8\"><title>demo</title></head><body>\n";
    int n = 0;
    while (html.size() < 200 * 1024) {
        const std::string number = std::to_string(++n);
        html += "<p>第" + number + "節: この世界では旅人が広場に集まり、<b>冒険</b>の話をします。 <a href=\"p" + number +
                ".html\">続き</a></p>\n";
    }
    return html + "</body></html>\n";
}

void BM_Page200KiBToPaintedView(benchmark::State& state)
{
    Folder folder;
    WebFixture::TWebServer web;
    web.Script("/home.html", WebFixture::TReply::Ok(Page200KiB()));
    folder.WriteResist(web.Url("/home.html"));
    TForm1 form(folder.Root(), Quiet());
    form.FormCreate();
    form.show();
    QApplication::processEvents();
    bool shown = false;
    QObject::connect(&form, &TForm1::PageShown, [&] { shown = true; });
    for (auto _ : state) {
        form.WorldSelect->setCurrentIndex(1);  // about:blank
        QApplication::processEvents();
        shown = false;
        QElapsedTimer timer;
        timer.start();
        form.WorldSelect->setCurrentIndex(0);
        while (!shown && timer.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        form.View->viewport()->repaint();
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        if (!shown)
            state.SkipWithError("the page did not come");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 200 * 1024);
}
BENCHMARK(BM_Page200KiBToPaintedView)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Pages a little under the 2 MiB bound that the loader takes.
std::string FlatParagraphs()
{
    // About 1.7 MB in 45,000 paragraphs.
    std::string html = "<html><head><meta charset=\"utf-8\"></head><body>\n";
    for (int n = 1; n <= 45000; ++n)
        html += "<p>" + std::to_string(n) + " 旅人は広場で話す。</p>\n";
    return html + "</body></html>\n";
}

std::string TablePage()
{
    std::string html = "<html><head><meta charset=\"utf-8\"></head><body><table>\n";
    for (int n = 1; html.size() < 2'000'000; ++n)
        html += "<tr><td>" + std::to_string(n) + "</td><td>剣</td><td>" + std::to_string(n * 7 % 1000) +
                "</td><td>旅人</td></tr>\n";
    return html + "</table></body></html>\n";
}

std::string NestedPage()
{
    std::string html = "<html><head><meta charset=\"utf-8\"></head><body>\n";
    while (html.size() < 2'000'000)
        html += "<div><span>入れ子の世界 ";
    return html + "</body></html>\n";
}

// The longest gap between two ticks of the window's thread while the page comes in, and the
// time until it is whole in the view.
void BM_LargePageLongestStall(benchmark::State& state)
{
    static const std::string pages[] = {FlatParagraphs(), TablePage(), NestedPage()};
    static const char* const labels[] = {"45,000 paragraphs", "table", "nested"};
    const std::string& page = pages[state.range(0)];
    state.SetLabel(std::string(labels[state.range(0)]) + ", " + std::to_string(page.size() / 1000) + " kB");
    Folder folder;
    WebFixture::TWebServer web;
    web.Script("/home.html", WebFixture::TReply::Ok(page));
    folder.WriteResist(web.Url("/home.html"));
    TForm1 form(folder.Root(), Quiet());
    form.FormCreate();
    form.show();
    QApplication::processEvents();
    bool shown = false;
    QObject::connect(&form, &TForm1::PageShown, [&] { shown = true; });
    double longest = 0, total = 0;
    for (auto _ : state) {
        // Away from the page shown before (it goes) and back to it.
        BenchQt::TStallMeter stalls(20000, "KARVEL_BENCH_STALLS");
        form.WorldSelect->setCurrentIndex(1);  // about:blank
        QApplication::processEvents();
        shown = false;
        QElapsedTimer timer;
        timer.start();
        form.WorldSelect->setCurrentIndex(0);
        BenchQt::WaitQt([&] { return shown; }, 30000);
        // The end of the page in sight, as a player scrolling down finds it.
        form.View->verticalScrollBar()->setValue(form.View->verticalScrollBar()->maximum());
        form.View->viewport()->repaint();
        QApplication::processEvents();
        stalls.Stop();
        const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(elapsed / 1e3);
        total += elapsed;
        if (!shown)
            state.SkipWithError("the page did not come");
        if (!stalls.gaps.empty())
            longest = std::max(longest, *std::max_element(stalls.gaps.begin(), stalls.gaps.end()));
    }
    state.counters["ui_stall_ms"] = longest;
    state.counters["shown_ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LargePageLongestStall)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return BenchQt::RunWithApp(argc, argv);
}
