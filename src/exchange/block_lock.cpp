#include "exchange/block_lock.h"

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
// Imported from the loading process (a host executable or a library it loaded).
#include "tevrak/tevrak_memory.h"
#endif

namespace tevrak {

unsigned char* LockBlock(TevrakHandle handle) noexcept {
#if defined(_WIN32)
    return static_cast<unsigned char*>(
        ::GlobalLock(reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(handle))));
#else
    return static_cast<unsigned char*>(::GlobalLock(handle));
#endif
}

void UnlockBlock(TevrakHandle handle) noexcept {
#if defined(_WIN32)
    ::GlobalUnlock(reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(handle)));
#else
    ::GlobalUnlock(handle);
#endif
}

}  // namespace tevrak
