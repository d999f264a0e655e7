#include "datrova/GridMarkup.h"

#include "controls/ColourWords.h"

namespace Datrova {

std::vector<TMarkupPiece> MarkupPieces(const std::string& line, classBRegexp& regexp)
{
    static const std::string tagPattern = "/\\/\\*(.*?)\\*\\//";
    static const std::string colourPattern = "/(?:color|cl|c)=(.*)/";
    std::vector<TMarkupPiece> pieces;
    std::uint32_t colour = 0;
    std::size_t pos = 0;   // 0-based here; the matcher counts from 1
    classBRegexpWalk walk(regexp, line);
    while (pos <= line.size()) {
        const bool found = pos < line.size() && walk.IsMatch(tagPattern, static_cast<int>(pos) + 1);
        const classBRegexpMatch* match = found ? regexp.Matches->Get(0) : nullptr;
        const std::size_t end = match ? static_cast<std::size_t>(match->Position - 1) : line.size();
        if (end > pos)
            pieces.push_back({line.substr(pos, end - pos), colour});
        if (!match)
            break;
        const std::string tag = regexp.FirstGroup();
        pos = end + static_cast<std::size_t>(match->Length);
        if (tag == ".") {
            colour = 0;
        } else if (!tag.empty() && regexp.IsMatch(tag, colourPattern)) {
            const std::string value = regexp.FirstGroup();
            const std::optional<std::uint32_t> named =
                !value.empty() && value[0] == '#' ? Controls::ColourOfHex(value) : Controls::ColourOfWord(value);
            if (named)
                colour = *named;
        }
    }
    return pieces;
}

}  // namespace Datrova
