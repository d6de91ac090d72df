// The host's platform-independent x^(-1/n): within a few ulps over the whole range of
// doubles, and exact where the root is.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "stepping/portable_math.h"

namespace {

using tevrak_host::InverseRoot;

// y = x^(-1/n) within a few ulps: y^n x = 1 within n times that (in long double, so
// the check adds no rounding of its own that matters).
TEST(InverseRoot, WithinAFewUlpsFromTheSmallestToTheLargestNumbers) {
    const long double ulps = 3.0L * std::numeric_limits<double>::epsilon();
    for (int n = 1; n <= 4; ++n) {
        // (1/x overflows below the smallest normal number)
        const double smallest = n == 1 ? std::numeric_limits<double>::min() : std::numeric_limits<double>::denorm_min();
        for (double x = smallest; x < 1e308; x = std::fmax(x * 1.37, std::nextafter(x, 1e308))) {
            const long double y = InverseRoot(x, n);
            long double power = 1.0L;
            for (int k = 0; k < n; ++k) power *= y;
            EXPECT_NEAR(static_cast<double>(power * x), 1.0, static_cast<double>(n * ulps)) << "x = " << x << ", n = " << n;
        }
    }
}

TEST(InverseRoot, ExactWherePowIsExact) {
    EXPECT_EQ(InverseRoot(8.0, 3), 0.5);
    EXPECT_EQ(InverseRoot(0.125, 3), 2.0);
    EXPECT_EQ(InverseRoot(4.0, 2), 0.5);
    EXPECT_EQ(InverseRoot(1.0, 3), 1.0);
    EXPECT_EQ(InverseRoot(std::numeric_limits<double>::infinity(), 3), 0.0);
    EXPECT_TRUE(std::isnan(InverseRoot(std::nan(""), 2)));
    EXPECT_EQ(InverseRoot(0.0, 3), std::numeric_limits<double>::infinity());
}

}  // namespace
