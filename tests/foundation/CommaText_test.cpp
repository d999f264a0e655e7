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

TEST(CommaText, ALeadByteThatEndsAFieldIsLeftOut)
{
    // The reader takes the byte after a lead byte as its trail, whatever it is: a lead byte
    // that ends a field has lost its trail byte and is left out, so that the comma or quote
    // after it keeps its meaning.
    EXPECT_EQ(CommaText::Join({"\x97", "b"}), ",b");
    EXPECT_EQ(CommaText::Split(CommaText::Join({"x\x81", "\"q\""})), (Fields{"x", "\"q\""}));
    EXPECT_EQ(CommaText::Split(CommaText::Join({"a b\xE0", "c"})), (Fields{"a b", "c"}));
    EXPECT_EQ(CommaText::Split(CommaText::Join({Sjis("能力"), "d"})), (Fields{Sjis("能力"), "d"}));
}
