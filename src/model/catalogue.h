// The model catalogue: 2 pins, 31 parameters, 56 outputs, served one entry at a time in
// the library's single static record.
#ifndef TEVRAK_MODEL_CATALOGUE_H
#define TEVRAK_MODEL_CATALOGUE_H

#include <cstdint>

#include "tevrak/tevrak_types.h"

namespace tevrak {

// Fills the static record with entry `index` (0..88) and returns it; any other index,
// negative ones included, returns null and leaves the record unchanged. Only the
// fields of the entry's kind are written: the others keep what earlier calls left.
[[nodiscard]] TevrakCatalogueEntry* CatalogueEntryAt(int32_t index) noexcept;

}  // namespace tevrak

#endif
