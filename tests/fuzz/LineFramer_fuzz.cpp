// The framing of received bytes into lines, the bytes cut into reads where the input has a
// 0xFF byte: every byte but the line ends (and the NUL bytes, which are dropped) arrives, in
// order, and no line is longer than the carry limit.
#include "client/characters/Connection.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    Qor::classLineFramer framer;
    std::vector<std::string> lines;
    std::string sent;
    for (const std::string& read : Fuzz::Split(input, '\xFF')) {
        if (read.empty())
            continue;
        sent += read;
        framer.Feed(read, lines);
    }
    framer.Feed({}, lines);  // the peer ends the stream
    std::string received;
    for (const std::string& line : lines) {
        if (line.size() > Qor::classLineFramer::MaxCarry)
            Fuzz::Violated("a line longer than the carry limit");
        received += line;
    }
    std::string expected;
    for (const char c : sent)
        if (c != '\r' && c != '\n' && c != '\0')
            expected += c;
    std::string got;
    for (const char c : received)
        if (c != '\r' && c != '\n')
            got += c;
    if (got != expected)
        Fuzz::Violated("bytes lost or changed", got);
    return 0;
}
