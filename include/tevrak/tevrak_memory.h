/* The two functions of movable memory that the plug-in imports from the process that loads
 * it: a handle locked to a pointer for the duration of a call, and unlocked again. On
 * Windows they are KERNEL32's (windows.h declares them, with HGLOBAL for the handle); on
 * Linux the host executable defines and exports them (platform/movable_memory.cpp, the test
 * host's instrumented memory, a fuzzer's own table), and this header declares them once
 * for the plug-in and for every such host. */
#ifndef TEVRAK_MEMORY_H
#define TEVRAK_MEMORY_H

#include "tevrak_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pointer to the block and one more lock; NULL for a handle that cannot be locked. */
typedef void* TevrakGlobalLockType(TevrakHandle handle);
typedef TevrakGlobalLockType* TevrakGlobalLockFunction;
/* One lock less; non-zero while the block stays locked, 0 once it is unlocked. */
typedef int TevrakGlobalUnlockType(TevrakHandle handle);
typedef TevrakGlobalUnlockType* TevrakGlobalUnlockFunction;

#if !defined(_WIN32)
__attribute__((visibility("default"))) TevrakGlobalLockType GlobalLock;
__attribute__((visibility("default"))) TevrakGlobalUnlockType GlobalUnlock;
#endif

#ifdef __cplusplus
}
#endif

#endif /* TEVRAK_MEMORY_H */
