/*
 * Overwrites the record's committed twins with the current values, so later evaluations measure
 * changes, rates and region transitions from this step.
 */
#include "state/step_acceptance.h"

namespace tevrak {

void CommitAcceptedStep(InstanceRecord& r) noexcept {
    r.dacc_prev = r.DACC;
    r.fstf_laws_prev = r.fstf_laws;
    r.fstf_laws_rate_prev = r.fstf_laws_rate;
    r.ffrc_laws_prev = r.ffrc_laws;
    r.ffrc_laws_rate_prev = r.ffrc_laws_rate;
    r.kvscres_prev = r.KVSCRES;
    r.kvscres_rate_prev = r.kvscres_rate;
    // A disabled range keeps its old twins, and KeepTimeAndRestoreRegions still copies those back
    // whether or not the range is enabled.
    if (r.bkl_enabled != 0) {
        r.bkl_above_prev = r.bkl_above;
        r.bkl_inside_prev = r.bkl_inside;
        r.bkl_below_prev = r.bkl_below;
    }
    if (r.stp_enabled != 0) {
        r.stp_above_prev = r.stp_above;
        r.stp_inside_prev = r.stp_inside;
        r.stp_below_prev = r.stp_below;
    }
    if (r.fstfch_enabled != 0) {
        r.fstfch_prev = r.FSTFCH_VAL;
        r.fstfch_rate_prev = r.fstfch_rate;
    }
    if (r.ffrcch_enabled != 0) {
        r.ffrcch_prev = r.FFRCCH_VAL;
        r.ffrcch_rate_prev = r.ffrcch_rate;
    }
}

}  // namespace tevrak
