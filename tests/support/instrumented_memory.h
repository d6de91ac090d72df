// Movable memory of the test host: the GlobalLock/GlobalUnlock that the plug-in imports
// from the loading process are defined here, over a handle table that the tests drive.
//
// Every block sits between two red zones of a fixed pattern. Unlocked blocks can be moved
// to fresh storage before a call (the old storage is poisoned and kept), so a pointer that
// the plug-in kept past its unlock reads poison and a write through it is detected. Any
// lock can be made to fail; every lock and unlock call is logged.
#ifndef TEVRAK_TESTS_SUPPORT_INSTRUMENTED_MEMORY_H
#define TEVRAK_TESTS_SUPPORT_INSTRUMENTED_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tevrak/tevrak_memory.h"
#include "tevrak/tevrak_types.h"

// GlobalLock and GlobalUnlock (tevrak/tevrak_memory.h) are defined over the table below.
// GlobalLock: pointer to the block and one more lock; null for 0, an unknown handle or a
// lock made to fail. GlobalUnlock: one lock less; non-zero while the block stays locked, 0
// once unlocked or when the handle is unknown or was not locked (logged as a failed unlock).

namespace tevrak_test {

struct LockEvent {
    enum class Op { Lock, Unlock };
    Op op;
    TevrakHandle handle;
    bool ok;  // lock: a pointer was returned; unlock: the handle was locked
    friend bool operator==(const LockEvent&, const LockEvent&) = default;
};

// The process-wide handle table behind GlobalLock/GlobalUnlock.
class HostMemory {
public:
    static HostMemory& Get();

    // Frees every block, forgets the log and every scheduled failure.
    void Reset();

    // A new block of `bytes` bytes, every byte `fill`; never returns 0. The name stands
    // for the handle in DescribeLog.
    TevrakHandle Allocate(std::size_t bytes, uint8_t fill, std::string name = {});
    void Free(TevrakHandle handle);

    // The host's own view of a block, without a lock; valid until the next Compact().
    unsigned char* Bytes(TevrakHandle handle);
    const unsigned char* Bytes(TevrakHandle handle) const;
    std::size_t Size(TevrakHandle handle) const;
    bool Known(TevrakHandle handle) const;
    // The block's name, or the handle in hex when it has none or is unknown.
    std::string Name(TevrakHandle handle) const;

    int LockCount(TevrakHandle handle) const;
    std::vector<TevrakHandle> LockedHandles() const;

    // The next GlobalLock of `handle` returns null (once).
    void FailNextLockOf(TevrakHandle handle);
    // The n-th GlobalLock call from now (n = 1: the next one) returns null, whatever its handle.
    void FailLockCall(int n);
    // Drops the failures scheduled and not yet used.
    void ClearFailures();

    const std::vector<LockEvent>& Log() const { return log_; }
    void ClearLog() { log_.clear(); }

    // Moves every unlocked block to fresh storage, contents kept; returns how many moved.
    std::size_t Compact();

    // Blocks allocated or moved from now on start `bytes` (0..15) past a 16-byte
    // boundary, as a host whose memory is not aligned for doubles; Reset() sets 0.
    void set_misalignment(std::size_t bytes) { misalignment_ = bytes % 16; }

    // "" when every red zone and every poisoned old storage is intact, otherwise what broke.
    std::string CheckIntegrity() const;

    // The entry points behind the C functions.
    void* Lock(TevrakHandle handle);
    int Unlock(TevrakHandle handle);

private:
    // Red zone (kRedZone + the misalignment), data, red zone.
    struct Storage {
        std::unique_ptr<unsigned char[]> bytes;
        std::size_t front = 0;  // bytes before the data
        unsigned char* data() const { return bytes.get() + front; }
    };
    struct Block {
        TevrakHandle handle = 0;
        std::size_t size = 0;
        Storage storage;
        int locks = 0;
        bool fail_next_lock = false;
        std::string name;
    };
    struct Stale {
        TevrakHandle handle;
        std::size_t size;
        Storage storage;
    };

    Block* Find(TevrakHandle handle);
    const Block* Find(TevrakHandle handle) const;
    Storage NewStorage(std::size_t size) const;
    void Bury(TevrakHandle handle, std::size_t size, Storage storage);

    std::vector<Block> blocks_;
    std::vector<Stale> stale_;
    std::vector<LockEvent> log_;
    std::vector<int> failing_calls_;  // countdowns to the lock calls that fail
    std::string stale_damage_;        // what an old storage showed when it was dropped
    TevrakHandle next_handle_ = 0x00A10010u;
    std::size_t misalignment_ = 0;
};

}  // namespace tevrak_test

#endif
