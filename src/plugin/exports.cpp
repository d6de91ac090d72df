// The five exports of the plug-in. Each translates its arguments, calls one function of
// the core and returns; nothing else in the library is visible to the host.

#include <cstdint>

#include "exchange/byte_access.h"
#include "exchange/host_services.h"
#include "model/catalogue.h"
#include "plugin/dispatch.h"
#include "tevrak/tevrak_functions.h"

#if defined(_WIN32)
#include <windows.h>
#define TEVRAK_EXPORT
#else
#define TEVRAK_EXPORT __attribute__((visibility("default")))
#endif

namespace {

constexpr uint16_t kModelInfo[TEVRAK_MODEL_INFO_WORDS] = {2, TEVRAK_INSTANCE_SIZE, 0};
constexpr int32_t kModelOptions = 9;
constexpr int32_t kInterfaceVersion = 2;

}  // namespace

extern "C" {

TEVRAK_EXPORT int32_t TEVRAK_CALL UDMInit(TevrakMessageCallback message, TevrakServiceCallback service,
                                          uint16_t* model_info) {
    tevrak::StoreCallbacks(message, service);
    if (model_info != nullptr) {
        unsigned char* words = reinterpret_cast<unsigned char*>(model_info);
        for (int i = 0; i < TEVRAK_MODEL_INFO_WORDS; ++i) tevrak::StoreAt<uint16_t>(words, 2u * i, kModelInfo[i]);
    }
    return 0;
}

TEVRAK_EXPORT int32_t TEVRAK_CALL UDMMain(int32_t action, char* input_text, double* call_record,
                                          double* reply, TevrakHandle instance_handle,
                                          TevrakHandle exchange_handle) {
    tevrak::LockedBlocks blocks(instance_handle, exchange_handle);
    if (blocks.status() != UDM_OK) return blocks.status();
    const tevrak::ActionCall call{action, input_text, call_record, reply, instance_handle};
    return tevrak::Dispatch(call, blocks.record(), blocks.exchange());
}

TEVRAK_EXPORT TevrakCatalogueEntry* TEVRAK_CALL ListNodeInfo2(int32_t index) {
    return tevrak::CatalogueEntryAt(index);
}

TEVRAK_EXPORT int32_t TEVRAK_CALL UDCmodelOpt(void) { return kModelOptions; }

TEVRAK_EXPORT int32_t TEVRAK_CALL GetVersionNumber(void) { return kInterfaceVersion; }

}  // extern "C"

// Type checks: each export matches the function-pointer type hosts look it up with.
[[maybe_unused]] constexpr UDMInitFunction kInitType = &UDMInit;
[[maybe_unused]] constexpr UDMMainFunction kMainType = &UDMMain;
[[maybe_unused]] constexpr ListNodeInfo2Function kListType = &ListNodeInfo2;
[[maybe_unused]] constexpr UDCmodelOptFunction kOptType = &UDCmodelOpt;
[[maybe_unused]] constexpr GetVersionNumberFunction kVersionType = &GetVersionNumber;

#if defined(_WIN32)
// Load and unload only report success; no per-thread notifications are wanted. The
// request can fail when the runtime uses thread-local storage; loading succeeds anyway.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
#endif
