// The force laws and their numeric utilities, called directly.
#include "pure/force_laws.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

namespace tevrak {
namespace {

// Expected values that pass through sinh, log, exp or pow are formed here with the same
// mathematics library but possibly folded by the compiler; a few units in the last place.
constexpr double LIBM_REL_TOL = 1e-15;
// Central difference with h = 1e-6: truncation ~ k * (p * h)^2 and rounding ~ eps * |f| / h,
// both far below this.
constexpr double SLOPE_REL_TOL = 1e-7;
constexpr double SLOPE_STEP = 1e-6;
// At p = 1e-6 and |x - x0| <= 40: sinh(t) and asinh(t) differ from t by ~ t^3 / 6 (t <= 4e-5),
// and ln(|t| + sqrt(t*t + 1)) loses ~ eps / |t| to cancellation (t >= 2.5e-7).
constexpr double SMALL_P = 1e-6;
constexpr double SMALL_P_REL_TOL = 1e-8;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

struct LawCase {
    const char* name;
    double (*law)();
    double expected;   // NaN: the result must be NaN
    double rel_tol;    // 0: bit for bit
};

std::ostream& operator<<(std::ostream& os, const LawCase& c) { return os << c.name; }

std::vector<LawCase> LawCases() {
    const double asinh1 = std::log(1.0 + std::sqrt(2.0));
    const double ln1e16 = std::log(1e16);
    return {
        // ClampToRange: lower bound first, NaN untouched.
        {"ClampAboveUpper", [] { return ClampToRange(5, 0, 1); }, 1, 0},
        {"ClampBelowLower", [] { return ClampToRange(-5, 0, 1); }, 0, 0},
        {"ClampInside", [] { return ClampToRange(0.5, 0, 1); }, 0.5, 0},
        {"ClampCrossedBoundsLowerFirst", [] { return ClampToRange(0.5, 1, 0); }, 1, 0},
        {"ClampCrossedBoundsAboveBoth", [] { return ClampToRange(2, 1, 0); }, 0, 0},
        {"ClampNaNPasses", [] { return ClampToRange(NaN, 0, 1); }, NaN, 0},
        // GuardedPower: the zero rules.
        {"PowerZeroToZero", [] { return GuardedPower(0, 0); }, 1, 0},
        {"PowerZeroToTwo", [] { return GuardedPower(0, 2); }, 0, 0},
        {"PowerZeroToMinusOne", [] { return GuardedPower(0, -1); }, 0, 0},
        {"PowerZeroToNaN", [] { return GuardedPower(0, NaN); }, 0, 0},
        {"PowerTwoToZero", [] { return GuardedPower(2, 0); }, 1, 0},
        {"PowerTwoToNaN", [] { return GuardedPower(2, NaN); }, 1, 0},
        {"PowerTwoToThree", [] { return GuardedPower(2, 3); }, 8, 0},
        {"PowerTwoToMinusTwo", [] { return GuardedPower(2, -2); }, 0.25, 0},
        {"PowerMinusTwoToThree", [] { return GuardedPower(-2, 3); }, -8, 0},
        // ClampedAsinh.
        {"AsinhZero", [] { return ClampedAsinh(0); }, 0, 0},
        {"AsinhOne", [] { return ClampedAsinh(1); }, asinh1, LIBM_REL_TOL},
        {"AsinhMinusOne", [] { return ClampedAsinh(-1); }, -asinh1, LIBM_REL_TOL},
        {"AsinhSaturates", [] { return ClampedAsinh(1e17); }, ln1e16, LIBM_REL_TOL},
        {"AsinhSaturatesNegative", [] { return ClampedAsinh(-1e17); }, -ln1e16, LIBM_REL_TOL},
        {"AsinhInfinity", [] { return ClampedAsinh(INF); }, ln1e16, LIBM_REL_TOL},
        // LinearLaw.
        {"LinearShifted", [] { return LinearLaw(2, 3, 1, 5); }, 8, 0},
        {"LinearSaturates", [] { return LinearLaw(1e20, 1, 0, 0); }, FORCE_LIMIT, 0},
        {"LinearSaturatesNegative", [] { return LinearLaw(-1e20, 1, 0, 0); }, -FORCE_LIMIT, 0},
        // PolynomialLaw.
        {"PolynomialOdd", [] { return PolynomialLaw(-2, 0, 1, 1, 2, 0, 0, true); }, -6, 0},
        {"PolynomialEven", [] { return PolynomialLaw(-2, 0, 1, 1, 2, 0, 0, false); }, 6, 0},
        {"PolynomialInsideLimit", [] { return PolynomialLaw(0.5, 0, 1, 1, 2, 1, 3, true); }, 2.75,
         0},
        {"PolynomialOddAtZeroKeepsOffset",
         [] { return PolynomialLaw(0, 0, 1, 1, 2, 0.5, 2, true); }, 1, 0},
        {"PolynomialZeroBaseNegativeExponent",
         [] { return PolynomialLaw(1, 0, 0, 1, -1, 1, 0, false); }, 0, 0},
        {"PolynomialPowerSaturates", [] { return PolynomialLaw(1e10, 0, 0, 1, 3, 0, 0, false); },
         FORCE_LIMIT, 0},
        // ProgressiveLaw.
        {"ProgressiveUnit", [] { return ProgressiveLaw(1, 2, 1, 0, 0); }, 2 * std::sinh(1.0),
         LIBM_REL_TOL},
        {"ProgressiveAtLimit", [] { return ProgressiveLaw(0.5, 3, 2, 0.5, 4); }, 2, 0},
        {"ProgressiveHuge", [] { return ProgressiveLaw(1e300, 1, 1, 0, 0); }, FORCE_LIMIT, 0},
        {"ProgressiveHugeNegative", [] { return ProgressiveLaw(-1e300, 1, 1, 0, 0); },
         -FORCE_LIMIT, 0},
        {"ProgressiveZeroP", [] { return ProgressiveLaw(2, 3, 0, 1, 5); }, 8, 0},
        // DegressiveLaw.
        {"DegressiveUnit", [] { return DegressiveLaw(1, 2, 1, 0, 0); }, 2 * asinh1, LIBM_REL_TOL},
        {"DegressiveAtLimit", [] { return DegressiveLaw(0.5, 3, 2, 0.5, 4); }, 2, 0},
        {"DegressiveZeroP", [] { return DegressiveLaw(2, 3, 0, 1, 5); }, 8, 0},
        // ExponentialBlendLaw over [-1, 1], y_out 10, y_in 2, exponent 2.
        {"BlendCentre", [] { return ExponentialBlendLaw(0, 10, 2, 2, 1, 1, -1); }, 2, 0},
        {"BlendUpperLimit", [] { return ExponentialBlendLaw(1, 10, 2, 2, 1, 1, -1); },
         10 - 8 * std::exp(-1.0), LIBM_REL_TOL},
        {"BlendLowerLimit", [] { return ExponentialBlendLaw(-1, 10, 2, 2, 1, 1, -1); },
         10 - 8 * std::exp(-1.0), LIBM_REL_TOL},
        {"BlendHalfway", [] { return ExponentialBlendLaw(0.5, 10, 2, 2, 1, 1, -1); },
         10 - 8 * std::exp(-0.25), LIBM_REL_TOL},
        {"BlendFar", [] { return ExponentialBlendLaw(5, 10, 2, 2, 1, 1, -1); },
         10 - 8 * std::exp(-25.0), LIBM_REL_TOL},
        {"BlendConditionerWidens", [] { return ExponentialBlendLaw(2, 10, 2, 2, 4, 1, -1); },
         10 - 8 * std::exp(-1.0), LIBM_REL_TOL},
        {"BlendZeroWidth", [] { return ExponentialBlendLaw(1, 10, 2, 2, 1, 1, 1); }, 10, 0},
        {"BlendZeroConditioner", [] { return ExponentialBlendLaw(0, 10, 2, 2, 0, 1, -1); }, 10, 0},
        {"BlendNegativeConditioner", [] { return ExponentialBlendLaw(0, 10, 2, 2, -1, 1, -1); },
         10, 0},
        // Shape coefficients so small that k / p overflows: the linear limit, to the bit.
        {"ProgressiveTinyP", [] { return ProgressiveLaw(1e-3, 1e5, 1e-304, 0, 0); }, 1e5 * 1e-3, 0},
        {"ProgressiveTinyPAtLimit", [] { return ProgressiveLaw(0.5, 1e5, 1e-304, 0.5, 4); }, 2, 0},
        {"ProgressiveTinyPShifted", [] { return ProgressiveLaw(-2, 1e5, 1e-309, -1, 3); },
         1e5 * (-2.0 - -1.0) + -1.0 * 3, 0},
        {"ProgressiveSubnormalP", [] { return ProgressiveLaw(1, 2, 4.9e-324, 0, 0); }, 2, 0},
        {"DegressiveTinyP", [] { return DegressiveLaw(1e-3, 1e5, 1e-304, 0, 0); }, 1e5 * 1e-3, 0},
        {"DegressiveTinyPAtLimit", [] { return DegressiveLaw(0.5, 1e5, 1e-304, 0.5, 4); }, 2, 0},
        {"DegressiveTinyPFar", [] { return DegressiveLaw(1e3, 1e5, 1e-309, 0, 0); }, 1e5 * 1e3, 0},
        {"ProgressiveNaNP", [] { return ProgressiveLaw(1, 2, NaN, 0, 0); }, NaN, 0},
        {"DegressiveNaNP", [] { return DegressiveLaw(1, 2, NaN, 0, 0); }, NaN, 0},
        // A finite quotient whose product overflows: the saturation bound either way.
        {"ProgressiveProductOverflows", [] { return ProgressiveLaw(1e3, 1e16, 1e-300, 0, 0); },
         FORCE_LIMIT, 0},
        {"DegressiveProductOverflows", [] { return DegressiveLaw(-1e300, 1e16, 1e-300, 0, 0); },
         -FORCE_LIMIT, 0},
        // Steep, narrow and inverted bells over [-1e-3, 1e-3] (y_out 10, y_in 2), where the
        // power and the steepness overflow and underflow against each other.
        {"BlendSteepCentre", [] { return ExponentialBlendLaw(0, 10, 2, 104, 1, 1e-3, -1e-3); }, 2, 0},
        {"BlendSteepInside", [] { return ExponentialBlendLaw(5e-4, 10, 2, 104, 1, 1e-3, -1e-3); },
         2, 0},
        {"BlendSteepLimit", [] { return ExponentialBlendLaw(1e-3, 10, 2, 104, 1, 1e-3, -1e-3); },
         10 - 8 * std::exp(-1.0), 1e-12},
        {"BlendSteepBeyond", [] { return ExponentialBlendLaw(-2e-3, 10, 2, 104, 1, 1e-3, -1e-3); },
         10, 0},
        {"BlendNarrowCentre", [] { return ExponentialBlendLaw(0, 10, 2, 300, 1e-300, 1e-3, -1e-3); },
         2, 0},
        {"BlendNarrowInside", [] { return ExponentialBlendLaw(1e-9, 10, 2, 300, 1e-300, 1e-3, -1e-3); },
         10, 0},
        {"BlendInvertedCentre", [] { return ExponentialBlendLaw(0, 10, 2, -110, 1, 1e-3, -1e-3); },
         10, 0},
        {"BlendInvertedInside", [] { return ExponentialBlendLaw(5e-4, 10, 2, -110, 1, 1e-3, -1e-3); },
         10, 0},
        {"BlendInvertedBeyond", [] { return ExponentialBlendLaw(2e-3, 10, 2, -110, 1, 1e-3, -1e-3); },
         2, 0},
        {"BlendInvertedCentreFinite", [] { return ExponentialBlendLaw(0, 10, 2, -2, 1, 1, -1); },
         10, 0},
        // Width 4.9e-324: 0.5 * w rounds to 0, so the centre is x_hi itself.
        {"BlendTinyWidthCentre",
         [] { return ExponentialBlendLaw(4.9e-324, 10, 2, 2, 1e-16, 4.9e-324, 0); }, 2, 0},
        {"BlendTinyWidthAway", [] { return ExponentialBlendLaw(1e-300, 10, 2, 2, 1e-16, 4.9e-324, 0); },
         10, 0},
        {"BlendHugeExponentInside", [] { return ExponentialBlendLaw(0.5, 10, 2, 1e16, 1, 1, -1); },
         2, 0},
        {"BlendHugeExponentBeyond", [] { return ExponentialBlendLaw(1.5, 10, 2, 1e16, 1, 1, -1); },
         10, 0},
        {"BlendHugeNegativeExponentInside",
         [] { return ExponentialBlendLaw(0.5, 10, 2, -1e16, 1e16, 1, -1); }, 10, 0},
    };
}

class LawTable : public ::testing::TestWithParam<LawCase> {};

TEST_P(LawTable, GivesExpectedValue) {
    const LawCase& c = GetParam();
    const double actual = c.law();
    if (std::isnan(c.expected)) {
        EXPECT_TRUE(std::isnan(actual)) << actual;
    } else if (c.rel_tol == 0.0) {
        EXPECT_EQ(actual, c.expected);
    } else {
        EXPECT_NEAR(actual, c.expected, c.rel_tol * std::max(1.0, std::fabs(c.expected)));
    }
}

INSTANTIATE_TEST_SUITE_P(ForceLaws, LawTable, ::testing::ValuesIn(LawCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// With |x - centre| the bell is symmetric for every exponent, falls to e^-1 at both limits
// (cnd = 1) and never yields NaN; the range [1, 3] has its centre at 2.
TEST(ExponentialBlendLaw, BellIsSymmetricForOddAndNonIntegerExponents) {
    for (const double p : {1.0, 3.0, 5.0, 0.5, 1.5, 2.7}) {
        for (const double d : {0.25, 0.5, 1.0, 3.0}) {
            const double below = ExponentialBlendLaw(2 - d, 10, 2, p, 1, 3, 1);
            const double above = ExponentialBlendLaw(2 + d, 10, 2, p, 1, 3, 1);
            ASSERT_FALSE(std::isnan(below)) << "p=" << p << " d=" << d;
            EXPECT_EQ(below, above) << "p=" << p << " d=" << d;
            EXPECT_GE(below, 2.0) << "p=" << p << " d=" << d;
            EXPECT_LE(below, 10.0) << "p=" << p << " d=" << d;
        }
        EXPECT_NEAR(ExponentialBlendLaw(1, 10, 2, p, 1, 3, 1), 10 - 8 * std::exp(-1.0),
                    LIBM_REL_TOL * 10) << "p=" << p;
    }
}

// Across the whole range of x the bell equals exp(-(|x - c| / s)^p), s = 0.5 * sqrt(cnd) * w,
// formed here from the ratio: for the ordinary exponents (the product of the two powers is
// finite) and for those where it overflows or is 0 * inf, and for the exponent where only
// one power overflows while the true bell is near 1 (p = 310, s = 10: the power passes
// 1e308 at |x - c| = 9.87).
TEST(ExponentialBlendLaw, BellFollowsTheRatioFormForEveryExponent) {
    struct Bell {
        double p, cnd, x_hi, x_lo;
    };
    const Bell bells[] = {{2, 1, 1, -1},       {7, 2.5, 3, 1},          {104, 1, 1e-3, -1e-3},
                          {150, 1, 1e-3, -1e-3}, {300, 1e-300, 1e-3, -1e-3}, {310, 1, 10, -10},
                          {-2, 1, 1, -1},      {-110, 1, 1e-3, -1e-3},  {-1000, 4, 1, -1},
                          {2000, 1e16, 1e-290, 0}};
    for (const Bell& b : bells) {
        const double w = b.x_hi - b.x_lo;
        const double c = b.x_hi - 0.5 * w;
        const double s = 0.5 * std::sqrt(b.cnd) * w;
        for (int k = 0; k <= 3000; ++k) {
            const double a = s * (k / 1000.0);
            const double bell = std::exp(-std::pow(a / s, b.p));
            const double expected = 10 - 8 * bell;
            for (const double x : {c + a, c - a}) {
                const double actual = ExponentialBlendLaw(x, 10, 2, b.p, b.cnd, b.x_hi, b.x_lo);
                // The ratio and the two powers differ in their last bits; an exponent p
                // turns them into a relative p * 1e-16 of the power.
                EXPECT_NEAR(actual, expected, 8 * 1e-14 * std::fabs(b.p))
                    << "p " << b.p << " a/s " << a / s;
            }
        }
    }
}

double Progressive(double x, double k, double p, double x0, double k0) {
    return ProgressiveLaw(x, k, p, x0, k0);
}
double Degressive(double x, double k, double p, double x0, double k0) {
    return DegressiveLaw(x, k, p, x0, k0);
}

struct ShapedLaw {
    const char* name;
    double (*law)(double, double, double, double, double);
};
constexpr ShapedLaw SHAPED_LAWS[] = {{"progressive", Progressive}, {"degressive", Degressive}};

struct Shape {
    double k, p, x0, k0;
};
constexpr Shape SHAPES[] = {{3, 2, 0.5, 4}, {2, -1.5, -1, 0.25}, {-5, 0.3, 2, -1}, {1e3, 7, 0, 0}};

// Both laws start at the limit with the offset force k0 * x0 and the slope k.
// The memo keeps the steepness between calls; whatever the sequence of parameters, the
// result is the plain law's to the bit (a stale steepness would show at the first change).
TEST(ExponentialBlendLaw, MemoGivesThePlainLawAcrossParameterChanges) {
    struct Call {
        double x, p, cnd, x_hi, x_lo;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Call> calls = {
        {0.3, 2.0, 1.0, 1.0, -1.0},  {0.7, 2.0, 1.0, 1.0, -1.0},  {0.7, 4.0, 1.0, 1.0, -1.0},
        {0.7, 4.0, 2.5, 1.0, -1.0},  {0.7, 4.0, 2.5, 2.0, -1.0},  {0.7, 4.0, 2.5, 2.0, -0.5},
        {0.7, 4.0, 0.0, 2.0, -0.5},  {0.7, 4.0, 2.5, 0.0, 0.0},   {0.7, nan, 2.5, 2.0, -0.5},
        {0.7, 4.0, 2.5, 2.0, -0.5},  {-0.2, 1.5, 1.0, 0.01, -0.02}, {-0.2, -2.0, 1.0, 0.01, -0.02},
    };
    BlendMemo memo{};
    for (const Call& c : calls) {
        const double plain = ExponentialBlendLaw(c.x, 10.0, 2.0, c.p, c.cnd, c.x_hi, c.x_lo);
        const double kept = ExponentialBlendLaw(c.x, 10.0, 2.0, c.p, c.cnd, c.x_hi, c.x_lo, memo);
        if (std::isnan(plain)) {
            EXPECT_TRUE(std::isnan(kept));
        } else {
            EXPECT_EQ(kept, plain) << "x " << c.x << " p " << c.p << " cnd " << c.cnd;
        }
    }
}

TEST(ShapedLaws, StartAtLimitWithOffsetAndSlope) {
    for (const ShapedLaw& law : SHAPED_LAWS) {
        for (const Shape& s : SHAPES) {
            EXPECT_EQ(law.law(s.x0, s.k, s.p, s.x0, s.k0), s.k0 * s.x0) << law.name;
            const double slope = (law.law(s.x0 + SLOPE_STEP, s.k, s.p, s.x0, s.k0) -
                                  law.law(s.x0 - SLOPE_STEP, s.k, s.p, s.x0, s.k0)) /
                                 (2 * SLOPE_STEP);
            EXPECT_NEAR(slope, s.k, SLOPE_REL_TOL * std::fabs(s.k)) << law.name << " p=" << s.p;
        }
    }
}

// p = 0 is the limit of the formula: the linear law exactly at 0 and nearly so close by.
TEST(ShapedLaws, ZeroShapeCoefficientGivesLinearLaw) {
    for (const ShapedLaw& law : SHAPED_LAWS) {
        for (const double x : {-3.0, 0.0, 0.75, 40.0}) {
            const double linear = LinearLaw(x, 2.5, 0.5, 4);
            EXPECT_EQ(law.law(x, 2.5, 0.0, 0.5, 4), linear) << law.name << " x=" << x;
            EXPECT_EQ(law.law(x, 2.5, -0.0, 0.5, 4), linear) << law.name << " x=" << x;
            for (const double p : {SMALL_P, -SMALL_P}) {
                EXPECT_NEAR(law.law(x, 2.5, p, 0.5, 4), linear,
                            SMALL_P_REL_TOL * std::max(1.0, std::fabs(linear)))
                    << law.name << " x=" << x << " p=" << p;
            }
        }
    }
}

}  // namespace
}  // namespace tevrak
