// Lines of text files: CR, LF and CR LF each end a line, whatever wrote the file.
#include "platform/TextLines.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using TestSupport::Sjis;

namespace {

TEST(TextLines, CrLfAndCrLfEachEndALine)
{
    using Lines = std::vector<std::string>;
    const struct {
        std::string text;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},                     // a break at the very end starts no line
        {"a\rb\nc\r\nd", {"a", "b", "c", "d"}},
        {"\n\n", {"", ""}},
        {"\r", {""}},
        {"a\n\rb", {"a", "", "b"}},           // LF CR is two breaks
        {"a\r\r\nb", {"a", "", "b"}},         // so is CR CR LF
        {Sjis("ソ\r\n表"), {Sjis("ソ"), Sjis("表")}},  // trail bytes 0x5C are no break
    };
    for (const auto& c : cases)
        EXPECT_EQ(Platform::SplitLines(c.text), c.lines) << c.text;
    EXPECT_EQ(Platform::JoinLines({"a", "", Sjis("ソ")}), "a\r\n\r\n" + Sjis("ソ") + "\r\n");
    EXPECT_EQ(Platform::JoinLines({}), "");
}

// The reader hands the same lines one at a time and tells how far it has come.
TEST(TextLines, TheReaderTellsWhereTheNextLineStarts)
{
    const std::string text = "ab\r\nc\rd\n\ne";
    Platform::TLineReader reader(text);
    std::vector<std::pair<std::string, std::size_t>> seen;
    for (std::string_view line; reader.Next(line);)
        seen.emplace_back(line, reader.Position());
    const std::vector<std::pair<std::string, std::size_t>> expected = {
        {"ab", 4}, {"c", 6}, {"d", 8}, {"", 9}, {"e", 10}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(reader.Size(), text.size());
}

} // namespace
