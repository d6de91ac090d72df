// The element's 31 parameters in list order: names, catalogue descriptions, defaults
// and bounds. Create, the catalogue and the parameter outputs all read this one table.
#ifndef TEVRAK_STATE_PARAMETER_TABLE_H
#define TEVRAK_STATE_PARAMETER_TABLE_H

#include "pure/force_laws.h"

namespace tevrak {

namespace param {
// Position of each parameter in the comma-separated list, and of its slot.
enum : int {
    // Numbering starts at C = 0 and follows the list order. The same number picks the row of
    // kParameters, the entry of InstanceRecord::slots and the bit in refreshed_slots, so a name
    // inserted or moved here needs its row moved alike.
    C, KVSC, CMUL, CEXP, KMUL, KEXP, KVSCMUL, KVSCEXP, CPGR, KPGR, CDGR, KDGR,
    DSBKLU, DSBKLL, CBKL, KBKL, KBKLEXP, KBKLCND,
    // While the backlash range is enabled, TrackRange widens these two limits to contain it: with
    // DSBKLU at 0.002 and DSSTPU at 0.001, DSSTPU is raised to 0.002 and a message is sent.
    DSSTPU, DSSTPL, CSTP, KSTP, KSTPEXP, KSTPCND,
    FSTFCH, KSTFCH, FFRCCH, KFRCCH, FEXT, KEXT, DS0,
    // Equals 31, so the slots fill 31 * 32 = 992 bytes, the offset asserted for DS; one more
    // parameter shifts the record and fails those asserts.
    COUNT
};
}  // namespace param

struct ParameterInfo {
    const char* name;
    const char* description; // catalogue text, unit in brackets
    // Also what a slot holds when its reference text cannot be copied, for example 1.0 for
    // KBKLCND.
    double default_value;
    double lower;
    double upper;
};

// The same limit that range tracking clamps to, so the table and the run-time corrections agree on
// the extremes.
inline constexpr double kPosLimit = FORCE_LIMIT;
inline constexpr double kNegLimit = -FORCE_LIMIT;

// Rows match the enum by position alone. A surplus row fails to compile, but a forgotten one does
// not: the last entry would be left with a null name and zero bounds.
inline constexpr ParameterInfo kParameters[param::COUNT] = {
    {"C", "Rigidity (stiffness) [N/m]", 0.0, 0.0, kPosLimit},
    {"KVSC", "Viscous friction coefficient [Ns/m]", 0.0, 0.0, kPosLimit},
    {"CMUL", "Polynomial rigidity multiplier [N/m]", 0.0, 0.0, kPosLimit},
    {"CEXP", "Polynomial rigidity exponent", 0.0, 0.0, kPosLimit},
    {"KMUL", "Polynomial friction multiplier [Ns/m]", 0.0, 0.0, kPosLimit},
    {"KEXP", "Polynomial friction exponent", 0.0, 0.0, kPosLimit},
    {"KVSCMUL", "Position dept polynomial friction mult [Ns/m]", 0.0, 0.0, kPosLimit},
    {"KVSCEXP", "Position dept polynomial friction exp", 0.0, 0.0, kPosLimit},
    {"CPGR", "Progressivity rigidity coefficient", 0.0, 0.0, kPosLimit},
    {"KPGR", "Progressivity friction coefficient", 0.0, 0.0, kPosLimit},
    {"CDGR", "Degressivity rigidity coefficient", 0.0, 0.0, kPosLimit},
    {"KDGR", "Degressivity friction coefficient", 0.0, 0.0, kPosLimit},
    {"DSBKLU", "Backlash upper limit of position diff [m]", 0.0, 0.0, kPosLimit},
    {"DSBKLL", "Backlash lower limit of position diff [m]", 0.0, kNegLimit, 0.0},
    {"CBKL", "Backlash rigidity (inside backlash range) [N/m]", 0.0, 0.0, kPosLimit},
    {"KBKL", "Backlash viscous friction coefficient [Ns/m]", 0.0, 0.0, kPosLimit},
    {"KBKLEXP", "Backlash viscous friction exponent", 0.0, kNegLimit, kPosLimit},
    {"KBKLCND", "Backlash viscous friction conditioner", 1.0, FORCE_EPSILON, kPosLimit},
    {"DSSTPU", "2nd step upper limit of position diff [m]", 0.0, 0.0, kPosLimit},
    {"DSSTPL", "2nd step lower limit of position diff [m]", 0.0, kNegLimit, 0.0},
    {"CSTP", "2nd step rigidity (outside step range) [N/m]", 0.0, 0.0, kPosLimit},
    {"KSTP", "2nd step viscous friction coefficient [Ns/m]", 0.0, 0.0, kPosLimit},
    {"KSTPEXP", "2nd step viscous friction exponent", 0.0, kNegLimit, kPosLimit},
    {"KSTPCND", "2nd step viscous friction conditioner", 1.0, FORCE_EPSILON, kPosLimit},
    {"FSTFCH", "Characteristic rigidity force [N] (f = f(ds))", 0.0, kNegLimit, kPosLimit},
    {"KSTFCH", "Characteristic rigidity force coefficient", 1.0, kNegLimit, kPosLimit},
    {"FFRCCH", "Characteristic friction force [N] (f = f(dv))", 0.0, kNegLimit, kPosLimit},
    {"KFRCCH", "Characteristic friction force coefficient", 1.0, kNegLimit, kPosLimit},
    {"FEXT", "External (arbitrary) force [N] (f = f(t))", 0.0, kNegLimit, kPosLimit},
    {"KEXT", "External source weighting coefficient", 1.0, kNegLimit, kPosLimit},
    {"DS0", "Initial position difference [m]", 0.0, kNegLimit, kPosLimit},
};

// Characteristics are asked for at their argument at every evaluation; their slot
// value is never fetched from the host.
[[nodiscard]] constexpr bool IsCharacteristic(int position) noexcept {
    // True for positions 24 and 26 only; their weights KSTFCH and KFRCCH, at 25 and 27, are
    // refreshed like other references.
    return position == param::FSTFCH || position == param::FFRCCH;
}

}  // namespace tevrak

#endif
