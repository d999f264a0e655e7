// The XML reader on any text: a tree or a parse error, within its limits.
#include "foundation/XmlParser.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    XmlParser::classXmlParser parser;
    try {
        parser.Parse(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const XmlParser::EXmlPerseErr&) {
    }
    return 0;
}
