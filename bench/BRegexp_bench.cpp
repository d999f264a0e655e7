// The pattern matcher on the work of the log: every received line goes through a fixed
// sequence of 30 substitutions, matches and a split, on one matcher (as the log's markup
// converter does). Measured with the library's shared cache of compiled patterns and
// without it, where only the handle's last pattern is kept and so every step compiles again.
#include "foundation/BRegexp.h"
#include "foundation/bregexp/bregexp.h"

#include "platform/Cp932.h"

#include <benchmark/benchmark.h>

#define PCRE2_CODE_UNIT_WIDTH 0
#include <pcre2.h>

#include <chrono>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Sjis(const char* utf8)
{
    return Platform::Cp932::FromUtf8OrThrow(utf8);
}

enum class Kind { Subst, Match, Split };

struct Step {
    Kind kind;
    std::string pattern;
};

const std::vector<Step>& Steps()
{
    static const std::vector<Step> steps = [] {
        const char* url = "s?https?:\\/\\/[-_.!~*'()a-zA-Z0-9;\\/?:\\@&=+\\$,%#]+";
        std::vector<Step> s = {
            {Kind::Subst, "/&/&amp;/g"},
            {Kind::Subst, "/</&lt;/g"},
            {Kind::Subst, "/>/&gt;/g"},
            {Kind::Subst, "/\"/&quot;/g"},
            {Kind::Subst, "/'/&#39;/g"},
            {Kind::Subst, Sjis("/はーと/&hearts;/g")},
            {Kind::Subst, Sjis("/もなりざ/<font style=\"font-family:webdings;font-size:500%;"
                               "line-height:100%\">&#0159;<\\/font>/g")},
            {Kind::Subst, "/\\/\\*br\\*\\//<br class=\"qor_tag\">/ig"},
            {Kind::Match, "/\\/\\*(\\.|[a-zA-Z]|(color|cl|c|size|font|ft|style)=(.+?))\\*\\//i"},
            {Kind::Subst, "/(color|cl|c|size|font|ft|style)=/$1_/ig"},
            {Kind::Subst, "/size_\\+/size__/ig"},
            {Kind::Subst, "/(color|cl|c)_\\+(hp|mp)/$1__$2/ig"},
            {Kind::Subst, "/(color|cl|c)_#777/$1_777/ig"},
            {Kind::Match, "/(?:color|cl|c)=([^ ]+)/i"},
            {Kind::Match, "/(?:\\+hp|\\-hp|\\+mp|\\-mp|\\#777|white|cyan|yellow)/i"},
            {Kind::Match, "/(?:font|ft)=([^=]+?)(?: +[^ ]+=| *$)/i"},
            {Kind::Match, "/\\/\\*(img_wnd=.*?)\\*\\//"},
            {Kind::Match, "/\\/\\*(img=.+?)\\*\\//i"},
            {Kind::Subst, std::string("/(") + url + "\\.(?:gif|jpg|jpeg|png|bmp))/<img src=\"$1\" align=\"top\" \\/>/gi"},
            {Kind::Subst, std::string("/(") + url + ")/<a href=\"$1\">$1<\\/a>/g"},
            {Kind::Subst, "/\\/\\*\\*\\//<!---->/g"},
            {Kind::Subst, "/\\/\\*(to=.*?)\\*\\//<!--$1-->/g"},
            {Kind::Subst, "/\\/\\*(.*?)\\*\\//<!--$1-->/g"},
            {Kind::Subst, "/\\r?\\n/<br \\/>/g"},
            {Kind::Split, "/&gt; /"},
            {Kind::Subst, Sjis("/  /　/g")},
            {Kind::Subst, "/^ /&nbsp;/g"},
            {Kind::Subst, "/( <[^>]*?>) /$1&nbsp;/g"},
            {Kind::Subst, "/<.*?>//gi"},
            {Kind::Match, "/^(\\[?[^&]{1,31}?\\]?) &gt;/i"},
        };
        return s;
    }();
    return steps;
}

// Lines of the kind a world server sends: a speaker, " > ", Japanese text (with 0x5C trail
// bytes), markup tags, blanks, characters that need escaping and now and then an address.
const std::vector<std::string>& Corpus()
{
    static const std::vector<std::string> corpus = [] {
        const std::vector<std::string> names = {Sjis("ソフィア"), Sjis("表示係"), "UserB", Sjis("[能登]"),
                                                Sjis("(旅人)")};
        const std::vector<std::string> words = {
            Sjis("こんにちは"), Sjis("ソードを装備した"), Sjis("表の広場"), Sjis("はーと"), Sjis("予定表"),
            Sjis("能力が上がった"), Sjis("ダメージ"), "HP+12", "a<b", "\"quoted\"", "it's", "&", Sjis("　"),
            "  ", "/*r*/", "/*.*/", "/*color=red size=+1*/", "/*br*/", "/*to=UserB*/", "/**/",
            "/*c=#777*/", "/*font=MS Gothic*/", "http://example.invalid/pic.png",
            "https://example.invalid/page?id=3"};
        std::mt19937 random(932);
        std::vector<std::string> lines;
        for (int i = 0; i < 1000; ++i) {
            std::string line = names[random() % names.size()] + " > ";
            const int count = 4 + static_cast<int>(random() % 10);
            for (int w = 0; w < count; ++w)
                line += words[random() % words.size()] + (random() % 3 ? "" : " ");
            lines.push_back(line);
        }
        return lines;
    }();
    return corpus;
}

void Convert(classBRegexp& rx, std::string line)
{
    for (const Step& step : Steps()) {
        switch (step.kind) {
        case Kind::Subst:
            line = rx.Subst(line, step.pattern, 1);
            break;
        case Kind::Match:
            benchmark::DoNotOptimize(rx.Match(line, step.pattern, 1));
            break;
        case Kind::Split:
            benchmark::DoNotOptimize(rx.Split(line, step.pattern, 1, 2));
            break;
        }
    }
    benchmark::DoNotOptimize(line);
}

// Arg: the capacity of the shared cache (0: no cache).
void BM_LogConversion(benchmark::State& state)
{
    classBRegexp rx;
    const int previous = rx.SetPatternCacheCapacity(static_cast<int>(state.range(0)));
    const std::vector<std::string>& lines = Corpus();
    std::size_t next = 0;
    for (auto _ : state) {
        Convert(rx, lines[next]);
        next = (next + 1) % lines.size();
    }
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
    state.SetLabel(state.range(0) ? "with cache" : "without cache");
    rx.SetPatternCacheCapacity(previous);
}
BENCHMARK(BM_LogConversion)->Arg(256)->Arg(0);

// Every recipient tag of one long line (as the connection thread reads a line of the player's
// own talk): MatchAll walks the line match by match. The time per byte must stay flat from
// 16 KB to 1 MB.
void BM_MatchAllTags(benchmark::State& state)
{
    classBRegexp rx;
    std::string line;
    while (line.size() < static_cast<std::size_t>(state.range(0)))
        line += "/*to=" + std::to_string(line.size() % 97) + "*/ ";
    for (auto _ : state)
        benchmark::DoNotOptimize(rx.MatchAll(line, R"(/\/\*to=(.*?)\*\//g)"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_MatchAllTags)->Arg(16 << 10)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);


// One search of a long subject ("abab..."), as every pattern of the player's sound, flash and
// delete lists meets a long line: no match, a match near the start, a pattern anchored at the
// end (a match there), and patterns of the kinds that the interpreter searches. A search costs
// what converting the subject and one search of it cost, whatever the pattern.
struct SingleSearch {
    const char* name;
    const char* pattern;
};
const SingleSearch kSingleSearches[] = {
    {"no match /zz/", "/zz/k"},
    {"no match /c(?=\\z)/", "/c(?=\\z)/k"},
    {"near the start /b(a)/", "/b(a)/k"},
    {"at the end /ab$/", "/ab$/k"},
    // Patterns that the library searches with PCRE2's interpreter (an atomic group, a
    // possessive group, a backtracking verb), none matching.
    {"interpreter: atomic /(?>.+?)[^ab]/", "/(?>.+?)[^ab]/k"},
    {"interpreter: possessive group /(b)*+x/", "/(b)*+x/k"},
    {"interpreter: verb /b(*SKIP)c/", "/b(*SKIP)c/k"},
};

std::string AbSubject(std::size_t size)
{
    std::string subject;
    subject.reserve(size);
    while (subject.size() < size)
        subject += "ab";
    return subject;
}

// Args: the search (index into kSingleSearches), the subject's size. A fresh handle every call
// (the library's C entry, as a plain caller makes it): the compiled pattern comes from the
// library's shared cache.
void BM_SingleMatchFreshHandle(benchmark::State& state)
{
    const SingleSearch& search = kSingleSearches[state.range(0)];
    const std::string subject = AbSubject(static_cast<std::size_t>(state.range(1)));
    char message[BREGEXP_MESSAGE_SIZE];
    for (auto _ : state) {
        BRegexpRecord* rx = nullptr;
        benchmark::DoNotOptimize(BMatch(search.pattern, subject.data(), subject.data() + subject.size(), &rx, message));
        BRegfree(rx);
    }
    state.SetLabel(search.name);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * subject.size()));
}

// The same through the program's matcher, whose handle keeps the pattern between calls.
void BM_SingleMatchMatcher(benchmark::State& state)
{
    const SingleSearch& search = kSingleSearches[state.range(0)];
    const std::string subject = AbSubject(static_cast<std::size_t>(state.range(1)));
    classBRegexp rx;
    rx.ThrowOnError = false;  // an interpreter's search past a call's bound ends with the match limit's error
    for (auto _ : state)
        benchmark::DoNotOptimize(rx.Match(subject, search.pattern, 1));
    state.SetLabel(std::string(search.name) + (rx.ErrorMessage[0] ? std::string(" ") + rx.ErrorMessage.get() : ""));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * subject.size()));
}

void SingleSearchArgs(benchmark::internal::Benchmark* b)
{
    for (int search = 0; search < static_cast<int>(std::size(kSingleSearches)); ++search)
        for (const int size : {16 << 10, 1 << 20})
            b->Args({search, size});
    b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_SingleMatchFreshHandle)->Apply(SingleSearchArgs);
BENCHMARK(BM_SingleMatchMatcher)->Apply(SingleSearchArgs);

} // namespace

namespace {

// A connection thread's matcher runs every pattern of the player's lists over every line, each
// in turn. Arg: how many patterns are in use; each call runs the next one, so a cache smaller
// than the patterns in use would compile every one of them again and again. The time of a call
// must not grow with the patterns in use up to the cache's size (4096); past it (5000) every call
// compiles its pattern, and should cost that compile and no more.
void BM_PatternsInUse(benchmark::State& state)
{
    std::vector<std::string> patterns;
    for (int i = 0; i < state.range(0); ++i)
        patterns.push_back("/^\\[(.{0,31}?)\\] > .*word" + std::to_string(i) + "/");
    const std::string line = "[Bob] > a line with word17 and more words in it";
    classBRegexp rx;
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rx.IsMatch(line, patterns[next]));
        next = (next + 1) % patterns.size();
    }
}
BENCHMARK(BM_PatternsInUse)->Arg(256)->Arg(257)->Arg(1000)->Arg(4096)->Arg(5000);

// A repeated group over a long line (1 MiB, the longest line the client takes): what no search of
// a received line may cost more than, PCRE2's JIT with a stack (second Arg 0: one stack for every
// search, its pages kept; 2: a stack made for each search and freed after it, as a search that
// keeps no memory must), against the library (1). Patterns (first Arg): 0 "(?:a|b)*c",
// 1 "^(?:\S+\s)*says".
void BM_LongLineRepeatedGroup(benchmark::State& state)
{
    static const char* const bodies[] = {"(?:a|b)*c", "^(?:\\S+\\s)*says"};
    static const char* const pieces[] = {"ab", "ab "};
    static const char* const tails[] = {"c", "says"};
    const int which = static_cast<int>(state.range(0));
    std::string line;
    while (line.size() < (std::size_t{1} << 20))
        line += pieces[which];
    line += tails[which];
    if (state.range(1) != 1) {
        const bool fresh = state.range(1) == 2;
        std::u16string subject(line.begin(), line.end());
        const std::string body = bodies[which];
        const std::u16string pattern(body.begin(), body.end());
        int error = 0;
        PCRE2_SIZE at = 0;
        pcre2_code_16* code = pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(pattern.data()), pattern.size(),
                                               PCRE2_NEVER_UTF, &error, &at, nullptr);
        pcre2_jit_compile_16(code, PCRE2_JIT_COMPLETE);
        pcre2_match_data_16* data = pcre2_match_data_create_from_pattern_16(code, nullptr);
        pcre2_match_context_16* context = pcre2_match_context_create_16(nullptr);
        pcre2_jit_stack_16* stack = pcre2_jit_stack_create_16(32 << 10, 256 << 20, nullptr);
        pcre2_jit_stack_assign_16(context, nullptr, stack);
        for (auto _ : state) {
            if (fresh) {
                pcre2_jit_stack_free_16(stack);
                stack = pcre2_jit_stack_create_16(32 << 10, 256 << 20, nullptr);
                pcre2_jit_stack_assign_16(context, nullptr, stack);
            }
            const int rc = pcre2_match_16(code, reinterpret_cast<PCRE2_SPTR16>(subject.data()), subject.size(), 0, 0,
                                          data, context);
            if (rc != 1)
                state.SkipWithError("no match");
        }
        pcre2_jit_stack_free_16(stack);
        pcre2_match_context_free_16(context);
        pcre2_match_data_free_16(data);
        pcre2_code_free_16(code);
        state.SetLabel(std::string("PCRE2's JIT with ") + (fresh ? "a fresh stack" : "one stack") + ": /" + bodies[which] + "/");
    } else {
        classBRegexp rx;
        const std::string pattern = std::string("/") + bodies[which] + "/a";
        for (auto _ : state)
            benchmark::DoNotOptimize(rx.Match(line, pattern));
        state.SetLabel(std::string("the library: /") + bodies[which] + "/");
    }
}
BENCHMARK(BM_LongLineRepeatedGroup)->ArgsProduct({{0, 1}, {0, 2, 1}})->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// The shapes of pattern that the library searches with PCRE2's interpreter, each over a line of
// one long word that holds the pattern's text but no match ("Bob xxx...x! hits"): at every start
// the pattern walks the rest of the word. PCRE2's JIT with a stack (second Arg 0) beside the
// library (1), whose interpreter's search ends at a call's bound (100 ms; the answer is then the
// match limit's error). Third Arg: the line's size. A JIT row over a larger line is left out when
// the JIT takes over 20 ms at 64 KiB (its time grows with the square of the word, too).
const char* const kRoutedShapes[] = {
    "(?:The |)\\s*\\w+ hits",  // alternatives of different lengths before a repeated item
    "(?>\\w+) hits",           // an atomic group
    "(\\w)++ hits",            // a possessive group
    "\\w+(*PRUNE) hits",       // a backtracking verb
    "(\\w)(?1)* hits",         // a call
};

std::string OneWord(std::size_t size)
{
    return "Bob " + std::string(size, 'x') + "! hits";
}

// One search by PCRE2's JIT with a stack of its own; answers its time.
double JitSearchMs(const std::string& body, const std::string& line, int* rc = nullptr)
{
    const std::u16string subject(line.begin(), line.end());
    const std::u16string pattern(body.begin(), body.end());
    int error = 0;
    PCRE2_SIZE at = 0;
    pcre2_code_16* code = pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(pattern.data()), pattern.size(),
                                           PCRE2_NEVER_UTF, &error, &at, nullptr);
    pcre2_jit_compile_16(code, PCRE2_JIT_COMPLETE);
    pcre2_match_data_16* data = pcre2_match_data_create_from_pattern_16(code, nullptr);
    pcre2_match_context_16* context = pcre2_match_context_create_16(nullptr);
    pcre2_jit_stack_16* stack = pcre2_jit_stack_create_16(32 << 10, 256 << 20, nullptr);
    pcre2_jit_stack_assign_16(context, nullptr, stack);
    const auto begin = std::chrono::steady_clock::now();
    const int answer = pcre2_match_16(code, reinterpret_cast<PCRE2_SPTR16>(subject.data()), subject.size(), 0, 0,
                                      data, context);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    if (rc)
        *rc = answer;
    pcre2_jit_stack_free_16(stack);
    pcre2_match_context_free_16(context);
    pcre2_match_data_free_16(data);
    pcre2_code_free_16(code);
    return ms;
}

// One row of a shape over a one-word line: PCRE2's JIT with a stack (`library` false) or the
// library. A JIT row over a line larger than 64 KiB is left out when the JIT takes over 20 ms at
// 64 KiB (its time grows with the square of the word).
void ShapeOverOneWord(benchmark::State& state, const std::string& body, std::string (*line)(std::size_t),
                      std::size_t size, bool library)
{
    const std::string text = line(size);
    if (!library) {
        if (size > (64 << 10) && JitSearchMs(body, line(64 << 10)) > 20) {
            state.SkipWithError("the JIT takes over 20 ms at 64 KiB");
            return;
        }
        for (auto _ : state) {
            int rc = 0;
            state.SetIterationTime(JitSearchMs(body, text, &rc) / 1000);
            if (rc != PCRE2_ERROR_NOMATCH)
                state.SkipWithError("a match");
        }
        state.SetLabel("PCRE2's JIT with a stack: /" + body + "/");
    } else {
        classBRegexp rx;
        rx.ThrowOnError = false;
        const std::string pattern = "/" + body + "/a";
        for (auto _ : state) {
            const auto begin = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(rx.Match(text, pattern));
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        }
        state.SetLabel("the library: /" + body + "/ " + (rx.ErrorMessage[0] ? rx.ErrorMessage.get() : "no match"));
    }
}

void BM_RoutedShapeOneWord(benchmark::State& state)
{
    ShapeOverOneWord(state, kRoutedShapes[state.range(0)], OneWord, static_cast<std::size_t>(state.range(2)),
                     state.range(1) != 0);
}
BENCHMARK(BM_RoutedShapeOneWord)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}, {64 << 10, 256 << 10, 1 << 20}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Shapes that the library leaves to PCRE2's JIT and that walk the rest of a word at every start:
// over a word followed by " !" each costs the square of the word, and the library ends it at a
// call's bound (the watchdog's signal). Args as above.
const char* const kCompiledShapes[] = {
    "(?:[a-z]|[A-Z])+!",   // a repeated group of alternatives
    "(?:[a-z]|[A-Z])+y!",  // the same with a unit every match holds before the end
    "\\w+\\w+y!",          // two repeats of one item, no group
};

std::string WordThenBang(std::size_t size)
{
    return "Bob " + std::string(size, 'x') + " !";
}

void BM_CompiledShapeOneWord(benchmark::State& state)
{
    ShapeOverOneWord(state, kCompiledShapes[state.range(0)], WordThenBang, static_cast<std::size_t>(state.range(2)),
                     state.range(1) != 0);
}
BENCHMARK(BM_CompiledShapeOneWord)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {64 << 10, 256 << 10, 1 << 20}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A JIT search that gives up at the JIT's match limit and is run again by the interpreter, over the
// line of 301 bytes that makes both give up: PCRE2's JIT alone (Arg 0) and the library (1).
void BM_JitMatchLimitThenInterpreter(benchmark::State& state)
{
    const std::string line = "Announcement from the keeper of the northern gate, " + std::string(250, '=');
    if (state.range(0) == 0) {
        for (auto _ : state) {
            int rc = 0;
            state.SetIterationTime(JitSearchMs("^(\\w+ ?)+$", line, &rc) / 1000);
        }
        state.SetLabel("PCRE2's JIT with a stack: /^(\\w+ ?)+$/");
    } else {
        classBRegexp rx;
        rx.ThrowOnError = false;
        for (auto _ : state) {
            const auto begin = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(rx.Match(line, "/^(\\w+ ?)+$/ia"));
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        }
        state.SetLabel(std::string("the library: /^(\\w+ ?)+$/i ") + rx.ErrorMessage.get());
    }
}
BENCHMARK(BM_JitMatchLimitThenInterpreter)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// A call of many quick searches over a long line: a global substitution ("s/a/x/g" over a line of
// "a", a search and a replacement for every byte) and a split ("/,/" over "x,x,...", a piece for
// every two bytes). Arg 0: 0 the substitution, 1 the split; Arg 1: the line's size. Each must
// answer in full (its count is checked), and its time is what the bound's bookkeeping adds to a
// search times the searches, beside the library before the bound.
void BM_QuickSearchLoop(benchmark::State& state)
{
    const bool split = state.range(0) == 1;
    const auto size = static_cast<std::size_t>(state.range(1));
    std::string line;
    if (split) {
        while (line.size() < size)
            line += "x,";
    } else {
        line.assign(size, 'a');
    }
    BRegexpRecord* handle = nullptr;
    char message[BREGEXP_MESSAGE_SIZE] = "";
    const int expected = static_cast<int>(split ? size / 2 : size);
    for (auto _ : state) {
        const int n = split ? BSplit("/,/a", line.data(), line.data() + line.size(), 0, &handle, message)
                            : BSubst("s/a/x/ga", line.data(), line.data() + line.size(), &handle, message);
        if (n != expected) {
            state.SkipWithError((std::to_string(n) + " answered, " + message).c_str());
            break;
        }
    }
    BRegfree(handle);
    state.SetLabel(split ? "split /,/" : "s/a/x/g");
}
BENCHMARK(BM_QuickSearchLoop)->ArgsProduct({{0, 1}, {16 << 10, 1 << 20}})->Unit(benchmark::kMicrosecond);

} // namespace
