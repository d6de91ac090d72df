/* The five exports of the tevrak plug-in: one function-pointer type per export, used by
 * the plug-in's definitions, by every host's lookup of the symbols and by the tests. */
#ifndef TEVRAK_FUNCTIONS_H
#define TEVRAK_FUNCTIONS_H

#include "tevrak_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Each export as a function type (for a declaration: `UDMInitType UDMInit;` where a host
 * links the plug-in's code itself, as the fuzzers do) and as a pointer type (for a host's
 * lookup of the symbol). */

/* Stores both callbacks, fills model_info with {2, 2600, 0}; returns 0. */
typedef int32_t TEVRAK_CALL UDMInitType(TevrakMessageCallback message, TevrakServiceCallback service,
                                        uint16_t* model_info);
typedef UDMInitType* UDMInitFunction;
/* Runs one action on one instance; returns a UDM_ result code. */
typedef int32_t TEVRAK_CALL UDMMainType(int32_t action, char* input_text, double* call_record, double* reply,
                                        TevrakHandle instance_handle, TevrakHandle exchange_handle);
typedef UDMMainType* UDMMainFunction;
/* Catalogue entry 0..88 in the one static record, or NULL. */
typedef TevrakCatalogueEntry* TEVRAK_CALL ListNodeInfo2Type(int32_t index);
typedef ListNodeInfo2Type* ListNodeInfo2Function;
/* Always 9. */
typedef int32_t TEVRAK_CALL UDCmodelOptType(void);
typedef UDCmodelOptType* UDCmodelOptFunction;
/* Always 2: the interface version. */
typedef int32_t TEVRAK_CALL GetVersionNumberType(void);
typedef GetVersionNumberType* GetVersionNumberFunction;

#ifdef __cplusplus
}
#endif

#endif /* TEVRAK_FUNCTIONS_H */
