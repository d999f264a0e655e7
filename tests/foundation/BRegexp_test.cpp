#include "foundation/BRegexp.h"

#include "platform/Cp932.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <spawn.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <fstream>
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

// --- Compiled searches ended by the watchdog ------------------------------------------
//
// ThreadSanitizer holds a signal back until the thread next passes through one of its own entry
// points, which PCRE2's compiled code never calls, so under it a compiled search may run to its
// end (seen: 6 s after the stop).
#if defined(__SANITIZE_THREAD__)
constexpr bool kSearchesEndMidway = false;
#else
constexpr bool kSearchesEndMidway = true;
#endif

// A compiled search that walks the rest of a word at every start ("Bob xxx...x !" and a pattern
// ending in "!"): its time grows with the square of the word, seconds over 64 KiB.
const std::string kWalkingPattern = "/(?:[a-z]|[A-Z])+!/";
std::string WalkedLine(std::size_t word)
{
    return "Bob " + std::string(word, 'x') + " !";
}

// Another thread's stop ends a compiled search under way ("search stopped", not the bound's
// message), and the thread's next searches answer as before once the flag is down.
TEST(BRegexp, AStopFromAnotherThreadEndsACompiledSearch)
{
    if (!kSearchesEndMidway)
        GTEST_SKIP() << "the handler would run only after the search";
    std::atomic<int> stop{0};
    std::string message, after;
    std::jthread searcher([&] {
        classBRegexp rx;
        rx.ThrowOnError = false;
        rx.SetThreadStop(reinterpret_cast<const int*>(&stop));
        rx.Match(WalkedLine(64 << 10), kWalkingPattern);
        message = rx.ErrorMessage.get();
        stop = 0;
        after = rx.Match("Bob xx!", kWalkingPattern);
        rx.SetThreadStop(nullptr);
    });
    // Within the call's bound, and well after the search began (converting the line takes
    // a millisecond).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = 1;
    const auto stopped = std::chrono::steady_clock::now();
    searcher.join();
    std::cout << "ended " << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopped).count() << " ms after the stop\n";
    EXPECT_EQ(message, "search stopped");
    EXPECT_EQ(after, "xx!");
}

// Threads whose compiled searches end around the bound (lines whose search takes about as long
// as the bound, on this machine or a slower one), each followed at once by searches that must
// answer in full, while threads come and go: a search that is ended answers as one past the
// match limit, every other answers in full, and no signal meant for an earlier search ends a
// later one.
TEST(BRegexp, SearchesEndedAtTheBoundLeaveTheNextSearchesAlone)
{
    constexpr int kThreads = 4, kRounds = 3;
    std::atomic<int> wrong{0}, ended{0}, finished{0};
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, seed = round * kThreads + t] {
                std::mt19937 random(static_cast<unsigned>(seed));
                classBRegexp rx;
                rx.ThrowOnError = false;
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
                while (std::chrono::steady_clock::now() < end) {
                    const std::size_t word = std::uniform_int_distribution<std::size_t>(2000, 12000)(random);
                    const std::string line = WalkedLine(word);
                    if (rx.Match(line, kWalkingPattern) != "")
                        ++wrong;
                    const std::string message = rx.ErrorMessage.get();
                    if (message == "match limit exceeded")
                        ++ended;
                    else if (message.empty())
                        ++finished;
                    else
                        ++wrong;
                    // Searches right after: each answers in full.
                    for (int i = 0; i < 20; ++i) {
                        if (rx.Match(line, "/Bob (x+) !/") != line || rx.FirstGroup() != std::string(word, 'x')
                            || rx.Match(line, "/x+ !/") != std::string(word, 'x') + " !")
                            ++wrong;
                    }
                }
            });
        }
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(ended.load() + finished.load(), 0);
    std::cout << "searches ended at the bound: " << ended.load() << ", finished: " << finished.load() << "\n";
}

// --- The bound counts a search's own work ----------------------------------------------

// The CPU time the calling thread has used, in milliseconds.
double ThreadCpuMs(clockid_t clock = CLOCK_THREAD_CPUTIME_ID)
{
    struct timespec now {};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Processes that spin until they are killed, started by a shell (not a fork of this process, whose
// pages each would copy again when written): they share the calling thread's processors.
class BusyProcesses {
public:
    explicit BusyProcesses(int count)
    {
        for (int i = 0; i < count; ++i) {
            char shell[] = "/bin/sh", dashC[] = "-c", loop[] = "while :; do :; done";
            char* argv[] = {shell, dashC, loop, nullptr};
            pid_t child = 0;
            if (posix_spawn(&child, shell, nullptr, nullptr, argv, environ) == 0)
                children_.push_back(child);
        }
    }
    ~BusyProcesses()
    {
        for (const pid_t child : children_)
            kill(child, SIGKILL);
        for (const pid_t child : children_)
            waitpid(child, nullptr, 0);
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;
    std::size_t Count() const { return children_.size(); }

private:
    std::vector<pid_t> children_;
};

// The same searches answer the same on a processor of their own and on one shared with six busy
// processes, where each waits for the processor six times as long as it works: searches whose own
// work takes a fifth to a third of the bound (the JIT's and the interpreter's, each matching only
// at the line's end), and a global substitution and a split over the longest line the client
// takes, a million quick searches each, which answer in full.
TEST(BRegexp, TheSameSearchesAnswerAloneAndBesideBusyProcessesOnTheirProcessor)
{
    struct Case {
        const char* what;
        std::function<std::string(classBRegexp&)> run;
    };
    const std::string jitLine = "Bob " + std::string(4000, 'x') + " !B";
    const std::string interpreterLine = "Bob " + std::string(6500, 'x') + "! hits The hits";
    // The longest line the client takes; 64 KiB in a sanitizer's build, whose loops (and the
    // matcher's list of a split's pieces) run ten to thirty times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr std::size_t kLine = std::size_t{1} << 16;
#else
    constexpr std::size_t kLine = std::size_t{1} << 20;
#endif
    const std::string as(kLine, 'a');
    std::string commas;
    while (commas.size() < kLine)
        commas += "x,";
    const std::vector<Case> cases = {
        {"a JIT search of 25 ms", [&](classBRegexp& rx) { return rx.Match(jitLine, "/(?:[a-z]|[A-Z])+!|!B/"); }},
        {"an interpreter's search", [&](classBRegexp& rx) { return rx.Match(interpreterLine, "/(?:The |)\\s*\\w+ hits/"); }},
        {"s/a/b/g over the line",
         [&](classBRegexp& rx) {
             const std::string out = rx.Subst(as, "/a/b/g");
             return std::to_string(rx.MatchCount) + (out == std::string(as.size(), 'b') ? " all b" : " not all b");
         }},
        {"a split at /,/ over the line",
         [&](classBRegexp& rx) {
             const TBRegexpTexts* pieces = rx.Split(commas, "/,/", 1, 0);
             return pieces ? std::to_string(pieces->size()) : std::string("none");
         }},
    };
    const std::vector<std::string> expected = {"!B", " The hits", std::to_string(kLine) + " all b",
                                               std::to_string(kLine / 2)};

    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &allowed))
        ++cpu;
    // Each case on a thread pinned to the processor, with `busy` processes started from it: its
    // answers, and the CPU time they took.
    const auto answers = [&](int busy) {
        std::vector<std::string> got;
        std::jthread([&] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            const BusyProcesses processes(busy);
            EXPECT_EQ(processes.Count(), static_cast<std::size_t>(busy));
            classBRegexp rx;
            rx.ThrowOnError = false;
            for (const Case& c : cases) {
                const double begin = ThreadCpuMs();
                const auto wall = std::chrono::steady_clock::now();
                got.push_back(c.run(rx) + (rx.ErrorMessage[0] ? std::string(" error ") + rx.ErrorMessage.get() : ""));
                std::cout << c.what << " beside " << busy << " busy processes: " << ThreadCpuMs() - begin
                          << " ms of CPU, "
                          << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count()
                          << " ms\n";
            }
        }).join();
        return got;
    };
    EXPECT_EQ(answers(0), expected) << "alone on processor " << cpu;
    EXPECT_EQ(answers(6), expected) << "beside six busy processes on processor " << cpu;
}

// Another handler of a signal, running on a searching thread, is never left midway: the watchdog's
// signal that comes while it runs (the search passed its bound meanwhile) is sent again until
// the thread is back in the search, which then ends. The handler finished, and its signal is not
// blocked after the search.
std::atomic<int> g_handlerRuns{0}, g_handlerEnds{0};
void SlowHandler(int)
{
    ++g_handlerRuns;
    const double begin = ThreadCpuMs();
    while (ThreadCpuMs() < begin + 300) {
    }
    ++g_handlerEnds;
}

TEST(BRegexp, AHandlerThatRunsDuringASearchPastItsBoundFinishes)
{
    if (!kSearchesEndMidway)
        GTEST_SKIP() << "the handler would run only after the search";
    struct sigaction slow {}, before {};
    slow.sa_handler = SlowHandler;
    sigemptyset(&slow.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &slow, &before), 0);
    g_handlerRuns = g_handlerEnds = 0;
    const std::string line = WalkedLine(std::size_t{1} << 20);
    std::atomic<bool> searching{false};
    std::atomic<clockid_t> clock{};
    std::string answer, message;
    bool blockedAfter = true;
    std::jthread searcher([&] {
        classBRegexp rx;
        rx.ThrowOnError = false;
        clockid_t own {};
        pthread_getcpuclockid(pthread_self(), &own);
        clock = own;
        searching = true;
        answer = rx.Match(line, kWalkingPattern);
        message = rx.ErrorMessage.get();
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        blockedAfter = sigismember(&mask, SIGUSR1) == 1;
    });
    // 40 ms of the searcher's own work into its call: converting the line, then the search.
    while (!searching)
        std::this_thread::yield();
    const double begin = ThreadCpuMs(clock);
    while (ThreadCpuMs(clock) < begin + 40)
        std::this_thread::yield();
    pthread_kill(searcher.native_handle(), SIGUSR1);
    searcher.join();
    EXPECT_EQ(answer, "");
    EXPECT_EQ(message, "match limit exceeded");
    EXPECT_EQ(g_handlerRuns.load(), 1);
    EXPECT_EQ(g_handlerEnds.load(), 1) << "the handler was left midway";
    EXPECT_FALSE(blockedAfter) << "SIGUSR1 stays blocked";
    sigaction(SIGUSR1, &before, nullptr);
}

// A thread's searches stay bounded to its very end: from the destructor of a thread_local object,
// which runs after the library's own thread_local objects when the library came second, and from
// the destructor of a thread-specific key made after the library's.
std::string* g_atExitAnswers = nullptr;
void SearchAtExit()
{
    classBRegexp rx;
    rx.ThrowOnError = false;
    *g_atExitAnswers += "[" + rx.Match(WalkedLine(64 << 10), kWalkingPattern) + "|" + rx.ErrorMessage.get() + "]";
    *g_atExitAnswers += "[" + rx.Match("Bob xx!", kWalkingPattern) + "]";
}
struct SearchesAtExit {
    ~SearchesAtExit() { SearchAtExit(); }
    void Touch() {}
};

TEST(BRegexp, AThreadSearchesWithinItsBoundUpToItsLastDestructor)
{
    if (!kSearchesEndMidway)
        GTEST_SKIP() << "the handler would run only after the search";
    std::string answers;
    g_atExitAnswers = &answers;
    std::thread([] {
        thread_local SearchesAtExit searches;
        searches.Touch();
        classBRegexp rx;
        EXPECT_EQ(rx.Match("Bob x!", kWalkingPattern), "x!");
    }).join();
    EXPECT_EQ(answers, "[|match limit exceeded][xx!]") << "from a thread_local object";

    answers.clear();
    pthread_key_t key {};
    ASSERT_EQ(pthread_key_create(&key, [](void*) { SearchAtExit(); }), 0);
    std::thread([key] {
        classBRegexp rx;
        EXPECT_EQ(rx.Match("Bob x!", kWalkingPattern), "x!");
        pthread_setspecific(key, &key);
    }).join();
    EXPECT_EQ(answers, "[|match limit exceeded][xx!]") << "from a thread-specific key";
    pthread_key_delete(key);
    g_atExitAnswers = nullptr;
}

// A component that takes the library's signal for itself after the library took it: the library
// says so once on the standard error, sends the signal no more, and searches the patterns it
// could no longer end in the JIT with the interpreter, within the bound.
std::atomic<int> g_strayRuns{0};

TEST(BRegexp, ASignalThatAnotherComponentTakesOverIsSaidOnceAndTheBoundHolds)
{
    classBRegexp rx;
    rx.ThrowOnError = false;
    EXPECT_EQ(rx.Match("Bob x!", kWalkingPattern), "x!");
    int taken = 0;
    for (int s = SIGRTMAX; s >= SIGRTMIN && taken == 0; --s) {
        struct sigaction current {};
        if (sigaction(s, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0)
            taken = s;
    }
    ASSERT_NE(taken, 0) << "the library's signal";
    struct sigaction other {}, library {};
    other.sa_flags = SA_SIGINFO;
    other.sa_sigaction = [](int, siginfo_t*, void*) { ++g_strayRuns; };
    sigemptyset(&other.sa_mask);
    g_strayRuns = 0;
    // From before the change: the watchdog may see it at once, at its look after the last call.
    testing::internal::CaptureStderr();
    if (sigaction(taken, &other, &library) != 0) {
        testing::internal::GetCapturedStderr();
        FAIL() << "the other handler not set";
    }
    // The first search may have begun before the library saw the change: it runs to its end.
    const std::string line = WalkedLine(16 << 10);
    int bounded = 0, rounds = 0;
    for (; rounds < 20 && bounded < 3; ++rounds) {
        EXPECT_EQ(rx.Match(line, kWalkingPattern), "");
        bounded += std::string(rx.ErrorMessage.get()) == "match limit exceeded" ? 1 : 0;
    }
    EXPECT_EQ(rx.Match("Bob xx!", kWalkingPattern), "xx!");
    const std::string said = testing::internal::GetCapturedStderr();
    sigaction(taken, &library, nullptr);
    EXPECT_EQ(bounded, 3) << "after " << rounds << " searches";
    EXPECT_EQ(g_strayRuns.load(), 0);
    const std::string notice = "another handler took signal " + std::to_string(taken);
    EXPECT_NE(said.find(notice), std::string::npos) << said;
    EXPECT_EQ(said.find(notice), said.rfind(notice)) << "said more than once: " << said;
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
