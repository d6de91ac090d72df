// The test host as the alloc tests drive it: its recording callbacks behind wrappers
// that pause the allocation switches (what the host allocates while it records a call
// is not the plug-in's), and UDMMain called directly, with no block moved and none of
// the test host's bookkeeping around the call.
#ifndef TEVRAK_TESTS_ALLOC_ALLOC_HOST_H
#define TEVRAK_TESTS_ALLOC_ALLOC_HOST_H

#include <cstdint>

#include "alloc_counter.h"
#include "test_host.h"

namespace tevrak_test {

inline void TEVRAK_CALL PausingMessage(int32_t severity, char* text) {
    PauseAllocationSwitches pause;
    TestHost::OnMessage(severity, text);
}

inline int32_t TEVRAK_CALL PausingService(int32_t code, char* text, void* request, void* reply) {
    PauseAllocationSwitches pause;
    return TestHost::OnService(code, text, request, reply);
}

// UDMInit again, with the pausing callbacks; then room made in the lock log of the host
// memory, so that its records of a direct call allocate nothing. Call it before any lock
// failure is scheduled (the lock calls made here would count towards it).
inline void UsePausingCallbacks(TestHost& host) {
    uint16_t model_info[TEVRAK_MODEL_INFO_WORDS] = {0, 0, 0};
    host.exports().udm_init(&PausingMessage, &PausingService, model_info);
    HostMemory& memory = HostMemory::Get();
    const TevrakHandle handle = host.instance().instance_handle();
    for (int i = 0; i < 32; ++i) memory.Lock(handle);
    for (int i = 0; i < 32; ++i) memory.Unlock(handle);
    memory.ClearLog();
}

// UDMMain on the instance's handles, nothing else. The caller checks the locks.
inline int32_t CallDirect(TestHost& host, Instance& in, int32_t action, char* text,
                          const double* call, double* reply) {
    HostMemory::Get().ClearLog();
    return host.exports().udm_main(action, text, const_cast<double*>(call), reply,
                                   in.instance_handle(), in.exchange_handle());
}

}  // namespace tevrak_test

#endif
