// Small helpers of the evaluation tests: a motion written into the node block, the
// right-hand side marked before a call, a refused step recognised from the reply.
#ifndef TEVRAK_TESTS_INTEGRATION_MOTION_HELPERS_H
#define TEVRAK_TESTS_INTEGRATION_MOTION_HELPERS_H

#include <cmath>
#include <limits>

#include "test_host.h"

namespace tevrak_test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kTinyHmin = 1e-9;        // far below every step: a failed check refuses
inline constexpr double kRhsSentinel = -4321.5;  // right-hand side as the host leaves it before a call

// DV = dv with TR2 at rest; the internal velocity follows TR1, as the stamped equations keep
// it; variable 4 is the position difference DS.
inline void SetMotion(Instance& in, double ds, double dv) {
    in.SetValue(0, dv);
    in.SetValue(1, 0.0);
    in.SetValue(2, dv);
    in.SetValue(3, 0.0);
    in.SetValue(4, ds);
    in.SetDerivative(0, 0.0);
    in.SetDerivative(1, 0.0);
}

inline void MarkRhs(Instance& in) {
    for (int i = 0; i < TEVRAK_VARIABLE_COUNT; ++i) in.SetRhs(i, kRhsSentinel);
}

inline bool Refused(const CallResult& r) { return r.reply[0] == 1.0; }

// The step and the host's smallest step of a test's one-call Step helper, by name.
struct StepSize {
    double step;
    double hmin;
};

inline bool SameDouble(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace tevrak_test

#endif
