// Student's t quantiles against tabulated values (to the tables' six significant digits)
// and the closed forms of one and two degrees of freedom (to rounding); many degrees of
// freedom tend to the normal quantile.
#include <cmath>

#include <gtest/gtest.h>

#include "fit/student_t.h"

namespace {

using tevrak_host::fit::StudentTQuantile;

TEST(StudentT, QuantilesMatchTheTables) {
    struct Case {
        double p;
        double dof;
        double t;
    };
    const Case tabulated[] = {
        {0.975, 1, 12.7062},  {0.975, 2, 4.30265},  {0.975, 3, 3.18245},   {0.975, 5, 2.57058},
        {0.975, 10, 2.22814}, {0.975, 28, 2.04841}, {0.975, 30, 2.04227},  {0.975, 100, 1.98397},
        {0.975, 1000, 1.96234}, {0.95, 5, 2.01505}, {0.995, 10, 3.16927},  {0.9995, 4, 8.61030},
        {0.9, 1, 3.07768},    {0.6, 20, 0.256743},  {0.5, 7, 0.0},
    };
    for (const Case& c : tabulated) {
        EXPECT_NEAR(StudentTQuantile(c.p, c.dof), c.t, 5e-6 * std::fmax(c.t, 0.1)) << c.p << ", " << c.dof;
    }
}

TEST(StudentT, QuantilesMeetTheClosedForms) {
    const double pi = std::acos(-1.0);
    for (double p : {0.6, 0.9, 0.975, 0.999}) {
        // One degree of freedom: tan(pi (p - 1/2)); two: (2p - 1) sqrt(2 / (4 p (1 - p))).
        EXPECT_NEAR(StudentTQuantile(p, 1), std::tan(pi * (p - 0.5)), 1e-12 * std::tan(pi * (p - 0.5))) << p;
        const double two = (2.0 * p - 1.0) * std::sqrt(2.0 / (4.0 * p * (1.0 - p)));
        EXPECT_NEAR(StudentTQuantile(p, 2), two, 1e-12 * two) << p;
    }
    EXPECT_NEAR(StudentTQuantile(0.975, 1e7), tevrak_host::fit::kNormalQuantile975, 1e-6);
    EXPECT_TRUE(std::isnan(StudentTQuantile(0.975, 0)));
    EXPECT_TRUE(std::isnan(StudentTQuantile(1.0, 5)));
}

}  // namespace
