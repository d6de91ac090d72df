/*
 * Decides which force laws a parameter list switches on and, from that, whether the spring and
 * damping sides go into the solver's matrix. DecideLaws looks parameters up by name and works in a
 * fixed order: nonlinear laws first, then the two ranges, then the linear laws, because each later
 * decision reads earlier ones. The result is returned whole in a LawsInForce, so calls share
 * nothing but the constant table of laws. That table also gives other code the names and switching
 * parameters to print.
 */
#include "design/element_rules.h"

#include <algorithm>

namespace tevrak_host::design {

namespace {

// The order here is the order in which laws are printed, while lookups go by the law field.
// Parameter names in the third column are matched as whole words, so they must be spelled exactly
// as in the list.
const std::vector<LawInfo> kLaws = {
    {Law::LinearSpring, "linear spring (in the solver's matrix)", "C", "FSTF"},
    {Law::LinearDamper, "linear damper (in the solver's matrix)", "KVSC", "FFRC"},
    {Law::PolynomialRigidity, "polynomial rigidity", "CMUL", "FSTFPOL"},
    {Law::ProgressiveRigidity, "progressive rigidity", "CPGR", "FSTFPGR"},
    {Law::DegressiveRigidity, "degressive rigidity", "CDGR", "FSTFDGR"},
    {Law::Backlash, "backlash range", "DSBKLU DSBKLL", "FSTFBKL"},
    {Law::BlendedBacklashDamping, "blended backlash damping", "KBKLEXP", "KVSCBKL"},
    {Law::SecondStep, "second-step range", "DSSTPU DSSTPL", "FSTFSTP"},
    {Law::BlendedStepDamping, "blended second-step damping", "KSTPEXP", "KVSCSTP"},
    {Law::RigidityCharacteristic, "rigidity characteristic", "FSTFCH", "FSTFCH_VAL"},
    {Law::PolynomialFriction, "polynomial friction", "KMUL", "FFRCPOL"},
    {Law::ProgressiveFriction, "progressive friction", "KPGR", "FFRCPGR"},
    {Law::DegressiveFriction, "degressive friction", "KDGR", "FFRCDGR"},
    {Law::PositionViscous, "position-dependent viscous coefficient", "KVSCMUL", "KVSCPOL"},
    {Law::FrictionCharacteristic, "friction characteristic", "FFRCCH", "FFRCCH_VAL"},
    {Law::ExternalForce, "external force", "FEXT", "FEXT_VAL"},
};

}  // namespace

const std::vector<LawInfo>& Laws() { return kLaws; }

const LawInfo& InfoOf(Law law) {
    for (const LawInfo& info : kLaws) {
        if (info.law == law) return info;
    }
    // Reached only for a law without a row in the table; the reference stays valid because the
    // table is constant.
    return kLaws.front();
}

// Each flag counts as 0 or 1, so the result runs from 0 to 3; the ranges and the rigidity
// characteristic are not counted.
int LawsInForce::NonlinearRigidityLaws() const {
    return static_cast<int>((*this)[Law::PolynomialRigidity]) + static_cast<int>((*this)[Law::ProgressiveRigidity]) +
           static_cast<int>((*this)[Law::DegressiveRigidity]);
}

bool LawsInForce::NonlinearFriction() const {
    return (*this)[Law::PolynomialFriction] || (*this)[Law::ProgressiveFriction] || (*this)[Law::DegressiveFriction];
}

LawsInForce DecideLaws(const std::vector<std::string>& names, const std::vector<SlotState>& slots) {
    auto slot = [&](const char* name) {
        // A name that is not found gives the index names.size(), which lies past the slots when
        // there is one per name. The default state then applies, not a reference and 0, and it
        // switches nothing on.
        const auto found = std::find(names.begin(), names.end(), name);
        const std::size_t i = static_cast<std::size_t>(found - names.begin());
        return i < slots.size() ? slots[i] : SlotState{};
    };
    // Given as a name, or a value with the stated property.
    auto nonzero = [&](const char* name) { return slot(name).reference || slot(name).value != 0.0; };
    // The sign matters here: a CPGR of -2 leaves its law off, while a CMUL of -2 switches its law
    // on.
    auto positive = [&](const char* name) { return slot(name).reference || slot(name).value > 0.0; };
    auto negative = [&](const char* name) { return slot(name).reference || slot(name).value < 0.0; };

    LawsInForce laws;
    auto set = [&laws](Law law, bool on) { laws.on[static_cast<int>(law)] = on; };
    set(Law::PolynomialRigidity, nonzero("CMUL"));
    set(Law::PolynomialFriction, nonzero("KMUL"));
    set(Law::PositionViscous, nonzero("KVSCMUL"));
    set(Law::ProgressiveRigidity, positive("CPGR"));
    set(Law::ProgressiveFriction, positive("KPGR"));
    set(Law::DegressiveRigidity, positive("CDGR"));
    set(Law::DegressiveFriction, positive("KDGR"));
    // One limit is enough to open the range, the upper by a positive value or the lower by a
    // negative one.
    const bool backlash = positive("DSBKLU") || negative("DSBKLL");
    set(Law::Backlash, backlash);
    set(Law::BlendedBacklashDamping, backlash && nonzero("KBKLEXP"));
    bool step = positive("DSSTPU") || negative("DSSTPL");
    // A second step must enclose the backlash range (equal limits do); otherwise the
    // element switches it off without a word.
    if (step && backlash &&
        (slot("DSBKLU").value > slot("DSSTPU").value || slot("DSBKLL").value < slot("DSSTPL").value)) {
        // With DSBKLL = -0.001 and DSSTPL = 0 the step is dropped whatever DSSTPU is, since -0.001
        // < 0. This must be settled before the matrix flags below, which read step.
        step = false;
        laws.step_dropped = true;
    }
    set(Law::SecondStep, step);
    set(Law::BlendedStepDamping, step && nonzero("KSTPEXP"));
    set(Law::RigidityCharacteristic, nonzero("FSTFCH"));
    set(Law::FrictionCharacteristic, nonzero("FFRCCH"));
    set(Law::ExternalForce, nonzero("FEXT"));
    // Either range takes both C and KVSC out of the matrix, so backlash and step stand in both
    // conditions. The external force stands in neither.
    laws.stiffness_in_matrix = !(laws[Law::PolynomialRigidity] || laws[Law::ProgressiveRigidity] ||
                                 laws[Law::DegressiveRigidity] || backlash || step ||
                                 laws[Law::RigidityCharacteristic]);
    laws.damping_in_matrix = !(laws[Law::PolynomialFriction] || laws[Law::PositionViscous] ||
                               laws[Law::ProgressiveFriction] || laws[Law::DegressiveFriction] || backlash ||
                               step || laws[Law::FrictionCharacteristic]);
    set(Law::LinearSpring, laws.stiffness_in_matrix && nonzero("C"));
    set(Law::LinearDamper, laws.damping_in_matrix && nonzero("KVSC"));
    return laws;
}

}  // namespace tevrak_host::design
