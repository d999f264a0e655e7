// The new-character wizard (offscreen): from making the window (character folders scanned,
// resist.ini read, controls built) to its first paint; and a 200 KiB world page from the
// loopback web fixture to the painted view (fetch on the loading thread, charset conversion,
// the view's document and layout, one paint).
#include "bench/BenchQt.h"
#include "newcharacter/widgets/Form1.h"

#include "platform/Fs.h"
#include "tools/webfixture/WebFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>

#include <benchmark/benchmark.h>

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

} // namespace

int main(int argc, char** argv)
{
    return BenchQt::RunWithApp(argc, argv);
}
