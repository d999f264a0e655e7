// The calculator behind the number input: an arithmetic expression typed by the user, with
// operators, parentheses, constants and named functions, evaluated to a double or to a
// Japanese error message.
//
// Syntax: blanks, CR and LF are dropped wherever they stand. Operands are decimal numbers
// (an exponent written with e or E), the constants pi, π and e in any letter case, each
// with leading minus signs (pairs cancel). Operators: ^ (power, grouping from the left),
// then * / % (integer remainder), then + -, each level from left to right. A name written
// directly before a parenthesis applies a function to the value inside.
//
// Every intermediate value is held as text with 15 significant digits, so each step of a
// calculation is rounded to 15 digits (1/3*3 gives 0.999999999999999). Numbers are written
// and read in the C locale whatever the user's locale is.
//
// An expression longer than MaxLength is refused with a message, and evaluation is linear in
// the number of terms.
//
// Errors of the math library (domain, singularity, overflow, underflow) are detected from
// errno and the floating-point exception flags and reported with the name of the library
// function and its arguments.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class TCompute {
public:
    // The longest expression that is evaluated (bytes); a longer one is an error.
    static constexpr std::size_t MaxLength = 10000;

    // An empty expression answers false and leaves result and errorMessage untouched.
    // Otherwise result = 0 and errorMessage = "" first; then true with the value, or false
    // with the message (code page 932) and result 0.
    static bool Compute(double& result, const std::string& expression, std::string& errorMessage);

    // The text of a double as the calculator keeps it: general format with 15 significant
    // digits, "." as decimal separator, an exponent as "E" and its digits ("1E20", "1E-5").
    static std::string FloatToStr(double value);

private:
    explicit TCompute(int depth) : Depth(depth) {}

    static bool Run(double& result, std::string_view expression, std::string& errorMessage, int depth);
    double Evaluate(std::string_view expression);
    void Tokenize(std::string_view expression);
    double Parenthesized(std::string_view inner);
    void Reduce(std::string_view operators);

    std::vector<std::string> Tokens; // operands and operators, alternating
    std::string ErrorMessage;        // the message of a failed parenthesized part
    int Depth;                       // nesting level of parentheses
};
