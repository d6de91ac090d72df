/*
 * Unpacks the call record, stores its time and step, and derives the kinematic values.
 * KeepTimeAndRestoreRegions has to run before ReadKinematics, which divides by the stored step.
 */
#include "stepctl/kinematics.h"

namespace tevrak {

EvaluateCall ReadEvaluateCall(const double* call_record) noexcept {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(call_record);
    return {LoadAt<double>(bytes, 8 * TEVRAK_CALL_TIME), LoadAt<double>(bytes, 8 * TEVRAK_CALL_STEP),
            LoadAt<double>(bytes, 8 * TEVRAK_CALL_DERIVATIVE_COEFF),
            LoadAt<double>(bytes, 8 * TEVRAK_CALL_RESTART_MARK), LoadAt<double>(bytes, 8 * TEVRAK_CALL_HMIN)};
}

void KeepTimeAndRestoreRegions(InstanceRecord& r, const EvaluateCall& call) noexcept {
    // Compared before r.time is overwritten, otherwise every evaluation would look like a repeat.
    r.same_time = call.time == r.time ? 1 : 0;
    r.time = call.time;
    r.step = call.step;
    // A nonzero mark at a new time keeps the current region flags.
    if (r.time > 0.0 && (call.restart_mark == 0.0 || r.same_time != 0)) {
        r.bkl_inside = r.bkl_inside_prev;
        r.bkl_below = r.bkl_below_prev;
        r.bkl_above = r.bkl_above_prev;
        r.stp_inside = r.stp_inside_prev;
        r.stp_below = r.stp_below_prev;
        r.stp_above = r.stp_above_prev;
    }
}

void ReadKinematics(InstanceRecord& r, const InnerBlocks& blocks) noexcept {
    r.DACC = blocks.Derivative(0) - blocks.Derivative(1);
    // The difference is taken from the last accepted step, not from the previous evaluation.
    r.dDACC = (r.DACC - r.dacc_prev) / r.step;
    r.V1 = blocks.Value(0);
    r.V2 = blocks.Value(1);
    r.DV = r.V1 - r.V2;
    r.DS = blocks.Value(4);
    r.DF = blocks.Value(3);
}

}  // namespace tevrak
