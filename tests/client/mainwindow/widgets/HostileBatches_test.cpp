// What a hostile world can send, batch by batch, against the real client on Qt's offscreen
// platform: the main window, one character's real connection thread and a scripted world on
// loopback. Each row of the table sends one batch (items, names, lines or tags of a MiB, or
// many small records) or does what a companion program does, then asserts the bounds that
// keep the client answering: the bytes kept for it, the work it leaves the UI thread, and the
// round trips the connection thread makes to the UI thread before the character's next line
// can follow (a blocking round trip per record is what made the next line seconds late).
// Nothing here is timed: the bounds are counts and bytes.
//
// One table for every hostile batch: a new kind of batch is one more row (see kRows).
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "client/mainwindow/widgets/ListWindow.h"

#include "client/characters/Character.h"
#include "client/characters/CommonData.h"
#include "client/characters/ListMode.h"
#include "client/characters/PersonalThread.h"
#include "client/characters/SaveData.h"
#include "client/characters/SelectCharacters.h"
#include "client/characters/ServerBounds.h"
#include "client/characters/Synchronize.h"
#include "client/config/ConfigEx.h"
#include "client/log/HtmlDocument.h"
#include "client/log/HtmlLog.h"
#include "client/log/LogBounds.h"
#include "client/log/IeView.h"
#include "client/log/PrivMessage.h"
#include "client/log/widgets/FormImage.h"
#include "client/log/widgets/FormPriv.h"
#include "client/log/PictureSource.h"
#include "client/config/PosMemory.h"
#include "client/log/widgets/IeViewWidget.h"
#include "client/log/widgets/IeViewWidgetLayout.h"
#include "client/log/widgets/PictureDecode.h"
#include "client/log/widgets/PictureResources.h"
#include "client/map/GraCache.h"
#include "client/map/MakeMap.h"
#include "client/map/MapBounds.h"
#include "client/mainwindow/Singletons.h"
#include "platform/UiHooks.h"
#include "platform/Cp932.h"
#include "platform/qt/QtDispatcher.h"
#include "tests/client/ClientProgramFolder.h"
#include "tests/client/DemoWorldClient.h"
#include "tests/support/Pictures.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/QtTestSupport.h"
#include "tools/demoworld/Play.h"
#include "tools/demoworld/Server.h"
#include "tools/webfixture/WebFixture.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QScreen>
#include <QTextDocument>
#include <QListView>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <malloc.h>

#include <csignal>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Qor;
using QtTestSupport::WaitQt;

namespace {

constexpr std::size_t KiB = 1u << 10;
constexpr std::size_t MiB = 1u << 20;

// The heap the process holds (every arena, and the blocks it mapped by themselves).
std::size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// What a row cost, counted while its batch was handled (up to the character's next line).
struct TCost {
    long roundTrips = 0;  // blocking hand-offs of the connection thread to the UI thread
    long posts = 0;       // calls it queued for the UI thread without waiting
    long batches = 0;     // the batches it handled (the complete lines of one read each)
    long idleTicks = 0;   // its idle ticks meanwhile (a busy machine may pause the world)
    std::size_t batchBytes = 0;
    std::size_t heapBefore = 0;  // the heap in use right before the batch was sent
    // A round trip or two a batch (its notice of new text, its log lines) or an idle tick (the
    // map's redraw, the tab's refresh) is the thread's report; more is work per record.
    bool RoundTripsPerBatch() const { return roundTrips <= 2 * (batches + idleTicks) + 16; }
};

class HostileBatchesTest;

// Counts the title changes of the private-message windows.
struct TTitleCounter : QObject {
    long changes = 0;
    bool eventFilter(QObject* object, QEvent* e) override
    {
        if (e->type() == QEvent::WindowTitleChange && dynamic_cast<TFormPriv*>(object))
            ++changes;
        return false;
    }
};

// Counts the atomic replaces of a file: each writes a temporary file of a name of its own,
// "<name>.XXXXXX", beside it first. (The renames onto the name itself cannot be counted: the
// kernel merges like events that wait unread.)
class TReplaceCounter {
public:
    TReplaceCounter(const std::string& folder, std::string name) : name_(std::move(name) + ".")
    {
        fd_ = inotify_init1(IN_NONBLOCK);
        if (fd_ >= 0)
            inotify_add_watch(fd_, folder.c_str(), IN_CREATE);
    }
    ~TReplaceCounter()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    TReplaceCounter(const TReplaceCounter&) = delete;
    TReplaceCounter& operator=(const TReplaceCounter&) = delete;
    bool Watching() const { return fd_ >= 0; }
    long Count()
    {
        alignas(inotify_event) char buffer[65536];
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && std::string(event->name).rfind(name_, 0) == 0)
                    ++count_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return count_;
    }

private:
    std::string name_;
    int fd_ = -1;
    long count_ = 0;
};

struct THostileRow {
    const char* row;  // the kind of batch
    // What the world sends (empty: nothing); the test adds the character's next line after it.
    std::function<std::string()> batch;
    // What the player or a companion program does once the batch is sent (may be empty).
    std::function<void(HostileBatchesTest&)> act;
    // The bounds of the row.
    std::function<void(HostileBatchesTest&, const TCost&)> check;
};

class HostileBatchesTest : public testing::Test {
public:
    void SetUp() override
    {
        env_ = std::make_unique<TestSupport::ClientTestEnvironment>(root_.Path(), "Karvel test hostile batches");
        form_ = TestSupport::StartInTheDemoWorld(root_, server_);
        ASSERT_TRUE(form_);
        character_ = SelectCharacters->Get(0);
        ASSERT_TRUE(character_);
        // The connection thread's hand-offs, counted on their way to the dispatcher.
        const auto forward = classSynchronize::ForwarderOf(env_->Dispatcher());
        const auto post = classSynchronize::PosterOf(env_->Dispatcher());
        Common().synchronize->SetForwarder([this, forward](const classSynchronize::Method& method) {
            ++roundTrips_;
            forward(method);
        });
        Common().synchronize->SetPoster([this, post](const classSynchronize::Method& method) {
            ++posts_;
            // The list rows each queued call measures (it runs on the UI thread).
            post([this, method] {
                const long before = TMarkupListBase::MeasureCount();
                method();
                const long measured = TMarkupListBase::MeasureCount() - before;
                measuresInPosts_ += measured;
                maxMeasuresPerPost_ = std::max(maxMeasuresPerPost_, measured);
            });
        });
        ASSERT_TRUE(SendAndWaitForNextLine(""));
        qApp->installEventFilter(&titles);
    }

    Platform::HeadlessUiHooks& Boxes() { return *env_->Boxes(); }

    void TearDown() override
    {
        qApp->removeEventFilter(&titles);
        historyWrites.reset();
        env_.reset();
        server_.Stop();
    }

    classCommonData& Common() { return *character_->common; }
    classPrivMessage& Priv() { return static_cast<classPrivMessage&>(*Common().privMessage); }
    std::vector<TFormPriv*> PrivWindows()
    {
        std::vector<TFormPriv*> out;
        for (classPrivWindow* window : Priv().Windows())
            out.push_back(static_cast<TFormPriv*>(window));
        return out;
    }
    // Waits until the newest line of a private window's view holds `text` (the lines of a
    // batch reach the windows once it is handled, without the connection waiting for them).
    bool PrivShown(const std::string& text)
    {
        return WaitQt(
            [&] {
                for (TFormPriv* window : PrivWindows()) {
                    const classHtmlDocument& doc = window->View()->View().Document();
                    const std::size_t n = doc.FragmentCount();
                    if (n > 0 && doc.FragmentHtml(n - 1).find(text) != std::string::npos)
                        return true;
                }
                return false;
            },
            std::chrono::seconds(120));
    }

    TTitleCounter titles;                            // of the private windows, from the start
    std::unique_ptr<TReplaceCounter> historyWrites;  // of Trans.log, once a row starts it
    TFormMain& Form() { return *form_; }
    const TestSupport::TempDir& Root() const { return root_; }
    TIeViewWidget& LogView() { return *form_->LogViewWidget(); }

    // How many lines of the day's HTML log hold `text` (the file keeps the lines the buffer
    // has dropped again); the character logs to file from the first row that asks for it.
    void LogToFile()
    {
        Config->Log->LogSaveHtml = true;
        Common().flags->logToFile = true;
    }
    long FileCount(const std::string& text)
    {
        Common().htmlLog->CloseLogFiles();
        return TestSupport::CountInFiles(root_.Path(), ".html", text);
    }

    // The world sends `batch` and then the character's next line; true once that line is in
    // the log.
    bool SendAndWaitForNextLine(const std::string& batch)
    {
        const std::string next = "next line " + std::to_string(++nextLine_);
        if (!server_.SendRaw(1, batch + next + "\n"))
            return false;
        return WaitQt([&] { return LogCount(next) > 0; }, std::chrono::seconds(120));
    }

    // How many lines of the character's log hold `text`.
    long LogCount(const std::string& text)
    {
        const auto lines = Common().htmlLog->BufferedLines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    // The list rows measured since the row started: by the queued calls (the most in one of
    // them) and in all (a layout or a paint that measures counts here only).
    long MaxMeasuresPerPost() const { return maxMeasuresPerPost_; }
    long MeasuresInPosts() const { return measuresInPosts_; }
    long Measures() const { return TMarkupListBase::MeasureCount() - measuresBefore_; }
    // The log lines laid out on the UI thread since the row started.
    std::uint64_t LaidOutBlocks() const { return TIeViewWidgetLayout::LaidOutBlocks() - laidOutBefore_; }

    TCost Run(const THostileRow& row)
    {
        const std::string batch = row.batch ? row.batch() : std::string();
        roundTrips_ = 0;
        posts_ = 0;
        maxMeasuresPerPost_ = 0;
        measuresInPosts_ = 0;
        measuresBefore_ = TMarkupListBase::MeasureCount();
        laidOutBefore_ = TIeViewWidgetLayout::LaidOutBlocks();
        const auto batchesBefore = static_cast<long>(character_->Thread()->BatchCount());
        const auto ticksBefore = static_cast<long>(character_->Thread()->IdleTickCount());
        if (row.act)
            row.act(*this);
        QApplication::processEvents();
        const std::size_t heapBefore = HeapInUse();
        EXPECT_TRUE(SendAndWaitForNextLine(batch)) << row.row << ": the next line never came";
        // What the batch queued has run.
        QApplication::processEvents();
        return TCost{roundTrips_.load(), posts_.load(),
                     static_cast<long>(character_->Thread()->BatchCount()) - batchesBefore,
                     static_cast<long>(character_->Thread()->IdleTickCount()) - ticksBefore, batch.size(), heapBefore};
    }

private:
    TestSupport::TempDir root_;
    std::unique_ptr<TestSupport::ClientTestEnvironment> env_;
    DemoWorld::Server server_;
    TFormMain* form_ = nullptr;
    classCharacter* character_ = nullptr;
    std::atomic<long> roundTrips_{0};
    std::atomic<long> posts_{0};
    // UI thread only.
    long maxMeasuresPerPost_ = 0;
    long measuresInPosts_ = 0;
    long measuresBefore_ = 0;
    std::uint64_t laidOutBefore_ = 0;
    int nextLine_ = 0;
};

std::string Times(std::size_t n, const std::string& text)
{
    std::string out;
    out.reserve(n * text.size());
    for (std::size_t i = 0; i < n; ++i)
        out += text;
    return out;
}

// A list of `count` items "[n] <name n><padding>", each `bytes` long at least.
std::string List(std::size_t count, std::size_t bytes)
{
    std::string out = "#list\n";
    for (std::size_t n = 1; n <= count; ++n) {
        std::string item = "[" + std::to_string(n) + "] item " + std::to_string(n) + " ";
        item.resize(std::max(bytes, item.size()), 'x');
        out += item + "\n";
    }
    return out + "#end-list\n";
}

// The bytes of the items the list mode keeps, and its longest item.
std::pair<std::size_t, std::size_t> ListBytes(classCommonData& common)
{
    std::size_t total = 0, longest = 0;
    for (const std::string& line : common.listMode->Lines()) {
        total += line.size();
        longest = std::max(longest, line.size());
    }
    return {total, longest};
}

// The bytes of the list window's rows, and its longest row.
std::pair<std::size_t, std::size_t> WindowBytes(TFormMain& form)
{
    std::size_t total = 0, longest = 0;
    for (int i = 0; i < form.ListWindow->Count(); ++i) {
        const std::size_t size = form.ListWindow->List->ItemText(i).size();
        total += size;
        longest = std::max(longest, size);
    }
    return {total, longest};
}

void CheckList(HostileBatchesTest& t, const TCost& cost, std::size_t items, const char* row)
{
    // A long list fills over several turns of the UI thread.
    EXPECT_TRUE(WaitQt([&] { return !t.Common().listMode->FillQueued(); })) << row;
    const auto [kept, longestKept] = ListBytes(t.Common());
    EXPECT_LE(longestKept, ServerBounds::kMaxListItemBytes) << row;
    EXPECT_LE(kept, std::min(items, ServerBounds::kMaxListItems) * ServerBounds::kMaxListItemBytes) << row;
    const auto [shown, longestShown] = WindowBytes(t.Form());
    EXPECT_GT(t.Form().ListWindow->Count(), 0) << row;
    EXPECT_LE(longestShown, ServerBounds::kMaxListRowBytes + 8) << row << ": a row gets what it can show";
    EXPECT_LE(shown, static_cast<std::size_t>(t.Form().ListWindow->Count()) * (ServerBounds::kMaxListRowBytes + 8))
        << row;
    EXPECT_EQ(t.Form().ListWindow->List->ItemText(0).substr(0, 6), "[1](1)") << row;
    // Each list costs the UI thread a bounded fill, handed over without waiting.
    EXPECT_TRUE(cost.RoundTripsPerBatch()) << row << ": " << cost.roundTrips << " round trips in " << cost.batches
                                           << " batches";
}

// The figure sizes the map keeps: the bytes of their names, and the longest one.
std::pair<std::size_t, std::size_t> SizeNameBytes(classCommonData& common)
{
    classLockObjectKey<classMakeMapLink> key(common.makeMap);
    const auto* map = dynamic_cast<const classMakeMap*>(&*key);
    std::size_t total = 0, longest = 0;
    if (map)
        for (const auto& [name, ratio] : map->MagnifyRatios) {
            total += name.size();
            longest = std::max(longest, name.size());
        }
    return {total, longest};
}

bool HasSize(classCommonData& common, const std::string& name)
{
    classLockObjectKey<classMakeMapLink> key(common.makeMap);
    const auto* map = dynamic_cast<const classMakeMap*>(&*key);
    return map && map->MagnifyRatios.count(name) == 1;
}

// Alias files of just under the bound the updater lets in, each a few real aliases and then
// names of a MiB.
void WriteAliasFiles(const TestSupport::TempDir& root, int files)
{
    for (int f = 0; f < files; ++f) {
        std::string text = "tree" + std::to_string(f) + " Tree " + std::to_string(f) + "\r\n";
        while (text.size() + MiB + 16 < (4u << 20))
            text += "pic " + std::string(MiB, 'n') + "\r\n";
        root.Write("chara/" + std::string(1, static_cast<char>('a' + f)) + ".ali", text);
    }
}

// Each private window's view keeps its budget of HTML, and no line in it is longer than the
// HTML of a line cut to the log's bound.
void CheckPrivViews(HostileBatchesTest& t)
{
    for (TFormPriv* window : t.PrivWindows()) {
        const classHtmlDocument& doc = window->View()->View().Document();
        std::size_t total = 0;
        for (std::size_t i = 0; i < doc.FragmentCount(); ++i) {
            total += doc.FragmentHtml(i).size();
            EXPECT_LE(doc.FragmentHtml(i).size(), 11 * LogBounds::kMaxLineBytes);
        }
        EXPECT_LE(total, ServerBounds::kMaxPrivViewBytes);
    }
}

// ---- the log (row 4) and its pictures (row 8) ----

// `count` speech lines of about `bytes` each made of `piece`.
std::string SpeechLines(std::size_t count, std::size_t bytes, const std::string& piece)
{
    std::string out;
    const std::string body = Times(bytes / piece.size(), piece);
    for (std::size_t i = 0; i < count; ++i)
        out += "Bob > " + std::to_string(i) + " " + body + "\n";
    return out;
}

// The log's and its view's weights, and the longest buffered line.
struct TLogKept {
    std::size_t buffered = 0, longest = 0, view = 0, drawn = 0;
};

TLogKept LogKept(HostileBatchesTest& t)
{
    TLogKept kept;
    for (const std::string& line : t.Common().htmlLog->BufferedLines()) {
        kept.buffered += LogBounds::Weight(line);
        kept.longest = std::max(kept.longest, line.size());
    }
    const classHtmlDocument& doc = t.LogView().View().Document();
    for (std::size_t i = 0; i < doc.FragmentCount(); ++i)
        kept.view += LogBounds::Weight(doc.FragmentHtml(i));
    kept.drawn = static_cast<std::size_t>(t.LogView().document()->characterCount());
    return kept;
}

// The HTML of one line of kMaxLineBytes: some 11 bytes for a byte of the text at most.
constexpr std::size_t kLongestLineHtml = 12 * LogBounds::kMaxLineBytes;
// What a weight of the log costs in memory at most: its buffer, its view's document, its
// drawing, the lines waiting to be drawn.
constexpr std::size_t kMemoryPerWeight = 24;

void CheckLog(HostileBatchesTest& t, const TCost& cost, bool cut)
{
    const TLogKept kept = LogKept(t);
    EXPECT_LE(kept.longest, kLongestLineHtml);
    EXPECT_LE(kept.buffered, LogBounds::kMaxLogWeight);
    EXPECT_LE(kept.view, 3 * LogBounds::kMaxLogWeight);
    EXPECT_LE(kept.drawn, 3 * LogBounds::kMaxLogWeight);
    // Memory kept <= k x bytes kept, beside what the process held before the batch.
    const std::size_t heap = HeapInUse();
    const std::size_t grown = heap > cost.heapBefore ? heap - cost.heapBefore : 0;
    EXPECT_LE(grown, kMemoryPerWeight * (kept.buffered + kept.view) + 16 * MiB)
        << "buffered " << kept.buffered << ", view " << kept.view;
    if (cut) {
        // Told once a log: an earlier row of long lines may have told already.
        EXPECT_LE(t.FileCount(Platform::Cp932::FromUtf8OrThrow("行が長すぎるため、") +
                              std::to_string(LogBounds::kMaxLineBytes)),
                  1)
            << "the player is told once";
    }
    EXPECT_TRUE(cost.RoundTripsPerBatch()) << cost.roundTrips << " round trips in " << cost.batches << " batches";
}

// A web server on loopback that answers every path with a PNG of 4000 x 4000 in one colour
// (some 62 KB), started on first use.
WebFixture::TWebServer& PictureServer()
{
    static WebFixture::TWebServer* server = [] {
        auto* web = new WebFixture::TWebServer;
        web->SetHandler([png = TestSupport::Png(4000, 4000, Qt::darkGreen, QImage::Format_ARGB32)](
                            const WebFixture::TRequest&) { return WebFixture::TReply::Ok(png); });
        return web;
    }();
    return *server;
}

// Draws the log view, once it shows the character's last line, until every picture it asked
// for has come.
bool PicturesSettle(HostileBatchesTest& t)
{
    const auto lines = t.Common().htmlLog->BufferedLines();
    const std::string last = lines.empty() ? std::string() : lines.back();
    const bool settled = WaitQt(
        [&] {
            const classHtmlDocument& doc = t.LogView().View().Document();
            const std::size_t n = doc.FragmentCount();
            // The last line, or a notice after it.
            bool shown = false;
            for (std::size_t i = n; i > 0 && i + 3 > n; --i)
                shown = shown || doc.FragmentHtml(i - 1).find(last) != std::string::npos;
            if (!shown)
                return false;
            t.LogView().viewport()->repaint();
            return t.LogView().Pictures().Pending() == 0;
        },
        std::chrono::seconds(60));
    // The last pictures are decoded; their arrival waits in the event queue.
    QApplication::processEvents();
    QApplication::processEvents();
    return settled;
}

// The process's resident memory and its peak since the last ResetPeak, in bytes.
std::size_t ProcStatus(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return static_cast<std::size_t>(std::stoull(line.substr(std::strlen(field)))) * KiB;
    return 0;
}
struct TPeakMemory {
    std::size_t before = 0;
    void Reset()
    {
        malloc_trim(0);  // what earlier rows freed leaves the resident set first
        std::ofstream("/proc/self/clear_refs") << "5";
        before = ProcStatus("VmRSS:");
    }
    std::size_t Grown() const
    {
        const std::size_t peak = ProcStatus("VmHWM:");
        return peak > before ? peak - before : 0;
    }
};
TPeakMemory g_peak;

// The gate's count of decodes before a row of pictures.
std::size_t g_decodedBefore = 0;

// A web server on loopback with hostile pictures: "/huge…" a progressive JPEG declaring
// 24000 x 24000, "/prog…" one declaring 2000 x 2000, "/rgba…" a PNG of 3072 x 3072 with
// alpha (some 40 KB), kept scaled down to 2048 x 2048.
WebFixture::TWebServer& HostilePictureServer()
{
    static WebFixture::TWebServer* server = [] {
        auto* web = new WebFixture::TWebServer;
        web->SetHandler([huge = TestSupport::DeclaringJpeg(true, 24000, 24000),
                         prog = TestSupport::DeclaringJpeg(true, 2000, 2000),
                         rgba = TestSupport::Png(3072, 3072, QColor(10, 120, 30, 200), QImage::Format_ARGB32)](
                            const WebFixture::TRequest& request) {
            if (request.target.rfind("/huge", 0) == 0)
                return WebFixture::TReply::Ok(huge);
            if (request.target.rfind("/prog", 0) == 0)
                return WebFixture::TReply::Ok(prog);
            return WebFixture::TReply::Ok(rgba);
        });
        return web;
    }();
    return *server;
}

// ---- what a world's picture files can hold beyond their pixels ----

// A web server on loopback with the files of the rows below: "/ztxt…" a PNG of 1 x 1 holding
// 160 MB of zTXt text, "/com…" a JPEG of 8 MiB of comments, "/scans…" a progressive JPEG of
// 4096 x 4096 with 20,000 scans, "/big.png?…" a picture of 64 x 64 padded to 16,000,000 bytes
// (one answer shared by every request: the server's copies are no part of the client's
// memory), "/normal…" a PNG of 32 x 32.
WebFixture::TWebServer& BombServer()
{
    static WebFixture::TWebServer* server = [] {
        using namespace TestSupport;
        std::string big = Encode(Gradient(64, 64), "png");
        big.resize(16000000, '\0');
        auto* web = new WebFixture::TWebServer;
        web->Script("/big.png", WebFixture::TReply::Ok(std::move(big)));
        web->SetHandler([ztxt = WithTexts(Png(1, 1), 20, 8000000), com = CommentBombJpeg(128),
                         scans = ScanBombJpeg(4096, 20000),
                         normal = Encode(Gradient(32, 32), "png")](const WebFixture::TRequest& request) {
            for (const auto& [prefix, body] : {std::pair<const char*, const std::string*>{"/ztxt", &ztxt},
                                               {"/com", &com}, {"/scans", &scans}})
                if (request.target.rfind(prefix, 0) == 0)
                    return WebFixture::TReply::Ok(*body);
            return WebFixture::TReply::Ok(normal);
        });
        return web;
    }();
    return *server;
}

// The picture a view shows for `src` once loading it has ended (an empty image for none).
QImage ViewPicture(TIeViewWidget& view, const std::string& src)
{
    // The name the document gives it at the size its line shows it at, or asked for now.
    const QString shown = view.Pictures().NameShown(src);
    const QUrl name(shown.isEmpty() ? view.Pictures().NameOf(src) : shown);
    view.document()->resource(QTextDocument::ImageResource, name);  // asks for it, as drawing does
    WaitQt([&] { return view.Pictures().Pending() == 0; }, std::chrono::seconds(60));
    QApplication::processEvents();
    QApplication::processEvents();
    return view.document()->resource(QTextDocument::ImageResource, name).value<QImage>();
}

// Closes every private window (their pictures go with them).
void ClosePrivWindows(HostileBatchesTest& t)
{
    for (TFormPriv* window : t.PrivWindows())
        window->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(t.PrivWindows().size(), 0u);
}

// The process-wide allocation limit of Qt's image readers when the test began.
int g_allocationLimitAtStart = -1;
std::size_t g_endedBefore = 0;
std::size_t g_startsBefore = 0;
long g_limitToldBefore = 0;
std::string g_normalSrc;

// Draws every private window's view until the pictures they asked for have come.
bool PrivPicturesSettle(HostileBatchesTest& t)
{
    const bool settled = WaitQt(
        [&] {
            std::size_t pending = 0;
            for (TFormPriv* window : t.PrivWindows()) {
                window->View()->viewport()->repaint();
                pending += window->View()->Pictures().Pending();
            }
            return pending == 0;
        },
        std::chrono::seconds(60));
    QApplication::processEvents();
    QApplication::processEvents();
    return settled;
}

// 32 private lines from as many senders, each naming a picture of its own.
std::string PrivPictures(const std::string& prefix)
{
    std::string out;
    char line[256];
    for (int i = 0; i < 32; ++i) {
        std::snprintf(line, sizeof line, "[P%02d] > pic%02d /*img=%s*/\n", i, i,
                      HostilePictureServer().Url("/" + prefix + std::to_string(i) + ".x").c_str());
        out += line;
    }
    return out;
}

// The decoded pictures of every view kept at most their budget, and the process grew by at
// most the budget of pictures kept and decoding, and what 32 windows and their drawing cost
// (some 25 MB), meanwhile.
constexpr std::size_t kPictureRowSlack = 64 * MiB;
void CheckPictureMemory(HostileBatchesTest&, const char* row)
{
    EXPECT_LE(TPictureResources::AllKeptBytes(), LogBounds::kMaxPicturesBytes) << row;
    EXPECT_LE(g_peak.Grown(), LogBounds::kMaxPictureMemoryBytes + kPictureRowSlack) << row << ": peak memory";
    EXPECT_LE(TPictureDecodeGate::Instance().PeakBytes(), LogBounds::kMaxPictureMemoryBytes) << row;
    EXPECT_LE(TPictureDecodeGate::Instance().PeakDecodes(), LogBounds::kMaxDecodesAtOnce) << row;
}

const THostileRow kRows[] = {
    // ---- rows 1 and 9: lists ----
    {"list items of 1 MiB", [] { return List(8, MiB); }, nullptr,
     [](HostileBatchesTest& t, const TCost& cost) {
         CheckList(t, cost, 8, "items of 1 MiB");
         EXPECT_EQ(t.LogCount(Platform::Cp932::FromUtf8OrThrow("リストの項目が長すぎるため")), 1)
             << "the player is told once";
     }},
    {"1,000 list items of 1 KB", [] { return List(1000, 1000); }, nullptr,
     [](HostileBatchesTest& t, const TCost& cost) {
         CheckList(t, cost, 1000, "1,000 items of 1 KB");
         ASSERT_EQ(t.Form().ListWindow->Count(), 1000);
         EXPECT_EQ(t.Form().ListWindow->List->ItemText(999).substr(0, 12), "[1000](1000)");
         for (int i = 0; i < 1000; ++i)
             EXPECT_FALSE(t.Form().ListWindow->IsChecked(i)) << i;
         // The rows are measured a few at a time, each once (in the list window and the map's
         // list box), and never by a layout of all of them.
         EXPECT_LE(t.MaxMeasuresPerPost(), 2 * static_cast<long>(ServerBounds::kListRowsPerFillStep));
         EXPECT_GE(t.Measures(), 1000);
         EXPECT_LE(t.Measures(), 2 * 1000);
         EXPECT_EQ(t.Measures(), t.MeasuresInPosts()) << "no row is measured outside the fill's turns";
     }},
    {"5,000 short lists in a row", [] { return Times(5000, List(3, 20)); }, nullptr,
     [](HostileBatchesTest& t, const TCost& cost) {
         CheckList(t, cost, 3, "5,000 short lists");
         EXPECT_EQ(t.Form().ListWindow->Count(), 3);
         EXPECT_LE(cost.posts, 5000 / 2) << "fills are not queued one a list";
     }},
    // ---- row 7: figure sizes ----
    {"#ex-obj names of 1 MiB",
     [] {
         std::string out = "#ex-obj S 32 48 8 tree\n";
         for (int i = 0; i < 64; ++i)
             out += "#ex-obj S 32 48 8 " + std::to_string(i) + std::string(MiB, 'n') + "\n";
         return out;
     },
     nullptr,
     [](HostileBatchesTest& t, const TCost& cost) {
         const auto [kept, longest] = SizeNameBytes(t.Common());
         EXPECT_TRUE(HasSize(t.Common(), "tree"));
         EXPECT_LE(longest, MapBounds::kMaxFigureNameBytes);
         EXPECT_LE(kept, MapBounds::kMaxObjectSizes * MapBounds::kMaxFigureNameBytes);
         EXPECT_TRUE(cost.RoundTripsPerBatch()) << cost.roundTrips << " round trips in " << cost.batches;
     }},
    // ---- row 6: alias files, then the updater's "UpdateComplete" ----
    {"alias files of just under 4 MiB", nullptr,
     [](HostileBatchesTest& t) {
         WriteAliasFiles(t.Root(), 6);
         t.Form().KarvelDdeServerExecuteMacro({"Command=UpdateComplete"});
         EXPECT_TRUE(WaitQt([&] { return t.Form().PictureCacheReload().Idle(); }));
     },
     [](HostileBatchesTest& t, const TCost&) {
         std::string notice;
         {
             classLockObjectKey<classGraCache> caches(GraCacheLock);
             const classGraCacheCharaGra& figures = *caches->CharaGra;
             EXPECT_LE(figures.AliasBytesRead(), MapBounds::kMaxAliasBytesRead) << "a bounded amount is read";
             EXPECT_LE(figures.AliasBytes(), figures.AliasCount() * (MapBounds::kMaxFigureNameBytes +
                                                                     MapBounds::kMaxAliasPictureBytes));
             ASSERT_TRUE(figures.Alias("Tree 0"));
             EXPECT_EQ(*figures.Alias("Tree 0"), "tree0");
             notice = figures.AliasNotice();
         }
         ASSERT_NE(notice, "");
         EXPECT_TRUE(WaitQt([&] {
             const auto& shown = t.Boxes().shown;
             return std::any_of(shown.begin(), shown.end(), [&](const auto& box) { return box.text == notice; });
         })) << "the player is told in a box";
     }},
    // ---- row 2: one private line with many "/*to=" tags, names falling ----
    {"a private line with 20,000 to-tags (280 KB)",
     [] {
         std::string out = "[Pal] > tags ";
         char tag[40];
         for (int i = 20000; i > 0; --i) {
             std::snprintf(tag, sizeof tag, "/*to=n%06d*/", i);
             out += tag;
         }
         return out + "\n";
     },
     [](HostileBatchesTest& t) {
         Config->Priv->PopupPrivForm = true;
         t.titles.changes = 0;
     },
     [](HostileBatchesTest& t, const TCost& cost) {
         ASSERT_TRUE(t.PrivShown("tags"));
         ASSERT_EQ(t.PrivWindows().size(), 1u);
         const auto& partners = t.PrivWindows()[0]->Conversation().Partners();
         EXPECT_LE(partners.size(), ServerBounds::kMaxPrivToTags + 1) << "the tags' names and the sender";
         EXPECT_GE(partners.size(), 2u);
         EXPECT_LE(t.titles.changes, 2) << "one caption for the line, not one per partner";
         EXPECT_TRUE(cost.RoundTripsPerBatch()) << cost.roundTrips << " round trips in " << cost.batches;
         CheckPrivViews(t);
     }},
    {"a to-tag of a 1 MiB name", [] { return "[Pal] > long /*to=" + std::string(MiB - 64, 'n') + "*/\n"; }, nullptr,
     [](HostileBatchesTest& t, const TCost&) {
         ASSERT_TRUE(t.PrivShown("long"));
         for (TFormPriv* window : t.PrivWindows())
             for (const std::string& name : window->Conversation().Partners())
                 EXPECT_LE(name.size(), ServerBounds::kMaxPrivToTagBytes);
         CheckPrivViews(t);
     }},
    // ---- row 3: "#user" rows nobody asked for, with private windows open ----
    {"50,000 #user rows unasked (1 MB) with two private windows open",
     [] {
         std::string out;
         char row[40];
         for (int i = 0; i < 50000; ++i) {  // 20 bytes a row
             std::snprintf(row, sizeof row, "#user %04d u%07d\n", i % 10000, i);
             out += row;
         }
         return out + "[Pal] > after the rows\n";
     },
     [](HostileBatchesTest& t) {
         const std::vector<std::string> bob{"Bob"};
         t.Priv().OpenPrivForm(&bob, false);
         EXPECT_TRUE(WaitQt([&] { return t.Priv().UserListComplete(); }));
     },
     [](HostileBatchesTest& t, const TCost& cost) {
         ASSERT_TRUE(t.PrivShown("after the rows"));
         EXPECT_LE(t.Priv().UserNames().size(), ServerBounds::kMaxUserListNames);
         EXPECT_GE(t.Priv().UserNames().size(), 1000u);
         ASSERT_GE(t.PrivWindows().size(), 2u);
         for (TFormPriv* window : t.PrivWindows())
             EXPECT_LE(static_cast<std::size_t>(window->ToBox()->model()->rowCount()), ServerBounds::kMaxUserListNames);
         EXPECT_TRUE(cost.RoundTripsPerBatch()) << cost.roundTrips << " round trips in " << cost.batches;
     }},
    // ---- row 5: many private lines from one sender, and lines of a MiB ----
    {"2,000 private lines of 1 KiB from one sender (2 MB)",
     [] {
         std::string out;
         for (int i = 0; i < 2000; ++i)
             out += "[Kib] > kib" + std::to_string(i) + " " + std::string(1024, 'k') + "\n";
         return out;
     },
     nullptr,
     [](HostileBatchesTest& t, const TCost& cost) {
         ASSERT_TRUE(t.PrivShown("kib1999"));
         CheckPrivViews(t);
         EXPECT_TRUE(cost.RoundTripsPerBatch()) << cost.roundTrips << " round trips in " << cost.batches;
     }},
    {"4 private lines of 1 MiB from one sender",
     [] {
         std::string out;
         for (int i = 0; i < 4; ++i)
             out += "[Mib] > mib" + std::to_string(i) + " " + std::string(MiB - 64, 'm') + "\n";
         return out;
     },
     nullptr, [](HostileBatchesTest& t, const TCost&) {
         ASSERT_TRUE(t.PrivShown("mib3"));
         CheckPrivViews(t);
     }},
    // ---- row 11: a private line from each of 2,000 senders ----
    {"2,000 private lines from 2,000 senders",
     [] {
         std::string out;
         char line[64];
         for (int i = 0; i < 2000; ++i) {
             std::snprintf(line, sizeof line, "[s%05d] > hello from s%05d\n", i, i);
             out += line;
         }
         return out;
     },
     nullptr,
     [](HostileBatchesTest& t, const TCost& cost) {
         ASSERT_TRUE(t.PrivShown("hello from s01999"));
         EXPECT_EQ(t.PrivWindows().size(), ServerBounds::kMaxPrivWindows);
         EXPECT_TRUE(cost.RoundTripsPerBatch()) << cost.roundTrips << " round trips in " << cost.batches;
     }},
    // ---- row 10: land notices alternating two lands, then a third ----
    {"5,000 land notices alternating two lands",
     [] {
         std::string out;
         for (int i = 0; i < 5000; ++i)
             out += i % 2 ? "#ex-notice land=North\n" : "#ex-notice land=South\n";
         return out + "#ex-notice land=Last\n";
     },
     [](HostileBatchesTest& t) {
         t.historyWrites = std::make_unique<TReplaceCounter>(t.Root().Path() + "a.chara/", "Trans.log");
     },
     [](HostileBatchesTest& t, const TCost& cost) {
         ASSERT_TRUE(t.historyWrites->Watching());
         // The file is written at the end of the batch that holds the next line.
         std::vector<std::string> history;
         EXPECT_TRUE(WaitQt([&] {
             history = SplitTextLines(t.Root().Read("a.chara/Trans.log"));
             return history.size() > 1 && history[1].find("Last") != std::string::npos;
         }));
         const long keep = Config->SaveData->TransportLogCount.load();
         ASSERT_EQ(static_cast<long>(history.size()), keep + 1) << "a record per change of land, cut to the count";
         EXPECT_NE(history[1].find("Last"), std::string::npos);
         for (std::size_t i = 2; i < history.size(); ++i)
             EXPECT_NE(history[i].find(i % 2 == 0 ? "North" : "South"), std::string::npos) << i;
         EXPECT_LE(t.historyWrites->Count(), cost.batches) << "written at most once a batch";
         EXPECT_TRUE(cost.RoundTripsPerBatch()) << cost.roundTrips << " round trips in " << cost.batches;
     }},
    // ---- row 4: log lines by the MiB ----
    {"log lines of 1 MiB", [] { return SpeechLines(8, MiB - 64, "x"); }, [](HostileBatchesTest& t) { t.LogToFile(); },
     [](HostileBatchesTest& t, const TCost& cost) { CheckLog(t, cost, true); }},
    // Many of them: each turn of the UI thread lays out the lines at the bottom of the view,
    // not every line it brought, however many lines came.
    {"48 log lines of 1 MiB", [] { return SpeechLines(48, MiB - 64, "x"); }, nullptr,
     [](HostileBatchesTest& t, const TCost& cost) {
         CheckLog(t, cost, true);
         EXPECT_EQ(t.LogCount(" 47 xxxxxxxx"), 1);
         // A line cut to its bound fills the view: a turn lays out a line or two.
         EXPECT_LE(t.LaidOutBlocks(), static_cast<std::uint64_t>(2 * (cost.batches + cost.idleTicks) + 16));
     }},
    {"log lines of 1 MiB of &", [] { return SpeechLines(4, MiB - 64, "&"); }, nullptr,
     [](HostileBatchesTest& t, const TCost& cost) { CheckLog(t, cost, true); }},
    {"log lines of 256 KiB of /*br*/", [] { return SpeechLines(4, 256 * KiB, "/*br*/"); }, nullptr,
     [](HostileBatchesTest& t, const TCost& cost) { CheckLog(t, cost, true); }},
    // Each line within the line bound, together over the log's weight.
    {"96 log lines of 16 KiB of /*br*/", [] { return SpeechLines(96, 16 * KiB - 32, "/*br*/"); }, nullptr,
     [](HostileBatchesTest& t, const TCost& cost) {
         CheckLog(t, cost, false);
         EXPECT_EQ(t.FileCount(Platform::Cp932::FromUtf8OrThrow("ログの行が大きすぎるため")), 1)
             << "the player is told once";
     }},
    // ---- row 8: pictures named by address that decode to 4000 x 4000 ----
    {"pictures of 4000 x 4000 by address",
     [] {
         std::string out;
         // Shown small, so that every one of them is in view and asked for.
         for (int n = 0; n < 8; ++n)
             out += "Bob > /*img=" + PictureServer().Url("/p" + std::to_string(n) + ".png") + " width=8 height=8*/\n";
         return out;
     },
     nullptr,
     [](HostileBatchesTest& t, const TCost& cost) {
         ASSERT_TRUE(PicturesSettle(t));
         TPictureResources& pictures = t.LogView().Pictures();
         EXPECT_GE(pictures.KeptCount(), 1u) << "pictures within the bound are shown";
         EXPECT_LE(pictures.KeptBytes(), pictures.KeptCount() * LogBounds::kMaxPictureBytes);
         EXPECT_LE(TPictureResources::AllKeptBytes(), LogBounds::kMaxPicturesBytes);
         const std::size_t heap = HeapInUse();
         // The pictures kept, and as much again for the copies their decoding and drawing make.
         EXPECT_LE(heap > cost.heapBefore ? heap - cost.heapBefore : 0, 2 * LogBounds::kMaxPicturesBytes + 48 * MiB);
         EXPECT_TRUE(cost.RoundTripsPerBatch()) << cost.roundTrips << " round trips";

         // The lines that named them leave the log: the pictures go with them.
         const int bufferLine = Config->Log->LogBufferLine, maxLine = Config->Log->LogMaxLine;
         Config->Log->LogBufferLine = 10;
         Config->Log->LogMaxLine = 20;
         EXPECT_TRUE(t.SendAndWaitForNextLine(SpeechLines(40, 16, "y")));
         EXPECT_TRUE(PicturesSettle(t));
         EXPECT_EQ(pictures.KeptBytes(), 0u);
         EXPECT_EQ(TPictureResources::AllKeptBytes(), 0u);
         Config->Log->LogBufferLine = bufferLine;
         Config->Log->LogMaxLine = maxLine;
     }},
    // ---- pictures whose decoding costs more than their files say ----
    {"log lines naming a progressive JPEG that declares 24000 x 24000",
     [] {
         return "Bob > /*img=" + HostilePictureServer().Url("/huge1.jpg") + " width=8 height=8*/\n" +
             "Bob > /*img=" + HostilePictureServer().Url("/huge2.jpg") + " width=8 height=8*/\n";
     },
     [](HostileBatchesTest&) {
         TPictureDecodeGate::Instance().ResetPeaks();
         g_peak.Reset();
     },
     [](HostileBatchesTest& t, const TCost&) {
         ASSERT_TRUE(PicturesSettle(t));
         CheckPictureMemory(t, "huge JPEG");
         // Neither is decoded: each shows as a picture that cannot load.
         EXPECT_EQ(t.LogView().Pictures().KeptCount(), 0u);
         EXPECT_EQ(t.LogView().Pictures().KeptBytes(), 0u);
         EXPECT_GE(TPictureDecodeGate::Instance().Refused(), 2u);
         EXPECT_TRUE(WaitQt([&] {
             return t.LogCount(Platform::Cp932::FromUtf8OrThrow("画像の展開に")) > 0;
         }));
         EXPECT_EQ(t.LogCount(Platform::Cp932::FromUtf8OrThrow("画像の展開に")), 1) << "the player is told once";
     }},
    {"32 private lines naming progressive JPEGs that declare 2000 x 2000", [] { return PrivPictures("prog"); },
     [](HostileBatchesTest&) {
         Config->Priv->PopupPrivForm = true;
         TPictureDecodeGate::Instance().ResetPeaks();
         g_peak.Reset();
     },
     [](HostileBatchesTest& t, const TCost&) {
         ASSERT_TRUE(t.PrivShown("pic31"));
         ASSERT_TRUE(PrivPicturesSettle(t));
         CheckPictureMemory(t, "private JPEGs");
         std::size_t kept = 0;
         for (TFormPriv* window : t.PrivWindows())
             kept += window->View()->Pictures().KeptCount();
         EXPECT_GE(kept, 1u) << "pictures within the budget are shown";
     }},
    {"32 private lines naming PNGs of 3072 x 3072 with alpha", [] { return PrivPictures("rgba"); },
     [](HostileBatchesTest& t) {
         // The windows of the last row close (their pictures go with them).
         for (TFormPriv* window : t.PrivWindows())
             window->close();
         QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         EXPECT_EQ(t.PrivWindows().size(), 0u);
         EXPECT_EQ(TPictureResources::AllKeptBytes(), 0u);
         TPictureDecodeGate::Instance().ResetPeaks();
         g_decodedBefore = TPictureDecodeGate::Instance().Decoded();
         g_peak.Reset();
     },
     [](HostileBatchesTest& t, const TCost&) {
         ASSERT_TRUE(t.PrivShown("pic31"));
         ASSERT_TRUE(PrivPicturesSettle(t));
         CheckPictureMemory(t, "private PNGs");
         std::size_t kept = 0;
         for (TFormPriv* window : t.PrivWindows())
             kept += window->View()->Pictures().KeptCount();
         EXPECT_GE(kept, 1u) << "pictures within the budget are shown";
         EXPECT_LE(kept * 2048 * 2048 * 4, LogBounds::kMaxPicturesBytes);
         // Only the pictures that could be kept are decoded, not every one to be dropped.
         EXPECT_LE(TPictureDecodeGate::Instance().Decoded() - g_decodedBefore, kept + LogBounds::kMaxDecodesAtOnce);
     }},
    // ---- issue rows: what a picture file holds beyond its pixels never reaches the client ----
    {"log lines naming PNGs holding 160 MB of zTXt text and JPEGs of 8 MiB of comments",
     [] {
         g_normalSrc = BombServer().Url("/normal-after-texts.png");
         return "Bob > /*img=" + BombServer().Url("/ztxt1.png") + "*/\n" +
             "Bob > a bare address " + BombServer().Url("/ztxt2.png") + "\n" +
             "Bob > /*img=" + BombServer().Url("/com1.jpg") + "*/\n" +
             "Bob > /*img=" + BombServer().Url("/com2.jpg") + "*/\n" +
             "Bob > /*img=" + g_normalSrc + "*/\n";
     },
     [](HostileBatchesTest& t) {
         ClosePrivWindows(t);  // the pictures of the rows before go with them
         g_allocationLimitAtStart = QImageReader::allocationLimit();
         TPictureDecodeGate::Instance().ResetPeaks();
         g_peak.Reset();
     },
     [](HostileBatchesTest& t, const TCost& cost) {
         ASSERT_TRUE(PicturesSettle(t));
         // The files (some 17 MB) and their small pictures, never their texts.
         EXPECT_LE(g_peak.Grown(), LogBounds::kMaxPictureFilesBytes + kPictureRowSlack) << "peak memory";
         const std::size_t heap = HeapInUse();
         EXPECT_LE(heap > cost.heapBefore ? heap - cost.heapBefore : 0, 16 * MiB) << "kept";
         EXPECT_EQ(ViewPicture(t.LogView(), BombServer().Url("/ztxt1.png")).size(), QSize(1, 1));
         EXPECT_EQ(ViewPicture(t.LogView(), BombServer().Url("/com1.jpg")).size(), QSize(64, 64));
         EXPECT_EQ(ViewPicture(t.LogView(), g_normalSrc).size(), QSize(32, 32)) << "a picture named after them";
         EXPECT_EQ(PictureSource::TFileRoom::Taken(), 0u) << "no file is held once decoded";
     }},
    {"the picture window's tag asks for 16000 x 16000 and 2147483644 x 2147483644",
     [] {
         return "/*img_wnd=" + BombServer().Url("/normal-window.png") + " width=16000 height=16000*/\n" +
             "/*img_wnd=" + BombServer().Url("/normal-window.png") + " width=2147483644 height=2147483644*/\n";
     },
     nullptr,
     [](HostileBatchesTest& t, const TCost&) {
         ASSERT_TRUE(WaitQt([] { return FormImage && FormImage->Html().find("2147483644") == std::string::npos &&
                                        FormImage->isVisible(); }));
         const QSize area = FormImage->screen()->availableGeometry().size();
         EXPECT_LE(FormImage->size().width(), area.width());
         EXPECT_LE(FormImage->size().height(), area.height());
         EXPECT_GE(FormImage->size().width(), area.width() / 2) << "as large as fits, in the tag's shape";
         FormImage->close();
         QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         EXPECT_LE(PosMemory->FormImage->Width, area.width()) << "what is stored";
         EXPECT_LE(PosMemory->FormImage->Height, area.height());
     }},
    {"32 private senders each naming a file of 16,000,000 bytes",
     [] {
         std::string out;
         char line[256];
         for (int i = 0; i < 32; ++i) {
             std::snprintf(line, sizeof line, "[B%02d] > big%02d /*img=%s*/\n", i, i,
                           BombServer().Url("/big.png?" + std::to_string(i)).c_str());
             out += line;
         }
         return out;
     },
     [](HostileBatchesTest& t) {
         Config->Priv->PopupPrivForm = true;
         ClosePrivWindows(t);
         TPictureDecodeGate::Instance().ResetPeaks();
         g_peak.Reset();
     },
     [](HostileBatchesTest& t, const TCost&) {
         ASSERT_TRUE(t.PrivShown("big31"));
         ASSERT_TRUE(PrivPicturesSettle(t));
         // The files on their way in every view together, sized once, never copied.
         EXPECT_LE(g_peak.Grown(), LogBounds::kMaxPictureFilesBytes + kPictureRowSlack) << "peak memory";
         EXPECT_EQ(PictureSource::TFileRoom::Taken(), 0u);
         std::size_t shown = 0;
         for (TFormPriv* window : t.PrivWindows())
             shown += window->View()->Pictures().KeptCount();
         EXPECT_GE(shown, 1u);
     }},
    {"two log lines naming a progressive JPEG of 4096 x 4096 with 20,000 scans, and a private picture",
     [] {
         return "Bob > /*img=" + BombServer().Url("/scans1.jpg") + " width=8 height=8*/\n" +
             "Bob > /*img=" + BombServer().Url("/scans2.jpg") + " width=8 height=8*/\n";
     },
     [](HostileBatchesTest& t) {
         ClosePrivWindows(t);
         g_endedBefore = TPictureDecodeGate::Instance().Ended();
     },
     [](HostileBatchesTest& t, const TCost&) {
         // Both decoders take a scan each; then another view names a picture.
         ASSERT_TRUE(WaitQt([&] {
             t.LogView().viewport()->repaint();
             return TPictureDecodeGate::Instance().ReservedBytes() > 0 && TPictureDecodeGate::Instance().Decoding() >= 2;
         }));
         g_normalSrc = BombServer().Url("/normal-beside-scans.png");
         EXPECT_TRUE(t.SendAndWaitForNextLine("[Q01] > beside /*img=" + g_normalSrc + "*/\n"));
         ASSERT_TRUE(t.PrivShown("beside"));
         ASSERT_EQ(t.PrivWindows().size(), 1u);
         TIeViewWidget& priv = *t.PrivWindows()[0]->View();
         // Another view's picture is decoded while both decoders may be taken by the scans.
         EXPECT_TRUE(WaitQt(
             [&] {
                 priv.viewport()->repaint();
                 return !ViewPicture(priv, g_normalSrc).isNull();
             },
             std::chrono::seconds(30)));
         ASSERT_TRUE(PicturesSettle(t));
         EXPECT_TRUE(ViewPicture(t.LogView(), BombServer().Url("/scans1.jpg")).isNull());
         EXPECT_TRUE(ViewPicture(t.LogView(), BombServer().Url("/scans2.jpg")).isNull());
         EXPECT_GE(TPictureDecodeGate::Instance().Ended() - g_endedBefore, 2u) << "ended by their CPU limit";
         EXPECT_TRUE(WaitQt([&] { return t.LogCount(Platform::Cp932::FromUtf8OrThrow("画像の展開が制限")) > 0; }));
         EXPECT_EQ(t.LogCount(Platform::Cp932::FromUtf8OrThrow("画像の展開が制限")), 1) << "the player is told once";
         // The next picture has a decoder again.
         const std::string after = BombServer().Url("/normal-after-scans.png");
         EXPECT_TRUE(t.SendAndWaitForNextLine("Bob > /*img=" + after + "*/\n"));
         ASSERT_TRUE(PicturesSettle(t));
         EXPECT_EQ(ViewPicture(t.LogView(), after).size(), QSize(32, 32));
     }},
    {"the decoders killed while they waited, then a picture", nullptr,
     [](HostileBatchesTest& t) {
         g_limitToldBefore = t.LogCount(Platform::Cp932::FromUtf8OrThrow("画像の展開が制限"));
         ASSERT_FALSE(TPictureDecodeGate::Instance().DecoderPids().empty());
         for (const int pid : TPictureDecodeGate::Instance().DecoderPids()) {
             ASSERT_EQ(::kill(pid, SIGKILL), 0);
             ASSERT_TRUE(TestSupport::WaitEnded(pid));
         }
         g_endedBefore = TPictureDecodeGate::Instance().Ended();
     },
     [](HostileBatchesTest& t, const TCost&) {
         const std::string after = BombServer().Url("/normal-after-kill.png");
         EXPECT_TRUE(t.SendAndWaitForNextLine("Bob > /*img=" + after + "*/\n"));
         ASSERT_TRUE(PicturesSettle(t));
         EXPECT_EQ(ViewPicture(t.LogView(), after).size(), QSize(32, 32)) << "decoded by a decoder started again";
         EXPECT_EQ(TPictureDecodeGate::Instance().Ended(), g_endedBefore);
         EXPECT_EQ(t.LogCount(Platform::Cp932::FromUtf8OrThrow("画像の展開が制限")), g_limitToldBefore)
             << "no picture passed a limit";
     }},
    {"the decoders killed as they start, twice in a row, then pictures", nullptr,
     [](HostileBatchesTest& t) {
         g_limitToldBefore = t.LogCount(Platform::Cp932::FromUtf8OrThrow("画像の展開が制限"));
         // Killed at its first two starts (someone's kill -9, the system's memory killer)
         // before it is ready, then the real decoder.
         std::string text = "#!/bin/sh\n";
         for (const char* mark : {"killed-start.1", "killed-start.2"})
             text += "[ -e '" + t.Root().Path() + mark + "' ] || { : > '" + t.Root().Path() + mark + "'; kill -KILL $$; }\n";
         text += "exec '" + PictureDecoderProgram() + "' \"$@\"\n";
         t.Root().Write("killed-at-start", text);
         const std::string program = t.Root().Path() + "killed-at-start";
         ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
         SetPictureDecoderProgram(program);
         g_endedBefore = TPictureDecodeGate::Instance().Ended();
     },
     [](HostileBatchesTest& t, const TCost&) {
         EXPECT_TRUE(t.SendAndWaitForNextLine("Bob > /*img=" + BombServer().Url("/normal-killed-start.png") + "*/\n"));
         ASSERT_TRUE(PicturesSettle(t));
         const std::string after = BombServer().Url("/normal-after-killed-start.png");
         EXPECT_TRUE(t.SendAndWaitForNextLine("Bob > /*img=" + after + "*/\n"));
         ASSERT_TRUE(PicturesSettle(t));
         EXPECT_EQ(ViewPicture(t.LogView(), after).size(), QSize(32, 32)) << "decoded by a decoder started again";
         for (const char* notice : {"このシステムでは画像を安全に展開できないため", "画像を展開するプログラム"})
             EXPECT_EQ(t.LogCount(Platform::Cp932::FromUtf8OrThrow(notice)), 0) << "no false notice";
         EXPECT_EQ(t.LogCount(Platform::Cp932::FromUtf8OrThrow("画像の展開が制限")), g_limitToldBefore);
         EXPECT_EQ(TPictureDecodeGate::Instance().Ended(), g_endedBefore);
         SetPictureDecoderProgram("");
     }},
    {"pictures while the decoder cannot shut its doors", nullptr,
     [](HostileBatchesTest& t) {
         g_limitToldBefore = t.LogCount(Platform::Cp932::FromUtf8OrThrow("画像の展開が制限"));
         // The decoder on a system that refuses it its filter: it says so, and leaves.
         SetPictureDecoderProgram(TestSupport::ExecutableFolder() + "KarvelDecoderSeccompRefused");
         g_endedBefore = TPictureDecodeGate::Instance().Ended();
         g_startsBefore = TPictureDecodeGate::Instance().Starts();
     },
     [](HostileBatchesTest& t, const TCost&) {
         const std::string unsafe = Platform::Cp932::FromUtf8OrThrow("このシステムでは画像を安全に展開できないため");
         std::string lines;
         for (int i = 0; i < 10; ++i)
             lines += "Bob > /*img=" + BombServer().Url("/normal-unsafe" + std::to_string(i) + ".png") + "*/\n";
         EXPECT_TRUE(t.SendAndWaitForNextLine(lines));
         ASSERT_TRUE(PicturesSettle(t));
         EXPECT_TRUE(ViewPicture(t.LogView(), BombServer().Url("/normal-unsafe9.png")).isNull());
         EXPECT_TRUE(WaitQt([&] { return t.LogCount(unsafe) > 0; }));
         EXPECT_EQ(t.LogCount(unsafe), 1) << "the player is told once";
         EXPECT_GE(TPictureDecodeGate::Instance().Unconfined(), 1u);
         EXPECT_LE(TPictureDecodeGate::Instance().Starts() - g_startsBefore, LogBounds::kMaxDecodesAtOnce)
             << "no decoder started a picture";
         EXPECT_EQ(TPictureDecodeGate::Instance().Ended(), g_endedBefore);
         EXPECT_EQ(t.LogCount(Platform::Cp932::FromUtf8OrThrow("画像の展開が制限")), g_limitToldBefore);
         // A decoder that can shut them is used again.
         SetPictureDecoderProgram("");
         const std::string after = BombServer().Url("/normal-after-unsafe.png");
         EXPECT_TRUE(t.SendAndWaitForNextLine("Bob > /*img=" + after + "*/\n"));
         ASSERT_TRUE(PicturesSettle(t));
         EXPECT_EQ(ViewPicture(t.LogView(), after).size(), QSize(32, 32));
     }},
    {"skin and map pictures after the world's pictures", nullptr,
     [](HostileBatchesTest& t) {
         t.Boxes().shown.clear();
         t.Form().InitializeGraCache();
         EXPECT_TRUE(WaitQt([&] { return t.Form().PictureCacheReload().Idle(); }));
     },
     [](HostileBatchesTest& t, const TCost&) {
         EXPECT_EQ(QImageReader::allocationLimit(), g_allocationLimitAtStart) << "no process-wide setting changed";
         for (const auto& box : t.Boxes().shown)
             EXPECT_EQ(box.text.find(Platform::Cp932::FromUtf8OrThrow("壊れています")), std::string::npos) << box.text;
     }},
    // ---- many private windows full at once ----
    {"32 private senders, 6 rounds of lines of 16 KiB (3 MiB)",
     [] {
         std::string out;
         char head[32];
         for (int round = 0; round < 6; ++round)
             for (int i = 0; i < 32; ++i) {
                 std::snprintf(head, sizeof head, "[R%02d] > r%d ", i, round);
                 std::string line = head;
                 line.resize(LogBounds::kMaxLineBytes - 64, 'r');
                 out += line + "\n";
             }
         return out;
     },
     nullptr,
     [](HostileBatchesTest& t, const TCost& cost) {
         ASSERT_TRUE(t.PrivShown("r5 "));
         CheckPrivViews(t);
         std::size_t together = 0;
         for (TFormPriv* window : t.PrivWindows()) {
             const classHtmlDocument& doc = window->View()->View().Document();
             for (std::size_t i = 0; i < doc.FragmentCount(); ++i)
                 together += doc.FragmentHtml(i).size();
         }
         EXPECT_LE(together, ServerBounds::kMaxPrivViewsBytes) << "the views of all windows together";
         EXPECT_EQ(classPrivMessage::AllViewBytes(), together);
         // A trim drops lines without laying any out and without moving the view: each
         // window still shows the end of its last line.
         for (TFormPriv* window : t.PrivWindows()) {
             const QScrollBar* bar = window->View()->verticalScrollBar();
             EXPECT_EQ(bar->value(), bar->maximum()) << "a trimmed view stays at its end";
         }
         EXPECT_EQ(t.LogCount(Platform::Cp932::FromUtf8OrThrow("個人宛ウィンドウの表示が合わせて")), 1)
             << "the player is told once";
         EXPECT_TRUE(cost.RoundTripsPerBatch()) << cost.roundTrips << " round trips in " << cost.batches;
     }},
};

TEST_F(HostileBatchesTest, EachBatchKeepsItsBoundsAndTheNextLineFollows)
{
    // KARVEL_HOSTILE_ROW runs only the rows whose name holds its text (to look at one row).
    const char* only = std::getenv("KARVEL_HOSTILE_ROW");
    for (const THostileRow& row : kRows) {
        if (only && std::string(row.row).find(only) == std::string::npos)
            continue;
        SCOPED_TRACE(row.row);
        const TCost cost = Run(row);
        row.check(*this, cost);
    }
}

} // namespace
