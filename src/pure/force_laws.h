// The scalar force laws of the element and the numeric utilities beneath them.
// All functions are pure: they read only their arguments and never fail; where a value
// could grow without bound it is saturated at +-FORCE_LIMIT.
#ifndef TEVRAK_PURE_FORCE_LAWS_H
#define TEVRAK_PURE_FORCE_LAWS_H

namespace tevrak {

inline constexpr double FORCE_LIMIT = 1e16;          // saturation bound of forces and coefficients
inline constexpr double FORCE_EPSILON = 1e-16;       // smallest admitted positive value
inline constexpr double SINH_ARGUMENT_LIMIT = 100.0; // bound of the hyperbolic sine's argument

// v limited to [lo, hi]; the lower bound is tested first; NaN passes unchanged.
[[nodiscard]] inline double ClampToRange(double v, double lo, double hi) noexcept {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

// b^e with 0^0 = 1 and 0^e = 0 for every other e; e = 0 or NaN gives 1 for b != 0;
// a negative e gives 1 / b^|e|.
[[nodiscard]] double GuardedPower(double b, double e) noexcept;

// sgn(x) * ln(|x| + sqrt(x*x + 1)), the logarithm's argument limited to
// [FORCE_EPSILON, FORCE_LIMIT]: asinh(x) up to |x| ~ 5e15, +-ln(1e16) beyond.
[[nodiscard]] double ClampedAsinh(double x) noexcept;

// f = k * (x - x0) + x0 * k0, saturated.
[[nodiscard]] double LinearLaw(double x, double k, double x0, double k0) noexcept;

// d = |x| - |x0|; f = a0 + k*d + m*sat(GuardedPower(|d|, e)); f *= sgn(x) when odd;
// f += x0 * k0; saturated.
[[nodiscard]] double PolynomialLaw(double x, double a0, double k, double m, double e, double x0,
                                   double k0, bool odd) noexcept;

// f = sat(sinh(clamp((x - x0) * p, +-100))) * (k / p) + x0 * k0, saturated.
// p == 0, and any p so small that k / p overflows: the limit of the formula as p -> 0,
// LinearLaw(x, k, x0, k0).
[[nodiscard]] double ProgressiveLaw(double x, double k, double p, double x0, double k0) noexcept;

// f = ClampedAsinh((x - x0) * p) * (k / p) + x0 * k0, saturated.
// p == 0, and any p so small that k / p overflows: LinearLaw(x, k, x0, k0), as above.
[[nodiscard]] double DegressiveLaw(double x, double k, double p, double x0, double k0) noexcept;

// A bell of height 1 at the centre of [x_lo, x_hi] blends y_in (centre) into y_out (far):
//   w = x_hi - x_lo, q = (1 / (sqrt(cnd) * w * 0.5))^p, c = x_hi - 0.5 * w,
//   l = clamp(exp(-(|x - c|^p) * q), +-FORCE_LIMIT), result = y_out - (y_out - y_in) * l.
// |x - c| keeps the bell symmetric for every exponent. w == 0 or cnd <= 0 gives y_out.
// Where |x - c|^p * q is not finite (a power overflows or underflows for a large |p|, a
// tiny conditioner or width), the bell is formed from logarithms instead and takes the
// value of exp(-(|x - c| / (0.5 * sqrt(cnd) * w))^p). A negative p turns the bell over:
// 0 at the centre (y_out) and rising towards 1 far away (y_in), as the formula gives.
[[nodiscard]] double ExponentialBlendLaw(double x, double y_out, double y_in, double p, double cnd,
                                         double x_hi, double x_lo) noexcept;

// The blend's steepness q = (1 / (sqrt(cnd) * w * 0.5))^p depends on the parameters only;
// the memo keeps it for the parameters it was formed with (all 0 = nothing kept, which
// no computed case can match: a blend needs cnd > 0).
struct BlendMemo {
    double p;
    double cnd;
    double x_hi;
    double x_lo;
    double q;
};

// ExponentialBlendLaw to the bit, with q formed again only when a parameter changed.
[[nodiscard]] double ExponentialBlendLaw(double x, double y_out, double y_in, double p, double cnd,
                                         double x_hi, double x_lo, BlendMemo& memo) noexcept;

}  // namespace tevrak

#endif
