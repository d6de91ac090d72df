// The 56 output quantities: index (1..56), name, catalogue description and the record
// field each returns. Outputs 29..56 report 28 of the parameters as they are in force.
#ifndef TEVRAK_STATE_OUTPUT_TABLE_H
#define TEVRAK_STATE_OUTPUT_TABLE_H

#include <cstddef>

#include "state/instance_record.h"

namespace tevrak {

// Ties each output number to its name, its description and the place of its value in the instance
// record, so a value can be read with one offset and no case per output. The position in the array
// is the output number: inserting or moving an entry renumbers those after it. An entry too many
// fails to compile, but one too few leaves a zero-filled entry with null texts at the end, so the
// count and the list must change together.
inline constexpr int OUTPUT_COUNT = 56;

// One row of the table. It holds no value itself, only where to find one, so the same constant
// table serves all instances. The order of rows is independent of the record's layout: output 1,
// dDACC, lies at byte 1016, while output 4, DS, lies at byte 992.
struct OutputInfo {
    // Points to a string literal, which lives as long as the library and must not be freed or
    // written to.
    const char* name;
    // For outputs 29 to 56 this is the parameter table's own text, so a change there shows up here
    // as well.
    const char* description;
    // Has to be the start of a double, since the type is not recorded here. The 0 in the unused
    // entry breaks this rule: byte 0 of the record is the first slot's given flag, so that entry
    // must not be read as a value.
    std::size_t offset; // byte offset of the double in the InstanceRecord
};

// Accepts any member name, so the compiler does not object to a one-byte flag, whose read as a
// double would take in its neighbours. offsetof relies on the record being standard layout, which
// its header asserts.
#define TEVRAK_FIELD(field) offsetof(InstanceRecord, field)
// Gives the place of a slot's value, not of the slot itself, so a parameter given as a reference
// reports the number in force. With slots at 0, 32 bytes per slot and value at 16, position 3
// gives 0 + 3 * 32 + 16 = 112. The position is not checked against param::COUNT: with 31 slots the
// last valid one, 30, gives 976, and 31 would already land in the kinematics at 1008.
#define TEVRAK_PARAM(position) \
    (offsetof(InstanceRecord, slots) + (position) * sizeof(ParameterSlot) + offsetof(ParameterSlot, value))

// Entry 0 is unused so that kOutputs[k] is output k.
inline constexpr OutputInfo kOutputs[OUTPUT_COUNT + 1] = {
    {"", "", 0},
    {"dDACC", "Jerk difference [m/s^3]", TEVRAK_FIELD(dDACC)},
    {"DACC", "Acceleration difference [m/s^2]", TEVRAK_FIELD(DACC)},
    {"DV", "Velocity difference [m/s]", TEVRAK_FIELD(DV)},
    {"DS", "Position difference [m]", TEVRAK_FIELD(DS)},
    {"DF", "Difference force [N]", TEVRAK_FIELD(DF)},
    {"V1", "Predecessor velocity [m/s]", TEVRAK_FIELD(V1)},
    {"V2", "Successor velocity [m/s]", TEVRAK_FIELD(V2)},
    {"FSTF", "Resulting rigidity force [N]", TEVRAK_FIELD(FSTF)},
    {"FFRC", "Resulting friction force [N]", TEVRAK_FIELD(FFRC)},
    {"FVSC", "Viscous friction force [N]", TEVRAK_FIELD(FVSC)},
    {"KVSCRES", "Resulting viscous friction coefficient [Ns/m]", TEVRAK_FIELD(KVSCRES)},
    {"FSTFPOL", "Polynomial rigidity force [N]", TEVRAK_FIELD(FSTFPOL)},
    {"FFRCPOL", "Polynomial friction force [N]", TEVRAK_FIELD(FFRCPOL)},
    {"KVSCPOL", "Polynomial viscous friction coefficient [Ns/m]", TEVRAK_FIELD(KVSCPOL)},
    {"FSTFPGR", "Progressive rigidity force [N]", TEVRAK_FIELD(FSTFPGR)},
    {"FFRCPGR", "Progressive friction force [N]", TEVRAK_FIELD(FFRCPGR)},
    {"FSTFDGR", "Degressive rigidity force [N]", TEVRAK_FIELD(FSTFDGR)},
    {"FFRCDGR", "Degressive friction force [N]", TEVRAK_FIELD(FFRCDGR)},
    {"FSTFBKL", "Backlash rigidity force [N]", TEVRAK_FIELD(FSTFBKL)},
    {"KVSCBKL", "Backlash viscous friction coefficient [Ns/m]", TEVRAK_FIELD(KVSCBKL)},
    {"FFRCBKL", "Backlash friction force [N]", TEVRAK_FIELD(FFRCBKL)},
    {"FSTFSTP", "2nd step rigidity force [N]", TEVRAK_FIELD(FSTFSTP)},
    {"KVSCSTP", "2nd step viscous friction coefficient [Ns/m]", TEVRAK_FIELD(KVSCSTP)},
    {"FFRCSTP", "2nd step viscous friction force [N]", TEVRAK_FIELD(FFRCSTP)},
    {"FFRCCLB", "Coulomb friction force [N]", TEVRAK_FIELD(FFRCCLB)},
    {"FSTFCH_VAL", "Characteristic rigidity force [N]", TEVRAK_FIELD(FSTFCH_VAL)},
    {"FFRCCH_VAL", "Characteristic friction force [N]", TEVRAK_FIELD(FFRCCH_VAL)},
    {"FEXT_VAL", "External (arbitrary) force [N]", TEVRAK_FIELD(FEXT_VAL)},
    {"C", kParameters[param::C].description, TEVRAK_PARAM(param::C)},
    {"KVSC", kParameters[param::KVSC].description, TEVRAK_PARAM(param::KVSC)},
    {"CMUL", kParameters[param::CMUL].description, TEVRAK_PARAM(param::CMUL)},
    {"CEXP", kParameters[param::CEXP].description, TEVRAK_PARAM(param::CEXP)},
    {"KMUL", kParameters[param::KMUL].description, TEVRAK_PARAM(param::KMUL)},
    {"KEXP", kParameters[param::KEXP].description, TEVRAK_PARAM(param::KEXP)},
    {"KVSCMUL", kParameters[param::KVSCMUL].description, TEVRAK_PARAM(param::KVSCMUL)},
    {"KVSCEXP", kParameters[param::KVSCEXP].description, TEVRAK_PARAM(param::KVSCEXP)},
    {"CPGR", kParameters[param::CPGR].description, TEVRAK_PARAM(param::CPGR)},
    {"KPGR", kParameters[param::KPGR].description, TEVRAK_PARAM(param::KPGR)},
    {"CDGR", kParameters[param::CDGR].description, TEVRAK_PARAM(param::CDGR)},
    {"KDGR", kParameters[param::KDGR].description, TEVRAK_PARAM(param::KDGR)},
    {"DSBKLU", kParameters[param::DSBKLU].description, TEVRAK_PARAM(param::DSBKLU)},
    {"DSBKLL", kParameters[param::DSBKLL].description, TEVRAK_PARAM(param::DSBKLL)},
    {"CBKL", kParameters[param::CBKL].description, TEVRAK_PARAM(param::CBKL)},
    {"KBKL", kParameters[param::KBKL].description, TEVRAK_PARAM(param::KBKL)},
    {"KBKLEXP", kParameters[param::KBKLEXP].description, TEVRAK_PARAM(param::KBKLEXP)},
    {"KBKLCND", kParameters[param::KBKLCND].description, TEVRAK_PARAM(param::KBKLCND)},
    {"DSSTPU", kParameters[param::DSSTPU].description, TEVRAK_PARAM(param::DSSTPU)},
    {"DSSTPL", kParameters[param::DSSTPL].description, TEVRAK_PARAM(param::DSSTPL)},
    {"CSTP", kParameters[param::CSTP].description, TEVRAK_PARAM(param::CSTP)},
    {"KSTP", kParameters[param::KSTP].description, TEVRAK_PARAM(param::KSTP)},
    {"KSTPEXP", kParameters[param::KSTPEXP].description, TEVRAK_PARAM(param::KSTPEXP)},
    {"KSTPCND", kParameters[param::KSTPCND].description, TEVRAK_PARAM(param::KSTPCND)},
    {"KSTFCH", kParameters[param::KSTFCH].description, TEVRAK_PARAM(param::KSTFCH)},
    {"KFRCCH", kParameters[param::KFRCCH].description, TEVRAK_PARAM(param::KFRCCH)},
    {"KEXT", kParameters[param::KEXT].description, TEVRAK_PARAM(param::KEXT)},
    {"DS0", kParameters[param::DS0].description, TEVRAK_PARAM(param::DS0)},
};

#undef TEVRAK_FIELD
#undef TEVRAK_PARAM

}  // namespace tevrak

#endif
