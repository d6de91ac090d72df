// The forces whose shape the host supplies: the rigidity characteristic at DS, the
// friction characteristic at DV and the external force, each weighted and limited.
#ifndef TEVRAK_PHYSICS_CHARACTERISTIC_FORCES_H
#define TEVRAK_PHYSICS_CHARACTERISTIC_FORCES_H

#include "state/instance_record.h"

namespace tevrak {

// FSTFCH_VAL, FFRCCH_VAL and FEXT_VAL of the enabled contributions. A characteristic
// given as a reference is asked for at its argument (SVC_CHARACTERISTIC, the rigidity
// one first) and its change checked into char_change_large; one given as a number is a
// constant force with no change check.
void EvaluateCharacteristicForces(InstanceRecord& record) noexcept;

}  // namespace tevrak

#endif
