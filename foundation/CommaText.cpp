#include "foundation/CommaText.h"

#include "platform/Cp932.h"

namespace CommaText {

namespace {

bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) <= ' ' && c != '\0';
}

// The length of the character at p. A lead byte takes the byte after it as its trail, except a
// comma, a double quote or a line end: those are never trail bytes of code page 932, so after a
// lone lead byte they keep their meaning, and the lead byte stands alone.
std::size_t CharLength(std::string_view text, std::size_t p)
{
    if (p + 1 >= text.size() || !Platform::Cp932::IsLeadByte(static_cast<unsigned char>(text[p])))
        return 1;
    const char next = text[p + 1];
    return next == ',' || next == '"' || next == '\r' || next == '\n' ? 1 : 2;
}

}  // namespace

std::vector<std::string> Split(std::string_view line)
{
    std::vector<std::string> fields;
    Split(line, fields, static_cast<std::size_t>(-1));
    return fields;
}

bool Split(std::string_view line, std::vector<std::string>& fields, std::size_t maxFields)
{
    TLineNotes notes;
    return Split(line, fields, maxFields, notes);
}

bool Split(std::string_view line, std::vector<std::string>& fields, std::size_t maxFields, TLineNotes& notes)
{
    notes = TLineNotes();
    // A NUL ends the text, as it ends a C string.
    if (const std::size_t nul = line.find('\0'); nul != std::string_view::npos) {
        line = line.substr(0, nul);
        notes.Nul = true;
    }
    fields.clear();
    const std::size_t n = line.size();
    std::size_t p = 0;
    while (p < n && IsBlank(line[p]))
        ++p;
    while (p < n) {
        if (fields.size() == maxFields)
            return false;
        std::string field;
        if (line[p] == '"') {
            ++p;
            bool closed = false;
            std::size_t lastLength = 0;   // bytes of the last character taken into the field
            while (p < n) {
                if (line[p] == '"') {
                    if (p + 1 < n && line[p + 1] == '"') {
                        field += '"';
                        lastLength = 1;
                        p += 2;
                        continue;
                    }
                    ++p;
                    closed = true;
                    break;
                }
                const std::size_t length = CharLength(line, p);
                field.append(line, p, length);
                lastLength = length;
                p += length;
            }
            if (!closed) {
                field.resize(field.size() - lastLength);
                notes.Unclosed = true;
            } else {
                std::size_t after = p;
                while (after < n && IsBlank(line[after]))
                    ++after;
                if (after < n && line[after] != ',')
                    notes.AfterQuote = true;
            }
        } else {
            while (p < n && line[p] != ',' && !IsBlank(line[p])) {
                const std::size_t length = CharLength(line, p);
                field.append(line, p, length);
                p += length;
            }
        }
        fields.push_back(std::move(field));
        while (p < n && IsBlank(line[p]))
            ++p;
        if (p < n && line[p] == ',') {
            do
                ++p;
            while (p < n && IsBlank(line[p]));
            if (p == n)
                notes.Width = 1;   // the empty field after the last comma
        }
    }
    notes.Width += fields.size();
    return true;
}

std::string Join(const std::vector<std::string>& fields)
{
    if (fields.size() == 1 && fields[0].empty())
        return "\"\"";
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += ',';
        AppendField(out, fields[i]);
    }
    return out;
}

void AppendField(std::string& out, std::string_view field)
{
    // A lone lead byte is written as it is: the reader never takes the comma, quote or line end
    // after it as its trail byte.
    bool quote = false;
    for (std::size_t p = 0; p < field.size();) {
        const char c = field[p];
        if (IsBlank(c) || c == '\0' || c == '"' || c == ',') {
            quote = true;
            break;
        }
        p += CharLength(field, p);
    }
    if (!quote) {
        out += field;
        return;
    }
    out += '"';
    for (std::size_t p = 0; p < field.size();) {
        const std::size_t length = CharLength(field, p);
        if (length == 1 && field[p] == '"')
            out += "\"\"";
        else
            out.append(field, p, length);
        p += length;
    }
    out += '"';
}

}  // namespace CommaText
