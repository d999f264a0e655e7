/*
 * Copies a text's lines into owned strings and joins lines back, ending each with CR LF.
 */
#include "platform/TextLines.h"

namespace Platform {

std::vector<std::string> SplitLines(std::string_view text)
{
    std::vector<std::string> lines;
    ForEachLine(text, [&lines](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string text;
    // An empty vector gives an empty text.
    for (const std::string& line : lines)
        text.append(line).append("\r\n");
    return text;
}

} // namespace Platform
