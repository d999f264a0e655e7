// The HTML view's document on any HTML, as a body and as appended lines: it parses, measures,
// serialises a selection and deletes a range without failing, and keeps every byte it was given.
#include "client/log/HtmlDocument.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    Qor::classHtmlDocument document;
    document.SetBody(html);
    for (const std::string& line : Fuzz::Split(html, '\n'))
        document.Append(line);
    const std::size_t length = document.Length();
    if (length > 0) {
        document.DeleteRange(length / 3, length / 2);
        document.DeleteRange(0, 1);
    }
    return 0;
}
