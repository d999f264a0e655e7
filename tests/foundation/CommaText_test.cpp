#include "foundation/CommaText.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using TestSupport::Sjis;
using Fields = std::vector<std::string>;

TEST(CommaText, SplitFields)
{
    const struct {
        std::string line;
        Fields fields;
    } cases[] = {
        {"a,b", {"a", "b"}},
        {"  a , b  ", {"a", "b"}},
        {"a b", {"a", "b"}},              // a blank ends a field as a comma does
        {"a,,b", {"a", "", "b"}},
        {",a", {"", "a"}},
        {"a,", {"a"}},                    // a comma at the end adds nothing
        {"a,,", {"a", ""}},
        {"\"x y\",\"say \"\"hi\"\"\"", {"x y", "say \"hi\""}},
        {"\"\"", {""}},
        {"\"ab\"cd,e", {"ab", "cd", "e"}},  // text after the closing quote starts a new field
        {"\"abc", {"ab"}},                // unclosed: the rest of the line less its last character
        {"x,\"a,b", {"x", "a,"}},
        {"\"", {""}},
        {"\"" + Sjis("表ソ"), {Sjis("表")}},  // the last character is taken away whole
        {Sjis("ソ,表示(&D)"), {Sjis("ソ"), Sjis("表示(&D)")}},  // trail bytes 0x5C stay inside
        {"\"" + Sjis("ポ") + "\"", {Sjis("ポ")}},                // trail byte 0x7C is no bar
        {"\t\x01" "a\x1f" "b", {"a", "b"}},  // control bytes count as blanks
        {std::string("a,b\0c", 5), {"a", "b"}},  // a NUL ends the text
        {"", {}},
        {"   ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(CommaText::Split(c.line), c.fields);
    }
}

// What the reading had to bend, and how many fields the line writes (a comma at the end counts
// for the empty field after it).
TEST(CommaText, SplitNotesWhatItBends)
{
    const struct {
        std::string line;
        bool nul, unclosed, afterQuote;
        std::size_t width;
    } cases[] = {
        {"a,b", false, false, false, 2},
        {"a,b,", false, false, false, 3},
        {"a,b, \t", false, false, false, 3},
        {"\"a\" , b", false, false, false, 2},
        {"", false, false, false, 0},
        {std::string("a,b\0c,d", 7), true, false, false, 2},
        {"x,\"open", false, true, false, 2},
        {"\"ab\"cd,e", false, false, true, 3},
        {"\"ab\" cd", false, false, true, 2},
        {"\"a\"\"b\"", false, false, false, 1},   // a doubled quote is no closing one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> fields;
        CommaText::TLineNotes notes;
        ASSERT_TRUE(CommaText::Split(c.line, fields, 100, notes));
        EXPECT_EQ(fields, CommaText::Split(c.line));   // the fields are those the plain reading gives
        EXPECT_EQ(notes.Nul, c.nul);
        EXPECT_EQ(notes.Unclosed, c.unclosed);
        EXPECT_EQ(notes.AfterQuote, c.afterQuote);
        EXPECT_EQ(notes.Width, c.width);
    }
}

TEST(CommaText, JoinQuotesOnlyWhatNeedsIt)
{
    const struct {
        Fields fields;
        std::string line;
    } cases[] = {
        {{"a", "b"}, "a,b"},
        {{""}, "\"\""},                    // one empty field
        {{"", ""}, ","},
        {{"a", ""}, "a,"},
        {{}, ""},
        {{"a b"}, "\"a b\""},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {{"1,2"}, "\"1,2\""},
        {{"a\r\nb"}, "\"a\r\nb\""},
        {{Sjis("ソ表")}, Sjis("ソ表")},       // no byte of a double-byte character asks for quotes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(CommaText::Join(c.fields), c.line);
    }
}

TEST(CommaText, JoinThenSplitGivesTheFieldsBack)
{
    const std::vector<Fields> tables = {
        {"a", " lead", "trail "},
        {"\"", "\"\"", ","},
        {Sjis("能力"), Sjis("表\"示"), "x"},
    };
    for (const Fields& fields : tables)
        EXPECT_EQ(CommaText::Split(CommaText::Join(fields)), fields);
}

// A comma, a double quote and a line end are never trail bytes: after a lone lead byte they
// count as themselves, and the lead byte is written back as it was read.
TEST(CommaText, ALoneLeadByteStaysInItsField)
{
    const struct {
        std::string line;
        Fields fields;
    } cases[] = {
        {"gamma,plain,end\x83", {"gamma", "plain", "end\x83"}},
        {"x\x81,y", {"x\x81", "y"}},
        {"\x97,b", {"\x97", "b"}},
        {"\"a b\xE0\",c", {"a b\xE0", "c"}},
        {"\"q\x81\"\"\",d", {"q\x81\"", "d"}},
        {"\"x\x81\",\"\"\"q\"\"\"", {"x\x81", "\"q\""}},
        {"a\x83\"b", {"a\x83\"b"}},   // a quote inside an unquoted field is a character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(CommaText::Split(c.line), c.fields);
        EXPECT_EQ(CommaText::Split(CommaText::Join(c.fields)), c.fields);
    }
    EXPECT_EQ(CommaText::Join({"gamma", "plain", "end\x83"}), "gamma,plain,end\x83");
    EXPECT_EQ(CommaText::Join({"a\x83\"b"}), "\"a\x83\"\"b\"");
    // A lead byte before any other byte still takes it as its trail.
    EXPECT_EQ(CommaText::Split(Sjis("能力") + ",d"), (Fields{Sjis("能力"), "d"}));
    EXPECT_EQ(CommaText::Split("\x81 a"), (Fields{"\x81 a"}));
}
