#include "physics/force_composition.h"

#include "pure/force_laws.h"

namespace tevrak {

namespace {

double P(const InstanceRecord& r, int position) noexcept { return r.slots[position].value; }

// The ordinary rigidity laws, shifted to start at the limit `limit` with the force
// offset_slope * limit reached there (a backlash limit and CBKL; 0 and 0 without
// backlash). An enabled law whose coefficient fails its test keeps its last output.
// Each non-linear law carries its own linear term and offset, so with several of them
// the offset is counted once per law.
void OrdinaryRigidityLaws(InstanceRecord& r, double limit, double offset_slope) noexcept {
    const double c = P(r, param::C);
    if (r.cmul_enabled == 0 && r.cpgr_enabled == 0 && r.cdgr_enabled == 0) {
        r.fstf_linear = r.bkl_enabled != 0 ? LinearLaw(r.DS, c, limit, offset_slope) : c * r.DS;
    }
    if (r.cmul_enabled != 0 && P(r, param::CMUL) >= 0.0) {
        r.FSTFPOL = PolynomialLaw(r.DS, 0.0, c, P(r, param::CMUL), P(r, param::CEXP), limit,
                                  offset_slope, true);
    }
    if (r.cpgr_enabled != 0 && P(r, param::CPGR) > 0.0) {
        r.FSTFPGR = ProgressiveLaw(r.DS, c, P(r, param::CPGR), limit, offset_slope);
    }
    if (r.cdgr_enabled != 0 && P(r, param::CDGR) > 0.0) {
        r.FSTFDGR = DegressiveLaw(r.DS, c, P(r, param::CDGR), limit, offset_slope);
    }
    r.fstf_laws = r.fstf_linear + r.FSTFBKL + r.FSTFPOL + r.FSTFPGR + r.FSTFDGR;
}

void ClearOrdinaryRigidity(InstanceRecord& r) noexcept {
    r.fstf_linear = 0.0;
    r.FSTFPOL = 0.0;
    r.FSTFPGR = 0.0;
    r.FSTFDGR = 0.0;
}

// Outside the second-step range the rigidity continues with slope CSTP from the force
// held for that side: FSTFSTP = CSTP * (DS - limit) + base (neither saturated nor committed).
void SecondStepRigidity(InstanceRecord& r, double limit, double base) noexcept {
    r.FSTFSTP = P(r, param::CSTP) * (r.DS - limit) + base;
    r.fstf_laws = r.FSTFSTP;
    ClearOrdinaryRigidity(r);
}

// One side outside the backlash range: beyond the second step (stp_beyond) the rigidity
// continues from the force held for that side; within it, the ordinary laws start at the
// backlash limit and their force is held. Any other second-step region (the far side of
// the backlash region) leaves every rigidity output as it was.
void RigidityOutsideBacklash(InstanceRecord& r, bool stp_beyond, double bkl_limit,
                             double stp_limit, double& held) noexcept {
    const bool stp = r.stp_enabled != 0;
    if (stp && stp_beyond) {
        r.FSTFBKL = 0.0;
        SecondStepRigidity(r, stp_limit, held);
    } else if (!stp || r.stp_inside != 0) {
        r.FSTFBKL = 0.0;
        OrdinaryRigidityLaws(r, bkl_limit, P(r, param::CBKL));
        held = r.fstf_laws;
        r.FSTFSTP = 0.0;
    }
}

void RigidityWithBacklash(InstanceRecord& r) noexcept {
    r.stiffness_stamp = 0.0;
    r.damping_stamp = 0.0;
    if (r.bkl_inside != 0) {
        r.FSTFBKL = P(r, param::CBKL) * r.DS;
        ClearOrdinaryRigidity(r);
        r.FSTFSTP = 0.0;
        r.fstf_laws = r.FSTFBKL;
    } else if (r.bkl_above != 0) {
        RigidityOutsideBacklash(r, r.stp_above != 0, P(r, param::DSBKLU), P(r, param::DSSTPU),
                                r.fstf_base_upper);
    } else if (r.bkl_below != 0) {
        RigidityOutsideBacklash(r, r.stp_below != 0, P(r, param::DSBKLL), P(r, param::DSSTPL),
                                r.fstf_base_lower);
    }
    // No backlash region at all leaves every rigidity output as it was.
}

void RigidityWithoutBacklash(InstanceRecord& r) noexcept {
    r.stiffness_stamp = 0.0;
    if (r.stp_enabled != 0 && r.stp_above != 0) {
        SecondStepRigidity(r, P(r, param::DSSTPU), r.fstf_base_upper);
    } else if (r.stp_enabled != 0 && r.stp_below != 0) {
        SecondStepRigidity(r, P(r, param::DSSTPL), r.fstf_base_lower);
    } else if (r.stp_enabled == 0 || r.stp_inside != 0) {
        OrdinaryRigidityLaws(r, 0.0, 0.0);
        r.fstf_base_upper = r.fstf_laws;
        r.fstf_base_lower = r.fstf_laws;
        r.FSTFSTP = 0.0;
    }
}

// KVSCBKL and KVSCSTP: blended across their range, or chosen by region.
void RangeViscousCoefficients(InstanceRecord& r) noexcept {
    const double kvsc = P(r, param::KVSC);
    if (r.bkl_enabled != 0) {
        if (r.kbklexp_enabled != 0) {
            r.KVSCBKL = ExponentialBlendLaw(r.DS, kvsc, P(r, param::KBKL), P(r, param::KBKLEXP),
                                            P(r, param::KBKLCND), P(r, param::DSBKLU),
                                            P(r, param::DSBKLL), r.kvscbkl_blend);
        } else if (r.bkl_inside != 0) {
            r.KVSCBKL = P(r, param::KBKL);
        } else if (r.bkl_above != 0 || r.bkl_below != 0) {
            r.KVSCBKL = kvsc;
        }
    }
    if (r.stp_enabled != 0) {
        const bool far_side = r.bkl_enabled != 0 && ((r.bkl_above != 0 && r.stp_below != 0) ||
                                                     (r.bkl_below != 0 && r.stp_above != 0));
        if (r.kstpexp_enabled != 0) {
            r.KVSCSTP = ExponentialBlendLaw(r.DS, P(r, param::KSTP), kvsc, P(r, param::KSTPEXP),
                                            P(r, param::KSTPCND), P(r, param::DSSTPU),
                                            P(r, param::DSSTPL), r.kvscstp_blend);
        } else if (r.stp_inside != 0) {
            r.KVSCSTP = kvsc;
        } else if ((r.stp_above != 0 || r.stp_below != 0) && !far_side) {
            r.KVSCSTP = P(r, param::KSTP);
        }
    }
    if (r.bkl_enabled != 0) {
        r.kvscbkl_delta = r.KVSCBKL - kvsc;
        r.FFRCBKL = r.KVSCBKL * r.DV;
    } else {
        r.kvscbkl_delta = 0.0;
        r.FFRCBKL = 0.0;
    }
    if (r.stp_enabled != 0) {
        r.kvscstp_delta = r.KVSCSTP - kvsc;
        r.FFRCSTP = r.KVSCSTP * r.DV;
    }
}

}  // namespace

void ComposeRigidity(InstanceRecord& r) noexcept {
    if (r.stf_linear_only != 0) {
        r.stiffness_stamp = P(r, param::C);
        r.FSTF = P(r, param::C) * r.DS;
        return;
    }
    if (r.bkl_enabled != 0) {
        RigidityWithBacklash(r);
    } else {
        RigidityWithoutBacklash(r);
    }
}

void ComposeFriction(InstanceRecord& r, double internal_velocity) noexcept {
    const double kvsc = P(r, param::KVSC);
    if (r.frc_linear_only != 0) {
        r.damping_stamp = kvsc;
        r.FVSC = kvsc * (internal_velocity - r.V2);
        r.FFRC = r.FVSC;
        return;
    }
    RangeViscousCoefficients(r);
    r.damping_stamp = 0.0;
    if (r.kvscmul_enabled != 0) {
        r.KVSCPOL = PolynomialLaw(r.DS, 0.0, 0.0, P(r, param::KVSCMUL), P(r, param::KVSCEXP), 0.0,
                                  0.0, false);
    }
    if (r.kmul_enabled != 0) {
        r.FFRCPOL = PolynomialLaw(r.DV, 0.0, kvsc, P(r, param::KMUL), P(r, param::KEXP), 0.0, 0.0, true);
    }
    if (r.kpgr_enabled != 0) r.FFRCPGR = ProgressiveLaw(r.DV, kvsc, P(r, param::KPGR), 0.0, 0.0);
    if (r.kdgr_enabled != 0) r.FFRCDGR = DegressiveLaw(r.DV, kvsc, P(r, param::KDGR), 0.0, 0.0);
    r.KVSCRES = r.kvscbkl_delta + kvsc + r.kvscstp_delta + r.KVSCPOL;
    if (r.kmul_enabled == 0 && r.kpgr_enabled == 0 && r.kdgr_enabled == 0) {
        r.FVSC = r.KVSCRES * r.DV;
        r.ffrc_laws = r.FVSC;
    } else {
        // The range coefficients and KVSCPOL then show only in KVSCRES, FFRCBKL and FFRCSTP.
        r.FVSC = r.FFRCPGR + r.FFRCPOL + r.FFRCDGR;
        r.ffrc_laws = r.FVSC;
    }
}

double FormFinalSums(InstanceRecord& r) noexcept {
    r.fstfch_applied = r.FSTFCH_VAL;
    r.ffrcch_applied = r.FFRCCH_VAL;
    if (r.stf_linear_only == 0) r.FSTF = r.fstf_laws + r.fstfch_applied;
    if (r.frc_linear_only == 0) r.FFRC = r.ffrc_laws + r.ffrcch_applied;
    return r.fstfch_applied + r.fstf_laws + r.ffrc_laws + r.ffrcch_applied + r.FEXT_VAL;
}

}  // namespace tevrak
