// Datrova's table on a generated 100,000-row, 8-column table of invented spells (key column 0):
// load (reading, typing, SortAll), a text and an integer column sort, a kanji filter, merging
// 1,000 update rows of which 10 % are duplicates, saving (with the backup copy), the list's
// column widths (FitColumnWidths' measuring), and the resident memory with the table loaded
// (counter rss_mb). Sorts run with the collation keys dropped first, so each sort makes its own.
// The window on the same table plus one row whose effect field holds 20 MiB on one line: opening
// (wall time, and the longest the UI thread went without serving its events, counter
// ui_stall_ms), selecting that row (and, for comparison, an ordinary row beside it) and resizing the window (each with its repaint: all UI time),
// saving it after an edit and opening it with a one-row update file beside it (the merge and
// its save), each with its longest UI stall (ui_stall_ms), and one cell edit in the detail grid
// (a short field of the row with the large field: what the UI thread does for an edit, the
// list's column widths among it).
#include "bench/BenchQt.h"
#include "datrova/CsvData.h"
#include "datrova/widgets/Form1.h"
#include "foundation/CommaText.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"
#include "platform/TextLines.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QTableView>
#include <QTimer>

#include "datrova/widgets/MultiLineGrid.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <unistd.h>

using namespace Datrova;

namespace {

constexpr int RowCount = 100'000;

std::string S(const char* utf8)
{
    return Platform::Cp932::FromUtf8OrThrow(utf8);
}

const std::vector<std::string>& Syllables()
{
    static const std::vector<std::string> s = {S("火"), S("水"), S("風"), S("土"), S("光"), S("闇"), S("ソ"), S("ラ"),
                                               S("ミ"), S("ル"), S("か"), S("ぜ"), S("の"), S("Ka"), S("ri"), S("表")};
    return s;
}

std::string Name(std::mt19937& random, int i)
{
    std::string name;
    for (int k = 0; k < 3; ++k)
        name += Syllables()[random() % Syllables().size()];
    return name + std::to_string(i);
}

std::vector<std::string> Row(std::mt19937& random, int i)
{
    static const std::vector<std::string> lands = {S("ミラン"), S("ルセナ"), "Tolvane", S("北の谷")};
    static const std::vector<std::string> areas = {S("東の丘"), S("南の森"), S("湖畔"), S("旧市街"), "North Gate"};
    return {Name(random, i),
            std::to_string(static_cast<int>(random() % 2000) - 1000),
            std::to_string(random() % 50),
            S("/*c=red*/炎/*.*/の粒を") + std::to_string(random() % 100) + S("個飛ばす"),
            lands[random() % lands.size()],
            areas[random() % areas.size()],
            "2026/0" + std::to_string(1 + random() % 9) + "/1" + std::to_string(random() % 10),
            random() % 4 == 0 ? S("重ね掛け不可") : std::string()};
}

const std::string& TableText()
{
    static const std::string text = [] {
        std::mt19937 random(7);
        std::string t = S("Datrova,項目名,compare\r\n名前,威力,消費,効果,土地,地域,日付,備考\r\n1,0,0,0,0,0,0,0\r\n");
        for (int i = 0; i < RowCount; ++i)
            t += CommaText::Join(Row(random, i)) + "\r\n";
        return t;
    }();
    return text;
}

// 1,000 update rows: 100 repeat names of the table, 900 are new.
const std::string& UpdateText()
{
    static const std::string text = [] {
        std::mt19937 random(7);
        std::vector<std::vector<std::string>> table;
        for (int i = 0; i < RowCount; ++i)
            table.push_back(Row(random, i));
        std::string t;
        std::mt19937 pick(11);
        for (int i = 0; i < 1000; ++i) {
            std::vector<std::string> row = i % 10 == 0 ? table[pick() % RowCount] : Row(random, RowCount + i);
            t += CommaText::Join(row) + "\r\n";
        }
        return t;
    }();
    return text;
}

void DropKeys(TCsvData& csv)
{
    for (const auto& row : csv.Rows)
        row->DropKeys();
}

double ResidentMb()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_Load(benchmark::State& state)
{
    const std::string& text = TableText();
    const double before = ResidentMb();
    for (auto _ : state) {
        TCsvData csv;
        csv.LoadFromText(text);
        benchmark::DoNotOptimize(csv.Visible.data());
        state.counters["rss_mb"] = ResidentMb();
        state.counters["table_mb"] = ResidentMb() - before;
    }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same table as another program writes it: every field in double quotes, lines ending in LF.
// No row is written back as its fields would be, so every row keeps its line's bytes.
void BM_LoadForeign(benchmark::State& state)
{
    static const std::string text = [] {
        std::string t;
        Platform::ForEachLine(TableText(), [&t](std::string_view line) {
            if (t.empty()) {
                t.append(line).append("\n");
                return;
            }
            for (const std::string& field : CommaText::Split(line))
                t.append("\"").append(field).append("\",");
            t.back() = '\n';
        });
        return t;
    }();
    const double before = ResidentMb();
    for (auto _ : state) {
        TCsvData csv;
        csv.LoadFromText(text);
        benchmark::DoNotOptimize(csv.Visible.data());
        state.counters["rss_mb"] = ResidentMb();
        state.counters["table_mb"] = ResidentMb() - before;
    }
}
BENCHMARK(BM_LoadForeign)->Unit(benchmark::kMillisecond)->Iterations(3);

TCsvData& Loaded()
{
    static TCsvData csv = [] {
        TCsvData c;
        c.LoadFromText(TableText());
        return c;
    }();
    return csv;
}

void BM_SortText(benchmark::State& state)
{
    TCsvData& csv = Loaded();
    for (auto _ : state) {
        state.PauseTiming();
        csv.ApplyFilter();
        DropKeys(csv);
        state.ResumeTiming();
        csv.SortByColumn(3, true);
    }
}
BENCHMARK(BM_SortText)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SortInteger(benchmark::State& state)
{
    TCsvData& csv = Loaded();
    for (auto _ : state) {
        state.PauseTiming();
        csv.ApplyFilter();
        state.ResumeTiming();
        csv.SortByColumn(1, true);
    }
}
BENCHMARK(BM_SortInteger)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FilterKanji(benchmark::State& state)
{
    TCsvData& csv = Loaded();
    const std::string hill = S("丘");
    for (auto _ : state) {
        csv.SetFilter(5, hill);
        benchmark::DoNotOptimize(csv.Visible.size());
        state.PauseTiming();
        csv.SetFilter(5, std::string());
        state.ResumeTiming();
    }
    state.counters["shown"] = [&] {
        csv.SetFilter(5, hill);
        const double n = static_cast<double>(csv.Visible.size());
        csv.SetFilter(5, std::string());
        return n;
    }();
}
BENCHMARK(BM_FilterKanji)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Merge1000(benchmark::State& state)
{
    TCsvData update;
    update.LoadFromText(UpdateText());
    std::size_t inserted = 0;
    std::unique_ptr<TCsvData> csv;
    for (auto _ : state) {
        state.PauseTiming();
        csv = std::make_unique<TCsvData>();   // the last round's table is freed outside the timing
        csv->LoadFromText(TableText());
        state.ResumeTiming();
        inserted = csv->Merge(update).size();
    }
    csv.reset();
    state.counters["inserted"] = static_cast<double>(inserted);
}
BENCHMARK(BM_Merge1000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Save(benchmark::State& state)
{
    TCsvData& csv = Loaded();
    const std::string folder = std::filesystem::temp_directory_path().string() + "/datrova_bench_" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(folder);
    const std::string path = Platform::Fs::FromNative(folder) + "t.csv";
    for (auto _ : state)
        csv.SaveToFile(path);   // the second save and later also copy the previous file to backup/
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FitColumnWidths(benchmark::State& state)
{
    QFont font(QStringLiteral("IPAPGothic"));
    font.setPixelSize(15);
    TCsvData& csv = Loaded();
    for (auto _ : state)
        benchmark::DoNotOptimize(TForm1::ColumnWidths(csv, font));
    state.counters["rss_mb"] = ResidentMb();
}
BENCHMARK(BM_FitColumnWidths)->Unit(benchmark::kMillisecond)->Iterations(2);

// ---- the window with a 20 MiB field ----

const std::string& LargeFieldName()
{
    static const std::string name = S("巨大な呪文");
    return name;
}

// The table file with the large row, written once.
const std::string& LargeTablePath()
{
    static const std::string path = [] {
        const std::string folder =
            std::filesystem::temp_directory_path().string() + "/datrova_bench_large_" + std::to_string(::getpid()) + "/";
        std::filesystem::create_directories(folder);
        std::string effect;
        const std::string piece = S("炎の粒を") + "x12 " + S("飛ばす、");
        while (effect.size() < (20u << 20))
            effect += piece;
        std::string text = TableText();
        text += CommaText::Join({LargeFieldName(), "1", "2", effect, S("ミラン"), S("湖畔"), "2026/01/11", ""}) + "\r\n";
        const std::string native = folder + "t.csv";
        FILE* f = std::fopen(native.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        return Platform::Fs::FromNative(native);
    }();
    return path;
}

std::unique_ptr<TForm1> MakeForm()
{
    auto form = std::make_unique<TForm1>(TFolders{}, nullptr);
    form->show();
    QCoreApplication::processEvents();
    return form;
}

int LargeRow(const TForm1& form)
{
    for (std::size_t i = 0; i < form.Csv->Visible.size(); ++i)
        if (form.Csv->Visible[i]->Field(0) == LargeFieldName())
            return static_cast<int>(i);
    return -1;
}

void Repaint(TForm1& form)
{
    form.ListView->viewport()->repaint();
    form.DetailGrid->viewport()->repaint();
    QCoreApplication::processEvents();
}

void BM_WindowOpenLargeField(benchmark::State& state)
{
    const std::string& path = LargeTablePath();
    double stall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto form = MakeForm();
        QElapsedTimer gap;
        qint64 longest = 0;
        QTimer beat;
        beat.setInterval(1);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            longest = std::max(longest, gap.restart());
        });
        gap.start();
        beat.start();
        state.ResumeTiming();
        form->OpenFile(path);
        Repaint(*form);
        state.PauseTiming();
        beat.stop();
        longest = std::max(longest, gap.elapsed());
        stall = std::max(stall, static_cast<double>(longest));
        form.reset();
        state.ResumeTiming();
    }
    state.counters["ui_stall_ms"] = stall;
    state.counters["rss_mb"] = ResidentMb();
}
BENCHMARK(BM_WindowOpenLargeField)->Unit(benchmark::kMillisecond)->Iterations(2);

// The longest UI stall of a run of the Qt loop from `start` until `done` answers true.
double StallWhile(const std::function<void()>& start, const std::function<bool()>& done)
{
    BenchQt::TStallMeter meter(4096, "DATROVA_BENCH_STALLS");
    start();
    BenchQt::WaitQt(done, 120000);
    // One more tick: a start that ran on the UI thread ends in the gap that tick closes.
    const std::size_t ticks = meter.gaps.size();
    BenchQt::WaitQt([&] { return meter.gaps.size() > ticks; }, 10000);
    meter.Stop();
    double longest = 0;
    for (const double gap : meter.gaps)
        longest = std::max(longest, gap);
    return longest;
}

// 上書き保存 of the large table after an edit: from the click until the save has ended (the
// backup copy and the new file), with the longest UI stall meanwhile.
void BM_WindowSaveLargeField(benchmark::State& state)
{
    auto form = MakeForm();
    form->OpenFile(LargeTablePath());
    Repaint(*form);
    double stall = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TCsvRow& row = *form->Csv->Rows[0];
        form->Csv->SetField(row, 2, std::to_string(++round));
        form->ActionSave->setEnabled(true);
        state.ResumeTiming();
        stall = std::max(stall, StallWhile([&] { form->ActionSave->trigger(); },
                                           [&] { return !form->ActionSave->isEnabled(); }));
    }
    state.counters["ui_stall_ms"] = stall;
}
BENCHMARK(BM_WindowSaveLargeField)->Unit(benchmark::kMillisecond)->Iterations(3);

// One cell edit of the large table, as the detail grid hands it to the window: a short field
// (消費) of the row with the large field, the new text different each time. All UI time.
void BM_WindowEditLargeTable(benchmark::State& state)
{
    auto form = MakeForm();
    form->OpenFile(LargeTablePath());
    const int row = LargeRow(*form);
    form->ListView->scrollTo(form->Model->index(row, 0));
    form->ListView->selectRow(row);
    Repaint(*form);
    int round = 0;
    for (auto _ : state) {
        form->GridEditSetEditText(2, 1, QString::number(++round % 2 ? 7 : 1234567));
        QCoreApplication::processEvents();
    }
    if (!form->ActionSave->isEnabled())
        state.SkipWithError("the edit did not reach the table");
    form->ActionSave->setEnabled(false);
}
BENCHMARK(BM_WindowEditLargeTable)->Unit(benchmark::kMillisecond)->Iterations(10);

// Opening the large table with a one-row update file beside it: the merge, and the save of the
// merged table, with the longest UI stall meanwhile.
void BM_WindowOpenWithUpdate(benchmark::State& state)
{
    const std::string folder =
        std::filesystem::temp_directory_path().string() + "/datrova_bench_udt_" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(folder);
    const std::string table = folder + "t.csv";
    double stall = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::copy_file(Platform::Fs::Native(LargeTablePath()), table,
                                   std::filesystem::copy_options::overwrite_existing);
        {
            FILE* f = std::fopen((folder + "t.udt").c_str(), "wb");
            const std::string record = CommaText::Join({S("新しい呪文") + std::to_string(++round), "5", "1", S("光る"),
                                                        S("ミラン"), S("湖畔"), "2026/02/01", ""}) + "\r\n";
            std::fwrite(record.data(), 1, record.size(), f);
            std::fclose(f);
        }
        auto form = MakeForm();
        state.ResumeTiming();
        bool opened = false;
        stall = std::max(stall, StallWhile(
                                    [&] {
                                        opened = form->OpenFile(Platform::Fs::FromNative(table));
                                        Repaint(*form);
                                    },
                                    [&] { return opened; }));
        state.PauseTiming();
        if (std::filesystem::exists(folder + "t.udt"))
            state.SkipWithError("the update file was not merged");
        form.reset();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(folder);
    state.counters["ui_stall_ms"] = stall;
}
BENCHMARK(BM_WindowOpenWithUpdate)->Unit(benchmark::kMillisecond)->Iterations(2);

// Selecting one row of the large table: the row with the large field (offset 0), or its
// neighbour, an ordinary row (offset -1: what a select costs anyway).
void SelectRow(benchmark::State& state, int offset)
{
    auto form = MakeForm();
    form->OpenFile(LargeTablePath());
    const int large = LargeRow(*form);
    const int row = offset == 0 ? large : (large > 0 ? large - 1 : 1);
    form->ListView->scrollTo(form->Model->index(row, 0));
    Repaint(*form);
    for (auto _ : state) {
        form->ListView->selectRow(row);
        Repaint(*form);
        state.PauseTiming();
        form->ListView->clearSelection();
        Repaint(*form);
        state.ResumeTiming();
    }
    state.counters["row"] = row;
}

void BM_WindowSelectLargeField(benchmark::State& state)
{
    SelectRow(state, 0);
}
BENCHMARK(BM_WindowSelectLargeField)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WindowSelectOrdinaryRow(benchmark::State& state)
{
    SelectRow(state, -1);
}
BENCHMARK(BM_WindowSelectOrdinaryRow)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WindowResizeLargeField(benchmark::State& state)
{
    auto form = MakeForm();
    form->OpenFile(LargeTablePath());
    const int row = LargeRow(*form);
    form->ListView->scrollTo(form->Model->index(row, 0));
    form->ListView->selectRow(row);
    Repaint(*form);
    bool wide = false;
    for (auto _ : state) {
        wide = !wide;
        form->resize(wide ? 1000 : 800, wide ? 700 : 600);
        Repaint(*form);
    }
}
BENCHMARK(BM_WindowResizeLargeField)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

int main(int argc, char** argv)
{
    return BenchQt::RunWithApp(argc, argv);
}
