#include "datrova/FieldLines.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace Datrova;
using TestSupport::Sjis;

namespace {

// The lines as a whole-text split cuts them: CR LF, CR or LF end a line.
std::vector<std::string> SplitWhole(const std::string& text)
{
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            lines.emplace_back();
        } else {
            lines.back() += text[i];
        }
    }
    return lines;
}

std::vector<std::string> ReadLines(const TFieldLines& lines)
{
    std::vector<std::string> out;
    for (std::size_t k = 0; k < lines.LineCount(); ++k)
        out.emplace_back(lines.Line(k));
    return out;
}

}  // namespace

TEST(FieldLines, LinesAsTheWholeTextSplitsThem)
{
    const std::string kanji = Sjis("表ソ");   // trail bytes 0x5C and 0x83: neither is a break
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"one_line", "abc"},
        {"break_at_end", "abc\r\n"},
        {"breaks_of_each_kind", "a\r\nb\rc\nd\n\re"},
        {"only_breaks", "\r\r\n\n\r"},
        {"kanji_before_breaks", kanji + "\r" + kanji + "\n" + kanji},
        // A double-byte character across the break finder's 4096-byte window, with a CR in the text.
        {"kanji_across_window", std::string(4095, 'x') + kanji + "\r" + std::string(5000, 'y') + "\nz"},
        // Large enough for memory of its own.
        {"megabytes", std::string(3 << 20, 'q') + kanji + "\n" + kanji + "\r\nend"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TFieldLines lines(c.text);
        EXPECT_EQ(lines.Text(), c.text);
        EXPECT_EQ(ReadLines(lines), SplitWhole(c.text));
        EXPECT_TRUE(lines.Line(lines.LineCount()).empty());
    }
}

// Random fields of many lines (past the index's marks every 64 lines) with every kind of break,
// double-byte characters and long lines: each line reads as the whole-text split has it.
TEST(FieldLines, RandomFieldsReadLineByLineAsAWhole)
{
    const std::vector<std::string> pieces = {"a", "bc", Sjis("表"), Sjis("炎の粒"), "\r", "\n", "\r\n",
                                             std::string(5000, 'L'), Sjis("ソ") + "\r\n"};
    for (const unsigned seed : {1u, 2u, 3u, 17u, 2024u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::string text;
        const int count = 200 + static_cast<int>(random() % 800);
        for (int i = 0; i < count; ++i)
            text += pieces[random() % pieces.size()];
        const TFieldLines lines(text);
        const std::vector<std::string> expected = SplitWhole(text);
        ASSERT_EQ(lines.LineCount(), expected.size());
        // Read out of order as a scrolled view reads them.
        for (std::size_t k = expected.size(); k-- > 0;) {
            ASSERT_EQ(lines.Line(k), expected[k]) << k;
            // Cut as a cell shows it: never inside a double-byte character, never past the line.
            for (const std::size_t most : {std::size_t{1}, std::size_t{3}, std::size_t{4096}})
                ASSERT_EQ(lines.Line(k, most), TFieldLines::Head(expected[k], most)) << k << " " << most;
        }
    }
}

TEST(FieldLines, HeadNeverCutsADoubleByteCharacter)
{
    const std::string kanji = Sjis("表");
    const std::string line = "ab" + kanji + "c";
    EXPECT_EQ(TFieldLines::Head(line, 2), "ab");
    EXPECT_EQ(TFieldLines::Head(line, 3), "ab");   // not the lead byte alone
    EXPECT_EQ(TFieldLines::Head(line, 4), "ab" + kanji);
    EXPECT_EQ(TFieldLines::Head(line, 100), line);
    // A line read cut to a length that ends inside its double-byte character.
    const TFieldLines lines("x\n" + line + "\r\n" + line);
    EXPECT_EQ(lines.Line(1, 3), "ab");
    EXPECT_EQ(lines.Line(2, 4), "ab" + kanji);
}
