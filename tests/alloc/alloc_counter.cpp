/*
 * Stands in for the process's malloc, calloc, realloc and free, with two switches ahead of the C
 * library. TakeFailure is asked first and can answer an allocation with null; otherwise a returned
 * block is counted and entered in g_tracked, where free and realloc find it through Untrack. The
 * shared state is atomic because different threads may allocate at once.
 */
#include "alloc_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

// The C library's own allocator, behind its public names.
extern "C" {
// Forwarding to these names keeps the replacements below from calling themselves.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
}

namespace {

// All constant-initialised: the allocator runs before any constructor of the process.
std::atomic<bool> g_counting{false};
std::atomic<int> g_paused{0};
std::atomic<int> g_failures{0};
std::atomic<std::size_t> g_allocations{0};
std::atomic<std::size_t> g_frees{0};

// Blocks allocated while counting, until they are freed.
constexpr std::size_t kTracked = 4096;
std::atomic<void*> g_tracked[kTracked];
std::atomic<std::size_t> g_tracked_count{0};

bool Active() { return g_paused.load() == 0; }

bool TakeFailure() {
    if (!Active()) return false;
    int pending = g_failures.load();
    while (pending > 0) {
        // A failed exchange reloads pending, so concurrent callers each use up a separate failure
        // and the count stays at or above 0.
        if (g_failures.compare_exchange_weak(pending, pending - 1)) return true;
    }
    return false;
}

// When all kTracked slots are taken, the block is counted but not tracked.
void Track(void* block) {
    for (std::atomic<void*>& slot : g_tracked) {
        void* empty = nullptr;
        if (slot.compare_exchange_strong(empty, block)) {
            ++g_tracked_count;
            return;
        }
    }
}

// True when the block was tracked.
bool Untrack(void* block) {
    // Spares each free a scan of 4096 slots while nothing is tracked.
    if (g_tracked_count.load() == 0) return false;
    for (std::atomic<void*>& slot : g_tracked) {
        void* expected = block;
        if (slot.compare_exchange_strong(expected, nullptr)) {
            --g_tracked_count;
            return true;
        }
    }
    return false;
}

bool Counting() { return g_counting.load() && Active(); }

void* Allocated(void* block) {
    if (block != nullptr && Counting()) {
        ++g_allocations;
        Track(block);
    }
    return block;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
    if (TakeFailure()) {
        errno = ENOMEM;
        return nullptr;
    }
    return Allocated(__libc_malloc(size));
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    if (TakeFailure()) {
        errno = ENOMEM;
        return nullptr;
    }
    return Allocated(__libc_calloc(count, size));
}

void* realloc(void* block, std::size_t size) noexcept {
    if (TakeFailure()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* moved = __libc_realloc(block, size);
    // After a failed resize the old block still belongs to the caller, so it stays tracked.
    if (moved == nullptr) return nullptr;
    const bool was_tracked = block != nullptr && Untrack(block);
    if (Counting()) {
        ++g_allocations;
        Track(moved);
    } else if (was_tracked) {
        // A tracked block resized during a pause or after StopCounting stays outstanding under its
        // new address, without being counted.
        Track(moved);
    }
    return moved;
}

void free(void* block) noexcept {
    if (block != nullptr) {
        if (Counting()) ++g_frees;
        // Untracked before the real free, since another thread could be given the same address
        // right afterwards.
        Untrack(block);
    }
    __libc_free(block);
}

}  // extern "C"

namespace tevrak_test {

void StartCounting() {
    // Counting is off during the reset and comes back last, so other threads' allocations do not
    // add to half-cleared counts.
    g_counting = false;
    for (std::atomic<void*>& slot : g_tracked) slot = nullptr;
    g_tracked_count = 0;
    g_allocations = 0;
    g_frees = 0;
    g_counting = true;
}

void StopCounting() { g_counting = false; }
std::size_t Count() { return g_allocations.load(); }
std::size_t FreeCount() { return g_frees.load(); }
std::size_t Outstanding() { return g_tracked_count.load(); }

void FailNextAllocations(int n) { g_failures = n > 0 ? n : 0; }
int PendingFailures() { return g_failures.load(); }

// A counter rather than a flag, so nested pauses end only with the outermost one.
PauseAllocationSwitches::PauseAllocationSwitches() { ++g_paused; }
PauseAllocationSwitches::~PauseAllocationSwitches() { --g_paused; }

}  // namespace tevrak_test
