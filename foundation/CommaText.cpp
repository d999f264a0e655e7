#include "foundation/CommaText.h"

#include "platform/Cp932.h"

namespace {

bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) <= ' ' && c != '\0';
}

} // namespace

std::vector<std::string> ReadCommaText(const std::string& line)
{
    std::vector<std::string> fields;
    const std::size_t n = line.size();
    std::size_t p = 0;
    while (p < n && IsBlank(line[p]))
        ++p;
    while (p < n) {
        std::string field;
        if (line[p] == '"') {
            ++p;
            while (p < n) {
                if (line[p] == '"') {
                    if (p + 1 < n && line[p + 1] == '"') {
                        field += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                // A double-byte character is taken whole: its trail byte is never a quote.
                const std::size_t length = Platform::Cp932::CharLength(line, p);
                field.append(line, p, length);
                p += length;
            }
        } else {
            while (p < n && line[p] != ',' && !IsBlank(line[p])) {
                const std::size_t length = Platform::Cp932::CharLength(line, p);
                field.append(line, p, length);
                p += length;
            }
        }
        fields.push_back(field);
        while (p < n && IsBlank(line[p]))
            ++p;
        if (p < n && line[p] == ',') {
            do
                ++p;
            while (p < n && IsBlank(line[p]));
        }
    }
    return fields;
}
