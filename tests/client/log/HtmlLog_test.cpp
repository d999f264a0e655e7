#include "client/log/HtmlLog.h"
#include "client/log/LogBounds.h"

#include "client/characters/CommonData.h"
#include "client/characters/MainWindowHooks.h"
#include "client/characters/SendToUI.h"
#include "client/config/ConfigEx.h"
#include "client/log/IeView.h"
#include "foundation/BRegexp.h"
#include "foundation/LogFile.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "platform/Fs.h"
#include "tests/client/StubMainWindow.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Qor::classHtmlLog;
using TestSupport::LocalTime;
using TestSupport::Sjis;

namespace {

// The main window as far as the log uses it: a real log view and the application state.
class FakeMainWindow : public TestSupport::StubMainWindow {
public:
    Qor::classIeView view;
    std::vector<int> redrawn;

    Qor::classIeView* LogView() override { return &view; }
    void RedrawTab(int index) override { redrawn.push_back(index); }
};

// Records what the view tells whatever draws it.
struct RecordingSurface : Qor::classIeView::Surface {
    int resets = 0, appends = 0, scrolls = 0;
    void Reset() override { ++resets; }
    void Appended(std::size_t) override { ++appends; }
    void SetScrollTop(int) override {}
    void ScrollToBottom() override { ++scrolls; }
    void ShowSelection(std::size_t, std::size_t) override {}
    // With `timer`, calls for later wait in `later` until a test runs them.
    bool timer = false;
    std::vector<std::function<void()>> later;
    bool CallLater(int, std::function<void()> call) override
    {
        if (timer)
            later.push_back(std::move(call));
        return timer;
    }
};

std::string Format(std::time_t when, const char* format)
{
    std::tm local{};
    localtime_r(&when, &local);
    char buf[32];
    return std::string(buf, std::strftime(buf, sizeof buf, format, &local));
}

std::vector<std::string> CrLfLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(text.substr(pos) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

const std::string kCss = "/* our own test skin */\n.class_time { color: teal; }\n";

// One character ("ソ%s": a 0x5C trail byte and a "%s" in its folder name) in a program folder
// of its own, with our skin's Log.css, a fake main window and a clock at noon.
class HtmlLogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Keeps the pattern library loaded while the program folder points elsewhere.
        if (!keeper_)
            keeper_ = new classBRegexp;
    }

    void SetUp() override
    {
        Platform::Clock::Install(&clock_);
        clock_.SetWall(noon_);
        Platform::Fs::SetProgramFolder(Platform::Fs::FromNative(dir_.Path()));
        dir_.Write("Skins/Default/Style/Log.css", kCss);
        config_ = std::make_unique<Qor::classConfigEx>();
        config_->SaveOnDestroy = false;
        config_->Log->LogAutoSave = true;
        config_->Log->LogDispTime = false;  // fragments without a time stamp unless a test wants one
        window_.tabs = {name_};
        Qor::MainWindowHooks::Install(&window_);
        common_ = MakeCharacter();
        common_->flags->active = true;
        window_.view.AttachSurface(&surface_);
        surface_ = RecordingSurface{};
    }

    void TearDown() override
    {
        common_.reset();
        window_.view.AttachSurface(nullptr);
        Qor::MainWindowHooks::Install(nullptr);
        config_.reset();
        Platform::Fs::SetProgramFolder("");
        Platform::Clock::Install(nullptr);
    }

    // A character as the program builds it: the aggregate makes its log and notifications.
    std::unique_ptr<Qor::classCommonData> MakeCharacter()
    {
        return std::make_unique<Qor::classCommonData>(name_, *config_);
    }
    // The active character, its hand-offs served by `ui` (the test's main thread), the view
    // empty.
    void MakeActiveCharacterServedBy(Platform::HeadlessDispatcher& ui)
    {
        common_ = MakeCharacter();
        common_->synchronize->SetForwarder(Qor::classSynchronize::ForwarderOf(ui));
        common_->synchronize->SetPoster(Qor::classSynchronize::PosterOf(ui));
        common_->flags->active = true;
        window_.view.ClearBody();
    }

    classHtmlLog& Log() { return *common_->htmlLog; }
    // Native paths below the program folder.
    std::string LogsDir() const { return Utf8Name() + ".chara/Logs/"; }
    std::string Utf8Name() const { return "\xE3\x82\xBD%s"; }  // "ソ%s" in UTF-8
    std::string DayFile(std::time_t when, const char* ext) const
    {
        return LogsDir() + Format(when, "%Y%m%d") + ext;
    }
    bool Exists(const std::string& relative) const
    {
        return std::filesystem::exists(dir_.Path() + relative);
    }
    std::vector<std::string> FileLines(const std::string& relative) const
    {
        return CrLfLines(dir_.Read(relative));
    }
    std::string LastFileLine(const std::string& relative) const
    {
        const auto lines = FileLines(relative);
        return lines.empty() ? "<empty file>" : lines.back();
    }
    std::vector<std::string> ViewLines() const { return CrLfLines(window_.view.GetBodyHtml()); }
    std::string HeaderFor(std::time_t when) const
    {
        return "<html>\r\n<head>\r\n<title>QOR <" + Format(when, "%Y/%m/%d")
            + "> LOG</title>\r\n<link rel=\"stylesheet\" type=\"text/css\" href=\"Log.css\">\r\n"
              "</head>\r\n<body>\r\n";
    }

    const std::string name_ = Sjis("ソ%s");
    const std::time_t noon_ = LocalTime(2024, 3, 10, 12, 34, 0);
    Platform::ManualClock clock_;
    TestSupport::TempDir dir_;
    FakeMainWindow window_;
    RecordingSurface surface_;
    std::unique_ptr<Qor::classConfigEx> config_;
    std::unique_ptr<Qor::classCommonData> common_;

private:
    static inline classBRegexp* keeper_ = nullptr;
};

// ---- the buffer ----------------------------------------------------------------------------

TEST_F(HtmlLogTest, BufferKeepsTheNewestLogBufferLinePlusOneLines)
{
    struct Case {
        int bufferLine, added, expectedCount;
    };
    const Case cases[] = {
        {500, 600, 501},
        {500, 3, 3},
        {0, 3, 1},
        {-5, 3, 1},  // below 0 counts as 0: the newest line stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bufferLine);
        common_ = MakeCharacter();
        common_->flags->logToFile = false;
        config_->Log->LogBufferLine = c.bufferLine;
        for (int i = 0; i < c.added; ++i)
            Log().Add("line " + std::to_string(i), false, false, false, false, true);
        const auto lines = Log().BufferedLines();
        ASSERT_EQ(static_cast<int>(lines.size()), c.expectedCount);
        EXPECT_EQ(lines.front(), "line " + std::to_string(c.added - c.expectedCount));
        EXPECT_EQ(lines.back(), "line " + std::to_string(c.added - 1));
        EXPECT_EQ(Log().LineCount(), c.added);
    }
}

// A received line is kept up to the line bound, cut at a character boundary; the text log keeps
// it whole, and the player is told once.
TEST_F(HtmlLogTest, ALongLineIsKeptUpToItsBoundAndThePlayerToldOnce)
{
    const std::string told = Sjis("行が長すぎるため、") + std::to_string(Qor::LogBounds::kMaxLineBytes);
    const auto toldCount = [&] {
        const auto lines = Log().BufferedLines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(told) != std::string::npos; });
    };
    // "Bob > " and double-byte characters: the bound falls inside one of them.
    const std::string line = "Bob > " + Sjis("表") + std::string(Qor::LogBounds::kMaxLineBytes, 'x');
    const std::string jp = "Bob > x" + [] {
        std::string out;
        while (out.size() < 2 * Qor::LogBounds::kMaxLineBytes)
            out += Sjis("ソ");
        return out;
    }();
    config_->Log->LogSaveTextWithTime = false;
    Log().AddReceivedLine(line);
    Log().AddReceivedLine(jp);
    Log().AddReceivedLine("Bob > short");
    const auto lines = Log().BufferedLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], R"(<font class="class_name">Bob</font> &gt; )" + Sjis("表") +
                            std::string(Qor::LogBounds::kMaxLineBytes - 8, 'x') + "<br />");
    // 7 bytes, then whole characters of 2: the odd byte of the last one is left out.
    const std::size_t kept = (Qor::LogBounds::kMaxLineBytes - 7) / 2 * 2;
    EXPECT_NE(lines[2].find("&gt; x" + jp.substr(7, kept) + "<br />"), std::string::npos);
    EXPECT_EQ(toldCount(), 1) << "told once";
    EXPECT_NE(lines[3].find("short"), std::string::npos);

    // The text log keeps what arrived.
    EXPECT_EQ(FileLines(DayFile(noon_, ".txt"))[0], line);
}

// The buffered lines weigh at most the log's bound together (an element more than its bytes):
// lines go before LogBufferLine is reached, the newest stay, and the player is told once.
TEST_F(HtmlLogTest, TheBufferIsBoundedByWeight)
{
    config_->Log->LogSaveHtml = true;  // the day's file keeps every line
    const std::size_t bound = Qor::LogBounds::kMaxLogWeight;
    std::string breaks;  // ready HTML (never cut) of some 0.4 of the bound
    for (std::size_t n = bound * 2 / 5 / (6 + Qor::LogBounds::kElementWeight) + 1; n > 0; --n)
        breaks += "<br />";
    const auto weightKept = [&] {
        std::size_t weight = 0;
        for (const std::string& l : Log().BufferedLines())
            weight += Qor::LogBounds::Weight(l);
        return weight;
    };
    for (int i = 0; i < 6; ++i) {
        Log().Add(std::to_string(i) + breaks, false, false, false, false, true);
        EXPECT_LE(weightKept(), bound) << i;
    }
    Log().Add("newest", false, false, false, false, true);
    const auto lines = Log().BufferedLines();
    EXPECT_LT(lines.size(), 4u);
    EXPECT_EQ(lines[lines.size() - 2].substr(0, 1), "5");
    EXPECT_EQ(lines.back(), "newest");
    const std::string html = dir_.Read(DayFile(noon_, ".html"));
    const std::string told = Sjis("ログの行が大きすぎるため");
    EXPECT_NE(html.find(told), std::string::npos);
    EXPECT_EQ(html.find(told), html.rfind(told)) << "told once";
    EXPECT_EQ(Qor::LogBounds::Weight("a<br />b<!---->"), 15u + 2 * Qor::LogBounds::kElementWeight);
}

TEST_F(HtmlLogTest, AFileOnlyLineCountsButIsNeitherBufferedNorShown)
{
    Log().AddFileOnly("UserB > hi");
    Log().Flush();
    EXPECT_TRUE(Log().BufferedLines().empty());
    EXPECT_EQ(window_.view.GetBodyHtml(), "");
    EXPECT_EQ(Log().LineCount(), 1);
    EXPECT_EQ(FileLines(DayFile(noon_, ".txt")), std::vector<std::string>{"12:34 UserB > hi"});
}

// ---- the view ------------------------------------------------------------------------------

TEST_F(HtmlLogTest, TheViewIsRebuiltAtLogMaxLineOnlyWhileTheCharacterIsActive)
{
    config_->Log->LogMaxLine = 1000;
    config_->Log->LogBufferLine = 500;
    common_->flags->logToFile = false;
    auto addFlushed = [&](int count) {
        for (int i = 0; i < count; ++i) {
            Log().Add("x", false, false, false, false, true);
            Log().Flush();
        }
    };

    addFlushed(1000);
    EXPECT_EQ(surface_.resets, 0) << "rebuilt before the counter passed LogMaxLine";
    EXPECT_EQ(ViewLines().size(), 1000u);

    addFlushed(1);  // the 1001st line
    EXPECT_EQ(surface_.resets, 1);
    EXPECT_EQ(ViewLines().size(), 501u);
    EXPECT_EQ(Log().LineCount(), 501);

    addFlushed(499);
    EXPECT_EQ(surface_.resets, 1);
    addFlushed(1);  // 500 lines after the rebuild
    EXPECT_EQ(surface_.resets, 2);
    EXPECT_EQ(ViewLines().size(), 501u);

    // Inactive: neither appended nor rebuilt, however many lines come.
    common_->flags->active = false;
    const std::string before = window_.view.GetBodyHtml();
    for (int i = 0; i < 1200; ++i)
        Log().Add("inactive " + std::to_string(i), false, false, false, false, true);
    Log().Flush();
    EXPECT_EQ(surface_.resets, 2);
    EXPECT_EQ(window_.view.GetBodyHtml(), before);
    EXPECT_EQ(Log().LineCount(), 1701);

    // Activation shows them through the rebuild.
    common_->flags->active = true;
    Log().Redisplay();
    const auto lines = ViewLines();
    ASSERT_EQ(lines.size(), 501u);
    EXPECT_EQ(lines.front(), "inactive 699");
    EXPECT_EQ(lines.back(), "inactive 1199");
    EXPECT_EQ(Log().LineCount(), 501);
}

// The rebuild first draws the lines not yet shown, so that the view ends with the buffer and
// only its oldest lines have to go; the view then holds what a rebuild from scratch gives.
TEST_F(HtmlLogTest, TheRebuildAppendsThePendingLinesFirstAndEndsAsAFullRebuild)
{
    config_->Log->LogMaxLine = 6;
    config_->Log->LogBufferLine = 3;
    common_->flags->logToFile = false;
    for (int i = 0; i < 5; ++i)
        Log().Add("<font class=\"c\">line " + std::to_string(i) + "</font><br />", false, false, false, false, true);
    Log().Flush();
    for (int i = 5; i < 8; ++i)
        Log().Add("line " + std::to_string(i) + "<br />", false, false, false, false, true);
    struct OrderSurface : RecordingSurface {
        std::vector<std::string> events;
        Qor::classIeView* view = nullptr;
        void Reset() override { events.push_back("reset " + view->GetBodyHtml()); }
        void Appended(std::size_t) override { events.push_back("append " + view->GetBodyHtml()); }
        void Dropped(std::size_t) override { events.push_back("drop " + view->GetBodyHtml()); }
    } order;
    order.view = &window_.view;
    window_.view.AttachSurface(&order);
    order.events.clear();

    Log().Flush();  // eight lines counted: rebuilt
    const std::string drawnBefore = "<font class=\"c\">line 0</font><br />\r\n<font class=\"c\">line 1</font><br />\r\n"
                                    "<font class=\"c\">line 2</font><br />\r\n<font class=\"c\">line 3</font><br />\r\n"
                                    "<font class=\"c\">line 4</font><br />\r\n";
    const std::string newest = "<font class=\"c\">line 4</font><br />\r\nline 5<br />\r\nline 6<br />\r\nline 7<br />\r\n";
    ASSERT_EQ(order.events.size(), 2u);
    EXPECT_EQ(order.events[0], "append " + drawnBefore + "line 5<br />\r\nline 6<br />\r\nline 7<br />\r\n");
    // Every line was appended as a fragment of its own and closes its tags: the oldest are
    // only dropped.
    EXPECT_EQ(order.events[1], "drop " + newest);
    EXPECT_EQ(Log().LineCount(), 4);

    // A selection and the body as after a full rebuild.
    Qor::classIeView full;
    full.SetBodyHtml(newest);
    for (Qor::classIeView* v : {&window_.view, &full})
        v->SetSelection(3, v->Document().Length() - 2);
    EXPECT_EQ(window_.view.GetSelectedHtml(), full.GetSelectedHtml());
    EXPECT_EQ(window_.view.Document().Text(0, 100), full.Document().Text(0, 100));
    // The view shows the buffer already: a redisplay drops nothing and draws nothing.
    order.events.clear();
    Log().Redisplay();
    ASSERT_EQ(order.events.size(), 1u);
    EXPECT_EQ(order.events[0], "drop " + newest);

    // A kept line that leaves a tag open wraps the lines after it in the full parse: the
    // body is set again, and the view holds what that parse gives.
    Log().Add("<b>open<br />", false, false, false, false, true);
    Log().Flush();
    order.events.clear();
    for (int i = 8; i < 10; ++i)
        Log().Add("line " + std::to_string(i) + "<br />", false, false, false, false, true);
    Log().Flush();
    const std::string wrapped = "line 7<br />\r\n<b>open<br />\r\nline 8<br />\r\nline 9<br />\r\n";
    ASSERT_EQ(order.events.size(), 2u);
    EXPECT_EQ(order.events[1], "reset " + wrapped);
    Qor::classIeView fresh;
    fresh.SetBodyHtml(wrapped);
    EXPECT_EQ(window_.view.Document().RangeHtml(0, window_.view.Document().Length()),
              fresh.Document().RangeHtml(0, fresh.Document().Length()));
    window_.view.SetSelection(12, window_.view.Document().Length());  // from "line 8"
    EXPECT_EQ(window_.view.GetSelectedHtml(), fresh.Document().RangeHtml(12, fresh.Document().Length()));
    EXPECT_EQ(window_.view.GetSelectedHtml().substr(0, 11), "<b>\r\nline 8");

    window_.view.AttachSurface(&surface_);
}

TEST_F(HtmlLogTest, PendingLinesAreAppendedOnceAndScrollUnlessScrollStop)
{
    for (bool scrollStop : {false, true}) {
        SCOPED_TRACE(scrollStop);
        window_.scrollStop = scrollStop;
        window_.view.ClearBody();
        surface_ = RecordingSurface{};
        Log().Add("a", false, false, false, false, true);
        Log().Add("b", false, false, false, false, true);
        Log().Flush();
        Log().Flush();  // nothing pending: nothing appended again
        EXPECT_EQ(window_.view.GetBodyHtml(), "a\r\nb\r\n");
        EXPECT_EQ(surface_.appends, 1);
        EXPECT_EQ(surface_.scrolls, scrollStop ? 0 : 1);
    }
}

TEST_F(HtmlLogTest, RedisplayRefreshesTheMarkedTab)
{
    common_->flags->active = false;
    common_->sendToUI->NotifyNewText();
    ASSERT_TRUE(common_->sendToUI->NewTextMark());
    window_.redrawn.clear();
    common_->flags->active = true;
    Log().Redisplay();
    EXPECT_FALSE(common_->sendToUI->NewTextMark());
    EXPECT_EQ(window_.redrawn, std::vector<int>{0});
}

// ---- system messages and the text log ------------------------------------------------------

TEST_F(HtmlLogTest, SystemMessagesInTheViewAndInTheTextLog)
{
    struct Case {
        const char* text;
        bool ok, lineBreak;
        const char* html;
        const char* textLine;
    };
    const Case cases[] = {
        {"done", true, true, R"(<font class="class_system_ok">done</font><br />)", "done"},
        {"lost", false, false, R"(<font class="class_system_ng">lost</font>)", "lost"},
        {"a\r\nb\nc", true, false, R"(<font class="class_system_ok">a<br />b<br />c</font>)", "a<br />b<br />c"},
        // blanks in pairs from the left become U+3000
        {"a   b", true, false, "<font class=\"class_system_ok\">a\x81\x40 b</font>", "a\x81\x40 b"},
        // the text is plain: what it quotes never becomes markup
        {"<img src=x onerror=\"alert(1)\"> & '", false, false,
         "<font class=\"class_system_ng\">&lt;img src=x onerror=&quot;alert(1)&quot;&gt; &amp; &#39;</font>",
         "&lt;img src=x onerror=&quot;alert(1)&quot;&gt; &amp; &#39;"},
    };
    config_->Log->LogSaveTextWithTime = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        window_.view.ClearBody();
        Log().AddSystemMessage(c.text, c.ok, c.lineBreak, false);
        EXPECT_EQ(window_.view.GetBodyHtml(), std::string(c.html) + "\r\n");
        EXPECT_EQ(LastFileLine(DayFile(noon_, ".txt")), c.textLine);
    }
}

TEST_F(HtmlLogTest, TheTextLogKeepsTheLineAsItArrived)
{
    struct Case {
        bool deleteTag, withTime;
        const char* line;
        const char* stored;
    };
    const Case cases[] = {
        {false, false, "/*r*/Hi", "/*r*/Hi"},
        {true, false, "/*r*/Hi/*.*/ there", "Hi there"},
        {false, true, "/*r*/Hi", "12:34 /*r*/Hi"},
        {true, true, "a<b & /**/c", "12:34 a<b & c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        config_->Log->LogSaveDeleteTag = c.deleteTag;
        config_->Log->LogSaveTextWithTime = c.withTime;
        Log().AddReceivedLine(c.line);
        Log().Flush();
        EXPECT_EQ(LastFileLine(DayFile(noon_, ".txt")), c.stored);
    }
    EXPECT_FALSE(Exists(DayFile(noon_, ".html")));

    // Switching to HTML moves the next line to the other file of the day.
    config_->Log->LogSaveHtml = true;
    Log().AddReceivedLine("UserB > /*r*/hello/*.*/");
    Log().Flush();
    EXPECT_EQ(FileLines(DayFile(noon_, ".txt")).size(), std::size(cases));
    EXPECT_EQ(LastFileLine(DayFile(noon_, ".html")),
              R"(<font class="class_name">UserB</font> &gt; <font class="color_r_">hello</font><br />)");
}

TEST_F(HtmlLogTest, NothingGoesToAFileWhileTheCharacterDoesNotLogToFile)
{
    common_->flags->logToFile = false;
    for (bool html : {false, true}) {
        config_->Log->LogSaveHtml = html;
        Log().AddReceivedLine("hi");
        Log().AddSystemMessage("done", true, true, true);
    }
    EXPECT_FALSE(Exists(LogsDir()));
    EXPECT_EQ(Log().BufferedLines().size(), 4u);
}

TEST_F(HtmlLogTest, TabWidthBelowOneCountsAsOne)
{
    auto convert = [&](int tabWidth) {
        config_->Log->TabWidth = tabWidth;
        Log().Add("ab > \tc\td", true, false, false, false, true);
        return Log().BufferedLines().back();
    };
    const std::string one = convert(1);
    EXPECT_EQ(one, "ab &gt;\x81\x40" "c d");
    EXPECT_EQ(convert(0), one);
    EXPECT_EQ(convert(-3), one);
}

// ---- the daily HTML file -------------------------------------------------------------------

TEST_F(HtmlLogTest, TheFirstHtmlLineOfADayWritesTheHeaderAndCopiesLogCss)
{
    config_->Log->LogSaveHtml = true;
    Log().AddReceivedLine("one");
    Log().AddHtml("<b>two</b><br />", true, false);

    EXPECT_EQ(dir_.Read(DayFile(noon_, ".html")), HeaderFor(noon_) + "one<br />\r\n<b>two</b><br />\r\n");
    EXPECT_EQ(dir_.Read(LogsDir() + "Log.css"), kCss);

    // A new log (the tab opened again) appends to the day's file without a second header,
    // and an existing Log.css is never overwritten.
    dir_.Write(LogsDir() + "Log.css", "mine");
    common_ = MakeCharacter();
    common_->flags->logToFile = true;
    Log().AddReceivedLine("three");
    Log().CloseLogFiles();
    const auto lines = FileLines(DayFile(noon_, ".html"));
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines.back(), "three<br />");
    EXPECT_EQ(dir_.Read(LogsDir() + "Log.css"), "mine");
}

TEST_F(HtmlLogTest, ANewDayStartsANewFileWithItsOwnHeader)
{
    config_->Log->LogSaveHtml = true;
    config_->Log->LogFileAlwaysOpen = 2;  // the file stays open across the change of day
    const std::time_t lateEvening = LocalTime(2024, 3, 10, 23, 59, 30);
    clock_.SetWall(lateEvening);
    Log().AddReceivedLine("before midnight");
    Log().Flush();
    clock_.Advance(60'000);
    const std::time_t afterMidnight = lateEvening + 60;
    Log().AddReceivedLine("after midnight");
    Log().CloseLogFiles();

    EXPECT_EQ(dir_.Read(DayFile(lateEvening, ".html")), HeaderFor(lateEvening) + "before midnight<br />\r\n");
    EXPECT_EQ(dir_.Read(DayFile(afterMidnight, ".html")), HeaderFor(afterMidnight) + "after midnight<br />\r\n");
    EXPECT_NE(DayFile(lateEvening, ".html"), DayFile(afterMidnight, ".html"));
}

TEST_F(HtmlLogTest, LogFileAlwaysOpenDecidesWhetherAFlushClosesTheFiles)
{
    struct Case {
        int mode;
        bool appActive, minimized, characterActive, notInFront;
        bool staysOpen;
    };
    const Case cases[] = {
        {0, true, false, true, false, false},
        {1, true, false, true, false, true},
        {1, false, false, true, false, false},  // the application lost the focus
        {1, true, true, true, false, false},    // minimised
        {1, true, false, false, false, false},  // another tab is active
        {1, true, false, true, true, false},    // deactivation: not in front by definition
        {2, false, true, false, true, true},
        {7, false, false, false, false, true},  // any other value keeps it open
    };
    for (bool html : {true, false}) {
        config_->Log->LogSaveHtml = html;
        classLogFile& file = html ? Log().HtmlLogFile() : Log().TextLogFile();
        const std::string path = DayFile(noon_, html ? ".html" : ".txt");
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "html " << html << " mode " << c.mode << " app "
                                            << c.appActive << " min " << c.minimized << " char "
                                            << c.characterActive << " notInFront " << c.notInFront);
            config_->Log->LogFileAlwaysOpen = c.mode;
            window_.active = c.appActive;
            window_.minimized = c.minimized;
            common_->flags->active = c.characterActive;
            Log().Add("line", false, false, false, false, true);
            Log().ApplyFilePolicy(c.notInFront);
            EXPECT_EQ(!file.GetCurrentName().empty(), c.staysOpen);
            // Flushed or closed: the line is on disk either way.
            EXPECT_EQ(LastFileLine(path), html ? "line" : "12:34 line");
        }
    }
}

// ---- failures ------------------------------------------------------------------------------

TEST_F(HtmlLogTest, AnUnwritableLogFileIsReportedOncePerEpisode)
{
    const std::string cannotWrite = Sjis("ログファイルに書き込めません: ");
    auto reports = [&] {
        int count = 0;
        for (const std::string& line : Log().BufferedLines())
            if (line.find(cannotWrite) != std::string::npos)
                ++count;
        return count;
    };
    // A file where the log folder should be: nothing can be opened below it.
    auto block = [&] {
        std::filesystem::remove_all(dir_.Path() + LogsDir());
        dir_.Write(LogsDir().substr(0, LogsDir().size() - 1), "not a folder");
    };
    auto unblock = [&] { std::filesystem::remove(dir_.Path() + LogsDir().substr(0, LogsDir().size() - 1)); };

    for (bool html : {true, false}) {
        SCOPED_TRACE(html);
        config_->Log->LogSaveHtml = html;
        common_ = MakeCharacter();
        common_->flags->logToFile = true;
        block();
        Log().AddReceivedLine("lost 1");
        Log().AddReceivedLine("lost 2");
        EXPECT_EQ(reports(), 1);
        for (const std::string& line : Log().BufferedLines())
            if (line.find(cannotWrite) != std::string::npos) {
                EXPECT_EQ(line.rfind("<font class=\"class_system_ng\">", 0), 0u) << line;
                // The file is named as the system writes it ("ソ" keeps its 0x5C trail byte).
                EXPECT_NE(line.find(Platform::Fs::FromNative(dir_.Path()) + name_ + ".chara/Logs/"), std::string::npos)
                    << line;
            }

        unblock();
        Log().AddReceivedLine("kept");  // the next write tries again and succeeds
        Log().Flush();
        EXPECT_EQ(LastFileLine(DayFile(noon_, html ? ".html" : ".txt")), html ? "kept<br />" : "12:34 kept");
        Log().CloseLogFiles();

        block();
        Log().AddReceivedLine("lost 3");
        EXPECT_EQ(reports(), 2) << "a new episode is reported again";
        unblock();
    }
}

// ---- saving the buffer ---------------------------------------------------------------------

TEST_F(HtmlLogTest, SaveAsWritesTheBufferAsOneDocument)
{
    const std::string target = Platform::Fs::FromNative(dir_.Path() + "out/LogBuffer.html");
    std::filesystem::create_directories(dir_.Path() + "out");

    ASSERT_TRUE(Log().SaveAs(target));
    EXPECT_EQ(dir_.Read("out/LogBuffer.html"), HeaderFor(noon_) + "</body>\r\n</html>\r\n");
    EXPECT_EQ(dir_.Read("out/Log.css"), kCss);

    Log().Add("one<br />", false, false, false, false, true);
    Log().Add("two<br />", false, false, false, false, true);
    ASSERT_TRUE(Log().SaveAs(target));
    EXPECT_EQ(dir_.Read("out/LogBuffer.html"),
              HeaderFor(noon_) + "one<br />\r\ntwo<br />\r\n</body>\r\n</html>\r\n");
}

TEST_F(HtmlLogTest, SaveAsThatCannotWriteTellsThePlayer)
{
    const std::string target = Platform::Fs::FromNative(dir_.Path() + "missing/LogBuffer.html");
    EXPECT_FALSE(Log().SaveAs(target));
    EXPECT_FALSE(Exists("missing"));
    const auto lines = ViewLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("class_system_ng"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(Sjis("ログを保存できません: ")), std::string::npos) << lines[0];
}

// ---- two threads ---------------------------------------------------------------------------

// The connection thread adds received lines and flushes through the hand-off while the main
// thread adds ready HTML and system lines: every line reaches the buffer, the view and the
// file exactly once and whole, and the file has one header.
TEST_F(HtmlLogTest, TwoThreadsAddingLines)
{
    Platform::HeadlessDispatcher ui;
    common_ = MakeCharacter();
    common_->synchronize->SetForwarder(Qor::classSynchronize::ForwarderOf(ui));
    common_->flags->active = true;
    common_->flags->logToFile = true;
    config_->Log->LogSaveHtml = true;
    config_->Log->LogFileAlwaysOpen = 1;
    constexpr int kLines = 200;

    std::atomic<bool> done{false};
    std::jthread connection([&] {
        for (int i = 0; i < kLines; ++i) {
            Log().AddReceivedLine("worker " + std::to_string(i));
            if (i % 10 == 9)
                Log().Flush();
        }
        Log().Flush();
        done = true;
    });
    for (int i = 0; i < kLines; ++i) {
        Log().AddHtml("main " + std::to_string(i) + "<br />", true, false);
        ui.ServePending();
    }
    ui.ServeWhileWaiting([&] { return done.load(); });
    connection.join();
    Log().CloseLogFiles();

    std::vector<std::string> expected;
    for (int i = 0; i < kLines; ++i) {
        expected.push_back("worker " + std::to_string(i) + "<br />");
        expected.push_back("main " + std::to_string(i) + "<br />");
    }
    std::sort(expected.begin(), expected.end());

    auto sorted = [](std::vector<std::string> lines) {
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    auto fileLines = FileLines(DayFile(noon_, ".html"));
    ASSERT_GE(fileLines.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(fileLines.begin(), fileLines.begin() + 6), CrLfLines(HeaderFor(noon_)));
    EXPECT_EQ(sorted({fileLines.begin() + 6, fileLines.end()}), expected);
    EXPECT_EQ(sorted(Log().BufferedLines()), expected);
    EXPECT_EQ(sorted(ViewLines()), expected);
    EXPECT_EQ(Log().LineCount(), 2 * kLines);
}

// The first lines of a day, written by two threads before the log folder exists: both fail
// to open the day's file; the first makes the folder and opens the file while the second has
// not yet looked at its failure. The second line still reaches the file, and no write error
// is reported.
TEST_F(HtmlLogTest, TwoThreadsOpeningTheFirstFileOfADayBothWrite)
{
    common_->flags->logToFile = true;
    config_->Log->LogSaveHtml = true;
    ASSERT_FALSE(Exists(LogsDir()));

    std::mutex lock;
    std::condition_variable changed;
    std::thread::id first;
    bool secondFailed = false, firstOpened = false;
    const auto waitFor = [&](std::unique_lock<std::mutex>& held, const bool& flag) {
        ASSERT_TRUE(changed.wait_for(held, std::chrono::seconds(30), [&] { return flag; }));
    };
    classLogFile::SetOpenObserver([&](bool opened) {
        std::unique_lock<std::mutex> held(lock);
        if (first == std::thread::id()) {
            first = std::this_thread::get_id();
            changed.notify_all();
            // The first writer's failure waits until the second writer has failed too.
            waitFor(held, secondFailed);
        } else if (std::this_thread::get_id() != first) {
            if (!opened && !secondFailed) {
                secondFailed = true;
                changed.notify_all();
                // ... and the second goes on only once the first has opened the file.
                waitFor(held, firstOpened);
            }
        } else if (opened) {
            firstOpened = true;
            changed.notify_all();
        }
    });
    {
        std::jthread a([&] { Log().AddFileOnly("line of a"); });
        std::jthread b([&] {
            {
                std::unique_lock<std::mutex> held(lock);
                changed.wait(held, [&] { return first != std::thread::id(); });
            }
            Log().AddFileOnly("line of b");
        });
    }
    classLogFile::SetOpenObserver(nullptr);
    Log().CloseLogFiles();

    EXPECT_TRUE(secondFailed && firstOpened) << "the two writers did not meet as intended";
    auto fileLines = FileLines(DayFile(noon_, ".html"));
    ASSERT_GE(fileLines.size(), 6u);
    std::vector<std::string> written(fileLines.begin() + 6, fileLines.end());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"line of a<br />", "line of b<br />"}));
    for (const std::string& line : Log().BufferedLines())
        EXPECT_EQ(line.find(Sjis("ログファイルに書き込めません")), std::string::npos) << line;
}

// At the end of a received batch the connection thread queues the lines for the main thread
// and goes on: many batches leave one queued call, which shows the newest lines once served.
// An inactive character's lines wait for its activation without any call.
TEST_F(HtmlLogTest, ABatchFlushQueuesOneCallAndDoesNotWait)
{
    Platform::HeadlessDispatcher ui;
    MakeActiveCharacterServedBy(ui);
    const auto batches = [&](int first, int count) {
        std::jthread connection([&] {
            for (int i = first; i < first + count; ++i) {
                Log().AddReceivedLine("line " + std::to_string(i));
                if (i % 100 == 99)
                    Log().FlushBatch();
            }
        });
    };

    batches(0, 300);  // the thread ends although the main thread serves nothing
    EXPECT_EQ(ui.QueuedCount(), 1u);
    EXPECT_TRUE(ViewLines().empty());
    ASSERT_TRUE(ui.ServeWhileWaitingFor([&] { return ui.QueuedCount() == 0; }, std::chrono::seconds(5)));
    std::vector<std::string> expected;
    for (int i = 0; i < 300; ++i)
        expected.push_back("line " + std::to_string(i) + "<br />");
    EXPECT_EQ(ViewLines(), expected) << "every line once, in order";

    // Past LogMaxLine with more lines waiting than the buffer holds: the buffered ones.
    batches(300, 1200);
    ASSERT_TRUE(ui.ServeWhileWaitingFor([&] { return ui.QueuedCount() == 0; }, std::chrono::seconds(5)));
    EXPECT_EQ(ViewLines(), Log().BufferedLines());
    EXPECT_EQ(ViewLines().back(), "line 1499<br />");

    common_->flags->active = false;
    batches(1500, 100);
    EXPECT_EQ(ui.QueuedCount(), 0u);
    EXPECT_EQ(ViewLines().back(), "line 1499<br />");
    EXPECT_EQ(Log().BufferedLines().back(), "line 1599<br />");
}

// In a flood every drawing finds more lines waiting than the buffer keeps, so at the line
// limit the buffered lines are all new to the view. They are drawn a slice at a time like
// waiting lines: a call stops once the drawing budget is spent (here each append costs 3 ms),
// the rest follows through the view's timer after a short pause rather than after the drawing
// interval (never as a queued call, which could run in the same turn of the event loop), and
// the view ends as a full rebuild leaves it, also when a kept line leaves a tag open. The next
// drawing of such a flood then waits longer than the usual interval.
TEST_F(HtmlLogTest, AFloodPastTheLineLimitIsRedrawnInSlicesAndEndsAsAFullRebuild)
{
    struct SlowSurface : RecordingSurface {
        Platform::ManualClock* clock = nullptr;
        const Qor::classIeView* view = nullptr;
        std::size_t fragments = 0, largestStep = 0;
        void Step()
        {
            const std::size_t now = view->Document().FragmentCount();
            if (now > fragments)
                largestStep = std::max(largestStep, now - fragments);
            fragments = now;
        }
        void Reset() override
        {
            ++resets;
            Step();
        }
        void Appended(std::size_t) override
        {
            ++appends;
            Step();
            clock->Advance(3);
        }
        std::vector<int> delays;
        bool CallLater(int ms, std::function<void()> call) override
        {
            delays.push_back(ms);
            return RecordingSurface::CallLater(ms, std::move(call));
        }
    };
    for (const char* openTag : {"", "<b>"}) {
        SCOPED_TRACE(openTag);
        config_->Log->LogMaxLine = 1000;
        config_->Log->LogBufferLine = 500;
        Platform::HeadlessDispatcher ui;
        MakeActiveCharacterServedBy(ui);
        common_->flags->logToFile = false;
        SlowSurface slow;
        slow.clock = &clock_;
        slow.view = &window_.view;
        slow.timer = true;
        window_.view.AttachSurface(&slow);
        std::jthread([&] {
            for (int i = 0; i < 1500; ++i) {
                Log().Add(std::string(i == 1200 ? openTag : "") + "line " + std::to_string(i) + "<br />", false,
                          false, false, false, true);
                if (i % 100 == 99)
                    Log().FlushBatch();
            }
        }).join();

        ASSERT_EQ(ui.ServePending(), 1u);
        const std::size_t drawn = ViewLines().size();
        EXPECT_GT(drawn, 0u);
        EXPECT_LT(drawn, 501u) << "the budget ends the first call";
        EXPECT_EQ(ViewLines().front(), "line 999<br />") << "the oldest buffered line first";
        EXPECT_EQ(ui.QueuedCount(), 0u);
        for (int calls = 0; !slow.later.empty(); ++calls) {
            ASSERT_LT(calls, 10);
            ASSERT_EQ(slow.later.size(), 1u);
            EXPECT_EQ(slow.delays.back(), Qor::classHtmlLog::kContinueMs)
                << "the rest of a rebuild does not wait for the interval";
            auto call = std::move(slow.later.front());
            slow.later.clear();
            clock_.Advance(slow.delays.back());
            call();
            EXPECT_EQ(ui.QueuedCount(), 0u);
        }
        EXPECT_LE(slow.largestStep, 128u);
        EXPECT_EQ(ViewLines(), Log().BufferedLines());

        std::string body;
        for (const std::string& line : Log().BufferedLines())
            body += line + "\r\n";
        Qor::classIeView full;
        full.SetBodyHtml(body);
        // The last line's markup as a selection gives it: inside the open tag of a full parse.
        const auto& doc = window_.view.Document();
        ASSERT_EQ(doc.Length(), full.Document().Length());
        EXPECT_EQ(doc.RangeHtml(doc.Length() - 5, doc.Length()),
                  full.Document().RangeHtml(doc.Length() - 5, doc.Length()));

        // Such a flood is drawn at a slower pace: the next batch waits for the view's timer
        // longer than the usual interval.
        std::jthread([&] {
            for (int i = 1500; i < 1510; ++i)
                Log().Add("line " + std::to_string(i) + "<br />", false, false, false, false, true);
            Log().FlushBatch();
        }).join();
        ASSERT_EQ(ui.ServePending(), 1u);
        ASSERT_EQ(slow.later.size(), 1u);
        EXPECT_GT(slow.delays.back(), Qor::classHtmlLog::kShowIntervalMs);
        EXPECT_LE(slow.delays.back(), Qor::classHtmlLog::kFloodShowIntervalMs);
        clock_.Advance(slow.delays.back());
        slow.later.front()();
        slow.later.clear();
        EXPECT_EQ(ViewLines().back(), "line 1509<br />");

        window_.view.AttachSurface(&surface_);
        common_.reset();
    }
}

// The main thread draws waiting lines at most once an interval: a batch that comes sooner
// waits for the view's timer, which then draws every line that came meanwhile, in order,
// and no further call is queued while it waits. Should the timer never fire (the view
// gone), the lines are queued again once the interval is long past.
TEST_F(HtmlLogTest, BatchesThatComeSoonerThanTheDrawingIntervalWaitForTheViewsTimer)
{
    Platform::HeadlessDispatcher ui;
    MakeActiveCharacterServedBy(ui);
    surface_.timer = true;
    int next = 0;
    const auto batch = [&](int count) {
        std::jthread connection([&] {
            for (int i = 0; i < count; ++i)
                Log().AddReceivedLine("line " + std::to_string(next++));
            Log().FlushBatch();
        });
    };
    const auto shown = [&](int count) {
        std::vector<std::string> lines;
        for (int i = 0; i < count; ++i)
            lines.push_back("line " + std::to_string(i) + "<br />");
        return lines;
    };

    batch(10);
    ui.ServePending();
    EXPECT_EQ(ViewLines(), shown(10)) << "the first batch is drawn at once";

    clock_.Advance(classHtmlLog::kShowIntervalMs / 2);
    batch(10);
    EXPECT_EQ(ui.QueuedCount(), 1u);
    ui.ServePending();
    EXPECT_EQ(ViewLines(), shown(10)) << "too soon: waits for the timer";
    ASSERT_EQ(surface_.later.size(), 1u);
    batch(10);
    EXPECT_EQ(ui.QueuedCount(), 0u) << "the waiting drawing takes these lines too";
    clock_.Advance(classHtmlLog::kShowIntervalMs);
    auto call = std::move(surface_.later.front());
    surface_.later.clear();
    call();
    EXPECT_EQ(ViewLines(), shown(30));

    // The view goes before its timer fires: the next batch after the interval queues again.
    batch(10);
    ui.ServePending();
    ASSERT_EQ(surface_.later.size(), 1u);
    surface_.later.clear();
    clock_.Advance(2 * classHtmlLog::kShowIntervalMs + 1);
    batch(10);
    EXPECT_EQ(ui.QueuedCount(), 1u);
    ui.ServePending();
    EXPECT_EQ(ViewLines(), shown(50)) << "every line once, in order";
}

} // namespace
