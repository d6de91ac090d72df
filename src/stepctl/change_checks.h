// Change checks of the non-linear forces: a law sum, the resulting viscous coefficient
// or a characteristic that changes by more than RELATIVE_CHANGE_LIMIT of its committed
// value within one step (or whose rate does) makes the step too long.
#ifndef TEVRAK_STEPCTL_CHANGE_CHECKS_H
#define TEVRAK_STEPCTL_CHANGE_CHECKS_H

#include <cmath>

#include "state/instance_record.h"
#include "stepctl/range_tracking.h"

namespace tevrak {

inline constexpr double RELATIVE_CHANGE_LIMIT = 1.2;

// One pair: the previous value is not 0 (NaN counts as not 0) and the relative change
// exceeds the limit; a NaN ratio never does.
[[nodiscard]] inline bool PairChangeExceeded(double current, double previous) noexcept {
    return previous != 0.0 && std::fabs((current - previous) / previous) > RELATIVE_CHANGE_LIMIT;
}

// True when a pair, judged in order, changed too much; or when all three previous values
// are 0 and any current value is not.
[[nodiscard]] inline bool RelativeChangeExceeded(double current1, double previous1, double current2,
                                                 double previous2, double current3,
                                                 double previous3) noexcept {
    if (PairChangeExceeded(current1, previous1) || PairChangeExceeded(current2, previous2) ||
        PairChangeExceeded(current3, previous3)) {
        return true;
    }
    if (previous1 == 0.0 && previous2 == 0.0 && previous3 == 0.0) {
        return current1 != 0.0 || current2 != 0.0 || current3 != 0.0;
    }
    return false;
}

// The rates of the law sums formed and checked into law_change_large: the rigidity
// unless it is purely linear, the friction and KVSCRES (both) unless the friction is.
void CheckLawChanges(InstanceRecord& record) noexcept;

// rate = (value - previous) / step, then the check of (value, previous, rate, rate_previous).
[[nodiscard]] inline bool ChangeWithRateExceeded(double value, double previous, double& rate,
                                                 double rate_previous, double step) noexcept {
    rate = (value - previous) / step;
    return RelativeChangeExceeded(value, previous, rate, rate_previous, 0.0, 0.0);
}

// After the external force: any failed check refuses the step while hmin < step. Both
// collecting flags are cleared whenever they are examined.
[[nodiscard]] StepVerdict DecideChanges(InstanceRecord& record, double hmin) noexcept;

}  // namespace tevrak

#endif
