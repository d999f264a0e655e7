// The order of texts: ICU's collator for the fixed locale "ja" at identical strength over the
// UTF-16 form of the code page 932 bytes, with letter case folded for the case-blind key. Only
// case is ignored: hiragana and katakana, half and full width, and control bytes all tell texts
// apart.
#include "datrova/CsvData.h"

#include "platform/Cp932.h"

#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <array>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace Datrova {

namespace {

// UTF-16 of every code page 932 character: index = the byte of a single-byte character, or
// lead * 256 + trail of a double-byte one. Built once from the text layer's converter.
class TCp932ToUtf16 {
public:
    TCp932ToUtf16() : table_(65536, 0xFFFD)
    {
        auto decode = [](const std::string& utf8) -> char16_t {
            const auto* u = reinterpret_cast<const unsigned char*>(utf8.data());
            if (utf8.size() == 1 && u[0] < 0x80)
                return u[0];
            if (utf8.size() == 2)
                return static_cast<char16_t>(((u[0] & 0x1F) << 6) | (u[1] & 0x3F));
            if (utf8.size() == 3)
                return static_cast<char16_t>(((u[0] & 0x0F) << 12) | ((u[1] & 0x3F) << 6) | (u[2] & 0x3F));
            return 0xFFFD;
        };
        for (int b = 0; b < 256; ++b) {
            if (Platform::Cp932::IsLeadByte(static_cast<unsigned char>(b)))
                continue;
            if (auto utf8 = Platform::Cp932::ToUtf8(std::string(1, static_cast<char>(b))))
                table_[b] = decode(*utf8);
        }
        for (int lead = 0x81; lead <= 0xFC; ++lead) {
            if (!Platform::Cp932::IsLeadByte(static_cast<unsigned char>(lead)))
                continue;
            for (int trail = 0x40; trail <= 0xFC; ++trail) {
                if (!Platform::Cp932::IsTrailByte(static_cast<unsigned char>(trail)))
                    continue;
                const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                if (auto utf8 = Platform::Cp932::ToUtf8(std::string(bytes, 2)))
                    table_[lead * 256 + trail] = decode(*utf8);
            }
        }
    }

    void Convert(std::string_view text, std::u16string& out) const
    {
        out.clear();
        for (std::size_t p = 0; p < text.size();) {
            const std::size_t length = Platform::Cp932::CharLength(text, p);
            const auto b0 = static_cast<unsigned char>(text[p]);
            out += length == 2 ? table_[b0 * 256 + static_cast<unsigned char>(text[p + 1])] : table_[b0];
            p += length;
        }
    }

    // Every character of the text has a code page 932 form (NUL included).
    bool Holds(std::string_view text) const
    {
        for (std::size_t p = 0; p < text.size();) {
            const std::size_t length = Platform::Cp932::CharLength(text, p);
            const auto b0 = static_cast<unsigned char>(text[p]);
            const char16_t c =
                length == 2 ? table_[b0 * 256 + static_cast<unsigned char>(text[p + 1])] : table_[b0];
            if (b0 != 0 && (c == 0xFFFD || (length == 1 && Platform::Cp932::IsLeadByte(b0))))
                return false;
            p += length;
        }
        return true;
    }

private:
    std::vector<char16_t> table_;
};

struct TCollators {
    TCollators()
    {
        UErrorCode status = U_ZERO_ERROR;
        collator = ucol_open("ja", &status);
        if (U_FAILURE(status) || !collator)
            throw std::runtime_error("the collator for \"ja\" is not available");
        ucol_setStrength(collator, UCOL_IDENTICAL);
    }
    ~TCollators() { ucol_close(collator); }
    UCollator* collator = nullptr;
    TCp932ToUtf16 convert;
};

const TCollators& Collators()
{
    static const TCollators collators;
    return collators;
}

}  // namespace

std::string CollationKey(std::string_view cp932, bool caseBlind)
{
    const TCollators& c = Collators();
    thread_local std::u16string utf16, folded;
    c.convert.Convert(cp932, utf16);
    const std::u16string* text = &utf16;
    if (caseBlind) {
        // Letter case folded (A and a, full-width Ａ and ａ, Greek and Cyrillic letters); nothing else.
        folded.resize(utf16.size() * 3 + 1);
        for (;;) {
            UErrorCode status = U_ZERO_ERROR;
            const int32_t length = u_strFoldCase(reinterpret_cast<UChar*>(folded.data()), static_cast<int32_t>(folded.size()),
                                                 reinterpret_cast<const UChar*>(utf16.data()),
                                                 static_cast<int32_t>(utf16.size()), U_FOLD_CASE_DEFAULT, &status);
            if (status == U_BUFFER_OVERFLOW_ERROR) {
                folded.resize(static_cast<std::size_t>(length) + 1);
                continue;
            }
            folded.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
            if (U_FAILURE(status))
                folded = utf16;
            break;
        }
        text = &folded;
    }
    std::string key(std::max<std::size_t>(32, text->size() * 6 + 8), '\0');
    for (;;) {
        const int32_t needed = ucol_getSortKey(c.collator, reinterpret_cast<const UChar*>(text->data()),
                                               static_cast<int32_t>(text->size()),
                                               reinterpret_cast<uint8_t*>(key.data()),
                                               static_cast<int32_t>(key.size()));
        if (needed <= static_cast<int32_t>(key.size())) {
            key.resize(static_cast<std::size_t>(needed));
            break;
        }
        key.assign(static_cast<std::size_t>(needed), '\0');
    }
    // The full key ends with the bytes themselves (after the key's closing zero byte), so texts
    // the collator cannot tell apart (bytes without a code page 932 form, which all become
    // U+FFFD) are still two texts.
    if (!caseBlind)
        key.append(cp932);
    return key;
}

bool HoldsCp932(std::string_view text)
{
    return Collators().convert.Holds(text);
}

std::u16string ToUtf16(std::string_view cp932)
{
    std::u16string out;
    Collators().convert.Convert(cp932, out);
    return out;
}

}  // namespace Datrova
