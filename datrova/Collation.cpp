// The order of texts: ICU's collator for the fixed locale "ja" over the UTF-16 form of the
// code page 932 bytes.
#include "datrova/CsvData.h"

#include "platform/Cp932.h"

#include <unicode/ucol.h>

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

private:
    std::vector<char16_t> table_;
};

struct TCollators {
    TCollators()
    {
        UErrorCode status = U_ZERO_ERROR;
        caseBlind = ucol_open("ja", &status);
        full = ucol_open("ja", &status);
        if (U_FAILURE(status) || !caseBlind || !full)
            throw std::runtime_error("the collator for \"ja\" is not available");
        ucol_setStrength(caseBlind, UCOL_SECONDARY);
        ucol_setStrength(full, UCOL_TERTIARY);
    }
    ~TCollators()
    {
        ucol_close(caseBlind);
        ucol_close(full);
    }
    UCollator* caseBlind = nullptr;
    UCollator* full = nullptr;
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
    thread_local std::u16string utf16;
    c.convert.Convert(cp932, utf16);
    const UCollator* collator = caseBlind ? c.caseBlind : c.full;
    std::string key(std::max<std::size_t>(32, utf16.size() * 4 + 8), '\0');
    for (;;) {
        const int32_t needed = ucol_getSortKey(collator, reinterpret_cast<const UChar*>(utf16.data()),
                                               static_cast<int32_t>(utf16.size()),
                                               reinterpret_cast<uint8_t*>(key.data()),
                                               static_cast<int32_t>(key.size()));
        if (needed <= static_cast<int32_t>(key.size())) {
            key.resize(static_cast<std::size_t>(needed));
            return key;
        }
        key.assign(static_cast<std::size_t>(needed), '\0');
    }
}

std::u16string ToUtf16(std::string_view cp932)
{
    std::u16string out;
    Collators().convert.Convert(cp932, out);
    return out;
}

}  // namespace Datrova
