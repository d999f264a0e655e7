// The pattern library on any pattern and text (split at the first NUL): a match, a
// substitution and a split end, or the pattern is refused with an error; and a walk (MatchAll,
// which searches the library's kept conversion of the text) finds what single searches, each of
// the rest of the text after the previous match, find. A single search converts the whole text,
// so only the walk's first kCompared matches are compared: the work stays linear in the text.
#include "foundation/BRegexp.h"
#include "platform/Cp932.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {
constexpr int kCompared = 64;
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
    // A walk that failed past the compared matches is not compared with their searches.
    if (walked != single && !(walkFailed && capped))
        Fuzz::Violated("a walk differs from single searches", "/" + pattern + "/: " + walked + "| " + single);
    return 0;
}
