/* Movable memory for hosts on Linux: 32-bit handles to blocks that are locked to a
 * pointer for the duration of a call and may move while unlocked, with the names and
 * the behaviour of the Win32 global-memory functions the plug-in relies on.
 *
 * A host executable that links this library and exports its symbols (-rdynamic) is
 * the one whose GlobalLock/GlobalUnlock the plug-in uses. */
#ifndef TEVRAK_PLATFORM_MOVABLE_MEMORY_H
#define TEVRAK_PLATFORM_MOVABLE_MEMORY_H

#include <stddef.h>
#include <stdint.h>

#include "tevrak/tevrak_memory.h"
#include "tevrak/tevrak_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GMEM_LOCKCOUNT 0x00FFu

/* A new block of `bytes` bytes (at least 1); 0 when no memory or no handle is left.
 * GMEM_ZEROINIT clears it; otherwise its contents are unspecified. */
TevrakHandle GlobalAlloc(uint32_t flags, size_t bytes);
/* GlobalLock (tevrak/tevrak_memory.h): pointer to the block, aligned to 16 bytes, and one
 * more lock; NULL for an unknown handle. GlobalUnlock: one lock less; returns non-zero while
 * the block stays locked, 0 when unlocked. */
/* Frees the block; returns 0 on success, the handle itself when it is unknown. */
TevrakHandle GlobalFree(TevrakHandle handle);
/* The lock count in the low byte (GMEM_LOCKCOUNT); 0x8000 for an unknown handle. */
uint32_t GlobalFlags(TevrakHandle handle);
/* The size of the block in bytes, 0 for an unknown handle. */
size_t GlobalSize(TevrakHandle handle);
/* Moves every unlocked block to fresh storage (contents kept), so that a pointer kept
 * past its unlock is caught; returns the number of blocks moved. */
size_t TevrakPlatformCompact(void);
/* Number of blocks allocated and not yet freed. */
size_t TevrakPlatformLiveBlocks(void);

#ifdef __cplusplus
}
#endif

#endif
