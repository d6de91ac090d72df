/*
 * Forms the law rates and collects excessive changes in law_change_large, which DecideChanges then
 * turns, together with char_change_large, into one verdict.
 */
#include "stepctl/change_checks.h"

namespace tevrak {

void CheckLawChanges(InstanceRecord& r) noexcept {
    bool large = false;
    if (r.stf_linear_only == 0) {
        large = ChangeWithRateExceeded(r.fstf_laws, r.fstf_laws_prev, r.fstf_laws_rate,
                                     r.fstf_laws_rate_prev, r.step);
    }
    if (r.frc_linear_only == 0) {
        // Both results go into locals before being combined: each call also writes its rate, which
        // a short-circuited || would skip.
        const bool friction = ChangeWithRateExceeded(r.ffrc_laws, r.ffrc_laws_prev, r.ffrc_laws_rate,
                                                   r.ffrc_laws_rate_prev, r.step);
        const bool coefficient = ChangeWithRateExceeded(r.KVSCRES, r.kvscres_prev, r.kvscres_rate,
                                                      r.kvscres_rate_prev, r.step);
        large = large || friction || coefficient;
    }
    // Set but not cleared here; the flag lasts until DecideChanges.
    if (large) r.law_change_large = 1;
}

StepVerdict DecideChanges(InstanceRecord& r, double hmin) noexcept {
    if (r.char_change_large == 0 && r.law_change_large == 0) return StepVerdict::Continue;
    r.char_change_large = 0;
    r.law_change_large = 0;
    // With step equal to hmin the change stands.
    return hmin < r.step ? StepVerdict::Refused : StepVerdict::Continue;
}

}  // namespace tevrak
