// Tracking of DS through the backlash and second-step ranges. A change of region
// relative to the last accepted step is refused while the step can still shrink, so
// the step that finally crosses a limit is no longer than hmin.
#ifndef TEVRAK_STEPCTL_RANGE_TRACKING_H
#define TEVRAK_STEPCTL_RANGE_TRACKING_H

#include "state/instance_record.h"

namespace tevrak {

inline constexpr double STEP_REDUCTION_FACTOR = 0.5;

enum class StepVerdict { Continue, Refused };

// Each runs only for its enabled range; Refused means: end the evaluation with a
// request for a smaller step.
[[nodiscard]] StepVerdict TrackBacklashRange(InstanceRecord& record, double hmin) noexcept;
[[nodiscard]] StepVerdict TrackSecondStepRange(InstanceRecord& record, double hmin) noexcept;

// ReplyRecord: [0] = 1.0 (repeat the step), [1] = step * STEP_REDUCTION_FACTOR.
void RequestSmallerStep(double* reply, double step) noexcept;

}  // namespace tevrak

#endif
