// Functions of the host's own numerics that give the same bits on every platform. The C
// runtimes round pow and its kin differently in the last bits; these are built from the
// operations that IEEE 754 rounds exactly (+, -, *, /, sqrt, and the exact frexp and
// ldexp), so the Linux and the Windows host choose the same steps.
#ifndef TEVRAK_HOST_STEPPING_PORTABLE_MATH_H
#define TEVRAK_HOST_STEPPING_PORTABLE_MATH_H

#include <cmath>

namespace tevrak_host {

// x^(-1/n) for a positive finite x and n >= 1, within a few ulps; other x as std::pow
// gives it (0 for infinity, NaN for NaN), where every runtime agrees.
inline double InverseRoot(double x, int n) {
    if (n < 1 || !(x > 0.0) || std::isinf(x)) return std::pow(x, -1.0 / static_cast<double>(n > 0 ? n : 1));
    if (n == 1) return 1.0 / x;
    if (n == 2) return 1.0 / std::sqrt(x);
    // x = m 2^e with e a multiple of n and m in [0.5, 2^n); then Newton's iteration for
    // the n-th root of m from 1, a fixed number of times.
    int exponent = 0;
    double m = std::frexp(x, &exponent);
    int rest = exponent % n;
    if (rest < 0) rest += n;
    m = std::ldexp(m, rest);
    double y = 1.0;
    for (int i = 0; i < 12; ++i) {
        double power = 1.0;  // y^(n-1)
        for (int k = 1; k < n; ++k) power *= y;
        y = (static_cast<double>(n - 1) * y + m / power) / static_cast<double>(n);
    }
    return 1.0 / std::ldexp(y, (exponent - rest) / n);
}

}  // namespace tevrak_host

#endif
