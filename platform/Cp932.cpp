/*
 * Walks code page 932 text one character at a time, a lead byte and the byte after it counting as
 * one, so that searches, cuts and case folding never split a pair or match starting on its second
 * byte. Conversion to and from UTF-8 goes through one iconv converter per thread and direction,
 * and pure ASCII skips iconv. System error texts come back in code page 932 where the locale
 * allows, otherwise in the C locale's English.
 */
#include "platform/Cp932.h"

#include <cerrno>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <cstring>
#include <stdexcept>

namespace Platform::Cp932 {

std::size_t CharLength(std::string_view text, std::size_t pos) noexcept
{
    // A lead byte at the very end has no partner and counts as one byte, so stepping by this
    // length never passes the end.
    if (pos + 1 < text.size() && IsLeadByte(static_cast<unsigned char>(text[pos])))
        return 2;
    return 1;
}

// Scans from the start because a second byte can hold any value; only the boundaries found from
// position 0 tell which kind a byte is. A pos past the end answers Single.
ByteKind KindAt(std::string_view text, std::size_t pos) noexcept
{
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t len = CharLength(text, i);
        if (pos < i + len)
            return pos == i ? (len == 2 ? ByteKind::Lead : ByteKind::Single) : ByteKind::Trail;
        i += len;
    }
    return ByteKind::Single;
}

// Example: 'a' followed by a two-byte character, with maxBytes 2: i goes 0→1, then 1+2 > 2 stops
// the loop, so the answer is 1 and the pair stays whole.
std::size_t SafeCut(std::string_view text, std::size_t maxBytes) noexcept
{
    if (maxBytes >= text.size())
        return text.size();
    std::size_t i = 0;
    while (i < maxBytes) {
        const std::size_t len = CharLength(text, i);
        if (i + len > maxBytes)
            break;
        i += len;
    }
    return i;
}

// Only single-byte characters match, so a second byte equal to c is never found. A `from` inside a
// pair starts the search at the next character.
std::size_t FindChar(std::string_view text, char c, std::size_t from) noexcept
{
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t len = CharLength(text, i);
        if (i >= from && len == 1 && text[i] == c)
            return i;
        i += len;
    }
    return std::string_view::npos;
}

// Matches are tried only at character starts. An empty needle matches at position 0, even in empty
// text.
bool Contains(std::string_view text, std::string_view needle) noexcept
{
    for (std::size_t pos = 0; pos + needle.size() <= text.size(); pos += CharLength(text, pos))
        if (text.compare(pos, needle.size(), needle) == 0)
            return true;
    return false;
}

std::size_t CharCount(std::string_view text) noexcept
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); i += CharLength(text, i))
        ++n;
    return n;
}

std::string AsciiLowerText(std::string_view text)
{
    std::string lower(text);
    // Only bytes at character starts are lowered, so second bytes stay as they are.
    for (std::size_t i = 0; i < lower.size(); i += CharLength(lower, i))
        lower[i] = AsciiLower(lower[i]);  // a lead byte is no capital
    return lower;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size();) {
        const std::size_t len = CharLength(a, i);
        if (len == 2 ? a.substr(i, 2) != b.substr(i, 2) : AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
        i += len;
    }
    return true;
}

namespace {

// One open converter per direction and thread: iconv_open is far dearer than a conversion.
class Converter {
public:
    // Throws when iconv has no converter for this pair.
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from))
    {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts the whole input. With lenient set, an input byte that does not convert is
    // skipped and `replacement` written instead; otherwise nullopt is returned.
    std::optional<std::string> Run(std::string_view in, bool lenient, std::string_view replacement)
    {
        // Resets the shift state so that a run cut short before leaves nothing behind.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string out;
        out.reserve(in.size() * 3 / 2 + 8);
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        char buf[1024];
        while (srcLeft > 0) {
            char* dst = buf;
            std::size_t dstLeft = sizeof buf;
            const std::size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            out.append(buf, static_cast<std::size_t>(dst - buf));
            if (r != static_cast<std::size_t>(-1))
                continue;
            // E2BIG only means the 1024-byte buffer filled; its bytes were appended and the loop
            // goes on.
            if (errno == E2BIG)
                continue;
            if (!lenient)
                return std::nullopt;
            // EILSEQ or EINVAL (a cut sequence at the end): skip one byte.
            out.append(replacement);
            ++src;
            --srcLeft;
            // A skipped byte may have left iconv in the middle of a sequence, so the state is
            // reset before it resumes.
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        char* dst = buf;
        std::size_t dstLeft = sizeof buf;
        // Flushes any closing shift sequence into the output.
        iconv(cd_, nullptr, nullptr, &dst, &dstLeft);
        out.append(buf, static_cast<std::size_t>(dst - buf));
        return out;
    }

private:
    iconv_t cd_;
};

Converter& ToUtf8Converter()
{
    // thread_local because an iconv descriptor carries state and must not be shared. The converter
    // is built on first use, which is where a missing converter throws.
    thread_local Converter c("UTF-8", "CP932");
    return c;
}

Converter& FromUtf8Converter()
{
    thread_local Converter c("CP932", "UTF-8");
    return c;
}

bool IsAscii(std::string_view s) noexcept
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

} // namespace

std::optional<std::string> ToUtf8(std::string_view cp932)
{
    if (IsAscii(cp932))
        return std::string(cp932);
    return ToUtf8Converter().Run(cp932, false, {});
}

std::optional<std::string> FromUtf8(std::string_view utf8)
{
    if (IsAscii(utf8))
        return std::string(utf8);
    return FromUtf8Converter().Run(utf8, false, {});
}

std::string ToDisplay(std::string_view cp932)
{
    if (IsAscii(cp932))
        return std::string(cp932);
    // The lenient run never answers nullopt, so the dereference holds; each byte that cannot
    // convert becomes the given replacement.
    return *ToUtf8Converter().Run(cp932, true, "\xEF\xBF\xBD");
}

std::string FromUtf8OrThrow(std::string_view utf8)
{
    auto r = FromUtf8(utf8);
    if (!r)
        throw std::invalid_argument("text has a character that code page 932 lacks");
    return *r;
}


std::string SystemErrorText(int error)
{
    char buffer[256];
    // The GNU strerror_r answers a pointer that may or may not be the buffer.
    const std::string text = ::strerror_r(error, buffer, sizeof buffer);
    // ASCII text needs no conversion.
    if (IsAscii(text))
        return text;
    // The locale's text, where it has a code page 932 form (an error path: a converter of its own).
    if (const char* codeset = ::nl_langinfo(CODESET); codeset && *codeset) {
        try {
            // Built per call instead of kept per thread, because the locale's code set can differ
            // and this runs only on error paths.
            Converter fromLocale("CP932", codeset);
            if (auto converted = fromLocale.Run(text, false, {}))
                return *converted;
        } catch (const std::runtime_error&) {
            // iconv knows no converter from the locale's code set
        }
    }
    // Used when no code set is known or conversion fails: the C locale's text, or "error N" if
    // that locale cannot be made.
    std::string english = "error " + std::to_string(error);
    if (const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))) {
        english = ::strerror_l(error, c);
        ::freelocale(c);
    }
    return english;
}
} // namespace Platform::Cp932
