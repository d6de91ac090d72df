// The tables behind the scenario's characteristics and table functions answer every
// argument the element may pass, NaN and infinities included, without reading outside
// their points.
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scenario/time_function.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct TableCase {
    const char* name;
    // One value for each of the three xs that the test body fixes, so a new case needs exactly
    // three.
    std::vector<double> ys;  // at xs = -1, 0, 2
    // True carries the slope of the end segment past the points, false holds the end value: with
    // ys -3, 0, 4 the upper slope is (4 - 0) / 2 = 2, so plus infinity gives plus infinity or 4.
    bool extrapolate;
    double x;
    double expected;  // NaN: NaN expected
};

void PrintTo(const TableCase& c, std::ostream* out) { *out << c.name; }

class Tables : public ::testing::TestWithParam<TableCase> {};

TEST_P(Tables, AnswerEveryArgument) {
    const TableCase& c = GetParam();
    const std::vector<double> xs = {-1.0, 0.0, 2.0};
    const double y = tevrak_host::InterpolateTable(xs, c.ys, c.x, c.extrapolate);
    // NaN compares unequal even to itself, so an equality check could not pass for these cases.
    if (std::isnan(c.expected)) {
        EXPECT_TRUE(std::isnan(y)) << y;
    } else {
        // Exact equality also covers expected infinities, whose difference would be NaN.
        EXPECT_EQ(y, c.expected);
    }
}

// On a flat end the slope is 0, and 0 times infinity is NaN, so a plain slope formula would lose
// the expected 5. Each infinity concerns its own end: 5, 5, 1 is flat below, though it falls
// above.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Tables,
    ::testing::Values(TableCase{"NaNLinear", {-3.0, 0.0, 4.0}, true, kNaN, kNaN},
                      TableCase{"NaNHeld", {-3.0, 0.0, 4.0}, false, kNaN, kNaN},
                      TableCase{"PlusInfinityHeld", {-3.0, 0.0, 4.0}, false, kInf, 4.0},
                      TableCase{"MinusInfinityHeld", {-3.0, 0.0, 4.0}, false, -kInf, -3.0},
                      TableCase{"PlusInfinityAlongARisingEnd", {-3.0, 0.0, 4.0}, true, kInf, kInf},
                      TableCase{"MinusInfinityAlongARisingEnd", {-3.0, 0.0, 4.0}, true, -kInf, -kInf},
                      TableCase{"PlusInfinityAlongAFallingEnd", {-3.0, 4.0, 0.0}, true, kInf, -kInf},
                      TableCase{"InfinityAlongAFlatEndKeepsItsValue", {5.0, 5.0, 5.0}, true, kInf, 5.0},
                      TableCase{"MinusInfinityAlongAFlatEndKeepsItsValue", {5.0, 5.0, 1.0}, true, -kInf, 5.0},
                      TableCase{"LargestDoubleOnAFlatSegment", {5.0, 5.0, 5.0}, true,
                                std::numeric_limits<double>::max(), 5.0},
                      TableCase{"ExactlyOnTheLastPoint", {-3.0, 0.0, 4.0}, true, 2.0, 4.0}),
    [](const ::testing::TestParamInfo<TableCase>& param) { return std::string(param.param.name); });

// A single point has no segment to take a slope from, so 7 is expected even with extrapolation on;
// NaN still comes back as NaN.
TEST(Tables, OnePointIsHeldEverywhere) {
    for (double x : {kNaN, kInf, -kInf, 0.0}) {
        const double y = tevrak_host::InterpolateTable({1.0}, {7.0}, x, true);
        if (std::isnan(x)) {
            EXPECT_TRUE(std::isnan(y));
        } else {
            EXPECT_EQ(y, 7.0) << x;
        }
    }
}

}  // namespace
