#include "client/characters/PatternLiteral.h"

#include "foundation/BRegexp.h"
#include "platform/Cp932.h"

#include <cctype>
#include <unordered_map>

namespace Qor {

namespace {

bool IsLead(unsigned char c)
{
    return Platform::Cp932::IsLeadByte(c);
}

bool IsMeta(char c)
{
    return std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos;
}

} // namespace

std::optional<std::string> RequiredLiteral(std::string_view pattern)
{
    if (pattern.size() < 2 || pattern[0] != '/')
        return std::nullopt;
    // The body ends at the first "/" that is neither escaped nor a trail byte.
    std::size_t end = 1;
    while (end < pattern.size() && pattern[end] != '/') {
        const unsigned char c = static_cast<unsigned char>(pattern[end]);
        end += (c == '\\' || IsLead(c)) ? 2 : 1;
    }
    if (end >= pattern.size())
        return std::nullopt;
    for (const char flag : pattern.substr(end + 1))
        if (std::string_view("gkms").find(flag) == std::string_view::npos)
            return std::nullopt;
    const std::string_view body = pattern.substr(1, end - 1);

    std::string best, run;
    auto endRun = [&] {
        if (run.size() > best.size())
            best = run;
        run.clear();
    };
    std::size_t i = 0;
    while (i < body.size()) {
        const unsigned char c = static_cast<unsigned char>(body[i]);
        // One character of the pattern: its bytes, or none when it is not a plain one.
        std::string literal;
        std::size_t next = i + 1;
        if (IsLead(c)) {
            if (i + 1 >= body.size())
                return std::nullopt;
            literal = std::string(body.substr(i, 2));
            next = i + 2;
        } else if (c == '\\') {
            if (i + 1 >= body.size())
                return std::nullopt;
            const unsigned char e = static_cast<unsigned char>(body[i + 1]);
            if (e == 'Q' || e == 'E')
                return std::nullopt;
            next = IsLead(e) ? i + 3 : i + 2;
            if (e < 0x80 && !std::isalnum(e) && e != ' ')
                literal = std::string(1, static_cast<char>(e));
        } else if (c == '|') {
            return std::nullopt;  // an alternative: nothing is needed by every match
        } else if (c == '(') {
            if (body.substr(i, 2) == "(?" && body.substr(i, 3) != "(?:")
                return std::nullopt;  // inline options, look-arounds, named groups
            // Skip the group (its contents may be optional or alternatives).
            int depth = 0;
            std::size_t j = i;
            for (; j < body.size(); ++j) {
                const unsigned char g = static_cast<unsigned char>(body[j]);
                if (IsLead(g) || g == '\\') {
                    ++j;
                } else if (g == '[') {
                    for (++j; j < body.size() && body[j] != ']'; ++j)
                        if (IsLead(static_cast<unsigned char>(body[j])) || body[j] == '\\')
                            ++j;
                } else if (g == '(') {
                    ++depth;
                } else if (g == ')' && --depth == 0) {
                    break;
                }
            }
            if (j >= body.size())
                return std::nullopt;
            next = j + 1;
        } else if (c == '[') {
            std::size_t j = i + 1;
            if (j < body.size() && body[j] == '^')
                ++j;
            if (j < body.size() && body[j] == ']')
                ++j;
            for (; j < body.size() && body[j] != ']'; ++j)
                if (IsLead(static_cast<unsigned char>(body[j])) || body[j] == '\\')
                    ++j;
            if (j >= body.size())
                return std::nullopt;
            next = j + 1;
        } else if (c >= 0x80 || !IsMeta(static_cast<char>(c))) {
            literal = std::string(1, static_cast<char>(c));
        }
        // What follows may make the character optional or repeat it.
        const char after = next < body.size() ? body[next] : '\0';
        if (literal.empty()) {
            endRun();
        } else if (after == '?' || after == '*' || after == '{') {
            endRun();
        } else if (after == '+') {
            run += literal;
            endRun();
        } else {
            run += literal;
        }
        i = next;
    }
    endRun();
    if (best.empty())
        return std::nullopt;
    return best;
}

bool MayMatch(classBRegexp& regexp, std::string_view text, const std::string& pattern)
{
    thread_local std::unordered_map<std::string, std::optional<std::string>> literals;
    auto found = literals.find(pattern);
    if (found == literals.end()) {
        if (literals.size() > 1024)
            literals.clear();
        std::optional<std::string> literal = RequiredLiteral(pattern);
        // A pattern the matcher refuses keeps failing as it did: it is always run.
        try {
            if (literal)
                regexp.IsMatch(" ", pattern);
        } catch (...) {
            literal.reset();
        }
        found = literals.emplace(pattern, std::move(literal)).first;
    }
    return !found->second || text.find(*found->second) != std::string_view::npos;
}

} // namespace Qor
