#include "client/characters/PatternLiteral.h"

#include "foundation/BRegexp.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using Qor::MayMatch;
using Qor::RequiredLiteral;
using TestSupport::Sjis;

TEST(PatternLiteral, TheTextEveryMatchNeeds)
{
    const struct {
        std::string pattern;
        std::optional<std::string> literal;
    } cases[] = {
        {"/bell/", "bell"},
        {R"(/^(?:\/\*.*?\*\/)?DM >/)", "DM >"},            // the group is optional
        {Sjis("/現在の接続者数 >>/"), Sjis("現在の接続者数 >>")},
        {Sjis("/ソ表示/"), Sjis("ソ表示")},                  // 0x5C trail bytes are no escapes
        {R"(/\/\*act*\*\//)", "/*ac"},                        // "t*" may be absent
        {"/colou?r of (.+) is/g", "r of "},                   // the longest plain stretch
        {"/ab+c/", "ab"},
        {"/x{2}yz/", "yz"},
        {R"(/\d+ gold\b/)", " gold"},
        {"/[abc]def/", "def"},
        {"/cat|dog/", std::nullopt},                         // an alternative
        {"/bell/i", std::nullopt},                            // case folding
        {"/bell/x", std::nullopt},                            // blanks ignored
        {"/bell/a", std::nullopt},                            // byte mode
        {"/(?i)bell/", std::nullopt},                         // inline option
        {R"(/\Qa.b\E/)", std::nullopt},
        {"/a?/", std::nullopt},
        {"/(unclosed/", std::nullopt},
        {"no delimiters", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(RequiredLiteral(c.pattern), c.literal);
    }
}

// Whatever the pre-test rules out, the matcher rules out too; a pattern the matcher refuses
// is still run, so that it fails as before.
TEST(PatternLiteral, NeverSkipsAPatternThatMatches)
{
    classBRegexp regexp;
    const std::vector<std::string> patterns = {
        "/bell/", R"(/^(?:\/\*.*?\*\/)?DM >/)", Sjis("/現在の接続者数 >>/"), R"(/\/\*act*\*\//)",
        "/colou?r of (.+) is/", "/ab+c/", R"(/\d+ gold\b/)", "/[abc]def/", Sjis("/ソ表/"), "/x{2}yz/",
    };
    const std::vector<std::string> texts = {
        "bell tolls", "a bel l", "DM > news", "/*c*/DM > x", "Bob > DM", Sjis("現在の接続者数 >> 5"),
        "/*act*/ waves", "/*ac*/ x", "color of sky is blue", "colour of", "abbbc", "ac", "12 gold", "12 golden",
        "cdef", Sjis("ソ表"), Sjis("ソ"), "xxyz", "", "\x83\x5C",
    };
    for (const std::string& p : patterns)
        for (const std::string& t : texts) {
            SCOPED_TRACE(p + " on " + t);
            if (!MayMatch(regexp, t, p)) {
                EXPECT_FALSE(regexp.IsMatch(t, p));
            } else if (RequiredLiteral(p)) {
                EXPECT_NE(t.find(*RequiredLiteral(p)), std::string::npos);
            }
        }

    // "+*" is refused by the matcher: no pre-test hides that.
    const std::string broken = "/ab+*c/";
    ASSERT_TRUE(RequiredLiteral(broken));
    EXPECT_TRUE(MayMatch(regexp, "zzz", broken));
    EXPECT_THROW(regexp.IsMatch("zzz", broken), std::exception);
}
