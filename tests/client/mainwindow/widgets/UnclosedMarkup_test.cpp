// A world's line full of openers that nothing closes, against the real client on Qt's offscreen
// platform: the main window, the character's connection thread and the demo world on loopback.
// The client's own rules over a received line (the text log's removal of its system messages'
// elements, the copy of red and blue words to the input line) take what they can from such a
// line and leave the rest as it is: the line is shown and saved, the world's next line follows,
// and the player is told of no fault.
#include "client/characters/Character.h"
#include "client/characters/CharacterFlags.h"
#include "client/characters/CommonData.h"
#include "client/characters/SelectCharacters.h"
#include "client/config/ConfigEx.h"
#include "client/log/HtmlLog.h"
#include "client/mainwindow/Singletons.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "platform/Cp932.h"
#include "tests/client/DemoWorldClient.h"

#include <QAction>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Qor;
using QtTestSupport::WaitQt;

std::string Repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

class UnclosedMarkupTest : public testing::Test {
public:
    // The client in the demo world, with the log saved as text (the player's "log auto-save"
    // in its default form).
    void SetUp() override
    {
        env_ = std::make_unique<TestSupport::ClientTestEnvironment>(root_.Path(), "Karvel test unclosed markup");
        form_ = TestSupport::StartInTheDemoWorld(root_, server_);
        ASSERT_TRUE(form_);
        character_ = SelectCharacters->Active();
        ASSERT_TRUE(character_);
        ASSERT_FALSE(Config->Log->LogSaveHtml.load());
        form_->ActionLogAutoSave()->trigger();
        ASSERT_TRUE(character_->common->flags->logToFile.load());
        // What the world says on entry (its welcome has a red word) is handled.
        ASSERT_TRUE(SendThenMarker({}));
    }
    void TearDown() override
    {
        env_.reset();
        server_.Stop();
    }

    // The world sends `lines` and then a marker of its own; answers once the marker is in the
    // log, so that every line before it has been handled.
    bool SendThenMarker(const std::vector<std::string>& lines)
    {
        std::string batch;
        for (const std::string& line : lines)
            batch += line + "\n";
        const std::string marker = "Marker " + std::to_string(++markers_) + " after the lines";
        if (!server_.SendRaw(1, batch + marker + "\n"))
            return false;
        return WaitQt([&] { return LogCount(marker) > 0; }, std::chrono::seconds(60));
    }

    long LogCount(const std::string& text) const
    {
        const auto lines = character_->common->htmlLog->BufferedLines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    // The lines of the day's text log that are `text` (after the time, "hh:nn ", and before
    // CR LF).
    long TextLogCount(const std::string& text)
    {
        character_->common->htmlLog->CloseLogFiles();
        long count = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.Path())) {
            if (entry.path().extension() != ".txt" || entry.path().parent_path().filename() != "Logs")
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            for (std::string line; std::getline(in, line);)
                count += line.size() == 6 + text.size() + 1 && line.ends_with(text + "\r");
        }
        return count;
    }

    void ExpectNoFaultReported() const
    {
        EXPECT_EQ(LogCount(Platform::Cp932::FromUtf8OrThrow("テキストを分析中に例外が発生しました")), 0);
    }

    TestSupport::TempDir root_;
    std::unique_ptr<TestSupport::ClientTestEnvironment> env_;
    DemoWorld::Server server_;
    TFormMain* form_ = nullptr;
    classCharacter* character_ = nullptr;
    int markers_ = 0;
};

// The client's own element of a system message, opened 3,000 times and never closed (90 KB): the
// text log keeps the line as it came, and so does a second such line.
TEST_F(UnclosedMarkupTest, TheTextLogKeepsALineOfUnclosedSystemMessageElements)
{
    const std::string wrapper = R"(<font class="class_system_ok">)";
    const std::string line = "Wrapped " + Repeat(wrapper, 3000);
    const std::string again = "Again " + Repeat(wrapper, 3000);
    ASSERT_TRUE(SendThenMarker({line, again}));

    EXPECT_EQ(LogCount("Wrapped &lt;font class=&quot;class_system_ok&quot;&gt;"), 1);
    EXPECT_EQ(LogCount("Again &lt;font class=&quot;class_system_ok&quot;&gt;"), 1);
    ExpectNoFaultReported();
    EXPECT_EQ(TextLogCount(line), 1);
    EXPECT_EQ(TextLogCount(again), 1);
    // A whole element still comes off.
    ASSERT_TRUE(SendThenMarker({"Closed " + wrapper + "done</font><br /> after"}));
    EXPECT_EQ(TextLogCount("Closed done after"), 1);
}

// A red word's opening tag 3,000 times and no closing one (27 KB), with the copy of red and blue
// words to the input line on: the line is shown and saved, no word is copied from it, and the
// words of the next marked line still are.
TEST_F(UnclosedMarkupTest, TheRedAndBlueCopyKeepsALineOfUnclosedTags)
{
    Config->Log->RedBlueWordCopyToInputEdit = true;
    const std::string line = "Marked " + Repeat("/*c=red*/", 3000);
    ASSERT_TRUE(SendThenMarker({line}));

    EXPECT_EQ(LogCount("Marked "), 1);
    ExpectNoFaultReported();
    EXPECT_EQ(TextLogCount(line), 1);
    EXPECT_EQ(form_->InputText(), "");

    ASSERT_TRUE(SendThenMarker({"Take the /*c=red*/Sword/*.*/ and the /*cl=blue*/Shield/*cl=.*/"}));
    EXPECT_EQ(form_->InputText(), "\r\nSword\r\nShield");
}

// A line that the client's own test for a sent message's confirmation ("DM", "> " and the
// text the world sends for it) cannot search within the matcher's bound: each "> " of 40,000
// reads the rest of the line for the confirmation's text, of which only the last character is
// there. The rule does not apply, and the line is shown and saved.
TEST_F(UnclosedMarkupTest, ALineThatAnOwnPatternCannotSearchInTimeIsKept)
{
    const std::string line = "DM Sent" + Repeat("> ", 40000) + Platform::Cp932::FromUtf8OrThrow("た");
    ASSERT_TRUE(SendThenMarker({line}));

    EXPECT_EQ(LogCount("DM Sent&gt; &gt; "), 1);
    ExpectNoFaultReported();
    EXPECT_EQ(TextLogCount(line), 1);
}

} // namespace
