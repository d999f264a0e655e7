#include "client/characters/IpPort.h"

#include <charconv>

namespace {

// The separators between host and port: a colon and white space. (Neither byte of a
// double-byte character is ever one of these.)
bool IsSeparator(char c)
{
    return c == ':' || c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// The whole text as a decimal int (an optional sign, then digits); nothing else is one.
bool ParseDecimal(const std::string& text, int& value)
{
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+')
        ++first;
    if (first == last || *first == '+')
        return false;
    int parsed = 0;
    const auto [end, error] = std::from_chars(first, last, parsed);
    if (error != std::errc() || end != last)
        return false;
    value = parsed;
    return true;
}

} // namespace

void TIpPort::FromText(const std::string& text)
{
    host.clear();
    port = DefaultPort;
    if (text.empty())
        return;
    // Two pieces at most: the text before the first run of separators, and all after it.
    std::size_t cut = 0;
    while (cut < text.size() && !IsSeparator(text[cut]))
        ++cut;
    host = text.substr(0, cut);
    if (cut == text.size())
        return;
    std::size_t rest = cut;
    while (rest < text.size() && IsSeparator(text[rest]))
        ++rest;
    int value = 0;
    if (ParseDecimal(text.substr(rest), value))
        port = value;
}

std::string TIpPort::ToText() const
{
    if (host.empty())
        return " ";
    return host + " " + std::to_string(port);
}
