// The one place where the design tools restate a rule of the element instead of asking
// the plug-in: which laws and ranges a parameter set switches on. The element decides
// this once at initialise and keeps the decision inside its instance block, where no
// export shows it; tests/host/design_test.cpp checks every row of this table against
// the built plug-in (the law's output share, or the stamped matrix, of a minimal list).
#ifndef TEVRAK_HOST_DESIGN_ELEMENT_RULES_H
#define TEVRAK_HOST_DESIGN_ELEMENT_RULES_H

#include <string>
#include <vector>

namespace tevrak_host::design {

enum class Law {
    LinearSpring,            // C*DS stamped into the solver's matrix (C given, no other rigidity law)
    LinearDamper,            // KVSC*DV stamped into the solver's matrix (KVSC given, no other friction law)
    PolynomialRigidity,      // CMUL, CEXP
    ProgressiveRigidity,     // CPGR
    DegressiveRigidity,      // CDGR
    Backlash,                // DSBKLU, DSBKLL (CBKL, KBKL inside)
    BlendedBacklashDamping,  // KBKLEXP, KBKLCND
    SecondStep,              // DSSTPU, DSSTPL (CSTP, KSTP outside)
    BlendedStepDamping,      // KSTPEXP, KSTPCND
    RigidityCharacteristic,  // FSTFCH, KSTFCH
    PolynomialFriction,      // KMUL, KEXP
    ProgressiveFriction,     // KPGR
    DegressiveFriction,      // KDGR
    PositionViscous,         // KVSCMUL, KVSCEXP
    FrictionCharacteristic,  // FFRCCH, KFRCCH
    ExternalForce,           // FEXT, KEXT
};
inline constexpr int kLawCount = static_cast<int>(Law::ExternalForce) + 1;

struct LawInfo {
    Law law;
    const char* name;         // as the tools write it
    const char* switched_by;  // the parameters whose value switches it on, blank-separated
    const char* output;       // the output that shows its share ("" = none)
};

// Every law, in the order the tools list them.
const std::vector<LawInfo>& Laws();
const LawInfo& InfoOf(Law law);

// A parameter as the decision sees it: given as a name (a reference, which counts as
// possibly non-zero whatever it resolves to) or its value in force.
struct SlotState {
    bool reference = false;
    double value = 0.0;
};

struct LawsInForce {
    bool on[kLawCount] = {};
    // The second-step range was asked for but does not enclose the backlash range, so
    // the element switched it off.
    bool step_dropped = false;
    // The element's two sides, each decided on its own: with no law but the linear one
    // on its side, C (KVSC) goes into the solver's matrix, even when it is 0; otherwise
    // the side's whole force goes to the right-hand side and its matrix entries are 0.
    bool stiffness_in_matrix = false;
    bool damping_in_matrix = false;
    bool operator[](Law law) const { return on[static_cast<int>(law)]; }
    // Polynomial, progressive and degressive rigidity in force.
    int NonlinearRigidityLaws() const;
    bool NonlinearFriction() const;
};

// The element's decision for the parameters `slots`, one per name of `names` (list order).
LawsInForce DecideLaws(const std::vector<std::string>& names, const std::vector<SlotState>& slots);

}  // namespace tevrak_host::design

#endif
