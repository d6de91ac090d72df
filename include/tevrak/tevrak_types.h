/* Platform types, codes and byte layouts shared by the tevrak plug-in and its hosts.
 *
 * Everything here is what crosses the boundary between a host simulator and the
 * plug-in: the handle type, the calling convention, the action/result/service codes
 * and the byte offsets of the records the host and the plug-in exchange. The plug-in,
 * the reference host and the tests include this one header so that they cannot
 * disagree on a number. */
#ifndef TEVRAK_TYPES_H
#define TEVRAK_TYPES_H

#include <stddef.h>
#include <stdint.h>

/* Calling convention of the five exports and of the two host callbacks. */
#if defined(_WIN32)
#  if defined(TEVRAK_USE_STDCALL)
#    define TEVRAK_CALL __stdcall
#  else
#    define TEVRAK_CALL __cdecl
#  endif
#else
#  define TEVRAK_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A movable-memory handle: 32 bits wide (HGLOBAL on 32-bit Windows). 0 is the null handle. */
typedef uint32_t TevrakHandle;

/* Action codes of UDMMain. */
enum {
    UDM_CREATE = 1,
    UDM_INITIALISE = 2,
    UDM_EVALUATE = 3,
    UDM_ACCEPT_STEP = 4,
    UDM_OUTPUT_INDEX = 5,
    UDM_OUTPUT_VALUE = 6,
    UDM_RELEASE = 7
};

/* Result codes of UDMMain. */
enum {
    UDM_OK = 0,
    UDM_LOCK_FAILED = 28003,
    UDM_BAD_OUTPUT_INDEX = 28194,
    UDM_NULL_HANDLE = 28195
};

/* Service codes of the host's service callback. */
enum {
    SVC_RESOLVE = 0,        /* text = parameter text, request = NULL, reply = 2 doubles */
    SVC_VALUE = 1,          /* text = NULL, request = {ref_a, ref_b}, reply = 2 doubles */
    SVC_CHARACTERISTIC = 2, /* text = NULL, request = {ref_a, ref_b, x}, reply = 2 doubles */
    SVC_QUERY = 4           /* text = 260-byte name buffer, request = TEVRAK_QUERY_*, reply = (void*)260 */
};

/* Selector of the instance-name query, the double at offset 0 of the SVC_QUERY request. */
#define QUERY_INSTANCE_NAME 4.0

/* SVC_QUERY request record: double selector at 0, 32-bit instance handle at 8. */
#define TEVRAK_QUERY_REQUEST_SIZE 16
#define TEVRAK_QUERY_SELECTOR_OFFSET 0
#define TEVRAK_QUERY_HANDLE_OFFSET 8

/* Message severities. */
enum {
    TEVRAK_SEVERITY_WARNING = 1,
    TEVRAK_SEVERITY_ERROR = 2,
    TEVRAK_SEVERITY_FATAL = 3
};

/* ModelInfo: three 16-bit words that UDMInit fills. */
#define TEVRAK_MODEL_INFO_WORDS 3
#define TEVRAK_INSTANCE_SIZE 2600
#define TEVRAK_INSTANCE_NAME_SIZE 260

/* CallRecord: six doubles passed with every UDMMain call. */
#define TEVRAK_CALL_RECORD_DOUBLES 6
enum {
    TEVRAK_CALL_OUTPUT_INDEX = 0,    /* output value: the output index */
    TEVRAK_CALL_TIME = 1,            /* evaluate: simulation time [s] */
    TEVRAK_CALL_STEP = 2,            /* evaluate: current step size [s] */
    TEVRAK_CALL_DERIVATIVE_COEFF = 3,/* evaluate: coefficient of the derivative entries */
    TEVRAK_CALL_RESTART_MARK = 4,    /* evaluate: 0 = first iteration of a step attempt */
    TEVRAK_CALL_HMIN = 5             /* evaluate: smallest step the host allows [s] */
};

/* ReplyRecord: doubles written back by UDMMain. */
#define TEVRAK_REPLY_RECORD_DOUBLES 2
enum {
    TEVRAK_REPLY_REPEAT_REQUEST = 0, /* evaluate: 1.0 = repeat the step */
    TEVRAK_REPLY_REQUESTED_STEP = 1  /* evaluate: the step size to repeat it with */
};

/* CatalogueEntry: the 416-byte record returned by ListNodeInfo2. */
enum {
    ENTRY_PIN = 1,
    ENTRY_PARAMETER = 2,
    ENTRY_OUTPUT = 3
};
typedef struct TevrakCatalogueEntry {
    char name[51];          /* offset   0: entry name, NUL-terminated */
    char reserved0;         /* offset  51: never written */
    int32_t kind;           /* offset  52: ENTRY_PIN, ENTRY_PARAMETER or ENTRY_OUTPUT */
    char description[51];   /* offset  56: description, unit in brackets */
    char default_text[256]; /* offset 107: parameters only: default value ("%g") */
    char reserved1;         /* offset 363: never written */
    char nature[51];        /* offset 364: pins only: pin nature */
    char reserved2;         /* offset 415: never written */
} TevrakCatalogueEntry;
#define TEVRAK_CATALOGUE_ENTRY_SIZE 416
#define TEVRAK_CATALOGUE_NAME_OFFSET 0
#define TEVRAK_CATALOGUE_KIND_OFFSET 52
#define TEVRAK_CATALOGUE_DESCRIPTION_OFFSET 56
#define TEVRAK_CATALOGUE_DEFAULT_OFFSET 107
#define TEVRAK_CATALOGUE_NATURE_OFFSET 364
#define TEVRAK_CATALOGUE_TEXT_SIZE 51
#define TEVRAK_CATALOGUE_DEFAULT_SIZE 256
#define TEVRAK_CATALOGUE_ENTRY_COUNT 89

/* HostExchangeBlock: host-owned, little-endian, at least 40 bytes. */
#define TEVRAK_EXCHANGE_BLOCK_SIZE 40
#define TEVRAK_XB_INTERNAL_COUNT 2     /* u16, written by create: 4 */
#define TEVRAK_XB_ENTRY_COUNT 4        /* u16, written by create: 16 */
#define TEVRAK_XB_AUX_COUNT 6          /* u16, written by create: 0 */
#define TEVRAK_XB_NODE_BLOCK 8         /* handle of the node block */
#define TEVRAK_XB_VALUE_OFFSET 14      /* u16: byte offset of the 6 variable values */
#define TEVRAK_XB_DERIVATIVE_OFFSET 16 /* u16: byte offset of the 6 time derivatives */
#define TEVRAK_XB_RHS_OFFSET 26        /* u16: byte offset of the 6 right-hand-side values */
#define TEVRAK_XB_MATRIX_BLOCK 28      /* handle of the matrix block */
#define TEVRAK_XB_COLUMN_OFFSET 32     /* u16: byte offset of 16 column indices (int32) */
#define TEVRAK_XB_ROW_OFFSET 34        /* u16: byte offset of 16 row indices (int32) */
#define TEVRAK_XB_COEFFICIENT_OFFSET 36/* u16: byte offset of 16 coefficients (double) */
#define TEVRAK_XB_FLAG_OFFSET 38       /* u16: byte offset of 16 flag bytes */

#define TEVRAK_VARIABLE_COUNT 6
#define TEVRAK_INTERNAL_COUNT 4
#define TEVRAK_ENTRY_COUNT 16
#define TEVRAK_AUX_COUNT 0
#define DERIVATIVE_ENTRY 1 /* flag bit: the entry acts on the time derivative of its column */

/* Host callbacks. */
typedef void(TEVRAK_CALL* TevrakMessageCallback)(int32_t severity, char* text);
typedef int32_t(TEVRAK_CALL* TevrakServiceCallback)(int32_t code, char* text, void* request,
                                                    void* reply);

#ifdef __cplusplus
}
#endif

#endif /* TEVRAK_TYPES_H */
