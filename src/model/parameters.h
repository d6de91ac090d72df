// The parameter list and its 31 slots: reading the list at create, resolving references
// at initialise, refreshing them at every evaluate, freeing their texts at release.
#ifndef TEVRAK_MODEL_PARAMETERS_H
#define TEVRAK_MODEL_PARAMETERS_H

#include "pure/force_laws.h"
#include "state/instance_record.h"
#include "state/parameter_table.h"

namespace tevrak {

// Create: every slot a literal holding its default, every state field its start value
// (all 0 but step = FORCE_EPSILON and both linear-only flags = 1), then the list read
// into the slots. The list (may be null) is cut in place at each comma. The instance
// name is not touched.
void CreateInstance(InstanceRecord& record, char* list) noexcept;

// Initialise: each reference, in slot order, resolved (SVC_RESOLVE) and, except for
// the two characteristics, valued (SVC_VALUE) within its bounds.
void ResolveReferences(InstanceRecord& record) noexcept;

// Evaluate: each reference but the two characteristics valued again, in slot order.
void RefreshReferences(InstanceRecord& record) noexcept;

// Release: every reference text freed and its pointer cleared.
void ReleaseTexts(InstanceRecord& record) noexcept;

[[nodiscard]] inline double ClampToSlot(int position, double v) noexcept {
    return ClampToRange(v, kParameters[position].lower, kParameters[position].upper);
}

}  // namespace tevrak

#endif
