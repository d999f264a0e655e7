// The plain scans of the client's own rules give the matcher's answers: random lines built of
// the rules' own words (openers that nothing closes, nested openers, line feeds inside a tag,
// two-byte characters of code page 932 whose second byte is an ASCII letter or a backslash, lone
// lead bytes before "/" and "*"), short enough for the matcher, against the patterns the scans
// stand for. Lines far beyond any search bound give the answers worked out by hand.
#include "client/log/MarkupScan.h"

#include "foundation/BRegexp.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Qor;

const char* const kTags = R"(/\/\*.*?\*\///g)";
const char* const kSystemMessages = R"re(/<font class="class_system_(?:ok|ng)">(.*?)<\/font>(?:<br \/>|)/$1/g)re";
const char* const kMarkedWords = R"(/\/\*(?:color|cl|c)=(?:red|blue)\*\/(.*?)\/\*(?:\.|(?:color|cl|c)=\.)\*\//g)";
const char* const kRecipients = R"(/\/\*to=(.*?)\*\//g)";
const char* const kPictureWindow = R"(/\/\*img_wnd=(.+?)\*\//)";

// The pieces random lines are made of.
const std::vector<std::string> kWords = {
    "/*", "*/", "/", "*", ".", "=", " ", "  ", "a", "Xy", "\n", "\r", "\r\n",
    "c=", "cl=", "color=", "red", "blue", "/*c=red*/", "/*cl=blue*/", "/*color=red*/", "/*c=.*/", "/*.*/",
    "/*cl=.*/", "/*to=", "/*img_wnd=", "/*img_wnd=*/", "/**/",
    R"(<font class="class_system_ok">)", R"(<font class="class_system_ng">)", R"(<font class="class_system_xx">)",
    R"(<font class="class_system_)", "</font>", "<br />", "<br>",
    "\x83\x5C",          // "ソ": its second byte is a backslash
    "\x83\x63", "\x82\x60", "\x81\x40",  // second bytes "c", "`", "@"
    "\x83", "\x81",      // lead bytes standing alone (before "/", "*", "<" or the end)
    "\xB1", "\xDF",      // one-byte kana
};

std::string RandomLine(std::mt19937& random)
{
    std::uniform_int_distribution<int> length(0, 24);
    std::uniform_int_distribution<std::size_t> word(0, kWords.size() - 1);
    std::string line;
    for (int n = length(random); n > 0; --n)
        line += kWords[word(random)];
    return line;
}

std::vector<std::string> GroupsOf(classBRegexp& regexp, const std::string& text, const char* pattern)
{
    std::vector<std::string> groups;
    const TBRegexpTexts* all = regexp.MatchAll(text, pattern);
    if (all)
        for (int g = 0; g < regexp.Groups->Count; ++g)
            groups.push_back(regexp.Groups->Get(g)->Text);
    return groups;
}

std::optional<std::string> FirstGroupOf(classBRegexp& regexp, const std::string& text, const char* pattern)
{
    if (regexp.Match(text, pattern).empty())
        return std::nullopt;
    return regexp.FirstGroup();
}

std::vector<std::string> PiecesOf(classBRegexp& regexp, const std::string& text, int limit)
{
    const TBRegexpTexts* pieces = regexp.Split(text, "/ +/", 1, limit);
    return pieces ? *pieces : std::vector<std::string>{};
}

TEST(MarkupScan, GivesTheMatchersAnswersOnRandomLines)
{
    classBRegexp regexp;
    std::mt19937 random(20261215);
    for (int i = 0; i < 4000; ++i) {
        const std::string line = RandomLine(random);
        SCOPED_TRACE(testing::PrintToString(line));
        ASSERT_EQ(MarkupScan::DeleteTags(line), regexp.Subst(line, kTags));
        ASSERT_EQ(MarkupScan::UnwrapSystemMessages(line), regexp.Subst(line, kSystemMessages));
        ASSERT_EQ(MarkupScan::MarkedWords(line), GroupsOf(regexp, line, kMarkedWords));
        ASSERT_EQ(MarkupScan::RecipientTags(line), GroupsOf(regexp, line, kRecipients));
        ASSERT_EQ(MarkupScan::PictureWindowTag(line), FirstGroupOf(regexp, line, kPictureWindow));
        for (const int limit : {2, 3, 32})
            ASSERT_EQ(MarkupScan::SplitAtBlanks(line, limit), PiecesOf(regexp, line, limit)) << limit;
    }
}

// Lines the matcher could not search within its bound (each opener would read the rest of the
// line): what the scans answer is worked out by hand.
TEST(MarkupScan, LinesOfOpenersThatNothingCloses)
{
    const auto times = [](const std::string& text, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += text;
        return out;
    };
    const int n = 100000;
    const std::string wrappers = times(R"(<font class="class_system_ok">)", n);
    EXPECT_TRUE(MarkupScan::UnwrapSystemMessages(wrappers) == wrappers);
    // The first opener takes the others as its text, up to the one closing element.
    EXPECT_TRUE(MarkupScan::UnwrapSystemMessages(wrappers + "x</font><br />y")
                == times(R"(<font class="class_system_ok">)", n - 1) + "xy");

    const std::string openers = times("/*a", n);
    EXPECT_TRUE(MarkupScan::DeleteTags(openers) == openers);
    EXPECT_EQ(MarkupScan::DeleteTags(openers + "*/z"), "z");
    // A line feed ends every tag before it.
    EXPECT_TRUE(MarkupScan::DeleteTags(openers + "\n*/") == openers + "\n*/");

    const std::string red = times("/*c=red*/", n);
    EXPECT_TRUE(MarkupScan::MarkedWords(red).empty());
    EXPECT_TRUE(MarkupScan::MarkedWords(red + "/*.*/") == std::vector<std::string>{times("/*c=red*/", n - 1)});

    EXPECT_TRUE(MarkupScan::RecipientTags(times("/*to=", n)).empty());
    EXPECT_EQ(MarkupScan::PictureWindowTag(times("/*img_wnd=", n)), std::nullopt);

    const std::string words = times("w ", n);
    EXPECT_TRUE(MarkupScan::SplitAtBlanks(words, 3) == (std::vector<std::string>{"w", "w", words.substr(4)}));
}

} // namespace
