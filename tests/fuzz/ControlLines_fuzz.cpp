// What the connection thread's batch does first with each raw line: the control-line test, the
// tag, the markup removed, the server-name check and the line of the batch dump.
#include "client/characters/PersonalThread.h"
#include "client/characters/SafeName.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Environment::Get();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (const std::string& line : Fuzz::Split(input, '\n')) {
        (void)Qor::classPersonalThread::IsControlLine(line);
        (void)Qor::classPersonalThread::ClassifyTag(line);
        const std::string bare = Qor::classPersonalThread::RemoveMarkup(line);
        if (bare.size() > line.size())
            Fuzz::Violated("removing markup made the line longer", line);
        if (Qor::IsSafeServerName(line)
            && (line.find('/') != std::string::npos || line == ".." || line.empty()))
            Fuzz::Violated("a server name leaving its folder", line);
        (void)Qor::classPersonalThread::DumpLine(line);
    }
    return 0;
}
