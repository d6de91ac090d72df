// Initialise's decisions from the final parameter values: which laws and ranges are in
// force for the whole run, and in which regions of the ranges DS0 lies.
#ifndef TEVRAK_PHYSICS_INITIAL_SETUP_H
#define TEVRAK_PHYSICS_INITIAL_SETUP_H

#include "state/instance_record.h"

namespace tevrak {

// Raises the enable flags whose condition holds (a parameter given as a reference
// counts as non-zero), switches the second step off when its range does not contain
// the backlash range, and clears the linear-only flags that a law takes away.
void DecideEnableFlags(InstanceRecord& record) noexcept;

// Places DS0 in one region of each enabled range, current and committed flags alike.
void PlaceInitialRegions(InstanceRecord& record) noexcept;

}  // namespace tevrak

#endif
