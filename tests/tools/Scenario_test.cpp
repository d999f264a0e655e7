/*
 * These tests feed scenario text to Scenario::Parse and check the fields it fills: line end,
 * guest, characters, welcome lines, refused switches, replies and the speech flag. Find picks a
 * listed character by ID, or gives the guest to any ID when no character is listed. A malformed
 * directive throws an Exception whose message starts with "scenario line N: ". Load reads a file
 * and throws when the file is missing.
 */
#include "tools/demoworld/Scenario.h"

#include "platform/Exception.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using DemoWorld::Scenario;
using TestSupport::Sjis;

TEST(Scenario, DirectivesShapeTheWorld)
{
    // Lines starting with ';' or '#' and blank lines are skipped. Repeated welcome and reply
    // directives add lines rather than replace them.
    const Scenario s = Scenario::Parse(
        "; a comment\r\n"
        "# another\r\n"
        "\r\n"
        "line-end crlf\r\n"
        "guest 旅の人|草原|丘\r\n"
        "character id-1|ポポ|北の国|港\r\n"
        "character id-2|ソフィ|南の国|市場\r\n"
        "welcome DM > /*c=red*/ようこそ/*.*/\r\n"
        "welcome 二行目\r\n"
        "refuse-switch #ex-map size=57\r\n"
        "reply look|DM > 何もない。\r\n"
        "reply look|\r\n"
        "speech off\r\n");

    EXPECT_EQ(s.lineEnd, "\r\n");
    EXPECT_EQ(s.guest.name, Sjis("旅の人"));
    ASSERT_EQ(s.characters.size(), 2u);
    // "ポ" is 0x83 0x7C: its trail byte is a '|' and must not split the fields.
    EXPECT_EQ(s.characters[0].name, Sjis("ポポ"));
    EXPECT_EQ(s.characters[0].land, Sjis("北の国"));
    EXPECT_EQ(s.characters[0].area, Sjis("港"));
    EXPECT_EQ(s.welcome, (std::vector<std::string>{Sjis("DM > /*c=red*/ようこそ/*.*/"), Sjis("二行目")}));
    EXPECT_EQ(s.refusedSwitches, (std::set<std::string>{"#ex-map size=57"}));
    // The second "reply look|" has empty text, yet it still adds a line, so "look" holds two
    // entries.
    EXPECT_EQ(s.replies.at("look"), (std::vector<std::string>{Sjis("DM > 何もない。"), ""}));
    EXPECT_FALSE(s.speech);

    // Once characters are listed, only their IDs log in.
    ASSERT_NE(s.Find("id-2"), nullptr);
    EXPECT_EQ(s.Find("id-2")->name, Sjis("ソフィ"));
    EXPECT_EQ(s.Find("id-3"), nullptr);
    EXPECT_EQ(s.Find(""), nullptr);
    // This scenario lists only a guest and gives no welcome, so any ID finds the guest and the
    // welcome lines stay those of Default.
    const Scenario open = Scenario::Parse("guest 旅の人|草原|丘\n");
    ASSERT_NE(open.Find("anything"), nullptr);
    EXPECT_EQ(open.Find("anything")->land, Sjis("草原"));
    EXPECT_EQ(open.welcome, Scenario::Default().welcome);
}

TEST(Scenario, MalformedDirectivesNameTheirLine)
{
    // Each line has a wrong field count, an empty key, a missing or unknown argument, an unknown
    // directive, or text that cannot be encoded.
    const char* const bad[] = {
        "line-end dos",
        "character id|name|land",
        "character |name|land|area",
        "guest |land|area",
        "reply look",
        "reply |text",
        "refuse-switch",
        "speech maybe",
        "teleport somewhere",
        "welcome \xF0\x9F\x98\x80",  // no such character in code page 932
    };
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        try {
            // The leading comment makes the bad line the second one, so the message prefix also
            // checks that skipped lines are still counted.
            Scenario::Parse(std::string("; first\n") + line + "\n");
            ADD_FAILURE() << "accepted";
        }
        catch (const Exception& e) {
            EXPECT_EQ(e.Message().rfind("scenario line 2: ", 0), 0u) << e.Message();
        }
    }
    EXPECT_THROW(Scenario::Load("/nonexistent/scenario.txt"), Exception);
}

TEST(Scenario, TheSampleFileLoads)
{
    const Scenario s = Scenario::Load(TestSupport::SourceDir() + "/tools/demoworld/sample.scenario");
    EXPECT_EQ(s.welcome.size(), 3u);
    EXPECT_EQ(s.replies.at("look").size(), 2u);
}
