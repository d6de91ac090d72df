// Student's t distribution, for the intervals of a fit whose noise level is estimated
// from its own residuals: the regularised incomplete beta function by its continued
// fraction, and the quantile found by bisection on the distribution function, both to
// the precision of a double.
#ifndef TEVRAK_HOST_FIT_STUDENT_T_H
#define TEVRAK_HOST_FIT_STUDENT_T_H

namespace tevrak_host::fit {

// The standard normal distribution's 97.5 % quantile: a 95 % interval with a known noise level.
inline constexpr double kNormalQuantile975 = 1.959963984540054;

// I_x(a, b) for a, b > 0 and x in [0, 1].
double RegularisedBeta(double a, double b, double x);

// P(T > t) for t >= 0, T with `dof` > 0 degrees of freedom.
double StudentTUpperTail(double t, double dof);

// The t with P(T <= t) = p, for p in [0.5, 1) and `dof` > 0; NaN outside.
double StudentTQuantile(double p, double dof);

}  // namespace tevrak_host::fit

#endif
