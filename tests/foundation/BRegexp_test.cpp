#include "foundation/BRegexp.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include "platform/Cp932.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using TestSupport::Sjis;

std::string Repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

enum class Op { Prepare, Match, MatchAt, IsMatch, MatchAll, FirstGroup, Subst, Split, Check, CheckAfterFailure };

// One call on a fresh matcher. Texts are UTF-8 here and code page 932 in the call.
struct Case {
    const char* name;
    Op op;
    std::string text;
    std::string pattern;
    std::string expected;  // the result as Render writes it, UTF-8
    int start = 1;
    int limit = 32;
    bool throwOnError = true;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

std::string Show(const std::string& cp932)
{
    return Platform::Cp932::ToDisplay(cp932);
}

std::string ShowList(const TBRegexpTexts* list)
{
    if (!list)
        return "null";
    std::string out = "[";
    for (std::size_t i = 0; i < list->size(); ++i)
        out += (i ? "|" : "") + Show((*list)[i]);
    return out + "]";
}

std::string Render(classBRegexp& rx, const Case& c)
{
    const std::string text = Sjis(c.text), pattern = Sjis(c.pattern);
    rx.ThrowOnError = c.throwOnError;
    try {
        switch (c.op) {
        case Op::Prepare: {
            std::string p = pattern;
            const bool g = classBRegexp::PreparePattern(p);
            return Show(p) + (g ? " g" : "");
        }
        case Op::Match:
            return Show(rx.Match(text, pattern, c.start));
        case Op::MatchAt: {
            rx.Match(text, pattern, c.start);
            const classBRegexpMatch* m = rx.Matches->First();
            if (!m)
                return "none";
            return Show(m->Text) + "@" + std::to_string(m->Position) + "+" + std::to_string(m->Length);
        }
        case Op::IsMatch:
            return rx.IsMatch(text, pattern, c.start) ? "true" : "false";
        case Op::MatchAll:
            return ShowList(rx.MatchAll(text, pattern, c.start));
        case Op::FirstGroup: {
            const std::string all = rx.Match(text, pattern, c.start);
            return Show(all) + "|" + Show(rx.FirstGroup());
        }
        case Op::Subst:
            return Show(rx.Subst(text, pattern, c.start));
        case Op::Split:
            return ShowList(rx.Split(text, pattern, c.start, c.limit));
        case Op::CheckAfterFailure:
            rx.ThrowOnError = false;
            rx.Match("abc", "/(/", 1);
            if (rx.ErrorMessage[0] == '\0')
                return "the failure left no message";
            [[fallthrough]];
        case Op::Check:
            if (rx.CheckPattern(pattern))
                return rx.ErrorMessage[0] == '\0' ? "true" : "true, but with a message";
            return rx.ErrorMessage[0] != '\0' ? "false" : "false, without a message";
        }
    } catch (const EBRegexpErr&) {
        return "EBRegexpErr escaped";  // callers catch Exception: the wrapper rethrows that
    } catch (const Exception& e) {
        return e.Message().empty() ? "throws without a message" : "throws";
    }
    return "?";
}

class BRegexpCases : public testing::TestWithParam<Case> {};

TEST_P(BRegexpCases, GivesTheExpectedResult)
{
    classBRegexp rx;
    EXPECT_EQ(Render(rx, GetParam()), GetParam().expected);
}

std::string CaseName(const testing::TestParamInfo<Case>& info)
{
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

// The edge cases of the wrapper's contract.
INSTANTIATE_TEST_SUITE_P(Contract, BRegexpCases, testing::Values(
    Case{"empty_subject_empty_pattern_Match", Op::Match, "", "", ""},
    Case{"empty_subject_empty_pattern_IsMatch", Op::IsMatch, "", "", "false"},
    Case{"start_past_end_Match", Op::Match, "abc", "/c/", "", 4},
    Case{"start_past_end_Subst", Op::Subst, "abc", "/c/x/", "abc", 4},
    Case{"start_past_end_MatchAll", Op::MatchAll, "abc", "/./", "null", 4},
    Case{"start_past_end_Split", Op::Split, "abc", "/b/", "[]", 4, 2},
    Case{"g_joins_matches_with_CRLF", Op::FirstGroup, "x12 x345", "/x(\\d+)/g", "x12\r\nx345\r\n|12"},
    Case{"k_appended", Op::Prepare, "", "/size=([^ ]+)/i", "/size=([^ ]+)/ik"},
    Case{"k_kept", Op::Prepare, "", "/a/k", "/a/k"},
    Case{"a_kept", Op::Prepare, "", "/a/ai", "/a/ai"},
    Case{"subst_prepared", Op::Prepare, "", "/&/&amp;/g", "/&/&amp;/gk g"},
    Case{"m_delimiter", Op::Prepare, "", "m#a/b/g#i", "m#a/b/g#ik"},
    Case{"trail_byte_is_no_delimiter", Op::Prepare, "", "m|a|gポ", "m|a|gポk g"},
    Case{"subst_without_ampersand", Op::Subst, "a<b", "/&/&amp;/g", "a<b"},
    Case{"subst_ampersands", Op::Subst, "a&b&", "/&/&amp;/g", "a&amp;b&amp;"},
    Case{"only_empty_match_is_no_match", Op::IsMatch, "abc", "/x*/", "false"},
    Case{"check_after_failure", Op::CheckAfterFailure, "", "/a+/", "true"},
    Case{"check_rejects", Op::Check, "", "/(/", "false"},
    Case{"check_empty_pattern", Op::Check, "", "", "false"},
    Case{"check_m_alone", Op::Check, "", "m", "false"},
    Case{"check_unknown_option", Op::Check, "", "/a/q", "false"},
    Case{"malformed_Match_quiet", Op::Match, "abc", "/(/", "", 1, 32, false},
    Case{"malformed_Subst_quiet", Op::Subst, "abc", "/(/x/", "abc", 1, 32, false},
    Case{"malformed_MatchAll_quiet", Op::MatchAll, "abc", "/(/", "null", 1, 32, false},
    Case{"malformed_Split_quiet", Op::Split, "abc", "/(/", "null", 1, 32, false},
    Case{"malformed_g_Match_quiet", Op::Match, "abc", "/(/g", "", 1, 32, false},
    Case{"malformed_Match_throws", Op::Match, "abc", "/(/", "throws"},
    Case{"malformed_g_Match_throws", Op::Match, "abc", "/(/g", "throws"},
    Case{"empty_pattern_Match_throws", Op::Match, "abc", "", "throws"},
    Case{"empty_pattern_Split_quiet", Op::Split, "abc", "", "null", 1, 2, false}),
    CaseName);

// Code page 932 mode: every character is one unit.
INSTANTIATE_TEST_SUITE_P(Kanji, BRegexpCases, testing::Values(
    Case{"so_found_whole", Op::MatchAt, "表ソ", "/ソ/", "ソ@3+2"},
    Case{"hyo_found_whole", Op::MatchAt, "ソ表", "/表/", "表@3+2"},
    Case{"trail_5C_in_pattern_is_no_escape", Op::MatchAt, "xソソy", "/ソ+/", "ソソ@2+4"},
    Case{"backslash_never_matches_a_trail_byte", Op::MatchAt, "ソ表", "/\\\\/", "none"},
    Case{"backslash_after_double_byte_text", Op::MatchAt, "ソ表\\", "/\\\\/", "\\@5+1"},
    Case{"bytes_mode_sees_the_trail_byte", Op::MatchAt, "ソ", "/\\\\/a", "\\@2+1"},
    Case{"dot_is_one_character", Op::MatchAt, "表x", "/./", "表@1+2"},
    Case{"dot_is_one_byte_in_bytes_mode", Op::MatchAt, "表x", "/./a", "\xEF\xBF\xBD@1+1"},
    Case{"up_to_31_characters", Op::MatchAt, Repeat("あ", 40), "/^.{0,31}/", Repeat("あ", 31) + "@1+62"},
    Case{"bracketed_name_of_31", Op::FirstGroup, "[" + Repeat("あ", 31) + "] >",
         "/^\\[(.{0,31}?)\\] \\>/", "[" + Repeat("あ", 31) + "] >|" + Repeat("あ", 31)},
    Case{"bracketed_name_of_32", Op::FirstGroup, "[" + Repeat("あ", 32) + "] >",
         "/^\\[(.{0,31}?)\\] \\>/", "|"},
    Case{"hiragana_range", Op::MatchAt, "カタかなガ", "/[ぁ-ん]+/", "かな@5+4"},
    Case{"long_vowel_outside_range", Op::MatchAt, "かーな", "/[ぁ-ん]+/", "か@1+2"},
    Case{"halfwidth_katakana_range", Op::MatchAt, "ｘｱｲｳy", "/[ｱ-ﾝ]+/", "ｱｲｳ@3+3"},
    Case{"unit_is_lead_times_256_plus_trail", Op::MatchAt, "xあ", "/\\x{82A0}/", "あ@2+2"},
    Case{"fullwidth_letters_do_not_fold", Op::MatchAt, "ＡＢ", "/ａ/i", "none"},
    Case{"fullwidth_range_does_not_fold", Op::MatchAt, "ＡＢ", "/[ａ-ｚ]+/i", "none"},
    Case{"ascii_letters_fold", Op::MatchAt, "xA", "/a/i", "A@2+1"},
    Case{"delimiter_as_trail_byte", Op::MatchAt, "xポy", "m|ポ|", "ポ@2+2"},
    Case{"subst_double_byte", Op::Subst, "ソソ", "/ソ/表/g", "表表"},
    Case{"replacement_trail_5C_is_no_escape", Op::Subst, "axb", "/x/表/", "a表b"},
    Case{"ideographic_space_trail_40", Op::Subst, "a　b", "/　/  /gi", "a  b"},
    Case{"split_double_byte", Op::Split, "あ:い:う", "/:/", "[あ|い|う]"},
    Case{"empty_matches_step_whole_characters", Op::MatchAll, "ソa", "/x*/", "[|]"}),
    CaseName);

// Perl's rules for substitution, split and empty matches.
INSTANTIATE_TEST_SUITE_P(Perl, BRegexpCases, testing::Values(
    Case{"groups", Op::Subst, "me@host", "/(\\w+)@(\\w+)/$2 at $1/", "host at me"},
    Case{"unset_group_is_empty", Op::Subst, "ab", "/(a)|b/[$1]/g", "[a][]"},
    Case{"escapes", Op::Subst, "x", "/x/\\t\\\\\\/\\$1/", "\t\\/$1"},
    Case{"braced_group", Op::Subst, "a", "/(a)/${1}0/", "a0"},
    Case{"backslash_groups", Op::Subst, "ab", "/(a)(b)/\\2\\1/", "ba"},
    Case{"whole_match", Op::Subst, "ab", "/b/<$&>/", "a<b>"},
    Case{"first_only_without_g", Op::Subst, "aa", "/a/b/", "ba"},
    Case{"case_matters_without_i", Op::Subst, "ab", "/B/x/", "ab"},
    Case{"empty_after_nonempty", Op::Subst, "abc", "/b*/-/g", "-a--c-"},
    Case{"empty_everywhere", Op::Subst, "abc", "/x*/-/g", "-a-b-c-"},
    Case{"line_starts", Op::Subst, "a\nb", "/^/> /gm", "> a\n> b"},
    Case{"crlf_to_lf", Op::Subst, "a\r\nb\nc", "/\\r?\\n/\\n/g", "a\nb\nc"},
    Case{"empty_lines", Op::Subst, "a\n\nb", "/^\\n/ \\n/gm", "a\n \nb"},
    Case{"disarm_tags", Op::Subst, "/*br*/", "/\\/\\*/\\/＊/g", "/＊br*/"},
    Case{"two_blanks", Op::Subst, "a   b", "/  /　/g", "a　 b"},
    Case{"keeps_case_of_group", Op::Subst, "C_#777", "/(color|cl|c)_#777/$1_777/ig", "C_777"},
    Case{"start_keeps_the_head", Op::Subst, "aXbX", "/X/-/g", "aXb-", 3},
    Case{"start_position_in_bytes", Op::MatchAt, "aXbX", "/X/", "X@4+1", 3},
    Case{"split_limit_keeps_rest", Op::Split, "a,b,,c,,", "/,/", "[a|b|,c,,]", 1, 3},
    Case{"split_positive_limit_keeps_empties", Op::Split, "a,b,,c,,", "/,/", "[a|b||c||]"},
    Case{"split_no_limit_drops_trailing", Op::Split, "a,b,,c,,", "/,/", "[a|b||c]", 1, 0},
    Case{"split_leading_separator", Op::Split, " a b ", "/ /", "[|a b ]", 1, 2},
    Case{"split_host_port", Op::Split, "host:20017", "/[:\\s]+/", "[host|20017]", 1, 2},
    Case{"split_first_white_space", Op::Split, "x  y", "/\\s/", "[x| y]", 1, 2},
    Case{"split_empty_matches", Op::Split, "axxb", "/x*/", "[a|b|]"},
    Case{"split_characters", Op::Split, "abc", "//", "[a|b|c|]"},
    Case{"split_groups_are_pieces", Op::Split, "a,bxc", "/,|(x)/", "[a||b|x|c]"},
    Case{"matchall_steps_over_empty", Op::MatchAll, "abc", "/b*/", "[|b|]"}),
    CaseName);

// Atomic groups, possessive groups and backtracking verbs: the answers of PCRE2's interpreter,
// where its compiled search answers otherwise.
INSTANTIATE_TEST_SUITE_P(Backtracking, BRegexpCases, testing::Values(
    Case{"atomic_lazy_before_negated_class", Op::MatchAt, "a,b", "/(?>.+?)[^,]/", ",b@2+2"},
    Case{"possessive_group_takes_no_part", Op::FirstGroup, "b c", "/(b)*+x|c/", "c|"},
    Case{"possessive_group_unset_in_replacement", Op::Subst, "b c", "/(b)*+x|c/<$1>/g", "b <>"},
    Case{"skip_leaves_no_empty_match", Op::MatchAt, "bA c", "/A*(*SKIP)x|/", "none"},
    Case{"after_an_empty_match_the_same_place_again", Op::Subst, "a!b!c", "/(?=\\W)(?:(*ACCEPT))x|!/-/g", "a--b--c"},
    Case{"split_after_an_accepted_empty_match", Op::Split, "a!b!c", "/(?=\\W)(?:(*ACCEPT))x|!/", "[a||b||c]"},
    Case{"possessive_group_written_with_blanks", Op::FirstGroup, "b c", "/(b) *+ x|c/x", "c|"},
    // After an empty match the search goes on from the next character, as PCRE2's own global
    // substitution does, even where a verb forbids a later start within one search.
    Case{"commit_after_an_empty_match", Op::Subst, "ab", "/(*COMMIT)/-/g", "-a-b-"}),
    CaseName);

// Every pattern the programs use compiles.
TEST(BRegexp, EveryPatternOfTheProgramsCompiles)
{
    std::ifstream in(TestSupport::SourceDir() + "/tests/foundation/data/patterns.txt");
    ASSERT_TRUE(in) << "fixture not found";
    classBRegexp rx;
    int count = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const std::string kind = line.substr(0, tab), pattern = Sjis(line.substr(tab + 1));
        SCOPED_TRACE(line);
        ++count;
        if (kind == "match") {
            EXPECT_TRUE(rx.CheckPattern(pattern)) << rx.ErrorMessage.get();
        } else if (kind == "subst") {
            EXPECT_NO_THROW(rx.Subst("sample <b>&</b> /*br*/", pattern, 1));
        } else {
            ASSERT_EQ(kind, "split");
            EXPECT_NO_THROW(EXPECT_NE(rx.Split("a b:c", pattern, 1, 32), nullptr));
        }
    }
    EXPECT_GT(count, 100);
}

// Two groups in a row of one match, and one group per further match.
TEST(BRegexp, RecordsGroupsAndPositionsOfEveryMatch)
{
    classBRegexp rx;
    const TBRegexpTexts* all = rx.MatchAll(Sjis("表a=1 ソb=22"), "/(\\w)=(\\d+)/", 1);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(rx.MatchCount, 2);
    ASSERT_EQ(rx.Matches->Count, 2);
    EXPECT_EQ(rx.Matches->Get(1)->Text, "b=22");
    EXPECT_EQ(rx.Matches->Get(1)->Position, 9);
    ASSERT_EQ(rx.Groups->Count, 4);
    EXPECT_EQ(rx.Groups->Get(2)->Text, "b");
    EXPECT_EQ(rx.Groups->Get(3)->Text, "22");
    EXPECT_EQ(rx.Groups->Get(3)->Position, 11);
    EXPECT_EQ(rx.Groups->Get(3)->Length, 2);
}

// Where a match lies: the whole match and each group as position+length, or "none".
std::string Where(const classBRegexp& rx)
{
    if (rx.Matches->Count == 0)
        return "none";
    std::string out;
    for (int i = 0; i < rx.Matches->Count; ++i)
        out += std::to_string(rx.Matches->Get(i)->Position) + "+" + std::to_string(rx.Matches->Get(i)->Length) + " ";
    for (int i = 0; i < rx.Groups->Count; ++i)
        out += std::to_string(rx.Groups->Get(i)->Position) + "+" + std::to_string(rx.Groups->Get(i)->Length) + " ";
    return out;
}

// One search of a whole subject, PCRE2 called directly as the library is meant to call it: the
// subject in code page 932 mode is one unit per character, the same options; by PCRE2's
// interpreter, or by its compiled (JIT) search with the library's fall-back. Answers in the form
// of Where: byte position+length of the match and its groups (a group that took no part: empty,
// at the match's start), "none", or "error " and the message.
enum class Engine { Interpreter, Jit };

class WholeSearch {
public:
    WholeSearch(const std::string& body, const std::string& options, Engine engine)
        : kanji_(options.find('k') != std::string::npos || options.find('a') == std::string::npos),
          noJit_(engine == Engine::Interpreter ? PCRE2_NO_JIT : 0)
    {
        uint32_t flags = PCRE2_NEVER_UTF | PCRE2_NEVER_UCP;
        for (const char c : options)
            flags |= c == 'i' ? PCRE2_CASELESS : c == 'm' ? PCRE2_MULTILINE : c == 's' ? PCRE2_DOTALL : 0;
        std::vector<std::size_t> offsets;
        const std::vector<PCRE2_UCHAR> units = Units(body, offsets);
        pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
        pcre2_set_newline(context, PCRE2_NEWLINE_LF);
        static const PCRE2_UCHAR none = 0;
        int code = 0;
        PCRE2_SIZE at = 0;
        code_ = pcre2_compile(units.empty() ? &none : units.data(), units.size(), flags, &code, &at, context);
        pcre2_compile_context_free(context);
        if (!code_) {
            error_ = Message(code);
            return;
        }
        if (!noJit_)
            pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
        data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
    }
    ~WholeSearch()
    {
        pcre2_match_data_free(data_);
        pcre2_code_free(code_);
    }
    WholeSearch(const WholeSearch&) = delete;
    WholeSearch& operator=(const WholeSearch&) = delete;

    // Makes text[from, end) the subject (`from` counts in the spans the answers give).
    void Subject(const std::string& text, std::size_t from)
    {
        from_ = from;
        units_ = Units(text.substr(from), offsets_);
    }
    std::size_t Size() const { return units_.size(); }
    std::size_t ByteOf(std::size_t unit) const { return from_ + offsets_[unit]; }

    // The first match from unit `start`; true when there is one. The spans of its match and
    // groups, as [begin, end) units, stay until the next search.
    bool Find(std::size_t start, uint32_t options = 0)
    {
        if (!code_)
            throw std::runtime_error("error " + error_);
        static const PCRE2_UCHAR none = 0;
        const PCRE2_UCHAR* subject = units_.empty() ? &none : units_.data();
        int rc = pcre2_match(code_, subject, units_.size(), start, options | noJit_, data_, nullptr);
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
            rc = pcre2_match(code_, subject, units_.size(), start, options | PCRE2_NO_JIT, data_, nullptr);
        if (rc == PCRE2_ERROR_NOMATCH)
            return false;
        if (rc < 0)
            throw std::runtime_error("error " + Message(rc));
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data_);
        spans_.clear();
        for (uint32_t g = 0; g < pcre2_get_ovector_count(data_); ++g) {
            if (ov[2 * g] == PCRE2_UNSET)
                spans_.push_back({ov[0], ov[0]});
            else
                spans_.push_back({ov[2 * g], std::max(ov[2 * g], ov[2 * g + 1])});
        }
        uint32_t groups = 0;
        pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &groups);
        spans_.resize(groups + 1);
        return true;
    }
    const std::vector<std::pair<std::size_t, std::size_t>>& Spans() const { return spans_; }
    // The span as Where writes it.
    std::string Show(std::pair<std::size_t, std::size_t> span) const
    {
        return std::to_string(ByteOf(span.first) + 1) + "+" + std::to_string(ByteOf(span.second) - ByteOf(span.first)) + " ";
    }
    bool Kanji() const { return kanji_; }

private:
    std::vector<PCRE2_UCHAR> Units(const std::string& s, std::vector<std::size_t>& offsets) const
    {
        std::vector<PCRE2_UCHAR> units;
        offsets.clear();
        for (std::size_t i = 0; i < s.size();) {
            offsets.push_back(i);
            const auto c = static_cast<unsigned char>(s[i]);
            if (kanji_ && i + 1 < s.size() && Platform::Cp932::IsLeadByte(c)
                && Platform::Cp932::IsTrailByte(static_cast<unsigned char>(s[i + 1]))) {
                units.push_back(static_cast<PCRE2_UCHAR>(c << 8 | static_cast<unsigned char>(s[i + 1])));
                i += 2;
            } else {
                units.push_back(c);
                ++i;
            }
        }
        offsets.push_back(s.size());
        return units;
    }
    static std::string Message(int code)
    {
        PCRE2_UCHAR buffer[160];
        const int n = pcre2_get_error_message(code, buffer, 160);
        std::string text;
        for (int i = 0; i < n; ++i)
            text += buffer[i] < 0x80 ? static_cast<char>(buffer[i]) : '?';
        return text;
    }

    bool kanji_;
    uint32_t noJit_;
    pcre2_code* code_ = nullptr;
    pcre2_match_data* data_ = nullptr;
    std::string error_;
    std::size_t from_ = 0;
    std::vector<PCRE2_UCHAR> units_;
    std::vector<std::size_t> offsets_;
    std::vector<std::pair<std::size_t, std::size_t>> spans_;
};

// The answer of `body`, or "error " and the message of the failure it raised.
template <class F>
std::string Catch(F&& body)
{
    try {
        return body();
    } catch (const Exception& e) {
        return "error " + e.Message();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

// What the searching entries answer, from whole-subject searches by `engine`: Match (and the
// walk's Match), IsMatch, MatchAll, Subst (first and every match) and Split in two, in this order.
std::vector<std::string> Expected(const std::string& body, const std::string& options, const std::string& text,
                                  int start, Engine engine)
{
    WholeSearch whole(body, options, engine);
    const std::size_t from = static_cast<std::size_t>(start - 1);
    const auto first = [&] {
        whole.Subject(text, from);
        if (!whole.Find(0))
            return std::string("none");
        std::string out = whole.Show(whole.Spans()[0]);
        for (std::size_t g = 1; g < whole.Spans().size(); ++g)
            out += whole.Show(whole.Spans()[g]);
        return out;
    };
    // Every match, each searched in the rest of the text after the previous one, as MatchAll
    // walks (an empty match steps over one character).
    const auto every = [&] {
        std::string matches, groups;
        for (std::size_t pos = from; pos < text.size();) {
            whole.Subject(text, pos);
            if (!whole.Find(0))
                break;
            const auto& spans = whole.Spans();
            matches += whole.Show(spans[0]);
            for (std::size_t g = 1; g < spans.size(); ++g)
                groups += whole.Show(spans[g]);
            const std::size_t end = whole.ByteOf(spans[0].second);
            if (spans[0].second > spans[0].first)
                pos = end;
            else if (spans[0].second < whole.Size())
                pos = whole.ByteOf(spans[0].second + 1);
            else
                break;
        }
        return matches.empty() ? std::string("none") : matches + groups;
    };
    // The substitution of every match by "-" within one search subject; after an empty match the
    // next one is one that is not empty at the same place, or else a search from a character
    // later. The first match's spans and the output.
    const auto substituted = [&](bool global) {
        whole.Subject(text, from);
        std::string out = text.substr(0, from), recorded;
        std::size_t copied = 0, pos = 0;
        bool afterEmpty = false;
        int count = 0;
        while (pos <= whole.Size()) {
            if (afterEmpty) {
                afterEmpty = false;
                if (!whole.Find(pos, PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) || whole.Spans()[0].second == pos) {
                    ++pos;
                    continue;
                }
            } else if (!whole.Find(pos)) {
                break;
            }
            const auto span = whole.Spans()[0];
            if (count++ == 0) {
                recorded = whole.Show(span);
                for (std::size_t g = 1; g < whole.Spans().size(); ++g)
                    recorded += whole.Show(whole.Spans()[g]);
            }
            out += text.substr(whole.ByteOf(copied), whole.ByteOf(span.first) - whole.ByteOf(copied)) + "-";
            copied = span.second;
            if (!global)
                break;
            afterEmpty = span.first == span.second;
            pos = span.second;
        }
        if (count == 0)
            return std::string("none ") + text;
        return recorded + out + text.substr(whole.ByteOf(copied));
    };
    // A split in two: the first match that is not empty at the subject's start.
    const auto split = [&] {
        whole.Subject(text, from);
        std::string out;
        std::size_t rest = 0;
        bool found = whole.Size() > 0 && whole.Find(0, PCRE2_NOTEMPTY_ATSTART);
        if (found && whole.Spans()[0].second == 0)
            found = whole.Find(1);  // empty at the start after all: the search moves on
        if (found) {
            out += whole.Show({0, whole.Spans()[0].first});
            for (std::size_t g = 1; g < whole.Spans().size(); ++g)
                out += whole.Show(whole.Spans()[g]);
            rest = whole.Spans()[0].second;
        }
        if (rest < whole.Size() || !out.empty())
            out += whole.Show({rest, whole.Size()});
        return out.empty() ? std::string("none") : out;
    };

    return {Catch(first), Catch([&] {
                whole.Subject(text, from);
                return std::string(whole.Find(0) && whole.Spans()[0].second > whole.Spans()[0].first ? "yes" : "no");
            }),
            Catch(every), Catch([&] { return substituted(false); }), Catch([&] { return substituted(true); }), Catch(split)};
}

// Compares the searching entries of the wrapper with whole-subject searches by PCRE2's
// interpreter; answers the entries that differ.
std::vector<std::string> Differences(const std::string& body, const std::string& options, const std::string& text,
                                     int start)
{
    const std::vector<std::string> expected = Expected(body, options, text, start, Engine::Interpreter);
    const std::string pattern = "/" + body + "/" + options;
    classBRegexp rx;
    std::vector<std::string> differences;
    const auto compare = [&](const char* entry, const std::string& got, const std::string& wanted) {
        if (got != wanted)
            differences.push_back(std::string(entry) + ": " + Show(got) + " | whole: " + Show(wanted));
    };
    compare("Match", Catch([&] { rx.Match(text, pattern, start); return Where(rx); }), expected[0]);
    compare("IsMatch", Catch([&] { return std::string(rx.IsMatch(text, pattern, start) ? "yes" : "no"); }), expected[1]);
    compare("walk", Catch([&] {
                classBRegexpWalk walk(rx, text);
                walk.Match(pattern, start);
                return Where(rx);
            }),
            expected[0]);
    compare("MatchAll", Catch([&] { rx.MatchAll(text, pattern, start); return Where(rx); }), expected[2]);
    for (const bool global : {false, true}) {
        compare(global ? "Subst g" : "Subst", Catch([&] {
                    const std::string out = rx.Subst(text, "/" + body + "/-/" + options + (global ? "g" : ""), start);
                    return (rx.Matches->Count ? Where(rx) : std::string("none ")) + out;
                }),
                expected[global ? 4 : 3]);
    }
    compare("Split", Catch([&] { rx.Split(text, pattern, start, 2); return Where(rx); }), expected[5]);
    return differences;
}

// Searching entries answer what one search of the whole subject answers. Random patterns and
// subjects reach what a search of a part of the subject gets wrong: line feeds just before and
// after a power-of-two unit with ^, $, \Z, \b and look-arounds beside them, (*ACCEPT), and
// nested quantifiers over text that lacks a character the pattern requires (the whole search
// rejects it at once, a search of a part backtracks until the match limit).
TEST(BRegexp, EverySearchAnswersWhatASearchOfTheWholeSubjectAnswers)
{
    // Found by the random rounds below, kept as fixed cases.
    struct Fixed {
        std::string body, options, text;
    };
    const std::vector<Fixed> fixed = {
        {"\\n(?!^)", "m", std::string(255, 'x') + "\nabc"},
        {"$(?>(*ACCEPT)b)x", "m", std::string(300, 'x') + "\nabc"},
        {"^(\\w+ ?)+\\?$", "i", "Announcement from the keeper of the northern gate, " + std::string(250, '=')},
    };
    for (const Fixed& f : fixed)
        for (const std::string& d : Differences(f.body, f.options, f.text, 1))
            ADD_FAILURE() << "/" << Show(f.body) << "/" << f.options << ": " << d;

    const std::vector<std::string> lineAtoms = {"\\n", "\\n", "x", "[^x]", ".", "\\b", "^", "(?<=\\n)", "$"};
    const std::vector<std::string> anchorAtoms = {"(?!^)", "(?!^)", "^", "$", "\\Z", "\\z", "\\b", "\\B", "(?=\\n)", "(?!x)", "x*", "(?!$)"};
    const std::vector<std::string> beforeAccept = {"$", "$", "\\Z", "\\z", "\\b", "(?!^)", "x"};
    const std::vector<std::string> acceptAtoms = {"(?>(*ACCEPT)b)x", "(?>(*ACCEPT)b)x", "(*ACCEPT)x", "(?:(*ACCEPT)|b)x", "(?=(*ACCEPT))\\n", "(*ACCEPT)"};
    const std::vector<std::string> nested = {"(\\w+ ?)+", "(?:\\w+\\s?)+", "(\\w+,? ?)*"};
    const std::vector<std::string> required = {"\\?", "!", "y"};
    const std::vector<std::string> words = {"Announcement", "from", "the", "keeper", "of", "northern", "GATE", "abc", Sjis("ソ表")};
    const std::vector<std::string> letters = {"a", "b", "x", " ", "\n", Sjis("ソ"), Sjis("表"), "abc", "x\n"};
    const std::vector<std::string> options = {"m", "", "mk", "s", "ms", "i", "mi", "a", "ma"};
    int rounds = 0, failures = 0;
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 random(seed);
        const auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
        for (int round = 0; round < 300; ++round, ++rounds) {
            const unsigned family = random() % 10;
            std::string body, text, option = pick(options);
            // A prefix before the start position, so that the start is not always the text's.
            if (random() % 2)
                for (int n = 1 + static_cast<int>(random() % 12); n > 0; --n)
                    text += pick(letters);
            const int start = static_cast<int>(text.size()) + 1;
            if (family < 8) {
                body = family < 5 ? pick(lineAtoms) + pick(anchorAtoms) : pick(beforeAccept) + pick(acceptAtoms);
                if (random() % 3 == 0)
                    body += pick(lineAtoms);
                // A line feed at a unit near a power of two from the start, then more text.
                const std::size_t unit = (std::size_t{128} << (random() % 4)) - 2 + random() % 4;
                for (std::size_t i = 0; i < unit; ++i)
                    text += random() % 16 ? 'x' : 'a';
                text += '\n';
                for (int n = static_cast<int>(random() % 40); n > 0; --n)
                    text += pick(letters);
            } else {
                // Nested quantifiers and a character that the text lacks.
                body = std::string(random() % 2 ? "^" : "") + pick(nested) + pick(required) + (random() % 2 ? "$" : "");
                option = pick({"", "i", "m", "k", "ik"});
                for (int n = 6 + static_cast<int>(random() % 6); n > 0; --n)
                    text += pick(words) + (random() % 4 ? " " : ", ");
                text += std::string(257 + random() % 400, random() % 2 ? '=' : ',');
            }
            // In byte mode a trail byte can be a backslash: such patterns are code page 932 only.
            if (option.find('a') != std::string::npos && std::any_of(body.begin(), body.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
                option = "m";
            // The first difference of each round, for the first rounds that differ.
            const std::vector<std::string> differences = Differences(body, option, text, start);
            if (!differences.empty() && ++failures <= 30)
                ADD_FAILURE() << "seed " << seed << " round " << round << ": /" << Show(body) << "/" << option
                              << " from " << start << " in " << text.size() << " bytes: " << differences[0];
        }
    }
    EXPECT_EQ(failures, 0) << "of " << rounds << " rounds";
}

// Atomic groups, possessive quantifiers on groups and backtracking verbs, where PCRE2's compiled
// search and its interpreter can answer differently: every searching entry answers what the
// interpreter answers. Each round also asks the compiled search, to count the rounds where the
// two differ (the rounds reach what the library must not take from the compiled search).
TEST(BRegexp, BacktrackingControlAnswersWhatTheInterpreterAnswers)
{
    // Found by the random rounds below and by earlier comparisons, kept as fixed cases.
    struct Fixed {
        std::string body, options, text;
    };
    const std::vector<Fixed> fixed = {
        {"(?>.+?)[^,]", "", "a,b"},
        {"(b)*+x|c", "", "b c"},
        {"A*(*SKIP)x|", "", "bA c"},
        {"(?=\\W)(?:(*ACCEPT))x|!", "", "a!b!c"},
        {"a|(a|)*+((,a|\\w{1,2})b)", "", "bcax,"},
        {"(!)*+(?(1)(c).|c{1,2}?)|\\w", "", "cxxa!  a"},
        {"(?|!(!{1,2}?)*+){0,3}(?|\\1)", "", "a!!,  ac"},
        {" *([^,]|(*PRUNE)(?:,?\\Z|!))|\\K(?|[^,]?\\1|(?<=!)|)", "", "! ,x\n"},
        {"((*THEN:m)(?|[ab]|.{0,3}?)*)*?(b(?|x{1,2}|)|a\\w)", "", "xbbxx,"},
        {"(?(1)\\K|,)|(\\B(?<=.)|(*ACCEPT)\\Z)", "i", "b "},
    };
    for (const Fixed& f : fixed) {
        for (const std::string& d : Differences(f.body, f.options, f.text, 1))
            ADD_FAILURE() << "/" << Show(f.body) << "/" << f.options << " on " << Show(f.text) << ": " << d;
    }

    // Few letters, so that branches match and fail often; groups are mostly atomic or
    // quantified possessively, and verbs come often.
    const std::vector<std::string> items = {"a", "b", "x", ",", "[^,]", ".", "\\w", "\\W", Sjis("ソ")};
    const std::vector<std::string> anchors = {"^", "$", "\\b", "\\z", "(?=\\W)", "(?!a)"};
    const std::vector<std::string> verbs = {"(*ACCEPT)", "(*SKIP)", "(*PRUNE)", "(*THEN)", "(*COMMIT)", "(*FAIL)", "(*SKIP:m)", "(*MARK:m)"};
    const std::vector<std::string> opens = {"(", "(", "(?:", "(?>", "(?>", "(?|"};
    const std::vector<std::string> quantifiers = {"*", "+", "?", "{1,2}"};
    const std::vector<std::string> letters = {"a", "b", "x", ",", ",", " ", "\n", Sjis("ソ")};
    const std::vector<std::string> options = {"", "", "", "i", "m", "a", "k"};
    int rounds = 0, failures = 0, reached = 0;
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 random(seed);
        const auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
        // A quantifier: lazy or possessive as often as greedy.
        const auto quantify = [&](const std::string& item, bool always) {
            if (!always && random() % 2)
                return item;
            const std::string q = pick(quantifiers);
            const unsigned kind = random() % 3;
            return item + q + (kind == 1 ? "?" : kind == 2 ? "+" : "");
        };
        std::function<std::string(int)> sequence = [&](int depth) {
            std::string out;
            for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n) {
                const unsigned kind = random() % (depth < 2 ? 9 : 5);
                if (kind < 3)
                    out += quantify(pick(items), false);
                else if (kind == 3)
                    out += pick(anchors);
                else if (kind == 4)
                    out += pick(verbs);
                else if (kind == 5 && depth > 0)
                    out += "\\1";
                else {
                    std::string group = pick(opens) + sequence(depth + 1);
                    if (random() % 2)
                        group += "|" + (random() % 2 ? sequence(depth + 1) : std::string());
                    out += quantify(group + ")", random() % 2 == 0);
                }
            }
            return out;
        };
        for (int round = 0; round < 300; ++round, ++rounds) {
            std::string body = sequence(0);
            if (random() % 3 == 0)
                body += "|" + (random() % 2 ? sequence(0) : std::string());
            std::string option = pick(options);
            if (option == "a" && std::any_of(body.begin(), body.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
                option = "k";
            // Twelve subjects, now and then searched from after their first characters.
            bool differs = false, fails = false;
            for (int subject = 0; subject < 12 && !fails; ++subject) {
                std::string text;
                for (int n = 1 + static_cast<int>(random() % 9); n > 0; --n)
                    text += pick(letters);
                const int start = random() % 3 ? 1 : 1 + static_cast<int>(random() % text.size());
                differs = differs || Expected(body, option, text, start, Engine::Jit) != Expected(body, option, text, start, Engine::Interpreter);
                const std::vector<std::string> differences = Differences(body, option, text, start);
                fails = !differences.empty();
                if (fails && ++failures <= 30)
                    ADD_FAILURE() << "seed " << seed << " round " << round << ": /" << Show(body) << "/" << option
                                  << " from " << start << " on " << Show(text) << ": " << differences[0];
            }
            reached += differs;
        }
    }
    EXPECT_EQ(failures, 0) << "of " << rounds << " rounds";
    RecordProperty("RoundsWhereTheCompiledSearchDiffers", reached);
    std::cout << rounds << " rounds, " << reached << " where the compiled search answers otherwise\n";
}

// A walk answers for the text it was given, not for a text that the caller changed in place
// afterwards, nor for another text of the same length at the same address.
TEST(BRegexp, AWalkAnswersForTheTextItWasGiven)
{
    classBRegexp rx;
    std::string text = "ab/*c*/de/*f*/";
    classBRegexpWalk walk(rx, text);
    EXPECT_EQ(walk.Match(R"(/\/\*(.*?)\*\//)", 1), "/*c*/");
    text.replace(2, 5, "xxxxx");  // same address, same length
    EXPECT_EQ(walk.Match(R"(/\/\*(.*?)\*\//)", 1), "/*c*/");
    EXPECT_EQ(rx.Matches->First()->Position, 3);
    EXPECT_EQ(walk.Match(R"(/\/\*(.*?)\*\//)", 8), "/*f*/");
    EXPECT_EQ(rx.FirstGroup(), "f");
    EXPECT_EQ(rx.Match(text, R"(/\/\*(.*?)\*\//)", 1), "/*f*/");  // the matcher sees the text as it is
    // Between steps the matcher serves other texts, even failing ones.
    EXPECT_THROW(rx.Match("abc", "/(/"), Exception);
    EXPECT_EQ(walk.Match("/d(e)/", 1), "de");
    EXPECT_EQ(rx.Matches->First()->Position, 8);
    EXPECT_EQ(walk.Match("/g/", 1), "");
    EXPECT_EQ(rx.MatchCount, 0);
}

// Patterns evicted from the shared cache stay usable by the handles that hold them.
TEST(BRegexp, ResultsDoNotDependOnTheCache)
{
    classBRegexp a, b;
    const int previous = a.SetPatternCacheCapacity(1);
    ASSERT_GE(previous, 0);
    for (int capacity : {0, 1, 256}) {
        a.SetPatternCacheCapacity(capacity);
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(a.Subst("a-b", "/-/+/", 1), "a+b");
            EXPECT_EQ(b.Match("x12", "/\\d+/", 1), "12");
            EXPECT_EQ(a.Match("x12", "/\\d+/", 1), "12");
            EXPECT_EQ(b.Subst("a-b", "/-/+/", 1), "a+b");
            EXPECT_EQ(a.Match("ab", "/B/i", 1), "b");
        }
    }
    a.SetPatternCacheCapacity(previous);
}

// Each thread has its own program-wide matcher; compiled patterns are shared between them.
TEST(BRegexp, ThreadsEachUseTheirOwnMatcher)
{
    constexpr int kThreads = 4;
    std::atomic<int> failures{0};
    std::vector<const classBRegexp*> instances(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &failures, &instances] {
                instances[t] = &GlobalBRegexp;
                classBRegexp own;
                const std::string digits = std::to_string(t) + std::to_string(t * 7);
                const std::string text = Sjis("表") + "id=" + digits + " ソ";
                for (int i = 0; i < 300; ++i) {
                    const bool ok = GlobalBRegexp.IsMatch(text, "/id=(\\d+)/", 1)
                                    && GlobalBRegexp.FirstGroup() == digits
                                    && own.Subst(text, "/(\\d)/<$1>/g", 1).find("<" + std::to_string(t) + ">")
                                           != std::string::npos
                                    && GlobalBRegexp.Split(text, "/ /", 1, 32)->size() == 2;
                    if (!ok)
                        ++failures;
                }
            });
        }
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(std::set<const classBRegexp*>(instances.begin(), instances.end()).size(),
              static_cast<std::size_t>(kThreads));
    EXPECT_NE(instances.front(), &GlobalBRegexp);
}

// --- Loading the library -------------------------------------------------------------

std::string OwnFolder()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    return path.substr(0, path.rfind('/') + 1);
}

std::string OwnName()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    return path.substr(path.rfind('/') + 1);
}

struct ChildResult {
    int exitCode = -1;
    std::string stderrText;
};

// Runs a copy of this test program that lies in the folder `own` (where the library is not,
// unless the caller put it there), with the program folder `root` and the working folder
// `cwd`; it runs no test, so only its start-up counts.
ChildResult RunStartUp(const std::string& own, const std::string& root, const std::string& cwd)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).substr(0, 12) != "KARVEL_ROOT=")
            env.emplace_back(*e);
    env.push_back("KARVEL_ROOT=" + root);
    std::vector<char*> envp;
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = own + OwnName(), filter = "--gtest_filter=NoSuchSuite.NoSuchTest";
    std::filesystem::copy_file(OwnFolder() + OwnName(), self, std::filesystem::copy_options::overwrite_existing);
    char* argv[] = {self.data(), filter.data(), nullptr};

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {};
    // Spawned, not forked: a fork copies this process, which a sanitizer's shadow memory can
    // make too large to copy after the long tests.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        close(fds[0]);
        close(fds[1]);
        ChildResult failed;
        failed.stderrText = std::string("the program could not be started: ") + std::strerror(spawned);
        return failed;
    }
    close(fds[1]);
    ChildResult result;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        result.stderrText.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

struct Layout {
    const char* name;
    std::vector<std::string> library;  // where the real library goes, below the program folder
    std::vector<std::string> broken;   // files of that name that are no library
    bool libraryInWorkingFolder;
    int exitCode;
    bool libraryBesideProgram = false;  // beside the running executable
};

void PrintTo(const Layout& l, std::ostream* os)
{
    *os << l.name;
}

class BRegexpLoading : public testing::TestWithParam<Layout> {};

TEST_P(BRegexpLoading, LooksInTheProgramFolderThenDllThenBinThenBesideTheExecutable)
{
    const Layout& layout = GetParam();
    TestSupport::TempDir root, cwd, own;
    for (const std::string& place : layout.library) {
        std::filesystem::create_directories(std::filesystem::path(root.Path() + place).parent_path());
        std::filesystem::copy_file(OwnFolder() + "libbregexp.so", root.Path() + place);
    }
    for (const std::string& place : layout.broken)
        root.Write(place, "not a library");
    if (layout.libraryInWorkingFolder)
        std::filesystem::copy_file(OwnFolder() + "libbregexp.so", cwd.Path() + "libbregexp.so");

    if (layout.libraryBesideProgram)
        std::filesystem::copy_file(OwnFolder() + "libbregexp.so", own.Path() + "libbregexp.so");

    const ChildResult child = RunStartUp(own.Path(), root.Path(), cwd.Path());
    EXPECT_EQ(child.exitCode, layout.exitCode) << child.stderrText;
    const std::string message = "[" + OwnName() + "] 「BREGEXP.DLL」が見つかりませんでした。\n"
                                "実行ファイルと同じフォルダに「BREGEXP.DLL」を入れてください。\n";
    if (layout.exitCode == 1)
        EXPECT_NE(child.stderrText.find(message), std::string::npos) << child.stderrText;
    else
        EXPECT_EQ(child.stderrText.find("BREGEXP.DLL"), std::string::npos) << child.stderrText;
}

INSTANTIATE_TEST_SUITE_P(Places, BRegexpLoading, testing::Values(
    Layout{"nowhere", {}, {}, false, 1},
    Layout{"program_folder", {"libbregexp.so"}, {}, false, 0},
    Layout{"dll_folder", {"dll/libbregexp.so"}, {}, false, 0},
    Layout{"bin_folder_in_other_case", {"BIN/libbregexp.so"}, {}, false, 0},
    Layout{"broken_file_then_bin", {"bin/libbregexp.so"}, {"libbregexp.so", "dll/libbregexp.so"}, false, 0},
    Layout{"other_folder_only", {"lib/libbregexp.so"}, {}, false, 1},
    Layout{"working_folder_only", {}, {}, true, 1},
    Layout{"beside_the_executable", {}, {}, false, 0, true},
    Layout{"broken_in_program_folder_then_beside_the_executable", {}, {"libbregexp.so"}, false, 0, true}),
    [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

} // namespace
