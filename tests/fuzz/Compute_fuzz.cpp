// The expression evaluator on any text: a value or a failure (with a message, but for an
// empty pair of parentheses), never a value with a message.
#include "foundation/Compute.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    double result = 0;
    std::string message;
    const bool ok = TCompute::Compute(result, std::string(reinterpret_cast<const char*>(data), size), message);
    if (ok && !message.empty())
        Fuzz::Violated("a value with an error message", message);
    if (!ok && result != 0)
        Fuzz::Violated("a failure with a value");
    return 0;
}
