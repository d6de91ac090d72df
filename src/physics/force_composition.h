// The rigidity and friction forces of the enabled laws for the current backlash and
// second-step regions, and the final sums handed to the stamping.
#ifndef TEVRAK_PHYSICS_FORCE_COMPOSITION_H
#define TEVRAK_PHYSICS_FORCE_COMPOSITION_H

#include "state/instance_record.h"

namespace tevrak {

// The rigidity: stiffness_stamp = C and FSTF = C * DS for the plain linear spring;
// otherwise the force of the laws that apply in the current regions, in fstf_laws.
void ComposeRigidity(InstanceRecord& record) noexcept;

// The friction: damping_stamp = KVSC and FFRC = FVSC = KVSC * (internal_velocity - V2)
// for plain linear viscous friction; otherwise the backlash and second-step
// coefficients, KVSCRES and the friction force of the laws, in ffrc_laws.
void ComposeFriction(InstanceRecord& record, double internal_velocity) noexcept;

// After the change decision: the characteristics taken over, FSTF and FFRC of the
// non-linear regimes, and the force sum S handed to the stamping.
[[nodiscard]] double FormFinalSums(InstanceRecord& record) noexcept;

}  // namespace tevrak

#endif
