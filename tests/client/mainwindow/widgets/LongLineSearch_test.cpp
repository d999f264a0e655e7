// A world's line that the player's patterns search for a long time, against the real client on
// Qt's offscreen platform: the main window, the character's connection thread and the demo world
// on loopback. The delete pattern "(?:The |)\s*\w+ hits" (an optional article, a word, "hits") is
// searched by PCRE2's interpreter, and over a line of one long word that holds " hits" but no
// match each start position walks the rest of the word: minutes over a line of 1 MiB, the longest
// the client takes. Such a search ends at its bound; a close ends it at once.
#include "client/characters/Character.h"
#include "client/characters/CharacterFlags.h"
#include "client/characters/CommonData.h"
#include "client/characters/PersonalThread.h"
#include "client/characters/SelectCharacters.h"
#include "client/config/ConfigEx.h"
#include "client/log/HtmlLog.h"
#include "client/mainwindow/Singletons.h"
#include "platform/Cp932.h"
#include "tests/client/DemoWorldClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace Qor;
using QtTestSupport::WaitQt;

const std::string kPattern = R"(/(?:The |)\s*\w+ hits/)";

// "Bob ", one word, "! hits": a line of 1 MiB.
std::string OneWordLine()
{
    return "Bob " + std::string((std::size_t{1} << 20) - 10, 'x') + "! hits";
}

class LongLineSearchTest : public testing::Test {
protected:
    // The client in the demo world with `deletePatterns` as the player's delete list.
    void Start(const std::vector<std::string>& deletePatterns)
    {
        env_ = std::make_unique<TestSupport::ClientTestEnvironment>(root_.Path(), "Karvel test long line search");
        std::string list = "desc\r\n";
        for (const std::string& pattern : deletePatterns)
            list += pattern + "\r\n";
        root_.Write("Config/LogDeleteRegexp.ini", list);
        ASSERT_TRUE(TestSupport::StartInTheDemoWorld(root_, server_));
        character_ = SelectCharacters->Get(0);
        ASSERT_TRUE(character_);
    }
    void TearDown() override
    {
        env_.reset();
        server_.Stop();
    }

    // How many lines of the day's HTML log file hold `text` (the log's buffer drops what came
    // before a line of a MiB).
    long FileCount(const std::string& text)
    {
        character_->common->htmlLog->CloseLogFiles();
        long count = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.Path()))
            if (entry.path().extension() == ".html") {
                const std::string file = root_.Read(std::filesystem::relative(entry.path(), root_.Path()).string());
                for (std::size_t at = file.find(text); at != std::string::npos; at = file.find(text, at + 1))
                    ++count;
            }
        return count;
    }
    long LogCount(const std::string& text) const
    {
        const auto lines = character_->common->htmlLog->BufferedLines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    TestSupport::TempDir root_;
    std::unique_ptr<TestSupport::ClientTestEnvironment> env_;
    DemoWorld::Server server_;
    classCharacter* character_ = nullptr;
};

// The line is not deleted (the pattern counts as not matching it), the player is told once, the
// next line of the world reaches the log, and the pattern still deletes the lines it matches.
TEST_F(LongLineSearchTest, TheNextLineFollowsALineThatAPatternCannotSearchInTime)
{
    Start({kPattern});
    Config->Log->LogSaveHtml = true;
    character_->common->flags->logToFile = true;
    ASSERT_TRUE(server_.SendRaw(1, OneWordLine() + "\nThe orc hits\nMarker after the long word\n"));
    ASSERT_TRUE(WaitQt([&] { return LogCount("Marker after the long word") > 0; }, std::chrono::seconds(60)));

    EXPECT_EQ(LogCount("Bob xxxxxxxx"), 1);
    EXPECT_EQ(LogCount("The orc hits"), 0);
    EXPECT_EQ(FileCount(Platform::Cp932::FromUtf8OrThrow("Config\\LogDeleteRegexp.ini の正規表現「" + kPattern
                                                        + "」を受信した行に使えませんでした（match limit exceeded）。")),
              1);
}

// The window's close while the connection thread searches such a line with many such patterns
// (each of which would end only at its bound): the shut-down ends the search under way, does not
// wait for the others, and stores the settings.
TEST_F(LongLineSearchTest, TheCloseDuringALongLinesSearchesEndsAtOnceAndStoresTheSettings)
{
    constexpr int patterns = 60;
    std::vector<std::string> list;
    for (int i = 1; i <= patterns; ++i)
        list.push_back(R"(/(?:The{)" + std::to_string(i) + R"(} |)\s*\w+ hits/)");
    Start(list);
    classPersonalThread* thread = character_->Thread();
    ASSERT_TRUE(thread);
    // What the world sent on entry is handled: the next batch is the long line's.
    ASSERT_TRUE(server_.SendRaw(1, "Marker before the long word\n"));
    ASSERT_TRUE(WaitQt([&] { return LogCount("Marker before the long word") > 0; }, std::chrono::seconds(60)));
    const unsigned long long batches = thread->BatchCount();
    ASSERT_TRUE(server_.SendRaw(1, OneWordLine() + "\n"));
    ASSERT_TRUE(WaitQt([&] { return thread->BatchCount() > batches; }, std::chrono::seconds(60)));
    const std::filesystem::path settings = std::filesystem::path(root_.Path()) / "Config" / "Karvel.ini";
    std::filesystem::remove(settings);

    const auto asked = std::chrono::steady_clock::now();
    ClientStartUp::Finish();  // the window's close, then the end of the program's objects
    const auto took = std::chrono::steady_clock::now() - asked;

    // Uncut, the line's searches take `patterns` bounds (100 ms each).
    EXPECT_LT(took, std::chrono::milliseconds(patterns * 100 / 2));
    EXPECT_TRUE(std::filesystem::exists(settings)) << "the settings were not stored";
}

} // namespace
