/*
 * Turns the parameter slots into the flags on which the force composition branches.
 * DecideEnableFlags picks the laws and ranges in use; PlaceInitialRegions then places the start
 * value DS0 in the ranges that stayed enabled, so it has to run second. Both rely on the start
 * state that CreateInstance sets, with these flags 0 and the two linear-only flags 1.
 */
#include "physics/initial_setup.h"

namespace tevrak {

namespace {

struct Setup {
    const InstanceRecord& r;
    [[nodiscard]] double v(int position) const noexcept { return r.slots[position].value; }
    [[nodiscard]] bool text(int position) const noexcept { return r.slots[position].given == 0; }
    // A reference counts as non-zero whatever it holds now, since a later refresh can change its
    // value.
    [[nodiscard]] bool nonzero(int position) const noexcept { return v(position) != 0.0 || text(position); }
    [[nodiscard]] bool positive(int position) const noexcept { return v(position) > 0.0 || text(position); }
};

// Region of `x` in (lower, upper): inside for lower < x < upper, below for x <= lower,
// above for x >= upper; none for NaN.
void PlaceRegion(double x, double lower, double upper, uint8_t& inside, uint8_t& inside_prev,
                 uint8_t& below, uint8_t& below_prev, uint8_t& above, uint8_t& above_prev) noexcept {
    // Nothing is cleared here, so all six flags must be 0 on entry. With limits -1 and 2, x = 2 is
    // above, not inside.
    if (lower < x && x < upper) {
        inside = inside_prev = 1;
    } else if (x <= lower) {
        below = below_prev = 1;
    } else if (x >= upper) {
        above = above_prev = 1;
    }
}

}  // namespace

void DecideEnableFlags(InstanceRecord& r) noexcept {
    const Setup s{r};
    if (s.nonzero(param::CMUL)) r.cmul_enabled = 1;
    if (s.nonzero(param::KMUL)) r.kmul_enabled = 1;
    if (s.nonzero(param::KVSCMUL)) r.kvscmul_enabled = 1;
    if (s.positive(param::CPGR)) r.cpgr_enabled = 1;
    if (s.positive(param::KPGR)) r.kpgr_enabled = 1;
    if (s.positive(param::CDGR)) r.cdgr_enabled = 1;
    if (s.positive(param::KDGR)) r.kdgr_enabled = 1;
    // One limit on its own side of zero, or given as a reference, is enough to enable the range.
    if (s.text(param::DSBKLU) || s.text(param::DSBKLL) || s.v(param::DSBKLU) > 0.0 ||
        s.v(param::DSBKLL) < 0.0) {
        r.bkl_enabled = 1;
    }
    if (r.bkl_enabled != 0 && s.nonzero(param::KBKLEXP)) r.kbklexp_enabled = 1;
    if (s.text(param::DSSTPU) || s.text(param::DSSTPL) || s.v(param::DSSTPU) > 0.0 ||
        s.v(param::DSSTPL) < 0.0) {
        r.stp_enabled = 1;
    }
    // The second-step range must contain the backlash range; equal limits do.
    if (r.stp_enabled != 0 && r.bkl_enabled != 0 &&
        (s.v(param::DSBKLU) > s.v(param::DSSTPU) || s.v(param::DSBKLL) < s.v(param::DSSTPL))) {
        // A backlash limit of 2 with a second step at 1 ends here. This comes before the KSTPEXP
        // test, so a dropped range gets no blend either.
        r.stp_enabled = 0;
    }
    if (r.stp_enabled != 0 && s.nonzero(param::KSTPEXP)) r.kstpexp_enabled = 1;
    if (s.nonzero(param::FSTFCH)) r.fstfch_enabled = 1;
    if (s.nonzero(param::FFRCCH)) r.ffrcch_enabled = 1;
    if (s.nonzero(param::FEXT)) r.fext_enabled = 1;
    // The external force counts for neither linear-only flag: FormFinalSums adds FEXT_VAL to the
    // total, outside FSTF and FFRC.
    if (r.cmul_enabled || r.cpgr_enabled || r.cdgr_enabled || r.bkl_enabled || r.stp_enabled ||
        r.fstfch_enabled) {
        r.stf_linear_only = 0;
    }
    // Either range clears both linear-only flags, because it alters the rigidity and the viscous
    // coefficient alike.
    if (r.kmul_enabled || r.kvscmul_enabled || r.kpgr_enabled || r.kdgr_enabled || r.bkl_enabled ||
        r.stp_enabled || r.ffrcch_enabled) {
        r.frc_linear_only = 0;
    }
}

void PlaceInitialRegions(InstanceRecord& r) noexcept {
    const double ds0 = r.slots[param::DS0].value;
    if (r.bkl_enabled != 0) {
        PlaceRegion(ds0, r.slots[param::DSBKLL].value, r.slots[param::DSBKLU].value, r.bkl_inside,
                    r.bkl_inside_prev, r.bkl_below, r.bkl_below_prev, r.bkl_above, r.bkl_above_prev);
    }
    if (r.stp_enabled != 0) {
        PlaceRegion(ds0, r.slots[param::DSSTPL].value, r.slots[param::DSSTPU].value, r.stp_inside,
                    r.stp_inside_prev, r.stp_below, r.stp_below_prev, r.stp_above, r.stp_above_prev);
    }
}

}  // namespace tevrak
