/*
 * Tests classLogFile, which replaces the last %s of a path pattern with date text chosen by a
 * rotation level and appends CRLF-ended lines to that file. LogFileTest installs a ManualClock and
 * a temporary directory, so tests can move time past midnight and read back exactly what reached
 * the disk. The tests cover the OnNewFile header callback, the result of Flush, retrying after an
 * open that failed, and writers on several threads.
 */
#include "foundation/LogFile.h"

#include "platform/Clock.h"
#include "platform/Fs.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

using TestSupport::LocalTime;
using TestSupport::Sjis;

namespace {

// Installs a manual clock for the test's lifetime.
class LogFileTest : public ::testing::Test {
protected:
    // The wall clock starts two seconds before midnight, so a later Advance carries writes into
    // the next day's file.
    LogFileTest() : clock(1'000'000, LocalTime(2024, 3, 5, 23, 59, 58)) { Platform::Clock::Install(&clock); }
    // Uninstalls the clock so it does not outlive the fixture that owns it.
    ~LogFileTest() override { Platform::Clock::Install(nullptr); }

    // Gives the temporary directory in the form the patterns extend with backslashes.
    std::string Folder() const { return Platform::Fs::FromNative(dir.Path()); }

    Platform::ManualClock clock;
    TestSupport::TempDir dir;
};

} // namespace

TEST_F(LogFileTest, NameCarriesTheDateTextOfTheRotation)
{
    const std::time_t when = LocalTime(2024, 3, 5, 7, 8, 9);
    // Rotation 0 leaves the pattern as it is; each higher level adds the next time field: year,
    // month, day, hour, then minute.
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "Logs\\%s.html"},
        {1, "Logs\\2024.html"},
        {2, "Logs\\202403.html"},
        {3, "Logs\\20240305.html"},
        {4, "Logs\\2024030507.html"},
        {5, "Logs\\202403050708.html"},
    };
    for (const auto& [rotation, expected] : cases) {
        classLogFile log("Logs\\%s.html", static_cast<unsigned char>(rotation));
        EXPECT_EQ(log.FileNameAt(when), expected) << "rotation " << rotation;
    }
    classLogFile daily("Logs\\%s.html", 3);
    EXPECT_EQ(daily.FileName(), "Logs\\20240305.html");  // from the installed clock
}

TEST_F(LogFileTest, PercentSignsInPatternAndTextAreTakenLiterally)
{
    const std::time_t when = LocalTime(2024, 3, 5, 12, 0, 0);
    // Only the last %s is replaced; other percent sequences, even an earlier %s, come out
    // unchanged, so the pattern is never used as a printf format.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"100%d %n %x%%\\%s.txt", "100%d %n %x%%\\20240305.txt"},
        {"a%sb.chara\\Logs\\%s.txt", "a%sb.chara\\Logs\\20240305.txt"},
        {"no placeholder.txt", "no placeholder.txt"},
    };
    for (const auto& [pattern, expected] : cases) {
        classLogFile log(pattern, 3);
        EXPECT_EQ(log.FileNameAt(when), expected) << pattern;
    }

    // And on disk: a folder whose name holds printf directives, a text that holds them too.
    ASSERT_TRUE(Platform::Fs::MakeDirectories(Folder() + "%s%n%d\\"));
    classLogFile log(Folder() + "%s%n%d\\%s.txt", 3);
    ASSERT_TRUE(log.WriteLine("%s %d %n 100%"));
    log.Close();
    EXPECT_EQ(dir.Read("%s%n%d/20240305.txt"), "%s %d %n 100%\r\n");
}

TEST_F(LogFileTest, NewDayOpensNewFileAndHeaderGoesOnlyIntoNewFiles)
{
    // A character folder whose name has a 0x5C trail byte (ソ).
    const std::string logs = Folder() + Sjis("ソ表.chara") + "\\Logs\\";
    ASSERT_TRUE(Platform::Fs::MakeDirectories(logs));
    dir.Write("ソ表.chara/Logs/20240306.html", "old\r\n");  // the next day's file exists

    classLogFile log(logs + "%s.html", 3);
    std::vector<std::string> headersFor;
    // existed is expected to be false each time: the callback runs only for a file the log
    // creates, and the next day's file already exists.
    log.SetOnNewFile([&](std::FILE* file, bool existed) {
        EXPECT_FALSE(existed);
        headersFor.push_back(log.GetCurrentName());
        std::fputs("<html>\n<body>\n", file);
    });

    ASSERT_TRUE(log.WriteLine("first"));
    // Write adds no line end, so the following WriteLine finishes the same line as second.
    ASSERT_TRUE(log.Write("sec"));
    ASSERT_TRUE(log.WriteLine("ond"));
    EXPECT_EQ(log.GetCurrentName(), logs + "20240305.html");
    clock.Advance(3000);  // past midnight
    ASSERT_TRUE(log.WriteLine("third"));
    EXPECT_EQ(log.GetCurrentName(), logs + "20240306.html");
    log.Close();
    EXPECT_EQ(log.GetCurrentName(), "");
    // After Close the current name is empty; the next write reopens today's file for appending
    // without a header, and the embedded newline becomes CRLF.
    ASSERT_TRUE(log.WriteLine("x\ny"));  // reopened for appending, no header
    log.Close();

    EXPECT_EQ(headersFor, std::vector<std::string>{logs + "20240305.html"});
    // The header written through fputs also ends up with CRLF line ends.
    EXPECT_EQ(dir.Read("ソ表.chara/Logs/20240305.html"), "<html>\r\n<body>\r\nfirst\r\nsecond\r\n");
    EXPECT_EQ(dir.Read("ソ表.chara/Logs/20240306.html"), "old\r\nthird\r\nx\r\ny\r\n");
}

TEST_F(LogFileTest, FlushAnswersWhetherThereWasSomethingAndFailedOpenIsRetried)
{
    classLogFile log(Folder() + "Logs\\%s.txt", 3);
    EXPECT_FALSE(log.Flush());                // nothing open
    // The open fails because the folder is missing, so the line is dropped and nothing is left
    // open.
    EXPECT_FALSE(log.WriteLine("lost"));      // the folder does not exist yet
    EXPECT_EQ(log.GetCurrentName(), "");
    EXPECT_FALSE(log.Flush());

    ASSERT_TRUE(Platform::Fs::MakeDirectories(Folder() + "Logs\\"));
    // The next write retries the open now that the folder exists.
    ASSERT_TRUE(log.WriteLine("kept"));
    EXPECT_TRUE(log.Flush());
    EXPECT_EQ(dir.Read("Logs/20240305.txt"), "kept\r\n");  // on disk without a close
    EXPECT_FALSE(log.Flush());                // flushed already
}

TEST_F(LogFileTest, LinesFromSeveralThreadsStayWhole)
{
    constexpr int threads = 4, perThread = 300;
    clock.SetWall(LocalTime(2024, 3, 5, 12, 0, 0));
    classLogFile log(Folder() + "%s.txt", 3);
    {
        // jthreads join when the scope ends, so every write has finished before the final Close.
        std::vector<std::jthread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i) {
                    log.WriteLine("thread " + std::to_string(t) + " line " + std::to_string(i));
                    // Every fiftieth line, odd threads flush and even threads close, so writes
                    // race with the file being closed and reopened.
                    if (i % 50 == 0)
                        t % 2 ? log.Flush() : (log.Close(), true);
                }
            });
    }
    log.Close();

    const std::string text = dir.Read("20240305.txt");
    std::set<std::string> lines;
    std::size_t count = 0;
    // Splits the file on CRLF; text without a final CRLF fails the assertion.
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        lines.insert(text.substr(pos, end - pos));
        ++count;
        pos = end + 2;
    }
    EXPECT_EQ(count, static_cast<std::size_t>(threads * perThread));
    // A set as large as the count shows that no line appears twice; the count itself shows none
    // was lost or split.
    EXPECT_EQ(lines.size(), count);
    EXPECT_TRUE(lines.count("thread 3 line 299"));
}
