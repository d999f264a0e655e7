#include "newcharacter/PageText.h"

#include "platform/Cp932.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <iterator>
#include <vector>

namespace KarvelNewCharacter {

namespace {

std::string Lower(std::string_view s)
{
    return Platform::Cp932::AsciiLowerText(s);
}

// The value after "charset=" in `text` (lower case): up to a quote, blank, ';' or '>'.
std::string CharsetAfter(const std::string& lower, std::size_t from)
{
    const std::size_t at = lower.find("charset", from);
    if (at == std::string::npos)
        return {};
    std::size_t i = at + 7;
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t'))
        ++i;
    if (i >= lower.size() || lower[i] != '=')
        return {};
    ++i;
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t' || lower[i] == '"' || lower[i] == '\''))
        ++i;
    std::size_t end = i;
    while (end < lower.size() && lower[end] != '"' && lower[end] != '\'' && lower[end] != ' ' &&
           lower[end] != ';' && lower[end] != '>' && lower[end] != '/' && lower[end] != '\t')
        ++end;
    // A charset name is letters, digits and a few marks; anything else names none (the name
    // goes to iconv_open).
    for (std::size_t k = i; k < end; ++k) {
        const char c = lower[k];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':'))
            return {};
    }
    return lower.substr(i, end - i);
}

bool IsCp932Name(const std::string& name)
{
    return name == "shift_jis" || name == "shift-jis" || name == "sjis" || name == "x-sjis" ||
           name == "windows-31j" || name == "cp932" || name == "ms932" || name == "ms_kanji" ||
           name == "csshiftjis" || name == "x-ms-cp932";
}

bool IsUtf8Name(const std::string& name)
{
    return name == "utf-8" || name == "utf8" || name == "unicode-1-1-utf-8";
}

// iconv with a replacement: every input sequence that cannot be read, and every character
// that cannot be written, becomes `replacement` in the output. nullopt when the pair is
// unknown.
std::optional<std::string> Convert(const char* to, const char* from, const std::string& in, std::size_t unit,
                                   std::string_view replacement)
{
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out;
    out.reserve(in.size());
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    char buffer[8192];
    while (left > 0) {
        char* dst = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t r = ::iconv(cd, &src, &left, &dst, &room);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL: skip one unit of the input.
            out += replacement;
            const std::size_t skip = std::min(unit, left);
            src += skip;
            left -= skip;
        }
    }
    ::iconv_close(cd);
    return out;
}

// UTF-8 (valid or not) to code page 932 with "?" for what has no form.
std::string Utf8ToCp932(const std::string& utf8)
{
    // Through UTF-32 so that a character that cannot be written is skipped whole.
    const std::optional<std::string> wide = Convert("UTF-32LE", "UTF-8", utf8, 1, std::string("?\0\0\0", 4));
    if (!wide)
        return utf8;
    return Convert("CP932", "UTF-32LE", *wide, 4, "?").value_or(utf8);
}

bool IsValidUtf8(const std::string& s)
{
    iconv_t cd = ::iconv_open("UTF-32LE", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    char* src = const_cast<char*>(s.data());
    std::size_t left = s.size();
    bool ok = true;
    char buffer[8192];
    while (left > 0 && ok) {
        char* dst = buffer;
        std::size_t room = sizeof buffer;
        if (::iconv(cd, &src, &left, &dst, &room) == static_cast<std::size_t>(-1) && errno != E2BIG)
            ok = false;
    }
    ::iconv_close(cd);
    return ok;
}

} // namespace

std::string CharsetOfContentType(const std::string& contentType)
{
    return CharsetAfter(Lower(contentType), 0);
}

std::string CharsetOfMeta(const std::string& page)
{
    const std::string lower = Lower(std::string_view(page).substr(0, 4096));
    std::size_t at = 0;
    while ((at = lower.find("<meta", at)) != std::string::npos) {
        const std::size_t end = lower.find('>', at);
        const std::string tag = lower.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        if (std::string name = CharsetAfter(tag, 0); !name.empty())
            return name;
        at += 5;
    }
    return {};
}

std::string DecodePage(const std::string& bytes, const std::string& contentType)
{
    for (const std::string& name : {CharsetOfContentType(contentType), CharsetOfMeta(bytes)}) {
        if (name.empty())
            continue;
        if (IsCp932Name(name))
            return bytes;
        if (IsUtf8Name(name))
            return Utf8ToCp932(bytes);
        if (const std::optional<std::string> utf8 = Convert("UTF-8", name.c_str(), bytes, 1, "?"))
            return Utf8ToCp932(*utf8);
        // An unknown charset: as if none was named.
    }
    if (IsValidUtf8(bytes))
        return Utf8ToCp932(bytes);
    return bytes;
}

namespace {

bool IsVoidElement(const std::string& name)
{
    static const char* const voids[] = {"area", "base", "br",    "col",  "embed", "hr",    "img",
                                        "input", "link", "meta", "param", "source", "track", "wbr"};
    for (const char* v : voids)
        if (name == v)
            return true;
    return false;
}

// The element name of a tag that starts at `at` (after "<" or "</"), lower case.
std::string TagName(const std::string& html, std::size_t at)
{
    std::string name;
    while (at < html.size() && name.size() < 32) {
        const char c = html[at];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
            break;
        name += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        ++at;
    }
    return name;
}

// The end of the tag that starts at `at` ("<"): one past its ">", quotes inside it honoured;
// the end of the text when it never closes.
std::size_t TagEnd(const std::string& html, std::size_t at)
{
    char quote = 0;
    for (std::size_t i = at + 1; i < html.size(); ++i) {
        const char c = html[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return html.size();
}

} // namespace

std::string CapNesting(const std::string& html, std::size_t maxDepth)
{
    // "<" and ">" are never the second byte of a code page 932 character: bytes suffice.
    std::string out;
    out.reserve(std::min<std::size_t>(html.size(), 1u << 20));
    std::vector<std::string> open;  // the elements kept open, innermost last
    std::size_t dropped = 0;        // opening tags left out below the deepest kept one
    std::size_t pos = 0;
    while (pos < html.size()) {
        const std::size_t lt = html.find('<', pos);
        if (lt == std::string::npos) {
            out.append(html, pos, std::string::npos);
            break;
        }
        out.append(html, pos, lt - pos);
        if (html.compare(lt, 4, "<!--") == 0) {
            const std::size_t close = html.find("-->", lt + 4);
            const std::size_t end = close == std::string::npos ? html.size() : close + 3;
            out.append(html, lt, end - lt);
            pos = end;
            continue;
        }
        const std::size_t end = TagEnd(html, lt);
        const bool closing = lt + 1 < html.size() && html[lt + 1] == '/';
        const std::string name = TagName(html, lt + (closing ? 2 : 1));
        if (name.empty()) {  // "<!DOCTYPE", "<?", a lone "<": as it stands
            out.append(html, lt, end - lt);
            pos = end;
            continue;
        }
        if (closing) {
            const auto match = std::find(open.rbegin(), open.rend(), name);
            if (dropped > 0) {
                --dropped;  // closes one that was left out
            } else if (match != open.rend()) {
                open.erase(std::next(match).base(), open.end());
                out.append(html, lt, end - lt);
            }
        } else {
            const bool selfClosing = end >= 2 && html[end - 2] == '/';
            if (IsVoidElement(name) || selfClosing) {
                out.append(html, lt, end - lt);
            } else if (open.size() >= maxDepth) {
                ++dropped;
            } else {
                open.push_back(name);
                out.append(html, lt, end - lt);
            }
            // The text of a script or style element is no markup.
            if ((name == "script" || name == "style") && !selfClosing) {
                const std::string closeTag = "</" + name;
                std::size_t close = end;
                for (;; ++close) {
                    close = html.find("</", close);
                    if (close == std::string::npos || Platform::Cp932::EqualsIgnoringAsciiCase(
                                                          std::string_view(html).substr(close, closeTag.size()), closeTag))
                        break;
                }
                const std::size_t textEnd = close == std::string::npos ? html.size() : close;
                if (open.size() <= maxDepth && !open.empty() && open.back() == name)
                    out.append(html, end, textEnd - end);
                pos = textEnd;
                continue;
            }
        }
        pos = end;
    }
    return out;
}

} // namespace KarvelNewCharacter
