// Movable memory for Linux hosts: a table of blocks addressed by 32-bit handles.
//
// Handle h designates slot h - 1 of the table. Freed slots are reused; a block is
// stored 16-byte aligned, and TevrakPlatformCompact() moves every unlocked block so
// that a pointer kept after its unlock no longer points at the block.

#include "movable_memory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace {

// One slot of the table. A default-constructed Block is a free slot, which is why GlobalFree
// resets to that state.
struct Block {
    unsigned char* storage = nullptr;
    size_t size = 0;
    uint32_t locks = 0;
    bool used = false;
};

constexpr size_t kAlignment = 16;
// Equal to the GMEM_LOCKCOUNT mask, so the count GlobalFlags reports fits the low byte; a lock
// taken at 255 still returns the pointer but leaves the count at 255.
constexpr uint32_t kMaxLocks = 0xFF;

std::mutex& TableMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<Block>& Table() {
    static std::vector<Block> table;
    return table;
}

// The free slots of the table below its end, lowest first: a slot is found without a
// search through the table, however many blocks a host holds.
std::set<size_t>& FreeSlots() {
    static std::set<size_t> free;
    return free;
}

unsigned char* NewStorage(size_t bytes) {
    // aligned_alloc is given a multiple of the alignment, so the size is rounded up: 1 byte
    // becomes 16, 17 bytes become 32.
    const size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
    return static_cast<unsigned char*>(std::aligned_alloc(kAlignment, rounded));
}

// The caller must hold TableMutex and use the result before releasing it: the pointer goes into
// the vector, and a growing table may relocate its elements.
Block* Find(TevrakHandle handle) {
    std::vector<Block>& table = Table();
    if (handle == 0 || handle > table.size()) return nullptr;
    Block& block = table[handle - 1];
    return block.used ? &block : nullptr;
}

}  // namespace

extern "C" {

TevrakHandle GlobalAlloc(uint32_t flags, size_t bytes) {
    if (bytes == 0) bytes = 1;
    unsigned char* storage = NewStorage(bytes);
    if (storage == nullptr) return 0;
    if ((flags & GMEM_ZEROINIT) != 0) std::memset(storage, 0, bytes);
    std::lock_guard<std::mutex> guard(TableMutex());
    std::vector<Block>& table = Table();
    std::set<size_t>& free = FreeSlots();
    size_t slot = table.size();
    if (!free.empty()) {
        slot = *free.begin();
        free.erase(free.begin());
    }
    if (slot == table.size()) {
        if (table.size() >= 0xFFFFFFFEu) {
            std::free(storage);
            return 0;
        }
        table.emplace_back();
    }
    table[slot] = Block{storage, bytes, 0, true};
    return static_cast<TevrakHandle>(slot + 1);
}

void* GlobalLock(TevrakHandle handle) {
    std::lock_guard<std::mutex> guard(TableMutex());
    Block* block = Find(handle);
    if (block == nullptr) return nullptr;
    if (block->locks < kMaxLocks) ++block->locks;
    return block->storage;
}

int GlobalUnlock(TevrakHandle handle) {
    std::lock_guard<std::mutex> guard(TableMutex());
    Block* block = Find(handle);
    if (block == nullptr || block->locks == 0) return 0;
    --block->locks;
    return block->locks != 0 ? 1 : 0;
}

TevrakHandle GlobalFree(TevrakHandle handle) {
    std::lock_guard<std::mutex> guard(TableMutex());
    Block* block = Find(handle);
    if (block == nullptr) return handle;
    std::free(block->storage);
    *block = Block{};
    FreeSlots().insert(handle - 1);
    return 0;
}

uint32_t GlobalFlags(TevrakHandle handle) {
    std::lock_guard<std::mutex> guard(TableMutex());
    const Block* block = Find(handle);
    if (block == nullptr) return 0x8000u;
    return block->locks & GMEM_LOCKCOUNT;
}

size_t GlobalSize(TevrakHandle handle) {
    std::lock_guard<std::mutex> guard(TableMutex());
    const Block* block = Find(handle);
    return block == nullptr ? 0 : block->size;
}

size_t TevrakPlatformCompact(void) {
    std::lock_guard<std::mutex> guard(TableMutex());
    size_t moved = 0;
    for (Block& block : Table()) {
        // A locked block has a pointer in use by some caller, so it must stay where it is.
        if (!block.used || block.locks != 0) continue;
        unsigned char* fresh = NewStorage(block.size);
        // Without memory for a copy the block keeps its old storage and is not counted as moved.
        if (fresh == nullptr) continue;
        std::memcpy(fresh, block.storage, block.size);
        // Overwriting the old bytes before the release keeps them from passing for the block's
        // contents.
        std::memset(block.storage, 0xA5, block.size);
        std::free(block.storage);
        block.storage = fresh;
        ++moved;
    }
    return moved;
}

size_t TevrakPlatformLiveBlocks(void) {
    std::lock_guard<std::mutex> guard(TableMutex());
    size_t live = 0;
    for (const Block& block : Table()) live += block.used ? 1 : 0;
    return live;
}

}  // extern "C"
