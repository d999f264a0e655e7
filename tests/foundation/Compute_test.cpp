/*
 * Checks TCompute::Compute, which evaluates an arithmetic expression into a double, returns false
 * with a message on failure and clears the message on success, along with TCompute::FloatToStr.
 * The value cases pin down precedence and grouping, the removal of blanks and line breaks,
 * 15-digit rounding, constants and functions. The error cases pair each bad expression with its
 * exact code page 932 message and expect the result to be set to 0. Further tests cover empty
 * input, the nesting limit, the MaxLength limit and number formatting.
 */
#include "foundation/Compute.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using TestSupport::Sjis;

TEST(Compute, Values)
{
    // Notable values: "^" groups left to right, so (2^3)^2 is 64. Unary minus applies before "^",
    // so -2^2 is 4. "%" truncates toward zero, so -7 % 3 is -1. A half rounds upward, so
    // round(-2.5) is -2. A lone or negated constant keeps its full double, while any operator or
    // function result, such as pi - 1, is rounded to 15 significant digits.
    const struct {
        std::string expression;
        double value;
    } cases[] = {
        {"2 * (3 + 4)", 14},
        {"-(2)", -2},
        {"- - (2)", 2},
        {"- - 3", 3},
        {"2 - - 3", 5},
        {"2 ^ 3 ^ 2", 64},
        {"-2 ^ 2", 4},
        {"2 - 3 - 4", -5},
        {"8 / 2 / 2", 2},
        {"2 * 3 % 4", 2},
        {"1 + 2 * 3 ^ 2", 19},
        {"1\r\n2 + 1 0", 22}, // blanks, CR and LF vanish, also inside numbers
        {"1 / 3 * 3", 0.999999999999999}, // every step is rounded to 15 digits
        {"0.1 + 0.2", 0.3},
        {"1e-3 * 2", 0.002},
        {"2E3 + .5", 2000.5},
        {"1e15 * 10", 1e16},
        {"SIN(0)", 0},
        {"7 % 3", 1},
        {"-7 % 3", -1},
        {"-2147483648 % -1", 0},
        {"pi - 1", 2.14159265358979},
        {"PI", 3.141592653589793},
        {Sjis("π") + "*2", 6.28318530717959},
        {"-e", -2.718281828459045},
        {"round(-2.5)", -2},
        {"round(2.5)", 3},
        {"sgn(-3)", -1},
        {"sgn(0)", 0},
        {"log2(8)", 3},
        {"log(1000)", 3},
        {"ln(e)", 1},
        {Sjis("√") + "(16)", 4},
        {"-sqrt(4)", -2},
        {"- - sqrt(4)", 2},
        {"abs(-2.5) + floor(-1.5) + ceil(1.2)", 2.5},
        {"deg(pi)", 180},
        {"rad(180)", 3.14159265358979},
        {"cotan(pi / 4)", 1},
        {"sec(0) + cosec(pi / 2)", 2},
        {"((1 + 2) * (3 - 1)) ^ 2", 36},
    };
    for (const auto& c : cases) {
        // Stale starting values show that success overwrites the result and empties the message.
        double result = -1;
        std::string message = "stale";
        EXPECT_TRUE(TCompute::Compute(result, c.expression, message)) << c.expression << ": " << message;
        EXPECT_EQ(result, c.value) << c.expression;
        EXPECT_EQ(message, "") << c.expression;
    }
}

TEST(Compute, Errors)
{
    // Messages compare byte for byte, so they are built with Sjis as Compute reports them.
    const std::string syntax = Sjis("計算式に誤りがあります。");
    const std::string arithmeticOverflow = Sjis("計算結果または計算途中でオーバーフロー( 大きすぎ )します");
    // Operands in messages are printed with 6 significant digits (1.5708, 0.333333, 1e+10), and
    // some messages name the underlying C function, such as log10 for log2 or log for ln. An empty
    // pair of brackets fails with an empty message, and "(1)(2)" takes "1" as a function name.
    const struct {
        std::string expression;
        std::string message;
    } cases[] = {
        {"FOO(2)", Sjis("\"FOO\"という関数はサポートしていません")},
        {"7.5 % 2", Sjis("% の左右が整数以外です( 7.5 % 2 )")},
        {"3 % 1e10", Sjis("% の左右が整数以外です( 3 % 1e+10 )")},
        {"5 % 0", Sjis("0 で割り算(あるいは剰余)をしました")},
        {"5 / 0", Sjis("0.0 で割り算をしました")},
        {"cosec(0)", Sjis("0.0 で割り算をしました")},
        {"(1 + 2", Sjis(" ) が1個足りません")},
        {"((1", Sjis(" ) が2個足りません")},
        {"1 + 2)", Sjis(" ( が1個足りません")},
        {")(", Sjis(" ) が1個足りません")},
        {"+1", syntax},
        {"*2", syntax},
        {"1 + * 2", syntax},
        {"1 +", syntax},
        {"-", syntax},
        {"( )", ""},
        {"2 * ()", ""},
        {"(1)(2)", Sjis("\"1\"という関数はサポートしていません")},
        {"tan(pi / 2)", Sjis("関数の計算結果が無限大になります tan( 1.5708 )")},
        {"10 ^ 400", Sjis("関数がオーバーフロー( 大きすぎ )します( 10 ^ 400 )")},
        {"0 ^ -1", Sjis("関数が無限大になります( 0 ^ -1 )")},
        {"(-8) ^ (1 / 3)", Sjis("関数の引数が許容範囲外です( -8 ^ 0.333333 )")},
        {"sqrt(-1)", Sjis("関数の引数が許容範囲外です sqrt( -1 )")},
        {"ln(0)", Sjis("関数が無限大になります log( 0 )")},
        {"log2(-8)", Sjis("関数の引数が許容範囲外です log10( -8 )")},
        {"asin(2)", Sjis("関数の引数が許容範囲外です asin( 2 )")},
        {"exp(1000)", Sjis("関数がオーバーフロー( 大きすぎ )します exp( 1000 )")},
        {"exp(-1000)", Sjis("関数がアンダーフロー( 小さすぎ )します exp( -1000 )")},
        {"1e300 * 1e300", arithmeticOverflow},
        {"1e400", arithmeticOverflow},
        {"deg(1e307)", arithmeticOverflow},
        // The minus after e is taken as an exponent sign: the operand is no number.
        {"e-1", Sjis("'e-1' は数値として正しくありません")},
        {"1.2.3", Sjis("'1.2.3' は数値として正しくありません")},
        {"0 / 0", Sjis("浮動小数点演算が不正です")},
        {std::string(300, '(') + "1" + std::string(300, ')'), Sjis("括弧の入れ子が深すぎます")},
    };
    for (const auto& c : cases) {
        double result = -1;
        std::string message = "stale";
        EXPECT_FALSE(TCompute::Compute(result, c.expression, message)) << c.expression;
        // Every failure, including one with an empty message, sets the result to 0.
        EXPECT_EQ(result, 0) << c.expression;
        EXPECT_EQ(message, c.message) << c.expression;
    }
}

TEST(Compute, EmptyExpressionLeavesResultAndMessage)
{
    double result = 7;
    std::string message = "before";
    // Empty input is refused before anything is written, unlike the failures above.
    EXPECT_FALSE(TCompute::Compute(result, "", message));
    EXPECT_EQ(result, 7);
    EXPECT_EQ(message, "before");

    // Nesting within the limit is fine.
    EXPECT_TRUE(TCompute::Compute(result, std::string(150, '(') + "1" + std::string(150, ')'), message));
    EXPECT_EQ(result, 1);
}

// Output has at most 15 significant digits, uses a bare "E" exponent from 1e15 upward and below
// 1e-4, and prints -0 as "0".
TEST(Compute, FloatToStr)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0, "0"}, {-0.0, "0"}, {2.5, "2.5"}, {-1234.5, "-1234.5"}, {1.0 / 3, "0.333333333333333"},
        {123456789012345, "123456789012345"}, {1e15, "1E15"}, {1e20, "1E20"}, {-1.25e100, "-1.25E100"},
        {0.0001, "0.0001"}, {1.5e-5, "1.5E-5"}, {1e-300, "1E-300"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TCompute::FloatToStr(c.value), c.text) << c.text;
}

// An expression of any length ends at once: up to the limit it is evaluated in one pass per
// operator level, beyond it refused with a message.
TEST(Compute, LongExpressions)
{
    // This builds "1+1+…+1" as long as MaxLength allows; each step adds two bytes, so the number
    // of ones is (size + 1) / 2.
    std::string sum = "1";
    while (sum.size() + 2 <= TCompute::MaxLength)
        sum += "+1";
    // The first case sits exactly at the limit and the second is two bytes over it. The
    // 200000-digit number is refused by length alone, and the short case checks that the levels
    // still combine: 64*4 - 1 - 5 = 250.
    const struct {
        std::string expression;
        bool ok;
        double value;
    } cases[] = {
        {sum, true, static_cast<double>((sum.size() + 1) / 2)},
        {sum + "+1", false, 0},
        {std::string(200000, '1'), false, 0},
        {"2^3^2*4-1*1-5", true, 250},
    };
    for (const auto& c : cases) {
        double result = -1;
        std::string message;
        EXPECT_EQ(TCompute::Compute(result, c.expression, message), c.ok) << c.expression.substr(0, 40);
        EXPECT_EQ(result, c.value);
        if (!c.ok) {
            // Only the length part of the message is matched.
            EXPECT_NE(message.find(TestSupport::Sjis("式が長すぎます")), std::string::npos);
        }
    }
}
