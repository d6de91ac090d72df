/*
 * Computes quantiles of Student's t distribution by inverting its upper tail numerically.
 * StudentTQuantile brackets and bisects on StudentTUpperTail, which is a regularised incomplete
 * beta function, evaluated in turn from a continued fraction.
 */
#include "fit/student_t.h"

#include <cmath>

namespace tevrak_host::fit {

namespace {

// The continued fraction of I_x(a, b), evaluated by the modified Lentz method; it
// converges quickly for x < (a + 1) / (a + b + 2).
double BetaFraction(double a, double b, double x) {
    constexpr double kTiny = 1e-300;
    // Keeps a vanishing denominator from dividing by zero.
    auto guarded = [](double v) { return std::fabs(v) < kTiny ? kTiny : v; };
    double c = 1.0;
    double d = 1.0 / guarded(1.0 - (a + b) * x / (a + 1.0));
    double h = d;
    for (int m = 1; m <= 1000; ++m) {
        const double dm = static_cast<double>(m);
        const double even = dm * (b - dm) * x / ((a - 1.0 + 2.0 * dm) * (a + 2.0 * dm));
        d = 1.0 / guarded(1.0 + even * d);
        c = guarded(1.0 + even / c);
        h *= d * c;
        const double odd = -(a + dm) * (a + b + dm) * x / ((a + 2.0 * dm) * (a + 1.0 + 2.0 * dm));
        d = 1.0 / guarded(1.0 + odd * d);
        c = guarded(1.0 + odd / c);
        const double step = d * c;
        h *= step;
        // Doubles next to 1 are further away than this, so the loop ends when a factor is exactly
        // 1, or after 1000 terms.
        if (std::fabs(step - 1.0) < 1e-16) break;
    }
    return h;
}

}  // namespace

double RegularisedBeta(double a, double b, double x) {
    if (!(x > 0.0)) return 0.0;
    if (!(x < 1.0)) return 1.0;
    // Logarithms keep the gamma functions from overflowing at large arguments.
    const double front =
        std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x));
    // Beyond this point the mirrored fraction converges faster, by I_x(a, b) = 1 - I_(1-x)(b, a).
    if (x < (a + 1.0) / (a + b + 2.0)) return front * BetaFraction(a, b, x) / a;
    return 1.0 - front * BetaFraction(b, a, 1.0 - x) / b;
}

double StudentTUpperTail(double t, double dof) {
    // Holds for t >= 0, as the square drops the sign. With dof = 1 and t = 1 it gives 0.25.
    return 0.5 * RegularisedBeta(0.5 * dof, 0.5, dof / (dof + t * t));
}

double StudentTQuantile(double p, double dof) {
    if (!(p >= 0.5 && p < 1.0) || !(dof > 0.0) || !std::isfinite(dof)) return std::nan("");
    const double tail = 1.0 - p;
    double low = 0.0;
    // Doubled until the tail there is no longer above the target: for p = 0.975 and dof = 10 it
    // stops at 4, around the quantile 2.228.
    double high = 1.0;
    while (StudentTUpperTail(high, dof) > tail && high < 1e300) high *= 2.0;
    // The tail falls as t grows: halve the bracket to a neighbour's spacing.
    for (int i = 0; i < 2000 && high - low > 2e-16 * high; ++i) {
        const double middle = 0.5 * (low + high);
        (StudentTUpperTail(middle, dof) > tail ? low : high) = middle;
    }
    return 0.5 * (low + high);
}

}  // namespace tevrak_host::fit
