// What a hostile world can send to a character's log, batch by batch, against the real client on
// Qt's offscreen platform: the main window, one character's real connection thread and a
// scripted world on loopback (with a web server of its own for the pictures it names). Each row
// of the table sends one batch (log lines of a MiB, lines of many small elements, pictures that
// decode to 4000 x 4000), then asserts the bounds that keep the client answering: the bytes the
// log, its view and the view's pictures keep, the memory the process holds for them, and the
// round trips the connection thread makes to the UI thread. Nothing here is timed.
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/FormMain.h"

#include "client/characters/Character.h"
#include "client/characters/CommonData.h"
#include "client/characters/SelectCharacters.h"
#include "client/characters/Synchronize.h"
#include "client/config/ConfigEx.h"
#include "client/log/HtmlLog.h"
#include "client/log/LogBounds.h"
#include "client/log/widgets/IeViewWidget.h"
#include "client/mainwindow/Singletons.h"
#include "platform/Cp932.h"
#include "platform/qt/QtDispatcher.h"
#include "tests/client/ClientProgramFolder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/QtTestSupport.h"
#include "tools/demoworld/Play.h"
#include "tools/demoworld/Server.h"
#include "tools/webfixture/WebFixture.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <chrono>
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
    std::size_t heapBefore = 0;
    std::size_t batchBytes = 0;
};

class HostileLogBatchesTest;

struct TLogRow {
    const char* row;
    std::function<std::string(HostileLogBatchesTest&)> batch;
    std::function<void(HostileLogBatchesTest&, const TCost&)> check;
};

class HostileLogBatchesTest : public testing::Test {
public:
    void SetUp() override
    {
        web_.SetHandler([this](const WebFixture::TRequest&) { return WebFixture::TReply::Ok(png_); });
        env_ = std::make_unique<TestSupport::ClientTestEnvironment>(root_.Path(), "Karvel test hostile log batches");
        DemoWorld::InstallPlay(server_);
        server_.Start(0);
        TestSupport::RegisterCharacter(root_, "a", server_.Port());
        form_ = ClientStartUp::Start();
        ASSERT_TRUE(form_);
        // The day's HTML log holds every line, also the ones the buffer has dropped again.
        Config->Log->LogAutoSave = true;
        Config->Log->LogSaveHtml = true;
        form_->CharacterMenuClick(0);
        ASSERT_TRUE(WaitQt([&] {
            auto state = server_.State(1);
            return state && state->connected && state->stage == DemoWorld::Stage::InWorld;
        }));
        character_ = SelectCharacters->Get(0);
        ASSERT_TRUE(character_);
        const auto forward = classSynchronize::ForwarderOf(env_->Dispatcher());
        Common().synchronize->SetForwarder([this, forward](const classSynchronize::Method& method) {
            ++roundTrips_;
            forward(method);
        });
        ASSERT_TRUE(SendAndWaitForNextLine(""));
    }

    void TearDown() override
    {
        env_.reset();
        server_.Stop();
    }

    classCommonData& Common() { return *character_->common; }
    TIeViewWidget& View() { return *form_->LogViewWidget(); }
    std::string PictureUrl(int n) const { return web_.Url("/p" + std::to_string(n) + ".png"); }
    void ServePicture(std::string png) { png_ = std::move(png); }

    bool SendAndWaitForNextLine(const std::string& batch)
    {
        const std::string next = "next line " + std::to_string(++nextLine_);
        if (!server_.SendRaw(1, batch + next + "\n"))
            return false;
        return WaitQt([&] { return LogCount(next) > 0 && ViewHolds(next); }, std::chrono::seconds(120));
    }

    long LogCount(const std::string& text)
    {
        const auto lines = Common().htmlLog->BufferedLines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    bool ViewHolds(const std::string& text)
    {
        const classHtmlDocument& doc = View().View().Document();
        const std::size_t n = doc.FragmentCount();
        return n > 0 && doc.FragmentHtml(n - 1).find(text) != std::string::npos;
    }

    // How many lines of the day's HTML log hold `text`.
    long FileCount(const std::string& text)
    {
        Common().htmlLog->CloseLogFiles();
        long count = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.Path()))
            if (entry.path().extension() == ".html") {
                const std::string file = root_.Read(std::filesystem::relative(entry.path(), root_.Path()).string());
                for (std::size_t at = file.find(text); at != std::string::npos; at = file.find(text, at + 1))
                    ++count;
            }
        return count;
    }

    TCost Run(const TLogRow& row)
    {
        const std::string batch = row.batch(*this);
        QApplication::processEvents();
        const std::size_t heapBefore = HeapInUse();
        roundTrips_ = 0;
        EXPECT_TRUE(SendAndWaitForNextLine(batch)) << row.row << ": the next line never came";
        QApplication::processEvents();
        return TCost{roundTrips_.load(), heapBefore, batch.size()};
    }

private:
    TestSupport::TempDir root_;
    WebFixture::TWebServer web_;
    std::string png_;
    std::unique_ptr<TestSupport::ClientTestEnvironment> env_;
    DemoWorld::Server server_;
    TFormMain* form_ = nullptr;
    classCharacter* character_ = nullptr;
    std::atomic<long> roundTrips_{0};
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

// `count` speech lines of about `bytes` each made of `piece`.
std::string Lines(std::size_t count, std::size_t bytes, const std::string& piece)
{
    std::string out;
    const std::string body = Times(bytes / piece.size(), piece);
    for (std::size_t i = 0; i < count; ++i)
        out += "Bob > " + std::to_string(i) + " " + body + "\n";
    return out;
}

// The log's and its view's weights, and the longest buffered line.
struct TKept {
    std::size_t buffered = 0, longest = 0, view = 0, drawn = 0;
};

TKept Kept(HostileLogBatchesTest& t)
{
    TKept kept;
    for (const std::string& line : t.Common().htmlLog->BufferedLines()) {
        kept.buffered += LogBounds::Weight(line);
        kept.longest = std::max(kept.longest, line.size());
    }
    const classHtmlDocument& doc = t.View().View().Document();
    for (std::size_t i = 0; i < doc.FragmentCount(); ++i)
        kept.view += LogBounds::Weight(doc.FragmentHtml(i));
    kept.drawn = static_cast<std::size_t>(t.View().document()->characterCount());
    return kept;
}

// The HTML of one line of kMaxLineBytes: some 11 bytes for a byte of the text at most.
constexpr std::size_t kLongestLineHtml = 12 * LogBounds::kMaxLineBytes;
// What a weight of the log costs in memory at most: its buffer, its view's document, its
// drawing, the lines waiting to be drawn.
constexpr std::size_t kMemoryPerWeight = 24;
// A batch costs the connection thread a few blocking round trips (system lines, and the tab's
// marks once for every read from the socket), never one a line.
constexpr long kRoundTripsPerBatch = 32;
constexpr std::size_t kBytesPerRead = 16 * KiB;

void CheckLog(HostileLogBatchesTest& t, const TCost& cost, bool cut)
{
    const TKept kept = Kept(t);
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
        EXPECT_EQ(t.FileCount(Platform::Cp932::FromUtf8OrThrow("行が長すぎるため、") +
                              std::to_string(LogBounds::kMaxLineBytes)),
                  1)
            << "the player is told once";
    }
    EXPECT_LE(cost.roundTrips, kRoundTripsPerBatch + static_cast<long>(cost.batchBytes / kBytesPerRead));
}

// A PNG of width x height that compresses to a few kilobytes.
std::string PngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Draws the view until every picture it asked for has come.
bool PicturesSettle(HostileLogBatchesTest& t)
{
    return WaitQt(
        [&] {
            t.View().viewport()->repaint();
            return t.View().Pictures().Pending() == 0;
        },
        std::chrono::seconds(60));
}

const TLogRow kRows[] = {
    // ---- row 4: log lines by the MiB ----
    {"log lines of 1 MiB", [](HostileLogBatchesTest&) { return Lines(8, MiB - 64, "x"); },
     [](HostileLogBatchesTest& t, const TCost& cost) { CheckLog(t, cost, true); }},
    {"log lines of 1 MiB of &", [](HostileLogBatchesTest&) { return Lines(4, MiB - 64, "&"); },
     [](HostileLogBatchesTest& t, const TCost& cost) { CheckLog(t, cost, true); }},
    {"log lines of 256 KiB of /*br*/", [](HostileLogBatchesTest&) { return Lines(4, 256 * KiB, "/*br*/"); },
     [](HostileLogBatchesTest& t, const TCost& cost) { CheckLog(t, cost, true); }},
    // Each line within the line bound, together over the log's weight.
    {"96 lines of 16 KiB of /*br*/", [](HostileLogBatchesTest&) { return Lines(96, 16 * KiB - 32, "/*br*/"); },
     [](HostileLogBatchesTest& t, const TCost& cost) {
         CheckLog(t, cost, false);
         EXPECT_EQ(t.FileCount(Platform::Cp932::FromUtf8OrThrow("ログの行が大きすぎるため")), 1)
             << "the player is told once";
         EXPECT_GT(t.LogCount("next line"), 0) << "the newest lines stay";
     }},
    // ---- row 8: pictures named by address that decode to 4000 x 4000 ----
    {"pictures of 4000 x 4000",
     [](HostileLogBatchesTest& t) {
         t.ServePicture(PngBytes(4000, 4000));
         std::string out;
         // Shown small, so that every one of them is in view and asked for.
         for (int n = 0; n < 8; ++n)
             out += "Bob > /*img=" + t.PictureUrl(n) + " width=8 height=8*/\n";
         return out;
     },
     [](HostileLogBatchesTest& t, const TCost& cost) {
         ASSERT_TRUE(PicturesSettle(t));
         TPictureResources& pictures = t.View().Pictures();
         EXPECT_GE(pictures.KeptCount(), 1u) << "pictures within the bound are shown";
         EXPECT_LE(pictures.KeptBytes(), pictures.KeptCount() * LogBounds::kMaxPictureBytes);
         EXPECT_LE(TPictureResources::AllKeptBytes(), LogBounds::kMaxPicturesBytes);
         const std::size_t heap = HeapInUse();
         EXPECT_LE(heap > cost.heapBefore ? heap - cost.heapBefore : 0, LogBounds::kMaxPicturesBytes + 32 * MiB);
         EXPECT_LE(cost.roundTrips, kRoundTripsPerBatch);

         // The lines that named them leave the log: the pictures go with them.
         Config->Log->LogBufferLine = 10;
         Config->Log->LogMaxLine = 20;
         ASSERT_TRUE(t.SendAndWaitForNextLine(Lines(40, 16, "y")));
         ASSERT_TRUE(PicturesSettle(t));
         EXPECT_EQ(pictures.KeptBytes(), 0u);
         EXPECT_EQ(TPictureResources::AllKeptBytes(), 0u);
     }},
};

TEST_F(HostileLogBatchesTest, EachBatchKeepsItsBoundsAndTheNextLineFollows)
{
    for (const TLogRow& row : kRows) {
        SCOPED_TRACE(row.row);
        const TCost cost = Run(row);
        row.check(*this, cost);
    }
}

} // namespace
