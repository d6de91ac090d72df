// The movable memory a host hands to the plug-in, by the 32-bit handle of the exchange
// block: Win32 global memory from KERNEL32 in the Windows build (the plug-in locks it with
// KERNEL32's GlobalLock/GlobalUnlock), the stand-in of movable_memory.h on Linux (whose
// GlobalLock/GlobalUnlock the host exports to the plug-in).
#ifndef TEVRAK_PLATFORM_HOST_MEMORY_H
#define TEVRAK_PLATFORM_HOST_MEMORY_H

#include <cstddef>

#include "tevrak/tevrak_types.h"

namespace tevrak_platform {

// A new zeroed movable block of `bytes` bytes; 0 when there is no memory.
TevrakHandle AllocateBlock(std::size_t bytes);
// The block's address and one more lock; null for a handle that cannot be locked.
unsigned char* LockBlock(TevrakHandle handle);
// One lock less.
void UnlockBlock(TevrakHandle handle);
// Frees the block; nothing for the null handle.
void FreeBlock(TevrakHandle handle);

}  // namespace tevrak_platform

#endif
