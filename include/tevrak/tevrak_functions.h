/* The five exports of the tevrak plug-in: one function-pointer type per export, used by
 * the plug-in's definitions, by every host's lookup of the symbols and by the tests. */
#ifndef TEVRAK_FUNCTIONS_H
#define TEVRAK_FUNCTIONS_H

#include "tevrak_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stores both callbacks, fills model_info with {2, 2600, 0}; returns 0. */
typedef int32_t(TEVRAK_CALL* UDMInitFunction)(TevrakMessageCallback message,
                                              TevrakServiceCallback service,
                                              uint16_t* model_info);
/* Runs one action on one instance; returns a UDM_ result code. */
typedef int32_t(TEVRAK_CALL* UDMMainFunction)(int32_t action, char* input_text,
                                              double* call_record, double* reply,
                                              TevrakHandle instance_handle,
                                              TevrakHandle exchange_handle);
/* Catalogue entry 0..88 in the one static record, or NULL. */
typedef TevrakCatalogueEntry*(TEVRAK_CALL* ListNodeInfo2Function)(int32_t index);
/* Always 9. */
typedef int32_t(TEVRAK_CALL* UDCmodelOptFunction)(void);
/* Always 2: the interface version. */
typedef int32_t(TEVRAK_CALL* GetVersionNumberFunction)(void);

#ifdef __cplusplus
}
#endif

#endif /* TEVRAK_FUNCTIONS_H */
