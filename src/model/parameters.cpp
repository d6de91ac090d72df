#include "model/parameters.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "exchange/host_services.h"
#include "pure/force_laws.h"
#include "pure/numeric_text.h"

namespace tevrak {

namespace {

void ResetSlots(InstanceRecord& record) noexcept {
    for (int position = 0; position < param::COUNT; ++position) {
        ParameterSlot& slot = record.slots[position];
        slot.given = 1;
        slot.ref_a = 0;
        slot.ref_b = 0;
        slot.value = kParameters[position].default_value;
        slot.text = nullptr;
    }
}

// Every field between the slots and the instance name to its start value.
void ResetState(InstanceRecord& record) noexcept {
    unsigned char* first = reinterpret_cast<unsigned char*>(&record) + offsetof(InstanceRecord, DS);
    const unsigned char* name = reinterpret_cast<const unsigned char*>(&record.instance_name);
    std::memset(first, 0, static_cast<std::size_t>(name - first));
    record.step = FORCE_EPSILON;
    record.stf_linear_only = 1;
    record.frc_linear_only = 1;
}

// One non-empty item of the list at `position` (0..30).
void ReadItem(ParameterSlot& slot, int position, const char* item) noexcept {
    const NumericText number = ParseNumericText(item);
    if (number.ok) {
        slot.given = 1;
        slot.value = ClampToSlot(position, number.value);
        return;
    }
    const std::size_t length = std::strlen(item);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) {
        // Without its text the reference cannot be resolved: the slot stays a literal
        // holding its default.
        SendMessage(TEVRAK_SEVERITY_FATAL, MSG_NO_MEMORY);
        return;
    }
    std::memcpy(copy, item, length + 1);
    slot.given = 0;
    slot.text = copy;
}

// Bit k for each slot k.
constexpr uint32_t kSlotBits = param::COUNT == 32 ? ~uint32_t{0} : (uint32_t{1} << param::COUNT) - 1;

// The references that evaluate refreshes, one bit per slot.
uint32_t RefreshedSlots(const InstanceRecord& record) noexcept {
    uint32_t mask = 0;
    for (int position = 0; position < param::COUNT; ++position) {
        if (record.slots[position].given == 0 && !IsCharacteristic(position)) mask |= 1u << position;
    }
    return mask;
}

void ReadList(InstanceRecord& record, char* list) noexcept {
    std::size_t items = 0;
    char* start = list;
    for (;;) {
        char* comma = std::strchr(start, ',');
        if (comma != nullptr) *comma = '\0';
        if (*start != '\0' && items < param::COUNT) {
            const int position = static_cast<int>(items);
            ReadItem(record.slots[position], position, start);
        }
        ++items;
        if (comma == nullptr) break;
        start = comma + 1;
    }
    if (items > param::COUNT) SendMessage(TEVRAK_SEVERITY_ERROR, MSG_TOO_MANY);
}

}  // namespace

void CreateInstance(InstanceRecord& record, char* list) noexcept {
    ResetSlots(record);
    ResetState(record);
    if (list != nullptr) ReadList(record, list);
    record.refreshed_slots = RefreshedSlots(record);
}

void ResolveReferences(InstanceRecord& record) noexcept {
    for (int position = 0; position < param::COUNT; ++position) {
        ParameterSlot& slot = record.slots[position];
        if (slot.given != 0 || slot.text == nullptr) continue;
        const ResolvedReference reference = ServiceResolve(slot.text);
        slot.ref_a = reference.ref_a;
        slot.ref_b = reference.ref_b;
        if (!IsCharacteristic(position)) {
            slot.value = ClampToSlot(position, ServiceValue(slot.ref_a, slot.ref_b));
        }
    }
}

void RefreshReferences(InstanceRecord& record) noexcept {
    // Lowest bit first: slot order. Only the bits of existing slots are read, so that no
    // content of the block (one the host never created included) indexes past the slots.
    for (uint32_t mask = record.refreshed_slots & kSlotBits; mask != 0; mask &= mask - 1) {
        const int position = std::countr_zero(mask);
        ParameterSlot& slot = record.slots[position];
        slot.value = ClampToSlot(position, ServiceValue(slot.ref_a, slot.ref_b));
    }
}

void ReleaseTexts(InstanceRecord& record) noexcept {
    for (ParameterSlot& slot : record.slots) {
        std::free(slot.text);
        slot.text = nullptr;
    }
}

}  // namespace tevrak
