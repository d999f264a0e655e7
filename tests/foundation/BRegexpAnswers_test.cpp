// The searching entries of the pattern matcher against PCRE2 called directly, over random
// patterns and subjects: every entry answers what one search of the whole subject answers, and
// what PCRE2's interpreter answers where its compiled (JIT) search would answer otherwise.
// Single-threaded: the matcher's threads are tested in BRegexp_test.
#include "foundation/BRegexp.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include "platform/Cp932.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using TestSupport::Sjis;

std::string Show(const std::string& cp932)
{
    return Platform::Cp932::ToDisplay(cp932);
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
            flags |= c == 'i' ? PCRE2_CASELESS : c == 'm' ? PCRE2_MULTILINE : c == 's' ? PCRE2_DOTALL : c == 'x' ? PCRE2_EXTENDED : 0;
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

// Compares the searching entries of the wrapper `rx` with whole-subject searches by PCRE2's
// interpreter; answers the entries that differ. A test passes one matcher to all its rounds, as a
// thread keeps its matcher: a matcher made for every round would load the library every round
// (under ThreadSanitizer each load and unload rescans every loaded module).
std::vector<std::string> Differences(classBRegexp& rx, const std::string& body, const std::string& options,
                                     const std::string& text, int start)
{
    const std::vector<std::string> expected = Expected(body, options, text, start, Engine::Interpreter);
    const std::string pattern = "/" + body + "/" + options;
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

// The random rounds of a property test: each round's pattern is searched over up to twelve
// random subjects of up to `most` letters, now and then from after their first characters; the
// entries must answer what the interpreter answers. Counts the rounds, the failures (the first
// thirty reported with their seed and round) and the rounds where the compiled search alone
// would answer otherwise.
struct TRounds {
    int rounds = 0, failures = 0, reached = 0;

    void Run(classBRegexp& rx, const std::string& body, const std::string& option,
             const std::vector<std::string>& letters, unsigned most, std::mt19937& random, unsigned seed, int round)
    {
        bool differs = false, fails = false;
        for (int subject = 0; subject < 12 && !fails; ++subject) {
            std::string text;
            for (int n = 1 + static_cast<int>(random() % most); n > 0; --n)
                text += letters[random() % letters.size()];
            const int start = random() % 3 ? 1 : 1 + static_cast<int>(random() % text.size());
            differs = differs || Expected(body, option, text, start, Engine::Jit) != Expected(body, option, text, start, Engine::Interpreter);
            const std::vector<std::string> differences = Differences(rx, body, option, text, start);
            fails = !differences.empty();
            if (fails && ++failures <= 30)
                ADD_FAILURE() << "seed " << seed << " round " << round << ": /" << Show(body) << "/" << option
                              << " from " << start << " on " << Show(text) << ": " << differences[0];
        }
        ++rounds;
        reached += differs;
    }

    void Report() const
    {
        EXPECT_EQ(failures, 0) << "of " << rounds << " rounds";
        ::testing::Test::RecordProperty("RoundsWhereTheCompiledSearchDiffers", reached);
        std::cout << rounds << " rounds, " << reached << " where the compiled search answers otherwise\n";
    }
};

// Searching entries answer what one search of the whole subject answers. Random patterns and
// subjects reach what a search of a part of the subject gets wrong: line feeds just before and
// after a power-of-two unit with ^, $, \Z, \b and look-arounds beside them, (*ACCEPT), and
// nested quantifiers over text that lacks a character the pattern requires (the whole search
// rejects it at once, a search of a part backtracks until the match limit).
TEST(BRegexp, EverySearchAnswersWhatASearchOfTheWholeSubjectAnswers)
{
    classBRegexp rx;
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
        for (const std::string& d : Differences(rx, f.body, f.options, f.text, 1))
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
            const std::vector<std::string> differences = Differences(rx, body, option, text, start);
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
    classBRegexp rx;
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
        // A group with alternatives of different lengths before a repeated item.
        {"(a|)b*a", "", "ca"},
        {"(?:The |)\\s*\\w+ hits", "", "The hits"},
        {"(ba|b)b*ab", "", "zbab"},
        {"x(ab|a)c*b", "", "xab"},
        // Calls into a group with a possessive item (written, or added by PCRE2).
        {"(\\d+,)x|(?1)", "", "12,"},
        {"(?<n>\\d+,)x|(?&n)", "", "12,"},
        {"(\\d+,)x|\\g<1>", "", "12,"},
        {"(\\d++,)x|(?1)", "", "12,"},
        // Possessive groups written as PCRE2 reads them: empty quotes before the "+", and 0x85
        // as a blank in extended mode.
        {"(b)*\\Q\\E+x|c", "", "b c"},
        {"(b)*\\E+x|c", "", "b c"},
        {"(b)*\x85+x|c", "x", "b c"},
        {"(b)* \\Q\\E # note\n +x|c", "x", "b c"},
    };
    for (const Fixed& f : fixed) {
        for (const std::string& d : Differences(rx, f.body, f.options, f.text, 1))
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
    const std::vector<std::string> options = {"", "", "", "i", "m", "a", "k", "x"};
    TRounds tally;
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 random(seed);
        const auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
        // A quantifier: lazy or possessive as often as greedy.
        const auto quantify = [&](const std::string& item, bool always) {
            if (!always && random() % 2)
                return item;
            const std::string q = pick(quantifiers);
            const unsigned kind = random() % 3;
            // A possessive sign now and then written after what PCRE2 reads as nothing.
            const std::string before = kind == 2 ? pick({"", "", "\\Q\\E", "\\E"}) : std::string();
            return item + q + before + (kind == 1 ? "?" : kind == 2 ? "+" : "");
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
                    out += pick({"\\1", "(?1)", "\\g<1>", "(?-1)"});
                else {
                    std::string group = pick(opens) + sequence(depth + 1);
                    if (random() % 2)
                        group += "|" + (random() % 2 ? sequence(depth + 1) : std::string());
                    out += quantify(group + ")", random() % 2 == 0);
                }
            }
            return out;
        };
        for (int round = 0; round < 300; ++round) {
            std::string body = sequence(0);
            if (random() % 3 == 0)
                body += "|" + (random() % 2 ? sequence(0) : std::string());
            std::string option = pick(options);
            if (option == "a" && std::any_of(body.begin(), body.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
                option = "k";
            tally.Run(rx, body, option, letters, 9, random, seed, round);
        }
    }
    tally.Report();
}

// A group of alternatives of different lengths before a repeated item, where PCRE2's compiled
// search misses matches, written with what PCRE2 gives no item of its own: quoted text, whose
// "(", ")" and "|" are characters ("(a\Q)\E|)b*a"), and option settings, which match the empty
// text ("(a|(?i))b*a"). Every searching entry answers what the interpreter answers; each round
// also asks the compiled search, to count the rounds where the two differ.
TEST(BRegexp, QuotedTextAndOptionSettingsInAlternativesAnswerWhatTheInterpreterAnswers)
{
    classBRegexp rx;
    // Found by the random rounds below and by earlier comparisons, kept as fixed cases.
    struct Fixed {
        std::string body, options, text;
    };
    const std::vector<Fixed> fixed = {
        {"(a\\Q)\\E|)b*a", "", "a)x"},
        {"(a|)\\Q(\\E*a", "", "ca"},
        {"(a|)\\Q|\\E*a", "", "ca"},
        {"(?:The |(?i))\\s*\\w+ hits", "", "The hits"},
        {"(you|(?i)) *[a-z]+!", "", "you!"},
        {"(a|(?s))b*a", "", "ca"},
        {"(a|(?^))b*a", "i", "ca"},
        {"(?|a(?m)|a|(?i))\\w*?a", "a", "\\a(Bc"},
        {"(?i:\\Q|\\E|(?s))\\Q)\\E*\\Q|\\E", "k", "|()B"},
        {"(?|\\Q)\\E|x|)[ab]*\\Q)\\E", "m", "( c)a"},
        {"(\\Q(\\E|(?^))[ab]*\\Q(\\E+a", "m", "(acx|bb "},
        {"(a(?m)||(?x) )a*?a", "", "B a"},
    };
    for (const Fixed& f : fixed) {
        for (const std::string& d : Differences(rx, f.body, f.options, f.text, 1))
            ADD_FAILURE() << "/" << Show(f.body) << "/" << f.options << " on " << Show(f.text) << ": " << d;
    }

    // Alternatives that hold quoted text, option settings, or both, some of them empty.
    const std::vector<std::string> alternatives = {
        "", "", "a", "b", "ba", "x", "\\Q)\\E", "a\\Q)\\E", "\\Q(\\E", "\\Q|\\E", "\\Qa|\\E", "\\Q\\\\E",
        "(?i)", "(?s)", "(?^)", "(?-i)", "(?i)a", "a(?m)", "(?x) ", "(?i)\\Qa)\\E", "\\Q(?i)\\E", "(?#c)",
    };
    // What may follow the group, repeated: quoted text, plain items, and what PCRE2 reads as nothing.
    const std::vector<std::string> items = {
        "b", "a", "x", "\\Q(\\E", "\\Q)\\E", "\\Q|\\E", "\\Qb\\E", "\\Q\\E", "\\s", "\\w", "[ab]", "(?i)", "\\E",
    };
    const std::vector<std::string> quantifiers = {"*", "*", "+", "?", "{0,2}", "*?"};
    // What ends the pattern, needed by every match.
    const std::vector<std::string> ends = {"a", "a", "b", "x", "\\Q)\\E", "\\Qa\\E", "\\Q|\\E", "a\\Q(\\E", "\\)"};
    const std::vector<std::string> opens = {"(", "(", "(?:", "(?|", "(?i:"};
    const std::vector<std::string> letters = {"a", "b", "c", "x", "(", ")", "|", " ", "\\", "A", "B"};
    const std::vector<std::string> options = {"", "", "", "i", "m", "s", "k", "a", "x"};
    TRounds tally;
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 random(seed);
        const auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
        const auto repeated = [&] { return pick(items) + pick(quantifiers); };
        for (int round = 0; round < 250; ++round) {
            std::string body = random() % 4 ? std::string() : repeated();
            std::string group = pick(opens) + pick(alternatives);
            for (int n = 1 + static_cast<int>(random() % 2); n > 0; --n)
                group += "|" + pick(alternatives);
            body += group + ")" + (random() % 4 ? std::string() : pick({"?", "*", "{0,2}"}));
            for (int n = 1 + static_cast<int>(random() % 2); n > 0; --n)
                body += repeated();
            body += pick(ends);
            if (random() % 4 == 0)
                body = "(?:" + body + ")" + pick({"", "|b", "|"});
            const std::string option = pick(options);
            tally.Run(rx, body, option, letters, 8, random, seed, round);
        }
    }
    tally.Report();
}

} // namespace

namespace {

// The first match of `body` over the whole of `text` by PCRE2's interpreter, as Where writes it.
std::string InterpreterFirst(const std::string& body, const std::string& options, const std::string& text)
{
    WholeSearch whole(body, options, Engine::Interpreter);
    whole.Subject(text, 0);
    return Catch([&] {
        if (!whole.Find(0))
            return std::string("none");
        std::string out;
        for (const auto& span : whole.Spans())
            out += whole.Show(span);
        return out;
    });
}

// Whether the heap is glibc's, as HeapInUse reads it, and gives back what is freed (a sanitizer
// keeps a heap of its own, and holds freed blocks for a while to catch their later use).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kHeapIsGlibcs = false;
#else
constexpr bool kHeapIsGlibcs = true;
#endif

// The heap this process holds, in bytes (every arena, and the blocks mapped by themselves).
std::size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The resident memory of this process, in bytes.
std::size_t Resident()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

} // namespace

// Long subjects take the library's other roads: a JIT search that runs out of its first stack
// runs again on one of its own, one past that (or a pattern the interpreter searches) leaves what
// the interpreter took, and a subject without a unit that every match holds is answered at once.
// Each answers what the interpreter answers, over random subjects of 5,000 to 20,000 units.
TEST(BRegexp, LongSubjectsAnswerWhatTheInterpreterAnswers)
{
    classBRegexp rx;
    // Patterns the interpreter searches, over lines of words: each start walks one word, and the
    // whole search stays far within a call's bound.
    const std::vector<std::string> wordBodies = {"(?:The |)\\s*\\w+ hits", "(a|)\\w*a!", "(?:The |)\\s*.+ hits", "(?>\\w+)!"};
    const std::vector<std::string> sentences = {"Bob hits the orc, ", "The cat misses ", "a ab aab! ", Sjis("表の Bob ")};
    const std::vector<std::string> wordTails = {"", "The hits", "x hits", "a!", "aa"};
    std::mt19937 words(75);
    for (const std::string& body : wordBodies) {
        for (int round = 0; round < 4; ++round) {
            std::string text;
            const std::size_t size = 5000 + words() % 15000;
            while (text.size() < size)
                text += sentences[words() % sentences.size()];
            text += wordTails[words() % wordTails.size()];
            const std::string options = words() % 2 ? "" : "i";
            const std::string expected = InterpreterFirst(body, options, text);
            const std::string got = Catch([&] {
                rx.Match(text, "/" + body + "/" + options, 1);
                return Where(rx);
            });
            EXPECT_EQ(got, expected) << "/" << Show(body) << "/" << options << " over " << text.size() << " bytes";
        }
    }

    const std::vector<std::string> bodies = {
        "(?:a|b)*c", "(a|b)*c", "((a)|(b))*c", "(?:(a)|b)*?c", "^(?:\\S+\\s)*says", "x*y", "[ab]+c",
        "(?>(?:a|b)*)c", "b(a)", "c", "(?:a|b)*C", "(?:a|b)*" + Sjis("ソ"), "(?:ab|a)*c",
    };
    const std::vector<std::string> pieces = {"ab", "ab", "a b ", "ba", Sjis("表")};
    const std::vector<std::string> tails = {"", "c", "says", "y", "C", Sjis("ソ"), "cab"};
    std::mt19937 random(68);
    for (const std::string& body : bodies) {
        for (int round = 0; round < 6; ++round) {
            const std::string piece = pieces[random() % pieces.size()];
            std::string text;
            const std::size_t size = 5000 + random() % 15000;
            while (text.size() < size)
                text += piece;
            text += tails[random() % tails.size()];
            const std::string options = random() % 3 ? "" : "i";
            const std::string expected = InterpreterFirst(body, options, text);
            const std::string got = Catch([&] {
                rx.Match(text, "/" + body + "/" + options, 1);
                return Where(rx);
            });
            EXPECT_EQ(got, expected) << "/" << Show(body) << "/" << options << " over " << text.size() << " bytes of "
                                     << Show(piece) << " and " << Show(text.substr(text.size() - 4));
        }
    }
}

// A search over the longest line the client takes (1 MiB) that repeats a group all the way
// answers without the interpreter's backtracking memory, and no search keeps memory after it:
// neither the JIT's own stack nor what the interpreter took for a pattern it searches, nor the
// handle's conversion of the line (10 bytes a unit).
TEST(BRegexp, ALongSearchKeepsNoMemory)
{
    classBRegexp rx;
    std::string text;
    while (text.size() < (std::size_t{1} << 20))
        text += "ab";
    text += "c";
    rx.Match("ab", "/a/", 1);  // the library loaded and its first allocations made
    const std::size_t before = Resident();
    // The interpreter's pattern over a quarter of it: it takes some 50 MB there. A search may end
    // at the call's bound first (the JIT on a stack of its own takes some 170 ms over the whole
    // line), then as a search past the match limit, never with another match.
    rx.ThrowOnError = false;
    for (const char* pattern : {"/(?:a|b)*c/", "/((a)|(b))*c/", "/(?>(?:a|b)*)c/"}) {
        SCOPED_TRACE(pattern);
        const bool interpreted = pattern[2] == '?';
        if (interpreted)
            text.erase(0, text.size() - (std::size_t{1} << 18) - 1);
        rx.Match(text, pattern, 1);
        if (rx.Matches->Count == 0) {
            EXPECT_STREQ(rx.ErrorMessage.get(), "match limit exceeded");
        } else {
            ASSERT_EQ(rx.Matches->Count, 1) << rx.ErrorMessage.get();
            EXPECT_EQ(rx.Matches->First()->Length, static_cast<int>(text.size()));
        }
        // Over 16 KiB the JIT answers well within the bound, on a stack of its own for the group
        // (some 5 ms of its own work; over 64 KiB it took 20-50 ms, and a loaded machine's page
        // faults on the new stack, counted as the thread's time, once took it past 100 ms).
        if (!interpreted) {
            const std::string part = text.substr(text.size() - (std::size_t{1} << 14) - 1);
            struct timespec begin {}, end {};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &begin);
            rx.Match(part, pattern, 1);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
            ASSERT_EQ(rx.Matches->Count, 1) << rx.ErrorMessage.get() << " after "
                                            << static_cast<double>(end.tv_sec - begin.tv_sec) * 1e3
                                                   + static_cast<double>(end.tv_nsec - begin.tv_nsec) / 1e6
                                            << " ms of this thread's time";
            EXPECT_EQ(rx.Matches->First()->Length, static_cast<int>(part.size()));
        }
        // The interpreter takes some 200 MB for the whole line, the JIT tens of megabytes of stack.
        if (kHeapIsGlibcs) {
            EXPECT_LT(Resident(), before + (std::size_t{24} << 20)) << "kept after the search";
        }
    }

    // A search of the whole line by the JIT: the handle's conversion of it (10 bytes a unit) goes
    // back too. The matcher keeps the match's text.
    std::string line;
    while (line.size() < (std::size_t{1} << 20))
        line += "ab";
    line += "c";
    const std::size_t heapBefore = HeapInUse();
    rx.Match(line, "/[ab]*c/", 1);
    ASSERT_EQ(rx.Matches->Count, 1);
    EXPECT_EQ(rx.Matches->First()->Length, static_cast<int>(line.size()));
    const std::size_t heap = HeapInUse();
    if (kHeapIsGlibcs) {
        EXPECT_LT(heap, heapBefore + (std::size_t{3} << 20)) << heap - std::min(heap, heapBefore) << " bytes kept";
    }
}

namespace {

// A one-word line of `size` bytes that holds " hits" but no match of "(?:The |)\s*\w+ hits".
std::string OneWordLine(std::size_t size)
{
    return "Bob " + std::string(size, 'x') + "! hits";
}

// `size` bytes of ordinary words and a "!": no " hits" in it.
std::string OrdinaryWords(std::size_t size)
{
    std::string text;
    while (text.size() < size)
        text += "ordinary words ";
    return text + "!";
}

} // namespace

// A search that would cost more than a call's bound ends as one past the match limit: the call
// fails with that message, and never answers another match. The first line of one long word costs
// the interpreter the square of the word (minutes over the longest line the client takes); the
// next two are JIT searches that give up at the JIT's match limit, and whose interpreter's search
// (or both, at the limits) runs past the bound; the last two are JIT searches that walk the rest of
// the word at every start (minutes over 1 MiB, half a minute over 256 KiB). A matcher whose thread
// is asked to stop ends its searches with "search stopped"; once the flag is down again they
// answer as before.
TEST(BRegexp, ASearchPastTheCallsBoundEndsAsOnePastTheMatchLimit)
{
    classBRegexp rx;
    rx.ThrowOnError = false;
    struct Bounded {
        std::string pattern, text, interpreterAnswer;
    };
    const std::vector<Bounded> cases = {
        {"/(?:The |)\\s*\\w+ hits/", OneWordLine(std::size_t{1} << 20), ""},
        {"/(?:The |)\\s*.+ hits/i", OrdinaryWords(64 << 10), ""},
        {"/^(\\w+ ?)+$/i", "Announcement from the keeper of the northern gate, " + std::string(250, '='), ""},
        {"/((a{0,}+|[^a]*){2}A{0,})*!/i", "xb!abbbaa\nbc", "xb!"},
        {"/(?:[a-z]|[A-Z])+!/", "Bob " + std::string(std::size_t{1} << 20, 'x') + " !", ""},
        {"/\\w+\\w+y!/", "Bob " + std::string(256 << 10, 'x') + " !", ""},
    };
    for (const Bounded& c : cases) {
        SCOPED_TRACE(c.pattern);
        const auto begin = std::chrono::steady_clock::now();
        const std::string got = rx.Match(c.text, c.pattern);
        if (got.empty() || got != c.interpreterAnswer) {
            EXPECT_EQ(got, "");
            EXPECT_STREQ(rx.ErrorMessage.get(), "match limit exceeded");
        }
        EXPECT_TRUE(rx.StoppedAtBound());
        // 100 ms of searching, and room for a slow machine's conversion of the line.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    }

    // A global substitution of quick searches (each walks the rest of the line, well within a
    // search's bound) that together cost seconds: the call stops at its own bound, says so, and
    // the text comes back as it was.
    const std::string xs(128 << 10, 'x');
    EXPECT_EQ(rx.Subst(xs, "/x(?=.*$)/y/g"), xs);
    EXPECT_STREQ(rx.ErrorMessage.get(), "match limit exceeded");
    EXPECT_TRUE(rx.StoppedAtBound());
    EXPECT_EQ(rx.Subst("xx", "/x(?=.*$)/y/g"), "yy");
    EXPECT_FALSE(rx.StoppedAtBound());

    int stop = 1;
    ASSERT_TRUE(rx.SetThreadStop(&stop));
    const std::string word = OneWordLine(4096);
    for (const char* pattern : {"/(?:The |)\\s*\\w+ hits/", "/[a-z]+ hits/"}) {
        SCOPED_TRACE(pattern);
        EXPECT_EQ(rx.Match(word, pattern), "");
        EXPECT_STREQ(rx.ErrorMessage.get(), "search stopped");
        EXPECT_EQ(rx.Match("Bob xx hits", pattern), "");
        EXPECT_STREQ(rx.ErrorMessage.get(), "search stopped");
    }
    stop = 0;
    EXPECT_EQ(rx.Match("Bob xx hits", "/[a-z]+ hits/"), "xx hits");
    EXPECT_EQ(rx.Match("Bob xx hits", "/(?:The |)\\s*\\w+ hits/"), " xx hits");
    EXPECT_EQ(rx.Match(word, "/(?:The |)\\s*\\w+ hits/"), "");
    EXPECT_STREQ(rx.ErrorMessage.get(), "");
    rx.SetThreadStop(nullptr);
}

// A pattern too large for the form whose callouts end the interpreter's searches (PCRE2 refuses
// it, "regular expression is too large") is refused when only the interpreter may search it; a
// pattern the JIT searches is kept and answers as before. (Found by the fuzz target: a 42 KB
// pattern of backtracking verbs made a global substitution over 1 MiB run for a minute.)
TEST(BRegexp, APatternTooLargeForTheBoundedSearchIsRefusedUnlessTheJitSearchesIt)
{
    classBRegexp rx;
    rx.ThrowOnError = false;
    std::string verbs, words;
    for (int i = 0; i < 1500; ++i) {
        verbs += std::string(i ? "|" : "") + "(?=\\W)(?:(*ACCEPT))x|!a!b!c";
        words += std::string(i ? "|" : "") + "word" + std::to_string(i) + "x";
    }
    const std::string line(std::size_t{1} << 20, '!');
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(rx.Subst(line, "/" + verbs + "/x$1/g") == line) << "the line was changed";
    EXPECT_STREQ(rx.ErrorMessage.get(), "regular expression is too large");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));

    EXPECT_EQ(rx.Match("a word1499x b", "/" + words + "/"), "word1499x");
    EXPECT_STREQ(rx.ErrorMessage.get(), "");
}
