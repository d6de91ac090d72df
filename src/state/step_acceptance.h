// Step acceptance: the values of the step the host accepted become the committed values
// that the next evaluations compare with.
#ifndef TEVRAK_STATE_STEP_ACCEPTANCE_H
#define TEVRAK_STATE_STEP_ACCEPTANCE_H

#include "state/instance_record.h"

namespace tevrak {

// Copies each tracked value into its committed twin: DACC, the law sums, KVSCRES and
// their rates always; the region flags of an enabled range; an enabled characteristic
// with its rate.
void CommitAcceptedStep(InstanceRecord& record) noexcept;

}  // namespace tevrak

#endif
