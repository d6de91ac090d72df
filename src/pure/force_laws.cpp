// The scalar force laws. Every expression is evaluated in the order written in its comment:
// the order fixes the last bits of the result, and the Linux and Windows builds must agree.
#include "pure/force_laws.h"

#include <cmath>

namespace tevrak {
namespace {

// +1 for v > 0, -1 for v < 0, 0 for either signed zero and for NaN.
double Sign(double v) noexcept {
    if (v > 0.0) return 1.0;
    if (v < 0.0) return -1.0;
    return 0.0;
}

// v limited to +-FORCE_LIMIT.
double Saturate(double v) noexcept { return ClampToRange(v, -FORCE_LIMIT, FORCE_LIMIT); }

}  // namespace

// f = k * (x - x0) + x0 * k0
double LinearLaw(double x, double k, double x0, double k0) noexcept {
    const double f = k * (x - x0) + x0 * k0;
    return Saturate(f);
}

namespace {

// The progressive and degressive laws where k / p is not finite (p = 0, or so small that
// the quotient overflows): their limit for p -> 0. A p that is not a number passes into the
// result, as it does through the formulas. Out of line, so that the laws stay small enough
// to be inlined where they are called.
[[gnu::cold, gnu::noinline]] double LinearLimit(double x, double k, double p, double x0,
                                                double k0) noexcept {
    if (std::isnan(p)) return p;
    return LinearLaw(x, k, x0, k0);
}

// The blend of the parameters kept in `memo` where |x - c|^p * q is not finite: for the
// exponents, conditioners and widths where one of the two powers overflows or underflows
// and their product is infinite or 0 * inf. The bell exp(-(a / s)^p), a = |x - c|,
// s = 0.5 * sqrt(cnd) * |w|, has its power formed as exp(p * (ln a - ln s)); a = 0 gives
// ln a = -inf and the bell's value at the centre, 1 for p > 0 and 0 for p < 0.
// Out of line, so that the common path keeps nothing alive for it.
[[gnu::cold, gnu::noinline]] double BlendFromLogarithms(double x, double y_out, double y_in,
                                                        const BlendMemo& memo) noexcept {
    const double w = memo.x_hi - memo.x_lo;
    const double centre = memo.x_hi - 0.5 * w;
    const double log_s = std::log(0.5) + 0.5 * std::log(memo.cnd) + std::log(std::fabs(w));
    const double l = std::exp(-std::exp(memo.p * (std::log(std::fabs(x - centre)) - log_s)));
    return y_out - (y_out - y_in) * l;
}

}  // namespace

// 0^0 = 1, 0^e = 0 otherwise (no infinity for e < 0); b^e for e > 0; 1 / b^|e| for e < 0;
// 1 for e = 0 or NaN.
double GuardedPower(double b, double e) noexcept {
    if (b == 0.0) return e == 0.0 ? 1.0 : 0.0;
    if (e > 0.0) return std::pow(b, e);
    if (e < 0.0) return 1.0 / std::pow(b, std::fabs(e));
    return 1.0;
}

// arg = |x| + sqrt(x*x + 1), limited to [FORCE_EPSILON, FORCE_LIMIT]; sgn(x) * ln(arg).
// For finite x the argument is at least 1, so only the upper limit ever acts: beyond
// |x| ~ 5e15 the result stays at +-ln(1e16).
double ClampedAsinh(double x) noexcept {
    double arg = std::fabs(x) + std::sqrt(x * x + 1.0);
    if (arg < FORCE_EPSILON) {
        arg = FORCE_EPSILON;
    } else if (arg > FORCE_LIMIT) {
        arg = FORCE_LIMIT;
    }
    return Sign(x) * std::log(arg);
}

// d = |x| - |x0| (negative inside the limit's magnitude)
// f = a0 + k * d + m * sat(GuardedPower(|d|, e)); odd: f *= sgn(x), so f(0) = 0;
// f += x0 * k0 after the sign, so the offset keeps the sign of x0.
double PolynomialLaw(double x, double a0, double k, double m, double e, double x0, double k0,
                     bool odd) noexcept {
    const double d = std::fabs(x) - std::fabs(x0);
    const double w = Saturate(GuardedPower(std::fabs(d), e));
    double f = a0 + k * d + m * w;
    if (odd) f = f * Sign(x);
    f = f + x0 * k0;
    return Saturate(f);
}

// t = clamp((x - x0) * p, +-SINH_ARGUMENT_LIMIT)
// f = sat(sinh(t)) * (k / p) + x0 * k0
// At x = x0: f = k0 * x0, df/dx = k. sinh passes FORCE_LIMIT near |t| = 38, so the
// saturation of s acts long before the argument bound.
// p == 0: k / p is undefined; the formula tends to the linear law as p -> 0. A p so small
// that k / p overflows (below ~1e-292 for k = 1e16) would make f infinite, or NaN where
// s = 0, while the law is then that linear limit (after the saturation, to the last bit).
// Either way the quotient is not finite, and the linear law is taken. A finite quotient
// keeps the formula; where its product overflows, f saturates as the linear limit would.
double ProgressiveLaw(double x, double k, double p, double x0, double k0) noexcept {
    const double quotient = k / p;
    if (!std::isfinite(quotient)) return LinearLimit(x, k, p, x0, k0);
    const double t = ClampToRange((x - x0) * p, -SINH_ARGUMENT_LIMIT, SINH_ARGUMENT_LIMIT);
    const double s = Saturate(std::sinh(t));
    const double f = s * quotient + x0 * k0;
    return Saturate(f);
}

// f = ClampedAsinh((x - x0) * p) * (k / p) + x0 * k0
// At x = x0: f = k0 * x0, df/dx = k.
// p == 0, or k / p overflowed: the linear limit, as for the progressive law.
double DegressiveLaw(double x, double k, double p, double x0, double k0) noexcept {
    const double quotient = k / p;
    if (!std::isfinite(quotient)) return LinearLimit(x, k, p, x0, k0);
    const double f = ClampedAsinh((x - x0) * p) * quotient + x0 * k0;
    return Saturate(f);
}

// w = x_hi - x_lo, q = (1 / (sqrt(cnd) * w * 0.5))^p, c = x_hi - 0.5 * w
// l = clamp(exp(-(|x - c|^p) * q), +-FORCE_LIMIT); result = y_out - (y_out - y_in) * l
// The bell is exp(-(|x - c| / (0.5 * sqrt(cnd) * w))^p): 1 at the centre (result y_in),
// e^-1 at both limits for cnd = 1, towards 0 (result y_out) far outside. Taking |x - c|
// keeps it symmetric and free of NaN for odd and non-integer exponents; for even ones it
// equals the plain power to the bit. A range of zero width or a conditioner that is not
// positive has no bell: the result is y_out. A negative p gives the bell upside down (0 at
// the centre, towards 1 far away), and the limits below keep to that.
// Where |x - c|^p * q is not finite, 0 * inf or a power that overflowed, the blend comes from
// BlendFromLogarithms: the same value, formed without the overflow; the finite cases keep
// their bits.
double ExponentialBlendLaw(double x, double y_out, double y_in, double p, double cnd, double x_hi,
                           double x_lo) noexcept {
    BlendMemo nothing_kept{};
    return ExponentialBlendLaw(x, y_out, y_in, p, cnd, x_hi, x_lo, nothing_kept);
}

double ExponentialBlendLaw(double x, double y_out, double y_in, double p, double cnd, double x_hi,
                           double x_lo, BlendMemo& memo) noexcept {
    const double w = x_hi - x_lo;
    if (w == 0.0 || cnd <= 0.0) return y_out;
    if (!(memo.p == p && memo.cnd == cnd && memo.x_hi == x_hi && memo.x_lo == x_lo)) {
        memo = BlendMemo{p, cnd, x_hi, x_lo, std::pow(1.0 / (std::sqrt(cnd) * w * 0.5), p)};
    }
    const double centre = x_hi - 0.5 * w;
    const double e = std::pow(std::fabs(x - centre), p) * memo.q;
    if (!std::isfinite(e)) return BlendFromLogarithms(x, y_out, y_in, memo);
    double l = std::exp(-e);
    l = ClampToRange(l, -FORCE_LIMIT, FORCE_LIMIT);
    return y_out - (y_out - y_in) * l;
}

}  // namespace tevrak
