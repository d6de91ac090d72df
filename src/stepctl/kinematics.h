// Time bookkeeping and kinematics at the start of every evaluation.
#ifndef TEVRAK_STEPCTL_KINEMATICS_H
#define TEVRAK_STEPCTL_KINEMATICS_H

#include "exchange/exchange_block.h"
#include "state/instance_record.h"

namespace tevrak {

// The CallRecord as an evaluation reads it.
struct EvaluateCall {
    double time;                   // [1] simulation time [s]
    double step;                   // [2] current step size [s]
    double derivative_coefficient; // [3] written, negated, into the derivative entries
    double restart_mark;           // [4] exactly 0: the attempt starts from the committed state
    double hmin;                   // [5] smallest step the host allows [s]
};

[[nodiscard]] EvaluateCall ReadEvaluateCall(const double* call_record) noexcept;

// same_time against the previous evaluation, time and step kept, and the committed
// region flags restored when time > 0 and (restart_mark == 0 or same time).
void KeepTimeAndRestoreRegions(InstanceRecord& record, const EvaluateCall& call) noexcept;

// V1, V2, DV, DS, DF from the variables; DACC and dDACC from the derivatives.
void ReadKinematics(InstanceRecord& record, const InnerBlocks& blocks) noexcept;

}  // namespace tevrak

#endif
