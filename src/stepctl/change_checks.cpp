#include "stepctl/change_checks.h"

#include <cmath>

namespace tevrak {

bool RelativeChangeExceeded(double current1, double previous1, double current2, double previous2,
                            double current3, double previous3) noexcept {
    const double current[3] = {current1, current2, current3};
    const double previous[3] = {previous1, previous2, previous3};
    for (int i = 0; i < 3; ++i) {
        if (previous[i] != 0.0 &&
            std::fabs((current[i] - previous[i]) / previous[i]) > RELATIVE_CHANGE_LIMIT) {
            return true;
        }
    }
    if (previous1 == 0.0 && previous2 == 0.0 && previous3 == 0.0) {
        return current1 != 0.0 || current2 != 0.0 || current3 != 0.0;
    }
    return false;
}

bool ChangeWithRateExceeded(double value, double previous, double& rate, double rate_previous,
                            double step) noexcept {
    rate = (value - previous) / step;
    return RelativeChangeExceeded(value, previous, rate, rate_previous, 0.0, 0.0);
}

void CheckLawChanges(InstanceRecord& r) noexcept {
    bool large = false;
    if (r.stf_linear_only == 0) {
        large = ChangeWithRateExceeded(r.fstf_laws, r.fstf_laws_prev, r.fstf_laws_rate,
                                     r.fstf_laws_rate_prev, r.step);
    }
    if (r.frc_linear_only == 0) {
        const bool friction = ChangeWithRateExceeded(r.ffrc_laws, r.ffrc_laws_prev, r.ffrc_laws_rate,
                                                   r.ffrc_laws_rate_prev, r.step);
        const bool coefficient = ChangeWithRateExceeded(r.KVSCRES, r.kvscres_prev, r.kvscres_rate,
                                                      r.kvscres_rate_prev, r.step);
        large = large || friction || coefficient;
    }
    if (large) r.law_change_large = 1;
}

StepVerdict DecideChanges(InstanceRecord& r, double hmin) noexcept {
    if (r.char_change_large == 0 && r.law_change_large == 0) return StepVerdict::Continue;
    r.char_change_large = 0;
    r.law_change_large = 0;
    return hmin < r.step ? StepVerdict::Refused : StepVerdict::Continue;
}

}  // namespace tevrak
