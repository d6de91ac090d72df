/*
 * Builds catalogue entries on demand: an index selects a pin, a parameter or an output, whose
 * texts are copied into one static record. Each successful call returns the same address and
 * overwrites the record, so a caller must copy what it needs before asking for the next entry.
 */
#include "model/catalogue.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "exchange/byte_access.h"
#include "state/output_table.h"
#include "state/parameter_table.h"

namespace tevrak {

// The record is written by byte offset but returned as a struct, so the build must stop if the two
// layouts differ.
static_assert(sizeof(TevrakCatalogueEntry) == TEVRAK_CATALOGUE_ENTRY_SIZE);
static_assert(offsetof(TevrakCatalogueEntry, name) == TEVRAK_CATALOGUE_NAME_OFFSET);
static_assert(offsetof(TevrakCatalogueEntry, kind) == TEVRAK_CATALOGUE_KIND_OFFSET);
static_assert(offsetof(TevrakCatalogueEntry, description) == TEVRAK_CATALOGUE_DESCRIPTION_OFFSET);
static_assert(offsetof(TevrakCatalogueEntry, default_text) == TEVRAK_CATALOGUE_DEFAULT_OFFSET);
static_assert(offsetof(TevrakCatalogueEntry, nature) == TEVRAK_CATALOGUE_NATURE_OFFSET);

namespace {

constexpr int kPinCount = 2;
constexpr int kFirstOutput = kPinCount + param::COUNT;
// With 2 pins, 31 parameters and 56 outputs this is 33 + 56 = 89; a table that grows alone breaks
// the build.
static_assert(kFirstOutput + OUTPUT_COUNT == TEVRAK_CATALOGUE_ENTRY_COUNT);

constexpr const char* kPinNature = "TRANSLATIONAL_V";
constexpr const char* kPinNames[kPinCount] = {"TR1", "TR2"};
constexpr const char* kPinDescriptions[kPinCount] = {"Predecessor node", "Successor node"};

// Texts are formatted into a working buffer of this size before they are copied.
constexpr std::size_t kWorkingBuffer = 60;

// The one record of the library; all bytes zero before the first call.
TevrakCatalogueEntry g_entry{};

// Copies `text` into the field of `size` bytes at `offset`: at most size - 1 characters,
// the rest of the field NUL.
void CopyField(std::size_t offset, std::size_t size, const char* text) noexcept {
    unsigned char* field = reinterpret_cast<unsigned char*>(&g_entry) + offset;
    const std::size_t length = strnlen(text, size - 1);
    // Clearing the whole field first removes the tail of a longer earlier text and supplies the
    // terminating NUL.
    std::memset(field, 0, size);
    std::memcpy(field, text, length);
}

void WriteCommon(const char* name, int32_t kind, const char* description) noexcept {
    char buffer[kWorkingBuffer];
    CopyField(TEVRAK_CATALOGUE_NAME_OFFSET, TEVRAK_CATALOGUE_TEXT_SIZE, name);
    StoreAt<int32_t>(reinterpret_cast<unsigned char*>(&g_entry), TEVRAK_CATALOGUE_KIND_OFFSET, kind);
    // A description is cut to 59 characters here, before CopyField applies the field's own limit.
    std::snprintf(buffer, sizeof buffer, "%s", description);
    CopyField(TEVRAK_CATALOGUE_DESCRIPTION_OFFSET, TEVRAK_CATALOGUE_TEXT_SIZE, buffer);
}

}  // namespace

TevrakCatalogueEntry* CatalogueEntryAt(int32_t index) noexcept {
    // As unsigned, -1 becomes 4294967295, so the single upper-bound test also rejects negative
    // indices.
    const uint32_t at = static_cast<uint32_t>(index);
    if (at >= TEVRAK_CATALOGUE_ENTRY_COUNT) return nullptr;
    if (at < kPinCount) {
        WriteCommon(kPinNames[at], ENTRY_PIN, kPinDescriptions[at]);
        CopyField(TEVRAK_CATALOGUE_NATURE_OFFSET, TEVRAK_CATALOGUE_TEXT_SIZE, kPinNature);
    } else if (at < kFirstOutput) {
        const ParameterInfo& parameter = kParameters[at - kPinCount];
        WriteCommon(parameter.name, ENTRY_PARAMETER, parameter.description);
        char buffer[kWorkingBuffer];
        // %g keeps six significant digits: 1234567 would read 1.23457e+06.
        std::snprintf(buffer, sizeof buffer, "%g", parameter.default_value);
        CopyField(TEVRAK_CATALOGUE_DEFAULT_OFFSET, TEVRAK_CATALOGUE_DEFAULT_SIZE, buffer);
    } else {
        // Outputs are read from element 1 on: index 33 gives kOutputs[1] and index 88 gives
        // kOutputs[56].
        const OutputInfo& output = kOutputs[at - kFirstOutput + 1];
        WriteCommon(output.name, ENTRY_OUTPUT, output.description);
    }
    return &g_entry;
}

}  // namespace tevrak
