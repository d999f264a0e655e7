// The converter on any line of server text, under settings chosen by the first byte: the HTML
// holds only the converter's own elements and attributes, and the copy back to markup ends.
#include "client/log/TagToHtml.h"
#include "tests/client/log/HtmlAllowList.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    Qor::classConfigEx& config = Fuzz::Environment::Get().Config();
    const std::uint8_t bits = data[0];
    config.Log->LogImageLinkDisp = (bits & 1) != 0;
    config.Log->LogUrlLink = (bits & 2) == 0;
    config.Log->LogLargeDispLoud = (bits & 4) != 0;
    config.Log->LogImageDispLoud = (bits & 8) != 0;
    config.Log->LogImageDispURL = (bits & 16) == 0;
    config.NotInterpretedTagDisp = (bits & 32) != 0;
    config.Log->TabWidth = 1 + (bits >> 6) * 3;

    static Qor::classTagToHtml converter(config);
    std::string html(reinterpret_cast<const char*>(data) + 1, size - 1);
    converter.ToHtml(html, (bits & 64) != 0);
    converter.HighlightSpeakerName(html);
    converter.AddTimeStamp(html);
    const std::string outside = LogTest::OutsideTheAllowList(html);
    if (!outside.empty())
        Fuzz::Violated(("markup outside the converter's own: " + outside).c_str(), html);

    // The copy out of a log view, with every filter.
    std::string copy = html;
    converter.RemoveCrLf(copy);
    converter.BrToCrLf(copy);
    converter.RemoveTimeStamp(copy);
    converter.RemoveSpeakerName(copy);
    converter.FromHtml(copy);
    converter.DisarmTags(copy);
    std::string bare = html;
    converter.RemoveHtmlTags(bare);
    return 0;
}
