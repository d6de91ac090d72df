// Output index by name and output value by index.
#ifndef TEVRAK_STATE_OUTPUTS_H
#define TEVRAK_STATE_OUTPUTS_H

#include <cstdint>

#include "state/instance_record.h"

namespace tevrak {

// 1..56 for an output's exact name (case-sensitive, whole text), 0 for any other text.
[[nodiscard]] int OutputIndexByName(const char* name) noexcept;

// The output index that a CallRecord double designates: truncated toward zero into 32
// bits (NaN and values out of range give INT32_MIN), then the low 16 bits.
[[nodiscard]] uint16_t OutputIndexFromDouble(double value) noexcept;

// The current value of output `index`; false for an index outside 1..56.
[[nodiscard]] bool OutputValue(const InstanceRecord& record, uint16_t index, double& value) noexcept;

}  // namespace tevrak

#endif
