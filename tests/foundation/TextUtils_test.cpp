/*
 * Tests the text helpers on code page 932 text: trimming, LF to CR LF, quoted and first-delimiter
 * splitting, unquoting, tab expansion and entity decoding. Many cases use double-byte characters
 * whose trail byte equals a delimiter, a backslash or '|'. These show that the helpers step over
 * whole characters and not single bytes. Each test runs a table of inputs and expected outputs in
 * a loop.
 */
#include "foundation/TextUtils.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using TestSupport::Sjis;

namespace {

// Pairs SplitQuoted's return value with the pieces it left in the list, so each case checks both
// at once. operator== and operator<< let EXPECT_EQ compare and print the pair.
struct SplitResult {
    int count;
    std::vector<std::string> pieces;
    bool operator==(const SplitResult&) const = default;
};

std::ostream& operator<<(std::ostream& os, const SplitResult& r)
{
    os << r.count << " [";
    for (const std::string& p : r.pieces)
        os << "{" << p << "}";
    return os << "]";
}

SplitResult Split(const std::string& text, const std::string& delimiters)
{
    TLinkedListInstance<std::string> list;
    // The list starts with one entry. Since no expected result contains it, each case shows that
    // SplitQuoted clears the list before filling it.
    list.Add("left over from before");
    // Members of a braced initializer are initialized in order, so SplitQuoted has filled the list
    // before the loop below reads it.
    SplitResult r{SplitQuoted(list, text, delimiters), {}};
    for (int i = 0; i < list.Count; ++i)
        r.pieces.push_back(list.Get(i));
    return r;
}

} // namespace

TEST(TextUtils, TrimBlanksCutsBytesUpToBlankAtTheEnds)
{
    struct {
        std::string text, both, right;
    } cases[] = {
        {"", "", ""},
        {" \t\r\n", "", ""},
        {std::string("\0a b\x1f\x20", 6), "a b", std::string("\0a b", 4)},
        {"\x21x\x7f", "\x21x\x7f", "\x21x\x7f"},  // '!' and DEL stay
        {" " + Sjis("ソ") + " ", Sjis("ソ"), " " + Sjis("ソ")},
        {"\x81\x40 ", "\x81\x40", "\x81\x40"},  // a full-width blank is no blank here
    };
    // Every byte from NUL up to 0x20 counts as blank, so NUL and 0x1F are cut while 0x21 and 0x7F
    // stay. TrimBlanksRight cuts only the end, so the leading NUL survives.
    for (const auto& c : cases) {
        EXPECT_EQ(TrimBlanks(c.text), c.both) << c.text;
        EXPECT_EQ(TrimBlanksRight(c.text), c.right) << c.text;
    }
}

TEST(TextUtils, LfToCrLfPutsCrBeforeEveryLf)
{
    struct {
        std::string text, stored;
    } cases[] = {
        {"", ""},
        {"a", "a"},
        {"a\nb\n", "a\r\nb\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"a\r\nb", "a\r\r\nb"},  // a CR LF already there gets one more CR
        {"a\rb", "a\rb"},
        {Sjis("ソ") + "\n", Sjis("ソ") + "\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LfToCrLf(c.text), c.stored) << c.text;
}

TEST(TextUtils, SplitQuoted)
{
    // ソ = 83 5C, 表 = 95 5C, ポ = 83 7C: trail bytes that look like '\' and '|'.
    const std::string so = Sjis("ソ"), hyo = Sjis("表"), po = Sjis("ポ");
    // In the first case the two spaces after "a" make a single break, and the trailing space
    // yields an empty last piece, for a count of 3. Leading spaces, as in "  a b", produce no
    // empty first piece.
    struct Case {
        std::string text, delimiters;
        SplitResult expected;
    } cases[] = {
        {"a  \"b c\" ", " ", {3, {"a", "\"b c\"", ""}}},
        {"", " ", {1, {""}}},
        {"  a b", " ", {2, {"a", "b"}}},
        {"a=b c", " =", {3, {"a", "b", "c"}}},
        {"a \"b c", " ", {-1, {"a", "\"b c"}}},  // open quote: -1, the list still filled
        {"x" + po + "y|z", "|", {2, {"x" + po + "y", "z"}}},
        {so + "\\" + hyo, "\\", {2, {so, hyo}}},
        {"\"" + po + "|\"|" + so, "|\\", {2, {"\"" + po + "|\"", so}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Split(c.text, c.delimiters), c.expected) << c.text;
}

TEST(TextUtils, SplitFirst)
{
    const std::string so = Sjis("ソ"), po = Sjis("ポ");
    struct Case {
        std::string text, delimiters, head, tail;
        bool found;
    } cases[] = {
        {"key=value=x", "=", "key", "value=x", true},
        {"no delimiter", "=", "no delimiter", "", false},
        {"=x", "=", "", "x", true},
        {so + "a\\b", "\\", so + "a", "b", true},
        {po + po, "|", po + po, "", false},
        {so, "\\", so, "", false},
    };
    // head and tail start as "old", so each case shows that SplitFirst overwrites both, with ""
    // for tail when no delimiter is found.
    for (const Case& c : cases) {
        std::string head = "old", tail = "old";
        EXPECT_EQ(SplitFirst(head, tail, c.text, c.delimiters), c.found) << c.text;
        EXPECT_EQ(head, c.head) << c.text;
        EXPECT_EQ(tail, c.tail) << c.text;
    }
}

TEST(TextUtils, Unquote)
{
    // Quotes are removed only when both ends carry one and something lies between them. A bare
    // pair, or a quote on one side only, stays as written.
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"\"\"", "\"\""},
        {"\"a\"", "a"},
        {"\"a", "\"a"},
        {"a\"", "a\""},
        {"\"" + Sjis("ソ表") + "\"", Sjis("ソ表")},
        {Sjis("ポ"), Sjis("ポ")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Unquote(c.text), c.expected) << c.text;
}

TEST(TextUtils, ExpandTabs)
{
    // Example: in "abc\tx" at width 4, the tab at column 3 moves to column 4 with one space. In
    // "abcd\tx" the tab starts at column 4, so it takes four spaces to reach 8.
    struct Case {
        std::string text;
        int width;
        std::string expected;
    } cases[] = {
        {"abc\tx", 4, "abc x"},
        {"abcd\tx", 4, "abcd    x"},
        {"\t", 4, "    "},
        {"a\t\tb", 4, "a       b"},
        {Sjis("表") + "\t", 4, Sjis("表") + "  "},  // a double-byte character is two columns
        {"a\tb", 1, "a b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpandTabs(c.text, c.width), c.expected) << c.text;
}

TEST(TextUtils, DecodeEntitiesAndEntityChar)
{
    // Only decimal &#n; up to 255 and the five lower-case names are decoded; anything else, such
    // as &#x41; or &LT;, stays as written. A CR LF becomes LF, while a lone CR stays.
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"&#65;&#065;", "AA"},
        {"&#256;&#-1;&#x41;&#;&#6a;", "&#256;&#-1;&#x41;&#;&#6a;"},
        {"&LT;&Amp;&copy;", "&LT;&Amp;&copy;"},
        {"&lt;&gt;&amp;&quot;&nbsp;", "<>&\" "},
        {"&amp;lt;", "&lt;"},  // a decoded ampersand is not decoded again
        {"a & b; c", "a & b; c"},
        {"&&lt;", "&<"},
        {"a\r\nb\rc\n", "a\nb\rc\n"},
        {Sjis("表&lt;ソ"), Sjis("表<ソ")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeEntities(c.text), c.expected) << c.text;

    // EntityChar gives the code of one whole entity, or -1 when the text is not one. Examples are
    // a missing ampersand or semicolon, an empty name, or a number too large.
    struct Entity {
        std::string text;
        int code;
    } entities[] = {{"&#0;", 0}, {"&#255;", 255}, {"&#999999999999;", -1}, {"&;", -1},
                    {"lt;", -1}, {"&lt", -1},     {"&quot;", 34},          {"&nbsp;", 32}};
    for (const Entity& e : entities)
        EXPECT_EQ(EntityChar(e.text), e.code) << e.text;
}
