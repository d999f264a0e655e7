// The expression evaluator on any text: a value or a message, never both.
#include "foundation/Compute.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    double result = 0;
    std::string message;
    const bool ok = TCompute::Compute(result, std::string(reinterpret_cast<const char*>(data), size), message);
    if (ok && !message.empty())
        Fuzz::Violated("a value with an error message", message);
    if (!ok && size > 0 && message.empty())
        Fuzz::Violated("an error without a message");
    return 0;
}
