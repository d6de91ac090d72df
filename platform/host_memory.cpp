/*
 * Forwards four block operations to the platform's global-memory calls, with one set of bodies for
 * Windows and one for other systems, so callers use the same TevrakHandle on both. A block is
 * allocated, locked to obtain a pointer, unlocked and finally freed, all by that handle.
 */
#include "host_memory.h"

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include "movable_memory.h"
#endif

namespace tevrak_platform {

#if defined(_WIN32)

// The exchange block carries handles in 4 bytes: a 32-bit program's HGLOBAL fits.
static_assert(sizeof(HGLOBAL) <= sizeof(TevrakHandle), "the Windows host must be a 32-bit program");

namespace {
// The conversion goes through uintptr_t because the handle is an integer and HGLOBAL a pointer
// type.
HGLOBAL Native(TevrakHandle handle) { return reinterpret_cast<HGLOBAL>(static_cast<std::uintptr_t>(handle)); }
}  // namespace

TevrakHandle AllocateBlock(std::size_t bytes) {
    return static_cast<TevrakHandle>(reinterpret_cast<std::uintptr_t>(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes)));
}

unsigned char* LockBlock(TevrakHandle handle) { return static_cast<unsigned char*>(GlobalLock(Native(handle))); }

void UnlockBlock(TevrakHandle handle) { GlobalUnlock(Native(handle)); }

void FreeBlock(TevrakHandle handle) {
    if (handle != 0) GlobalFree(Native(handle));
}

#else

TevrakHandle AllocateBlock(std::size_t bytes) { return GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes); }

unsigned char* LockBlock(TevrakHandle handle) { return static_cast<unsigned char*>(GlobalLock(handle)); }

void UnlockBlock(TevrakHandle handle) { GlobalUnlock(handle); }

void FreeBlock(TevrakHandle handle) {
    if (handle != 0) GlobalFree(handle);
}

#endif

}  // namespace tevrak_platform
