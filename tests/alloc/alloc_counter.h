// The process-wide allocator of the alloc test executable: malloc, calloc, realloc and
// free are defined in the executable and forward to the C library's own functions, so
// every allocation of the process, the plug-in's included (it is loaded with dlopen and
// binds to the executable's definitions), passes two switches:
//
//   counting — StartCounting() .. StopCounting(): each malloc, calloc and realloc that
//              returns a block is counted, each free of a non-null pointer too, and the
//              blocks allocated meanwhile are tracked until they are freed;
//   failing  — FailNextAllocations(n): the next n allocations return null (errno ENOMEM).
//
// While a PauseAllocationSwitches object lives (the test's own callbacks use one, see
// alloc_host.h), allocations are neither counted nor made to fail, so what the host does
// inside a callback is not taken for the plug-in's work.
//
// Neither switch works under a sanitizer or valgrind, which replace the allocator.
#ifndef TEVRAK_TESTS_ALLOC_ALLOC_COUNTER_H
#define TEVRAK_TESTS_ALLOC_ALLOC_COUNTER_H

#include <cstddef>

namespace tevrak_test {

// Clears the counts and the tracked blocks, then counts until StopCounting().
void StartCounting();
void StopCounting();
// Allocations (malloc, calloc, realloc) counted since StartCounting().
std::size_t Count();
// Frees of a non-null pointer counted since StartCounting().
std::size_t FreeCount();
// Blocks allocated while counting that have not been freed yet (counting or not).
std::size_t Outstanding();

// The next n allocations (of the process, outside a pause) fail; 0 cancels.
void FailNextAllocations(int n);
// Failures scheduled and not yet used.
int PendingFailures();

class PauseAllocationSwitches {
public:
    PauseAllocationSwitches();
    ~PauseAllocationSwitches();
    PauseAllocationSwitches(const PauseAllocationSwitches&) = delete;
    PauseAllocationSwitches& operator=(const PauseAllocationSwitches&) = delete;
};

}  // namespace tevrak_test

#endif
