// What the HTML log may hold: the elements and attributes the converter and the log write, read
// the way a browser's tokenizer reads them.
#pragma once

#include <cctype>
#include <set>
#include <string>

namespace LogTest {

// Every element and attribute the converter writes (elements as they stand in the HTML log,
// closing ones and comments apart).
inline const std::set<std::string>& AllowedElements()
{
    static const std::set<std::string> allowed = {"font", "br", "img", "a", "div"};
    return allowed;
}
inline const std::set<std::string>& AllowedAttributes()
{
    static const std::set<std::string> allowed = {"class", "style", "src", "align", "width", "height", "href"};
    return allowed;
}

// Whether the value's last byte is a code page 932 lead byte standing alone (a reader that pairs it
// with the next byte takes the closing quote).
inline bool EndsInLoneLeadByte(const std::string& value)
{
    auto lead = [](unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); };
    std::size_t i = 0;
    while (i + 1 < value.size())
        i += lead(static_cast<unsigned char>(value[i])) ? 2 : 1;
    return i + 1 == value.size() && lead(static_cast<unsigned char>(value[i]));
}

// Whether an address names a scheme other than the web's ("s?https?", as the address rules read
// them); a relative path names none.
inline bool HasOtherScheme(const std::string& value)
{
    const std::size_t colon = value.find(':');
    if (colon == std::string::npos || value.find('/') < colon)
        return false;
    std::string scheme = value.substr(0, colon);
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme != "http" && scheme != "https" && scheme != "shttp" && scheme != "shttps";
}

// Parses HTML as a browser's tokenizer reads it (elements, quoted and bare attribute values,
// comments) and answers what falls outside the allow-lists, empty when nothing does.
inline std::string OutsideTheAllowList(const std::string& html)
{
    std::size_t i = 0;
    auto skipBlanks = [&] {
        while (i < html.size() && (html[i] == ' ' || html[i] == '\t' || html[i] == '\n' || html[i] == '\r'))
            ++i;
    };
    while ((i = html.find('<', i)) != std::string::npos) {
        if (html.compare(i, 4, "<!--") == 0) {
            const std::size_t end = html.find("-->", i + 4);
            if (end == std::string::npos)
                return "an open comment";
            i = end + 3;
            continue;
        }
        ++i;
        const bool closing = i < html.size() && html[i] == '/';
        if (closing)
            ++i;
        std::size_t nameEnd = i;
        while (nameEnd < html.size() && std::isalnum(static_cast<unsigned char>(html[nameEnd])))
            ++nameEnd;
        const std::string name = html.substr(i, nameEnd - i);
        if (!AllowedElements().count(name))
            return "element <" + name + ">";
        i = nameEnd;
        for (;;) {
            skipBlanks();
            if (i >= html.size())
                return "an open element";
            if (html[i] == '>') {
                ++i;
                break;
            }
            if (html[i] == '/') {
                ++i;
                continue;
            }
            std::size_t attrEnd = i;
            while (attrEnd < html.size() && html[attrEnd] != '=' && html[attrEnd] != '>' && html[attrEnd] != ' '
                   && html[attrEnd] != '/')
                ++attrEnd;
            const std::string attribute = html.substr(i, attrEnd - i);
            if (closing || !AllowedAttributes().count(attribute))
                return "attribute " + attribute + " of <" + name + ">";
            i = attrEnd;
            if (i < html.size() && html[i] == '=') {
                ++i;
                if (i < html.size() && html[i] == '"') {
                    const std::size_t end = html.find('"', i + 1);
                    if (end == std::string::npos)
                        return "an open value";
                    const std::string value = html.substr(i + 1, end - i - 1);
                    if (value.find('<') != std::string::npos || value.find('>') != std::string::npos
                        || value.find("/*") != std::string::npos)
                        return "value " + value;
                    if (EndsInLoneLeadByte(value))
                        return "a lone lead byte closing the value " + value;
                    if ((attribute == "src" || attribute == "href") && HasOtherScheme(value))
                        return "the address " + value;
                    i = end + 1;
                } else {
                    return "an unquoted value in <" + name + ">";
                }
            }
        }
    }
    return {};
}

} // namespace LogTest
