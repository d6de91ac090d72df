// The numeric text parser, called directly.
#include "pure/numeric_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tevrak {
namespace {

// Selects which checks ExpectParsed makes. Exact pins a single double even where that is not the
// nearest one to the text: "1,5" expects the double just above 1.5.
enum class Match {
    Exact,      // the same double, the sign of zero included
    LastBit,    // at most one unit in the last place away: a power of ten below 1 and the
                // product with the mantissa round separately
    Failure,    // rejected, value 0.0
};

struct TextCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters and digits.
    const char* name;
    // Must end in a NUL and hold none before it, since the heap-buffer test measures it with
    // strlen.
    const char* text;
    Match match;
    // Not read for Failure rows, where ExpectParsed compares with 0.0 itself.
    double expected;
};

// GoogleTest prints a parameter through this operator when a test fails; without it the message
// would show the struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const TextCase& c) { return os << c.name; }

// 0.1 + 0.05 rounds up, and so does the product with ten.
const double ONE_AND_A_HALF_ROUNDED_UP = std::nextafter(1.5, 2.0);
// 0.1 + 0.02 rounds up and the product with 100 keeps it.
const double TWELVE_ROUNDED_UP = std::nextafter(12.0, 13.0);

const std::vector<TextCase>& TextCases() {
    // The exponent rows bracket the accepted range by the decade of the whole number, not by the
    // exponent as written: 9.99E307 passes, while 10E307 and 0.1E309 both mean 1e308 and fail,
    // although a double can hold that. At the low end 1e-309 passes and 0.01e-308, which is
    // 1e-310, fails. In "1e5-3" the digits on both sides of the sign join to 53 and the sign
    // applies to them all, giving 1e-53.
    static const std::vector<TextCase> cases = {
        {"Decimal", "12.5", Match::Exact, 12.5},
        {"CommaSeparatorRoundsUp", "1,5", Match::Exact, ONE_AND_A_HALF_ROUNDED_UP},
        {"IntegerRoundsUp", "12", Match::Exact, TWELVE_ROUNDED_UP},
        {"LeadingMinus", "-3", Match::Exact, -3.0},
        {"TrailingMinus", "5-", Match::Exact, -5.0},
        {"BlanksEverywhere", " 1 000 ", Match::Exact, 1000.0},
        {"Kilo", "2k", Match::Exact, 2000.0},
        {"KiloAfterBlank", "2 K", Match::Exact, 2000.0},
        {"KiloTrailingBlanks", "2k   ", Match::Exact, 2000.0},
        {"MilliLower", "3m", Match::Exact, 3e-3},
        {"MilliUpperIsNotMega", "3M", Match::Exact, 3e-3},
        {"Nano", "5n", Match::Exact, 5e-9},
        {"Micro", "4u", Match::LastBit, 4e-6},
        {"Pico", "1p", Match::LastBit, 1e-12},
        {"KiloOfFraction", "0.5k", Match::Exact, 500.0},
        {"UnitAfterLeadingZero", "0k", Match::Exact, 0.0},
        {"Exponent", "1e5", Match::Exact, 1e5},
        {"ExponentBlanksAround", "1 e 2", Match::Exact, 100.0},
        {"NegativeExponent", "1.5e-3", Match::LastBit, 1.5e-3},
        {"SignedExponentUpper", "2.5E+3", Match::Exact, 2.5e3},
        {"ExponentLeadingZeros", "1e0000000000000000000000000005", Match::Exact, 1e5},
        {"SignBetweenExponentDigits", "1e5-3", Match::Exact, 1e-53},
        {"SeparatorFirst", ".005", Match::Exact, 5e-3},
        {"LeadingZeros", "0001", Match::Exact, 1.0},
        {"LonePlus", "+", Match::Exact, 0.0},
        {"LonePoint", ".", Match::Exact, 0.0},
        {"LoneComma", ",", Match::Exact, 0.0},
        {"LoneMinus", "-", Match::Exact, -0.0},
        {"LargestDecade", "9.99E307", Match::Exact, 9.99e307},
        {"SmallestDecade", "1e-309", Match::Exact, 1e-309},
        {"ExponentTooLarge", "1E308", Match::Failure, 0.0},
        {"ExponentTooLargeTwoDigits", "10E307", Match::Failure, 0.0},
        {"ExponentTooLargeFraction", "0.1E309", Match::Failure, 0.0},
        {"ExponentTooSmall", "0.01e-308", Match::Failure, 0.0},
        {"ExponentHuge", "1e99999999999999999999999", Match::Failure, 0.0},
        {"ExponentHugeNegative", "1e-99999999999999999999999", Match::Failure, 0.0},
        {"NoExponentDigit", "1E", Match::Failure, 0.0},
        {"NoExponentDigitAfterSign", "1e+", Match::Failure, 0.0},
        {"ExponentSignRightOfDigits", "1E5-", Match::Failure, 0.0},
        {"ExponentSecondSign", "1e+-5", Match::Failure, 0.0},
        {"ExponentSeparator", "1e2.5", Match::Failure, 0.0},
        {"TextAfterUnit", "1kx", Match::Failure, 0.0},
        {"LoneUnit", "k", Match::Failure, 0.0},
        {"UnitAfterSignOnly", "-k", Match::Failure, 0.0},
        {"LetterFirst", "x1", Match::Failure, 0.0},
        {"ExponentFirst", "e5", Match::Failure, 0.0},
        {"Word", "abc", Match::Failure, 0.0},
        {"SecondPoint", "1..2", Match::Failure, 0.0},
        {"PointThenComma", "1.2,3", Match::Failure, 0.0},
        {"SecondSign", "+-1", Match::Failure, 0.0},
        {"Empty", "", Match::Failure, 0.0},
        {"OnlyBlanks", "   ", Match::Failure, 0.0},
        {"Tab", "1\t", Match::Failure, 0.0},
        {"TabBeforeDigits", "\t1", Match::Failure, 0.0},
        {"HighByte", "1\xB5", Match::Failure, 0.0},
        {"HighByteFirst", "\xC3\xA9", Match::Failure, 0.0},
        {"HighByteAfterUnit", "2k\xA0", Match::Failure, 0.0},
    };
    return cases;
}

// An ASSERT in here leaves only this function, not the calling test, so a caller that adds steps
// after it would still run them with a failed result.
void ExpectParsed(const NumericText& r, Match match, double expected, const std::string& what) {
    switch (match) {
        case Match::Failure:
            EXPECT_FALSE(r.ok) << what;
            EXPECT_EQ(r.value, 0.0) << what;
            // -0.0 == 0.0 holds, so the line above would accept a negative zero; a rejected text
            // such as "-k" must not leave its sign behind.
            EXPECT_FALSE(std::signbit(r.value)) << what;
            break;
        case Match::Exact:
            ASSERT_TRUE(r.ok) << what;
            EXPECT_EQ(r.value, expected) << what;
            // Tells "-" (expected -0.0) from "+" (expected 0.0), which compare equal.
            EXPECT_EQ(std::signbit(r.value), std::signbit(expected)) << what;
            break;
        case Match::LastBit:
            // nextafter steps one double from expected towards the result, so it equals the result
            // only when the two are neighbours, on either side. A NaN fails both comparisons.
            ASSERT_TRUE(r.ok) << what;
            EXPECT_TRUE(r.value == expected || std::nextafter(expected, r.value) == r.value)
                << what << ": " << r.value << " vs " << expected;
            break;
    }
}

// Carries no state; it only ties the table to the two TEST_P bodies below, so each row runs once
// in each.
class TextTable : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextTable, ParsesAsExpected) {
    const TextCase& c = GetParam();
    ExpectParsed(ParseNumericText(c.text), c.match, c.expected, std::string("\"") + c.text + "\"");
}

// The same texts from heap buffers of exactly their length: the parser stops at the NUL
// (the sanitizer build reports any byte read beyond it).
TEST_P(TextTable, ReadsNothingPastTheNul) {
    const TextCase& c = GetParam();
    // The NUL is counted, so the empty text still gets a buffer of one byte.
    const std::size_t size = std::strlen(c.text) + 1;
    // A heap block of its own ends right at the NUL, whereas a string literal may have other
    // readable data behind it that would hide an overrun.
    const auto buffer = std::make_unique<char[]>(size);
    std::memcpy(buffer.get(), c.text, size);
    ExpectParsed(ParseNumericText(buffer.get()), c.match, c.expected, c.name);
}

// The generator names each test after its row instead of its index, so inserting a row does not
// rename the others.
INSTANTIATE_TEST_SUITE_P(NumericText, TextTable, ::testing::ValuesIn(TextCases()),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ParseNumericText, NullFails) {
    const NumericText r = ParseNumericText(nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, 0.0);
}

// 127 rounded additions to the mantissa and two rounded factors.
constexpr double SUM_OF_127_DIGITS_TOL = 1e-13;

// The parentheses matter: with braces std::string would take the two arguments as a list of
// characters.
std::string Repeat(char c, std::size_t count) { return std::string(count, c); }

// 127 ones: 0.111... x 10^127.
TEST(ParseNumericText, LongNumberIsReadFromItsFirst127Characters) {
    const std::string head = Repeat('1', PARSE_SCAN_LIMIT);
    const NumericText expected = ParseNumericText(head.c_str());
    ASSERT_TRUE(expected.ok);
    // Checks the reference value independently of the parser, since the comparisons below only
    // show that two parses agree: 127 ones are about 1.111e126, and divided by 1e126 that is 10/9.
    EXPECT_NEAR(expected.value / 1e126, 10.0 / 9.0, SUM_OF_127_DIGITS_TOL);

    // Each tail has 73 characters. Digits would change the value if read, and the other two hold
    // characters that make a text fail inside the scan, such as a second point, a tab or a high
    // byte.
    const std::string tails[] = {Repeat('1', 73), Repeat('9', 73), "x" + Repeat('#', 72),
                                 "..--\t\xB5" + Repeat('k', 67)};
    for (const std::string& tail : tails) {
        const std::string text = head + tail;
        // 127 + 73 = 200, so this also stops the test if PARSE_SCAN_LIMIT is no longer 127 and the
        // tails no longer fit the case.
        ASSERT_EQ(text.size(), 200U);
        const NumericText r = ParseNumericText(text.c_str());
        ASSERT_TRUE(r.ok) << text.substr(PARSE_SCAN_LIMIT);
        EXPECT_EQ(r.value, expected.value) << text.substr(PARSE_SCAN_LIMIT);
    }
}

// A unit letter past the main scan is never reached: 129 digits and then a letter are the
// number of the first 127 digits, the letter neither scales it nor makes it fail.
TEST(ParseNumericText, UnitLetterBeyondTheScanIsIgnored) {
    const std::string digits = Repeat('1', 129);
    const NumericText expected = ParseNumericText(Repeat('1', PARSE_SCAN_LIMIT).c_str());
    // If they were reached, "k", "m" and "e5" would scale the number, while "e" without digits and
    // "kx" would make it fail.
    for (const char* tail : {"k", "m", "e5", "e", "kx"}) {
        const NumericText r = ParseNumericText((digits + tail).c_str());
        ASSERT_TRUE(r.ok) << tail;
        EXPECT_EQ(r.value, expected.value) << tail;
    }
}

// A unit letter inside the scan owns the whole rest of the text, also beyond position 127.
TEST(ParseNumericText, UnitLetterInsideTheScanChecksTheWholeRest) {
    // Longer than the scan of 127, so whatever follows these blanks lies beyond it.
    const std::string blanks = Repeat(' ', 150);
    const NumericText kilo = ParseNumericText(("2k" + blanks).c_str());
    ASSERT_TRUE(kilo.ok);
    EXPECT_EQ(kilo.value, 2000.0);

    // The x stands at index 152, past the scan, yet it must still be found and rejected.
    const NumericText late = ParseNumericText(("2k" + blanks + "x").c_str());
    EXPECT_FALSE(late.ok);
    EXPECT_EQ(late.value, 0.0);

    // The letter at position 126, the last one the scan looks at.
    const NumericText edge = ParseNumericText((Repeat(' ', 125) + "2k" + blanks + "x").c_str());
    // Had the scan stopped before the letter, the text would have parsed as a plain 2; the failure
    // shows that the k was taken and the rest behind it checked up to the x.
    EXPECT_FALSE(edge.ok);
}

// An e inside the scan opens an exponent that is read to the end of the text: the 5 at index 152
// still counts and gives 1e5, unlike the "e5" behind 129 digits above, which is ignored.
TEST(ParseNumericText, ExponentPartIsReadBeyondTheScan) {
    const std::string blanks = Repeat(' ', 150);
    const NumericText r = ParseNumericText(("1e" + blanks + "5").c_str());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value, 1e5);

    // The exponent is already complete here, but the text behind it is still checked, so the x
    // after the blanks rejects the whole number.
    const NumericText bad = ParseNumericText(("1e5" + blanks + "x").c_str());
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.value, 0.0);
}

}  // namespace
}  // namespace tevrak
