// The pattern library on any pattern and text (split at the first NUL): a match, a
// substitution and a split end, or the pattern is refused with an error; and a walk (MatchAll,
// which searches the library's kept conversion of the text) finds what single searches, each of
// the rest of the text after the previous match, find. A single search converts the whole text,
// so only the walk's first kCompared matches are compared: the work stays linear in the text.
// In byte mode the first match and its groups are what PCRE2's interpreter finds in the whole
// text (the library may search with PCRE2's compiled code only where the two agree).
#include "foundation/BRegexp.h"
#include "platform/Cp932.h"
#include "tests/fuzz/FuzzSupport.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <vector>

namespace {
constexpr int kCompared = 64;

// The first match of `pattern` in `text` by PCRE2's interpreter, one unit per byte, as
// "position+length" of the match and of each group (a group that took no part: empty, at the
// match's start); "none"; empty when PCRE2 refuses the pattern or gives up on the text.
std::string InterpreterFirst(const std::string& pattern, const std::string& text)
{
    const std::vector<PCRE2_UCHAR> p(reinterpret_cast<const unsigned char*>(pattern.data()),
                                     reinterpret_cast<const unsigned char*>(pattern.data()) + pattern.size());
    const std::vector<PCRE2_UCHAR> t(reinterpret_cast<const unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()) + text.size());
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(context, PCRE2_NEWLINE_LF);
    static const PCRE2_UCHAR none = 0;
    int error = 0;
    PCRE2_SIZE at = 0;
    pcre2_code* code = pcre2_compile(p.empty() ? &none : p.data(), p.size(), PCRE2_NEVER_UTF | PCRE2_NEVER_UCP, &error, &at, context);
    pcre2_compile_context_free(context);
    if (!code)
        return {};
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    const int rc = pcre2_match(code, t.data(), t.size(), 0, PCRE2_NO_JIT, data, nullptr);
    std::string out = rc == PCRE2_ERROR_NOMATCH ? "none" : "";
    if (rc > 0) {
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        uint32_t groups = 0;
        pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
        for (uint32_t g = 0; g <= groups; ++g) {
            const bool took = g < static_cast<uint32_t>(rc) && ov[2 * g] != PCRE2_UNSET;
            const PCRE2_SIZE b = took ? ov[2 * g] : ov[0], e = took ? std::max(ov[2 * g], ov[2 * g + 1]) : ov[0];
            out += std::to_string(b + 1) + "+" + std::to_string(e - b) + " ";
        }
    }
    pcre2_match_data_free(data);
    pcre2_code_free(code);
    return out;
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Environment::Get();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string pattern = input.substr(0, nul);
    const std::string text = nul == std::string::npos ? std::string() : input.substr(nul + 1);
    classBRegexp regexp;
    for (const std::string& p : {"/" + pattern + "/", "/" + pattern + "/x$1/g", "/" + pattern + "/ik"}) {
        try {
            if (p.back() == 'g')
                (void)regexp.Subst(text, p, 1);
            else
                (void)regexp.Match(text, p, 1);
            (void)regexp.Split(text, "/" + pattern + "/", 1, 8);
        } catch (const std::exception&) {
        }
    }

    // A pattern without a delimiter is the same pattern to the library and to PCRE2.
    if (!text.empty() && pattern.find('/') == std::string::npos) {
        const std::string expected = InterpreterFirst(pattern, text);
        std::string got;
        try {
            regexp.Match(text, "/" + pattern + "/a", 1);
            got = regexp.Matches->Count == 0 ? "none" : "";
            for (int i = 0; i < regexp.Matches->Count; ++i)
                got += std::to_string(regexp.Matches->Get(i)->Position) + "+" + std::to_string(regexp.Matches->Get(i)->Length) + " ";
            for (int i = 0; i < regexp.Groups->Count; ++i)
                got += std::to_string(regexp.Groups->Get(i)->Position) + "+" + std::to_string(regexp.Groups->Get(i)->Length) + " ";
        } catch (const std::exception&) {
        }
        if (!expected.empty() && !got.empty() && got != expected)
            Fuzz::Violated("a match differs from PCRE2's interpreter", "/" + pattern + "/a: " + got + "| " + expected);
    }

    const std::string p = "/" + pattern + "/k";
    std::string walked, single;
    bool walkFailed = false, capped = false;
    try {
        regexp.MatchAll(text, p, 1);
        for (int i = 0; i < regexp.Matches->Count && i < kCompared; ++i)
            walked += std::to_string(regexp.Matches->Get(i)->Position) + "+" + std::to_string(regexp.Matches->Get(i)->Length) + " ";
    } catch (const std::exception& e) {
        walked = e.what();
        walkFailed = true;
    }
    try {
        for (std::size_t pos = 0, found = 0; pos < text.size(); ++found) {
            if (found == kCompared) {
                capped = true;
                break;
            }
            if (regexp.Match(text, p, static_cast<int>(pos) + 1).empty() && regexp.Matches->Count == 0)
                break;
            const classBRegexpMatch* m = regexp.Matches->First();
            single += std::to_string(m->Position) + "+" + std::to_string(m->Length) + " ";
            const std::size_t end = static_cast<std::size_t>(m->Position - 1 + m->Length);
            // An empty match steps over one character, as MatchAll does: a lead byte counts
            // with its trail byte only when that is one (the library reads the two as one
            // character then, and each byte as one otherwise).
            const bool pair = end + 1 < text.size() && Platform::Cp932::IsLeadByte(static_cast<unsigned char>(text[end])) &&
                Platform::Cp932::IsTrailByte(static_cast<unsigned char>(text[end + 1]));
            pos = m->Length > 0 ? end : end + (pair ? 2 : 1);
        }
    } catch (const std::exception& e) {
        single = e.what();
    }
    // A walk that failed past the compared matches is not compared with their searches, nor one
    // whose searches, or theirs, ended at a call's time bound (where that falls depends on the clock).
    const bool bounded = walked.find("match limit exceeded") != std::string::npos
                         || single.find("match limit exceeded") != std::string::npos;
    if (walked != single && !(walkFailed && capped) && !bounded)
        Fuzz::Violated("a walk differs from single searches", "/" + pattern + "/: " + walked + "| " + single);
    return 0;
}
