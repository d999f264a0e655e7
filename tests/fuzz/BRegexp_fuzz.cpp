// The pattern library on any pattern and text (split at the first NUL): a match, a
// substitution and a split end, or the pattern is refused with an error.
#include "foundation/BRegexp.h"
#include "tests/fuzz/FuzzSupport.h"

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
    return 0;
}
