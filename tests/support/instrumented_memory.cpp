/*
 * Imitates movable global memory behind GlobalLock and GlobalUnlock, so that tests can catch a
 * caller that writes out of bounds or keeps a pointer too long. Each block's bytes sit between two
 * patterned red zones. Compact moves the unlocked blocks to new storage, and their old storage is
 * overwritten with a second pattern and kept for a while. CheckIntegrity then looks for bytes that
 * differ from these patterns, while Lock and Unlock count, log and, on request, fail. All of this
 * state lives in one process-wide object, which Reset empties.
 */
#include "instrumented_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEVRAK_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with this macro, Clang through __has_feature. Where both apply, the
// second definition is identical and therefore allowed.
#define TEVRAK_TEST_ASAN 1
#endif
#if defined(TEVRAK_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace tevrak_test {

namespace {

constexpr std::size_t kRedZone = 32;          // bytes before and after every block
constexpr unsigned char kRedZoneByte = 0xFD;  // pattern of the red zones
constexpr unsigned char kStaleByte = 0xDB;    // poison of storage a block moved away from
constexpr std::size_t kStaleKept = 256;       // old storages kept for the write check

// Under AddressSanitizer the red zones and old storage are also poisoned, so a read
// there stops the test at once; without it the patterns catch the writes.
void Poison(const unsigned char* at, std::size_t bytes) {
#if defined(TEVRAK_TEST_ASAN)
    ASAN_POISON_MEMORY_REGION(at, bytes);
#else
    (void)at;
    (void)bytes;
#endif
}

// Needed before this code itself reads a poisoned region or gives it back to the heap; otherwise
// its own checks would stop the test.
void Unpoison(const unsigned char* at, std::size_t bytes) {
#if defined(TEVRAK_TEST_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(at, bytes);
#else
    (void)at;
    (void)bytes;
#endif
}

std::string Hex(TevrakHandle handle) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(handle));
    return text;
}

// Index of the first byte in [at, at + bytes) that is not `expected`, or `bytes`.
std::size_t FirstMismatch(const unsigned char* at, std::size_t bytes, unsigned char expected) {
    for (std::size_t i = 0; i < bytes; ++i) {
        if (at[i] != expected) return i;
    }
    return bytes;
}

}  // namespace

HostMemory& HostMemory::Get() {
    static HostMemory memory;
    return memory;
}

// Poison is lifted over each whole allocation before clear() frees it. next_handle_ is left
// running, so a handle from before the reset does not turn up again on the next block.
void HostMemory::Reset() {
    for (Block& block : blocks_) {
        Unpoison(block.storage.bytes.get(), block.storage.front + block.size + kRedZone);
    }
    for (Stale& stale : stale_) {
        Unpoison(stale.storage.bytes.get(), stale.storage.front + stale.size + kRedZone);
    }
    blocks_.clear();
    stale_.clear();
    log_.clear();
    failing_calls_.clear();
    stale_damage_.clear();
    misalignment_ = 0;
}

// One allocation holds front zone, payload and back zone. A misalignment_ of 3 and a size of 10
// give a front of 35, the payload at bytes 35 to 44 and 77 bytes in all. The payload is left for
// the caller to fill. Since misalignment_ is read here, an existing block takes up a changed value
// when it next moves.
HostMemory::Storage HostMemory::NewStorage(std::size_t size) const {
    Storage storage;
    storage.front = kRedZone + misalignment_;
    storage.bytes = std::make_unique<unsigned char[]>(storage.front + size + kRedZone);
    std::memset(storage.bytes.get(), kRedZoneByte, storage.front);
    std::memset(storage.data() + size, kRedZoneByte, kRedZone);
    Poison(storage.bytes.get(), storage.front);
    Poison(storage.data() + size, kRedZone);
    return storage;
}

TevrakHandle HostMemory::Allocate(std::size_t bytes, uint8_t fill, std::string name) {
    Block block;
    block.name = std::move(name);
    block.handle = next_handle_;
    // Steps of 16 keep a handle that is off by a few from matching a neighbouring block.
    next_handle_ += 0x10u;
    block.size = bytes;
    block.storage = NewStorage(bytes);
    std::memset(block.storage.data(), fill, bytes);
    blocks_.push_back(std::move(block));
    return blocks_.back().handle;
}

// Takes the block whatever its lock count and ignores an unknown handle. The storage is buried,
// not released, so a later write through an old pointer can still be reported.
void HostMemory::Free(TevrakHandle handle) {
    auto it = std::find_if(blocks_.begin(), blocks_.end(),
                           [handle](const Block& b) { return b.handle == handle; });
    if (it == blocks_.end()) return;
    Bury(it->handle, it->size, std::move(it->storage));
    blocks_.erase(it);
}

// The pointer leads into blocks_ and holds only until a block is added or removed.
HostMemory::Block* HostMemory::Find(TevrakHandle handle) {
    for (Block& block : blocks_) {
        if (block.handle == handle) return &block;
    }
    return nullptr;
}

const HostMemory::Block* HostMemory::Find(TevrakHandle handle) const {
    for (const Block& block : blocks_) {
        if (block.handle == handle) return &block;
    }
    return nullptr;
}

// Access without a lock: neither the count nor the log changes, so Compact may still move the
// block and leave this pointer on old storage.
unsigned char* HostMemory::Bytes(TevrakHandle handle) {
    Block* block = Find(handle);
    return block != nullptr ? block->storage.data() : nullptr;
}

const unsigned char* HostMemory::Bytes(TevrakHandle handle) const {
    const Block* block = Find(handle);
    return block != nullptr ? block->storage.data() : nullptr;
}

// 0 stands for an unknown handle as well as an empty block; Known tells them apart.
std::size_t HostMemory::Size(TevrakHandle handle) const {
    const Block* block = Find(handle);
    return block != nullptr ? block->size : 0;
}

bool HostMemory::Known(TevrakHandle handle) const { return Find(handle) != nullptr; }

// Falls back to the hexadecimal handle for an unnamed block and for one already freed.
std::string HostMemory::Name(TevrakHandle handle) const {
    const Block* block = Find(handle);
    return block != nullptr && !block->name.empty() ? block->name : Hex(handle);
}

int HostMemory::LockCount(TevrakHandle handle) const {
    const Block* block = Find(handle);
    return block != nullptr ? block->locks : 0;
}

std::vector<TevrakHandle> HostMemory::LockedHandles() const {
    std::vector<TevrakHandle> locked;
    for (const Block& block : blocks_) {
        if (block.locks != 0) locked.push_back(block.handle);
    }
    return locked;
}

void HostMemory::FailNextLockOf(TevrakHandle handle) {
    if (Block* block = Find(handle)) block->fail_next_lock = true;
}

// Counts from now: 1 is the next Lock call, whatever its handle. Several can be pending, so 1 and
// 3 fail the first and third calls.
void HostMemory::FailLockCall(int n) {
    if (n >= 1) failing_calls_.push_back(n);
}

void HostMemory::ClearFailures() {
    failing_calls_.clear();
    for (Block& block : blocks_) block.fail_next_lock = false;
}

void HostMemory::Bury(TevrakHandle handle, std::size_t size, Storage storage) {
    std::memset(storage.data(), kStaleByte, size);
    Poison(storage.data(), size);
    stale_.push_back(Stale{handle, size, std::move(storage)});
    if (stale_.size() > kStaleKept) {
        // The oldest is checked once more before it goes.
        Stale& oldest = stale_.front();
        Unpoison(oldest.storage.bytes.get(), oldest.storage.front + oldest.size + kRedZone);
        const std::size_t at = FirstMismatch(oldest.storage.data(), oldest.size, kStaleByte);
        // The first damage found this way is kept; later finds do not replace it.
        if (at != oldest.size && stale_damage_.empty()) {
            stale_damage_ = "old storage of block " + Name(oldest.handle) + " written at byte " +
                            std::to_string(at) + " after the block moved (a pointer kept past a call)";
        }
        // Comes last because `oldest` refers to this element.
        stale_.erase(stale_.begin());
    }
}

std::size_t HostMemory::Compact() {
    std::size_t moved = 0;
    for (Block& block : blocks_) {
        // A locked block must keep its address, since the caller still holds the pointer from
        // Lock.
        if (block.locks != 0) continue;
        Storage fresh = NewStorage(block.size);
        std::memcpy(fresh.data(), block.storage.data(), block.size);
        // The handle stays the same while the storage is swapped; the old one goes to Bury.
        Bury(block.handle, block.size, std::exchange(block.storage, std::move(fresh)));
        ++moved;
    }
    return moved;
}

std::string HostMemory::CheckIntegrity() const {
    // Starts with damage found on old storage that has since been dropped. An empty result means
    // no mismatch was found.
    std::string damage = stale_damage_;
    auto note = [&damage](const std::string& what) {
        if (!damage.empty()) damage += "; ";
        damage += what;
    };
    for (const Block& block : blocks_) {
        const std::size_t front_size = block.storage.front;
        const unsigned char* front = block.storage.bytes.get();
        const unsigned char* back = block.storage.data() + block.size;
        Unpoison(front, front_size);
        Unpoison(back, kRedZone);
        const std::size_t before = FirstMismatch(front, front_size, kRedZoneByte);
        const std::size_t after = FirstMismatch(back, kRedZone, kRedZoneByte);
        Poison(front, front_size);
        Poison(back, kRedZone);
        // The scan runs upwards, so the distance is that of the farthest damaged byte: a mismatch
        // at 28 in a front of 32 gives 4 bytes.
        if (before != front_size) {
            note("block " + Name(block.handle) + " written " +
                 std::to_string(front_size - before) + " bytes before its start");
        }
        // The byte number counts from the block's start: the first byte behind a block of 10 is
        // byte 10.
        if (after != kRedZone) {
            note("block " + Name(block.handle) + " written at byte " +
                 std::to_string(block.size + after) + " past its end (size " +
                 std::to_string(block.size) + ")");
        }
    }
    for (const Stale& stale : stale_) {
        const unsigned char* data = stale.storage.data();
        Unpoison(data, stale.size);
        const std::size_t at = FirstMismatch(data, stale.size, kStaleByte);
        Poison(data, stale.size);
        if (at != stale.size) {
            note("old storage of block " + Name(stale.handle) + " written at byte " +
                 std::to_string(at) + " after the block moved (a pointer kept past a call)");
        }
    }
    return damage;
}

void* HostMemory::Lock(TevrakHandle handle) {
    bool fail = false;
    for (int& countdown : failing_calls_) {
        // Every pending countdown advances on each call, even for an unknown handle. Those that
        // reach 0 are removed below, so each fires once.
        if (--countdown == 0) fail = true;
    }
    failing_calls_.erase(std::remove(failing_calls_.begin(), failing_calls_.end(), 0),
                         failing_calls_.end());
    Block* block = Find(handle);
    if (block != nullptr && block->fail_next_lock) {
        block->fail_next_lock = false;
        fail = true;
    }
    if (block == nullptr || fail) {
        log_.push_back({LockEvent::Op::Lock, handle, false});
        return nullptr;
    }
    // Locks nest, and the block stays in place until each one is matched by an Unlock.
    ++block->locks;
    log_.push_back({LockEvent::Op::Lock, handle, true});
    return block->storage.data();
}

// Returns the locks that remain: after two locks, 1 and then 0. A refused call also gives 0, and
// only the log shows the difference.
int HostMemory::Unlock(TevrakHandle handle) {
    Block* block = Find(handle);
    if (block == nullptr || block->locks == 0) {
        log_.push_back({LockEvent::Op::Unlock, handle, false});
        return 0;
    }
    --block->locks;
    log_.push_back({LockEvent::Op::Unlock, handle, true});
    return block->locks;
}

}  // namespace tevrak_test

// C linkage lets code that calls the Windows names reach the shared HostMemory.
extern "C" void* GlobalLock(TevrakHandle handle) {
    return tevrak_test::HostMemory::Get().Lock(handle);
}

extern "C" int GlobalUnlock(TevrakHandle handle) {
    return tevrak_test::HostMemory::Get().Unlock(handle);
}
