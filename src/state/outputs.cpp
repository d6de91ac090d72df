/*
 * Turns an output's name or a CallRecord double into an index of kOutputs, then reads the double
 * stored at that entry's byte offset inside the instance record.
 */
#include "state/outputs.h"

#include <cstring>

#include "exchange/byte_access.h"
#include "exchange/host_services.h"
#include "state/output_table.h"

namespace tevrak {

int OutputIndexByName(const char* name) noexcept {
    if (name == nullptr) return 0;
    // Entries count from 1, which leaves 0 free to mean no match.
    for (int index = 1; index <= OUTPUT_COUNT; ++index) {
        if (std::strcmp(name, kOutputs[index].name) == 0) return index;
    }
    return 0;
}

uint16_t OutputIndexFromDouble(double value) noexcept {
    const uint32_t bits = static_cast<uint32_t>(TruncateToInt32(value));
    // 65537.0 wraps to 1, while -1.0 becomes 65535, which OutputValue rejects.
    return static_cast<uint16_t>(bits & 0xFFFFu);
}

bool OutputValue(const InstanceRecord& record, uint16_t index, double& value) noexcept {
    if (index < 1 || index > OUTPUT_COUNT) return false;
    value = LoadAt<double>(reinterpret_cast<const unsigned char*>(&record), kOutputs[index].offset);
    return true;
}

}  // namespace tevrak
