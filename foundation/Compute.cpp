#include "foundation/Compute.h"

#include "platform/Cp932.h"
#include "platform/Exception.h"

#include <cerrno>
#include <cfenv>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace {

constexpr double Pi = 3.141592653589793;

// Deeper nesting than any calculation needs is refused before it can exhaust the stack.
constexpr int MaxDepth = 200;
// A longer expression than anyone types is refused before it is read.
constexpr std::size_t MaxLength = TCompute::MaxLength;

// Messages are written here as UTF-8 and handed on as code page 932.
std::string J(std::string_view utf8)
{
    return Platform::Cp932::FromUtf8OrThrow(utf8);
}

[[noreturn]] void Fail(std::string message)
{
    throw Exception(std::move(message));
}

[[noreturn]] void FailJ(std::string_view utf8)
{
    Fail(J(utf8));
}

// C's "%g": six significant digits, C locale.
std::string G(double value)
{
    // Used only to show operands inside error messages.
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return std::string(buffer, r.ptr);
}

bool IsBlank(char c)
{
    // Only space, CR and LF are skipped between tokens; a tab is not skipped and becomes part of
    // an operand.
    return c == ' ' || c == '\r' || c == '\n';
}

// ---------------------------------------------------------------------------------------------
// Results of the math library.

enum class MathError { None, Domain, Singularity, Overflow, Underflow };

struct MathCall {
    MathCall()
    {
        // Building the object clears errno and the floating-point flags, so it must be made just
        // before the call it checks; Classify then sees the signals of that call alone.
        errno = 0;
        std::feclearexcept(FE_ALL_EXCEPT);
    }

    static MathError Classify(double result)
    {
        const int error = errno;
        const int flags = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
        // The order settles overlapping signals: EDOM, the invalid flag or a NaN result is a
        // domain error first, division by zero comes before overflow, and ERANGE without an
        // overflow flag or an infinite result counts as underflow.
        if (error == EDOM || (flags & FE_INVALID) || std::isnan(result))
            return MathError::Domain;
        if (flags & FE_DIVBYZERO)
            return MathError::Singularity;
        if ((flags & FE_OVERFLOW) || std::isinf(result))
            return MathError::Overflow;
        if (error == ERANGE)
            return MathError::Underflow;
        return MathError::None;
    }
};

[[noreturn]] void FailMath(MathError kind, const std::string& functionPart)
{
    std::string_view text;
    switch (kind) {
    case MathError::Domain: text = "関数の引数が許容範囲外です"; break;
    case MathError::Singularity: text = "関数が無限大になります"; break;
    case MathError::Overflow: text = "関数がオーバーフロー( 大きすぎ )します"; break;
    case MathError::Underflow: text = "関数がアンダーフロー( 小さすぎ )します"; break;
    case MathError::None: break;
    }
    // The function part is appended, so sqrt of -1 reports the domain text followed by " sqrt( -1
    // )".
    Fail(J(text) + functionPart);
}

// A function of the math library with one argument; `name` is the library's name for it.
template <class F>
double Library(const char* name, double x, F function)
{
    MathCall call;
    const double result = function(x);
    const MathError kind = MathCall::Classify(result);
    if (kind != MathError::None)
        FailMath(kind, std::string(" ") + name + "( " + G(x) + " )");
    return result;
}

double Power(double base, double exponent)
{
    MathCall call;
    // 0 ^ -1 raises the divide-by-zero flag and reports a singularity; (-8) ^ 0.5 gives NaN and
    // reports a domain error.
    const double result = std::pow(base, exponent);
    const MathError kind = MathCall::Classify(result);
    if (kind != MathError::None)
        FailMath(kind, "( " + G(base) + " ^ " + G(exponent) + " )");
    return result;
}

// ---------------------------------------------------------------------------------------------
// Arithmetic steps.

double Checked(double result)
{
    // Called after each arithmetic step so that an infinity or NaN never becomes an operand text.
    if (std::isinf(result))
        FailJ("計算結果または計算途中でオーバーフロー( 大きすぎ )します");
    if (std::isnan(result))
        FailJ("浮動小数点演算が不正です");
    return result;
}

double Divide(double left, double right)
{
    // 0/0 and NaN/0 get the invalid-operation message; any other division by zero, infinities
    // included, gets the division message.
    if (right == 0) {
        if (left == 0 || std::isnan(left))
            FailJ("浮動小数点演算が不正です");
        FailJ("0.0 で割り算をしました");
    }
    return Checked(left / right);
}

bool IsInt32(double value)
{
    // The value must be whole and inside int: 2.5 and 3e9 both fail.
    return value >= INT_MIN && value <= INT_MAX && value == std::floor(value);
}

double Remainder(double left, double right)
{
    if (!IsInt32(left) || !IsInt32(right))
        Fail(J("% の左右が整数以外です( ") + G(left) + " % " + G(right) + " )");
    // The casts are exact since IsInt32 passed; % truncates toward zero, so -7 % 3 gives -1.
    const int l = static_cast<int>(left);
    const int r = static_cast<int>(right);
    if (r == 0)
        FailJ("0 で割り算(あるいは剰余)をしました");
    if (r == -1)
        return 0; // also for INT_MIN, whose quotient would overflow
    return l % r;
}

// ---------------------------------------------------------------------------------------------
// Operands.

locale_t CLocale()
{
    // Made once on first use and kept; strtod_l with it reads "." as the decimal point whatever
    // the process locale.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    return c;
}

// Decimal number: an optional minus sign, digits with an optional decimal point (at least one
// digit), an optional exponent of e or E, an optional sign and digits. Nothing else.
bool IsNumberText(std::string_view s)
{
    std::size_t i = 0;
    if (i < s.size() && s[i] == '-')
        ++i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++digits;
    }
    // "." alone has no digit and fails, while ".5" and "5." pass; "1e" fails for want of exponent
    // digits.
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        std::size_t exponentDigits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++exponentDigits;
        if (exponentDigits == 0)
            return false;
    }
    // Anything left over fails, so "+1", " 1" and "1 " are refused.
    return i == s.size();
}

double StrToFloat(const std::string& text)
{
    // The syntax check comes first so that strtod_l never accepts forms beyond it, such as
    // hexadecimal, "inf", "nan" or a leading "+".
    if (!IsNumberText(text))
        Fail("'" + text + J("' は数値として正しくありません"));
    errno = 0;
    const double value = strtod_l(text.c_str(), nullptr, CLocale());
    // ERANGE with an infinity is overflow: "1e400" fails, while "1e-400" also sets ERANGE but
    // passes.
    if (errno == ERANGE && std::isinf(value))
        FailJ("計算結果または計算途中でオーバーフロー( 大きすぎ )します");
    return value; // a number too small to hold reads as 0 or its nearest denormal
}

double ReadOperand(std::string text)
{
    std::string cleaned;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Each pair of minus signs cancels: "--5" reads as "5" and "---5" as "-5".
        if (text[i] == '-' && i + 1 < text.size() && text[i + 1] == '-')
            ++i;
        else
            cleaned.push_back(text[i]);
    }
    // An empty operand comes from an operator at either end, as in "3+".
    if (cleaned.empty() || cleaned == "-")
        FailJ("計算式に誤りがあります。");
    const std::string lower = Platform::Cp932::AsciiLowerText(cleaned);
    // Names are compared after lowering ASCII letters, so "PI" and "E" are the constants too, each
    // with an optional minus.
    const bool negative = lower.front() == '-';
    const std::string_view name = std::string_view(lower).substr(negative ? 1 : 0);
    if (name == "pi" || name == "\x83\xCE") // π
        return negative ? -Pi : Pi;
    if (name == "e")
        return negative ? -std::exp(1.0) : std::exp(1.0);
    return StrToFloat(cleaned);
}

// ---------------------------------------------------------------------------------------------
// Functions.

double ApplyFunction(const std::string& typed, double x)
{
    // Function names are matched after lowering ASCII letters, so "SIN" works as "sin".
    const std::string name = Platform::Cp932::AsciiLowerText(typed);
    if (name == "sin")
        return Library("sin", x, [](double v) { return std::sin(v); });
    if (name == "cos")
        return Library("cos", x, [](double v) { return std::cos(v); });
    if (name == "tan") {
        // Near odd multiples of pi/2 std::tan answers a huge finite number with no flag set
        // (cos(Pi/2) is about 6e-17), so the cosine is tested first.
        if (std::fabs(std::cos(x)) < 1e-14)
            Fail(J("関数の計算結果が無限大になります tan( ") + G(x) + " )");
        return Library("tan", x, [](double v) { return std::tan(v); });
    }
    if (name == "sec")
        return Divide(1, Library("cos", x, [](double v) { return std::cos(v); }));
    if (name == "cosec")
        return Divide(1, Library("sin", x, [](double v) { return std::sin(v); }));
    if (name == "cotan")
        return Divide(1, Library("tan", x, [](double v) { return std::tan(v); }));
    if (name == "asin")
        return Library("asin", x, [](double v) { return std::asin(v); });
    if (name == "acos")
        return Library("acos", x, [](double v) { return std::acos(v); });
    if (name == "atan")
        return Library("atan", x, [](double v) { return std::atan(v); });
    if (name == "sinh")
        return Library("sinh", x, [](double v) { return std::sinh(v); });
    if (name == "cosh")
        return Library("cosh", x, [](double v) { return std::cosh(v); });
    if (name == "tanh")
        return Library("tanh", x, [](double v) { return std::tanh(v); });
    if (name == "exp")
        return Library("exp", x, [](double v) { return std::exp(v); });
    if (name == "ln")
        return Library("log", x, [](double v) { return std::log(v); });
    if (name == "log")
        return Library("log10", x, [](double v) { return std::log10(v); });
    // log2(8) is 0.903... / 0.301..., which is 3 up to rounding.
    if (name == "log2")
        return Divide(Library("log10", x, [](double v) { return std::log10(v); }), std::log10(2.0));
    if (name == "sqrt" || name == "\x81\xE3") // √
        return Library("sqrt", x, [](double v) { return std::sqrt(v); });
    // Halves round upward: round(2.5) gives 3 and round(-2.5) gives -2.
    if (name == "round")
        return std::floor(Checked(x + 0.5));
    if (name == "floor")
        return std::floor(x);
    if (name == "ceil")
        return std::ceil(x);
    // Each multiplication is checked so that an overflow is caught before it becomes text.
    if (name == "rad")
        return Checked(Checked(x * Pi) * (1.0 / 180));
    if (name == "deg")
        return Checked(Checked(x * 180) * (1 / Pi));
    if (name == "abs")
        return std::fabs(x);
    // Answers -1 or 1 for any nonzero x.
    if (name == "sgn")
        return x != 0 ? x / std::fabs(x) : 0;
    Fail("\"" + typed + J("\"という関数はサポートしていません"));
}

} // namespace

// ---------------------------------------------------------------------------------------------

std::string TCompute::FloatToStr(double value)
{
    if (value == 0)
        return "0"; // also for -0
    char buffer[64];
    // Fifteen significant digits with trailing zeros dropped: 0.1 + 0.2 gives "0.3" and 1/3 gives
    // "0.333333333333333".
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    std::string text(buffer, r.ptr);
    const std::size_t e = text.find('e');
    if (e == std::string::npos)
        return text;
    // "1e+20" becomes "1E20", "1e-05" becomes "1E-5".
    std::size_t i = e + 1;
    std::string exponent;
    if (text[i] == '-')
        exponent = "-";
    if (text[i] == '+' || text[i] == '-')
        ++i;
    while (i + 1 < text.size() && text[i] == '0')
        ++i;
    exponent += text.substr(i);
    return text.substr(0, e) + "E" + exponent;
}

bool TCompute::Compute(double& result, const std::string& expression, std::string& errorMessage)
{
    // An empty expression answers false with result and errorMessage left untouched.
    if (expression.empty())
        return false;
    result = 0;
    errorMessage.clear();
    if (expression.size() > MaxLength) {
        errorMessage = J("式が長すぎます（") + std::to_string(expression.size()) + J(" バイト、上限 ")
                       + std::to_string(MaxLength) + J(" バイト）");
        return false;
    }
    return Run(result, expression, errorMessage, 0);
}

bool TCompute::Run(double& result, std::string_view expression, std::string& errorMessage, int depth)
{
    try {
        // Every failure raised while evaluating is an Exception; result becomes 0 and its message
        // is handed back.
        TCompute evaluation(depth);
        result = evaluation.Evaluate(expression);
        return true;
    } catch (const Exception& e) {
        result = 0;
        errorMessage = e.Message();
        return false;
    }
}

double TCompute::Evaluate(std::string_view expression)
{
    // Only the counts are compared here, not the order: a surplus of ")" reports how many "(" are
    // missing, and the other way round.
    int open = 0;
    for (char c : expression) {
        if (c == '(')
            ++open;
        else if (c == ')')
            --open;
    }
    if (open < 0)
        Fail(J(" ( が") + std::to_string(-open) + J("個足りません"));
    if (open > 0)
        Fail(J(" ) が") + std::to_string(open) + J("個足りません"));

    // Tokenize leaves operands and operators alternating; the three passes then give "^" the
    // highest precedence and "+" and "-" the lowest.
    Tokenize(expression);
    Reduce("^");
    Reduce("*/%");
    Reduce("+-");
    // After the last pass a well-formed expression is one token.
    return ReadOperand(Tokens.front());
}

void TCompute::Tokenize(std::string_view expression)
{
    std::string current;
    for (std::size_t i = 0; i < expression.size(); ++i) {
        const char c = expression[i];
        if (Platform::Cp932::IsLeadByte(static_cast<unsigned char>(c)) && i + 1 < expression.size()) {
            // A double-byte character is part of a name, whatever its trail byte looks like.
            current.append(expression.substr(i, 2));
            ++i;
            continue;
        }
        if (IsBlank(c))
            continue;
        bool isOperator = c == '^' || c == '*' || c == '/' || c == '%' || c == '+';
        // A minus is a sign while the operand so far is empty or only minus signs, or when it
        // follows a single-byte e or E: "3-2" splits in three, "3*-2" keeps "-2" whole, and "1e-5"
        // stays one token. KindAt keeps a trail byte that equals "e" from counting.
        if (c == '-') {
            const bool onlySigns = current.find_first_not_of('-') == std::string::npos;
            const bool afterExponent = !current.empty() && (current.back() == 'e' || current.back() == 'E')
                                       && Platform::Cp932::KindAt(current, current.size() - 1)
                                              == Platform::Cp932::ByteKind::Single;
            isOperator = !onlySigns && !afterExponent;
        }
        if (isOperator) {
            // An operator with nothing before it pushes an empty operand, which ReadOperand
            // refuses later.
            Tokens.push_back(std::move(current));
            Tokens.emplace_back(1, c);
            current.clear();
            continue;
        }
        if (c == '-') {
            current.push_back(c);
            continue;
        }
        if (c == '(') {
            // The matching ")" is found by counting depth from the "(" itself.
            int depth = 0;
            std::size_t close = i;
            for (; close < expression.size(); ++close) {
                if (expression[close] == '(')
                    ++depth;
                else if (expression[close] == ')' && --depth == 0)
                    break;
            }
            if (close == expression.size())
                Fail(J(" ) が1個足りません"));
            double value = Parenthesized(expression.substr(i + 1, close - i - 1));
            i = close;

            // The text before "(" is minus signs and a function name: pairs of minus signs are
            // removed and one remaining minus negates the result, so "--abs(-2)" gives 2. Anything
            // else is taken as a name, so "2(3)" fails as an unknown function.
            std::size_t signs = 0;
            while (signs + 1 < current.size() && current[signs] == '-' && current[signs + 1] == '-')
                signs += 2;
            current.erase(0, signs);
            double factor = 1;
            if (!current.empty() && current.front() == '-') {
                factor = -1;
                current.erase(0, 1);
            }
            if (!current.empty())
                value = ApplyFunction(current, value);
            // The result replaces the operand as text, so it meets operators like any typed
            // number.
            current = FloatToStr(factor * value);
            continue;
        }
        current.push_back(c);
    }
    Tokens.push_back(std::move(current));
}

double TCompute::Parenthesized(std::string_view inner)
{
    // Depth counts nested Run calls and is tested before recursing.
    if (Depth + 1 > MaxDepth)
        FailJ("括弧の入れ子が深すぎます");
    // An empty part (blanks do not count) is an empty expression: it fails without a message.
    bool empty = true;
    for (char c : inner)
        empty = empty && IsBlank(c);
    double value = 0;
    // Run stores the inner failure's message in ErrorMessage and Fail raises it again, so the
    // innermost message reaches the caller unchanged.
    if (empty || !Run(value, inner, ErrorMessage, Depth + 1))
        Fail(ErrorMessage);
    return value;
}

void TCompute::Reduce(std::string_view operators)
{
    // Tokens alternate operand, operator, operand, ...: operators stand at odd indexes. One
    // pass from the left: each operator of the level joins the value so far with the operand
    // after it; the others are kept as they stand.
    if (Tokens.empty())
        return;
    // One pass per level groups operators of that level from the left: "2^3^2" gives (2^3)^2 = 64
    // and "8-3-2" gives 3.
    std::vector<std::string> kept;
    kept.reserve(Tokens.size());
    kept.push_back(std::move(Tokens[0]));
    std::size_t i = 1;
    for (; i + 1 < Tokens.size(); i += 2) {
        const std::string& op = Tokens[i];
        if (operators.find(op.front()) == std::string_view::npos) {
            kept.push_back(std::move(Tokens[i]));
            kept.push_back(std::move(Tokens[i + 1]));
            continue;
        }
        // The left operand is read from kept.back(), the text of the value so far, so a chain
        // folds into one token.
        const double left = ReadOperand(kept.back());
        const double right = ReadOperand(Tokens[i + 1]);
        double value = 0;
        switch (op.front()) {
        case '^': value = Power(left, right); break;
        case '*': value = Checked(left * right); break;
        case '/': value = Divide(left, right); break;
        case '%': value = Remainder(left, right); break;
        case '+': value = Checked(left + right); break;
        case '-': value = Checked(left - right); break;
        }
        kept.back() = FloatToStr(value);
    }
    // When the token count is even, the token left over is carried across unchanged.
    for (; i < Tokens.size(); ++i)
        kept.push_back(std::move(Tokens[i]));
    Tokens.swap(kept);
}
