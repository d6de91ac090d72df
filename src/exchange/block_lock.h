// The platform's movable memory as the plug-in uses it: a handle is locked to a pointer
// for the duration of one call and unlocked before the call returns.
#ifndef TEVRAK_EXCHANGE_BLOCK_LOCK_H
#define TEVRAK_EXCHANGE_BLOCK_LOCK_H

#include "tevrak/tevrak_types.h"

namespace tevrak {

// The block's address, or null when the platform cannot lock the handle.
[[nodiscard]] unsigned char* LockBlock(TevrakHandle handle) noexcept;
void UnlockBlock(TevrakHandle handle) noexcept;

}  // namespace tevrak

#endif
