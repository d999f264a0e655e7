#include "client/characters/PatternLiteral.h"

#include "foundation/BRegexp.h"
#include "platform/Cp932.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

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
        {"/ab{c}d/", "ab{c}d"},                               // braces that are no count are text
        {"/HP{1,2/", "HP{1,2"},
        {"/:{[{}]/", ":{"},
        {"/a{1|b}c/", std::nullopt},                          // ... and so is what they hold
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

namespace {

// A random pattern of the kinds players write, made together with a text that it is meant to
// match: plain characters (some of two bytes, one with a 0x5C trail byte), escapes with
// arguments ("\x41", "\101", "\cA", "\p{Lu}", "\g{-1}"), classes (some holding "}"),
// counted and plain quantifiers, braces that are text, groups with alternatives, alternatives
// at the top level, verbs, back references and anchors.
class PatternMaker {
public:
    explicit PatternMaker(unsigned seed) : random_(seed) {}

    struct Made {
        std::string body, sample;
    };

    Made Pattern()
    {
        groups_.clear();
        Made made = Sequence(0);
        // Alternatives at the top level, where a brace opened in one may close in another.
        if (random_() % 5 == 0) {
            const Made other = Sequence(0);
            made.body += "|" + other.body;
            if (random_() % 2)
                made.sample = other.sample;
        }
        if (random_() % 6 == 0)
            made.body = "^" + made.body;
        if (random_() % 6 == 0)
            made.body += "$";
        return made;
    }

    std::string Pick(const std::vector<std::string>& from) { return from[random_() % from.size()]; }
    unsigned Next() { return random_(); }

private:
    Made Sequence(int depth)
    {
        Made out;
        for (int n = 1 + static_cast<int>(random_() % 5); n > 0; --n) {
            const Made atom = Quantified(Atom(depth));
            out.body += atom.body;
            out.sample += atom.sample;
        }
        return out;
    }

    Made Atom(int depth)
    {
        // Pattern text and a text it matches, side by side.
        static const std::vector<std::pair<std::string, std::string>> plain = {
            {"a", "a"}, {"b", "b"}, {"x", "x"}, {"1", "1"}, {"2", "2"}, {"3", "3"}, {",", ","},
            {" ", " "}, {"-", "-"}, {"#", "#"}, {"}", "}"}, {"]", "]"}, {"A", "A"}, {"B", "B"},
            {"\\.", "."}, {"\\/", "/"}, {"\\$", "$"}, {"\\{", "{"}, {"\\\\", "\\"},
            {Sjis("ソ"), Sjis("ソ")}, {Sjis("表"), Sjis("表")}, {Sjis("あ"), Sjis("あ")},
            {"{b}", "{b}"}, {"x{", "x{"}, {"{,3}", "{,3}"},
            // Braces that are no quantifier are text, and so is what they hold: an open one whose
            // close comes later (perhaps past a "|" or a class) or never.
            {"{", "{"}, {"{", "{"}, {"{1", "{1"}, {"P{2", "P{2"}, {"{1,2", "{1,2"}, {"}", "}"}, {"2}", "2}"},
        };
        static const std::vector<std::pair<std::string, std::string>> escapes = {
            {"\\d", "7"}, {"\\w", "q"}, {"\\s", " "}, {".", "z"}, {"\\x41", "A"}, {"\\x{42}", "B"},
            {"\\x4", "\x04"}, {"\\101", "A"}, {"\\62", "2"}, {"\\0", std::string(1, '\0')},
            {"\\cA", "\x01"}, {"\\c[", "\x1b"}, {"\\p{Lu}", "Q"}, {"\\pN", "5"}, {"\\P{Ll}", "Q"},
            {"\\x{82A0}", Sjis("あ")}, {"\\t", "\t"}, {"\\e", "\x1b"}, {"\\b", ""}, {"\\B", ""},
            {"[0-9]", "4"}, {"[abc]", "c"}, {"[^x]", "y"}, {"[]a]", "]"}, {"[^]a]", "b"},
            {"[[:digit:]]", "6"}, {"[[:alpha:],]", ","}, {"[\\d,]", ","}, {"[\\x41-\\x43]", "B"},
            {Sjis("[ソ表]"), Sjis("表")}, {"[{}]", "}"}, {"[}]", "}"}, {"[^}]", "{"}, {"[a}{]", "{"},
            {"[\\}x]", "}"}, {"[]}]", "}"},
            // Verbs: a match may end at (*ACCEPT) or be cut short by the others.
            {"(*ACCEPT)", ""}, {"(*COMMIT)", ""}, {"(*PRUNE)", ""}, {"(*SKIP)", ""}, {"(*THEN)", ""},
            {"(*MARK:m)", ""}, {"(*F)", ""},
        };
        const unsigned kind = random_() % (depth < 2 ? 12 : 9);
        if (kind < 4) {
            const auto& p = plain[random_() % plain.size()];
            return {p.first, p.second};
        }
        if (kind < 8) {
            const auto& e = escapes[random_() % escapes.size()];
            return {e.first, e.second};
        }
        if (kind == 8) {
            if (groups_.empty())
                return {"c", "c"};
            // A back reference to a group before it, by number or relatively.
            const std::size_t g = random_() % groups_.size();
            const std::string sample = groups_[g];
            switch (random_() % 3) {
            case 0: return {"\\" + std::to_string(g + 1), sample};
            case 1: return {"\\g{" + std::to_string(g + 1) + "}", sample};
            default: return {"\\g{-" + std::to_string(groups_.size() - g) + "}", sample};
            }
        }
        if (random_() % 4 == 0) {
            // Text in braces that are no quantifier.
            const Made inside = Sequence(depth + 1);
            return {"{" + inside.body + "}", "{" + inside.sample + "}"};
        }
        // A group, now and then with an alternative (which may be empty).
        const bool capturing = random_() % 2 == 0;
        const std::size_t slot = groups_.size();
        if (capturing)
            groups_.push_back({});
        Made first = Sequence(depth + 1);
        std::string body = (capturing ? "(" : Pick({"(?:", "(?:", "(?=", "(?|"})) + first.body;
        std::string sample = body.substr(0, 3) == "(?=" ? std::string() : first.sample;
        if (random_() % 2) {
            const Made second = random_() % 3 ? Sequence(depth + 1) : Made{};
            body += "|" + second.body;
            if (random_() % 2 && body.substr(0, 3) != "(?=")
                sample = second.sample;
        }
        if (capturing)
            groups_[slot] = sample;
        return {body + ")", sample};
    }

    // The atom quantified now and then: the sample repeats it as often as the quantifier lets it.
    Made Quantified(const Made& atom)
    {
        if (random_() % 2)
            return atom;
        static const std::vector<std::pair<int, int>> counts = {{0, -1}, {1, -1}, {0, 1}, {2, 2}, {1, 3}, {0, 2}, {3, -1}, {2, 4}};
        const auto [min, max] = counts[random_() % counts.size()];
        std::string q;
        if (max < 0 && (min == 0 || min == 1) && random_() % 2)
            q = min == 0 ? "*" : "+";
        else if (min == 0 && max == 1 && random_() % 2)
            q = "?";
        else
            q = "{" + std::to_string(min) + (max == min ? "" : "," + (max < 0 ? std::string() : std::to_string(max))) + "}";
        q += Pick({"", "", "?", "+"});
        const int times = min + static_cast<int>(random_() % 3);
        std::string sample;
        for (int i = 0; i < (max < 0 ? times : std::min(times, max)); ++i)
            sample += atom.sample;
        return {atom.body + q, sample};
    }

    std::mt19937 random_;
    std::vector<std::string> groups_;  // the sample of each capturing group, in order
};

} // namespace

// The pre-test against the matcher's own answers: over random patterns with counted quantifiers
// and escapes, on texts made to match them and on those texts cut, grown and stripped of the
// required text, a line that the pre-test rules out is one that the pattern does not match.
TEST(PatternLiteral, RulesOutOnlyLinesTheMatcherRulesOut)
{
    classBRegexp regexp;
    const auto check = [&](const std::string& pattern, const std::string& text) -> int {
        if (MayMatch(regexp, text, pattern))
            return 0;
        try {
            regexp.Match(text, pattern);
        } catch (const std::exception&) {
            return 0;  // a pattern the library refuses, or a search past its limit
        }
        if (regexp.Matches->Count > 0)
            ADD_FAILURE() << Platform::Cp932::ToDisplay(pattern) << " ruled out "
                          << Platform::Cp932::ToDisplay(text) << ", which it matches at "
                          << regexp.Matches->First()->Position << " (required text "
                          << Platform::Cp932::ToDisplay(*RequiredLiteral(pattern)) << ")";
        return 1;
    };

    // Found by the random rounds below, kept as fixed cases.
    const struct {
        std::string pattern, text;
    } fixed[] = {
        {"/\\d{2}/", "13"},
        {"/^\\d{1,3}$/", "42"},
        {"/[0-9]{4}/", "2025"},
        {"/\\x41BC/", "ABC"},
        {"/\\101b/", "Ab"},
        {"/\\cAx/", "\x01x"},
        {"/\\p{Lu}z/", "Qz"},
        {"/(a)\\g{-1}b/", "aab"},
        // A class is read whole: its "]" after a class name, and one right after "[".
        {"/[[:digit:]]]/", "1]"},
        {"/a(?:[]b)])?c/", "ac"},
        // A brace that is no quantifier is text, and what follows it is read as the pattern.
        {"/a{1|b}c/", "a{1"},
        {"/HP{1|2}points/", "HP{1"},
        {"/:{[{}]/", ":{}"},
        {"/H{1,2(*ACCEPT){0,}\\$\\$/", "H{1,2$"},
        {"/x{[}]$/s", "x{}"},
        {"/P{2|[^}]/k", "{"},
        {"/]{2}?{1,2|c{1,3}+x/m", "]]{1,2"},
        {Sjis("/{ソ{0,2}\\e\\c[{(*ACCEPT){2}?\\pN}}/k"), Sjis("{ソソ{5")},
    };
    int ruledOut = 0;
    for (const auto& f : fixed) {
        SCOPED_TRACE(f.pattern);
        EXPECT_TRUE(MayMatch(regexp, f.text, f.pattern));
        ruledOut += check(f.pattern, f.text);
    }

    int withText = 0;
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        PatternMaker maker(seed);
        for (int round = 0; round < 2500; ++round) {
            const PatternMaker::Made made = maker.Pattern();
            const std::string pattern = "/" + made.body + "/" + maker.Pick({"", "", "g", "k", "m", "s"});
            const std::optional<std::string> required = RequiredLiteral(pattern);
            withText += required.has_value();
            std::vector<std::string> texts = {made.sample, "<" + made.sample + ">", "ab12 x"};
            if (!made.sample.empty()) {
                std::string cut = made.sample;
                cut.erase(maker.Next() % cut.size(), 1);
                texts.push_back(cut);
            }
            if (required) {
                // The sample without its first occurrence of the required text, and with every
                // byte of it gone.
                std::string stripped = made.sample;
                const std::size_t at = stripped.find(*required);
                if (at != std::string::npos)
                    texts.push_back(stripped.erase(at, required->size()));
                std::string without;
                for (const char c : made.sample)
                    if (required->find(c) == std::string::npos)
                        without += c;
                texts.push_back(without);
            }
            for (const std::string& text : texts)
                ruledOut += check(pattern, text);
        }
    }
    // The rounds reach what the pre-test is for: many patterns get a required text, and many
    // texts are ruled out by it.
    EXPECT_GT(withText, 2000);
    EXPECT_GT(ruledOut, 2000);
}
