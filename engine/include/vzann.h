/* VZANN: the programming interface of the CNN engine. Callers own every record and all
 * memory: they ask for MEM_TAB tables, allocate each entry, pass the table back and free it
 * after the release calls. Every call returns 1 for success or a VZANN_ERR code. */
#ifndef VZANN_H
#define VZANN_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Defines the records and entry points through which a caller drives the CNN engine. A model goes
   through VZANN_GetModelMemSize and VZANN_CreateModel, and the resulting VZANN_MODEL is handed on
   as a kind 0 extension in VZANN_CREATE_PARAM. VZANN_GetMemSize and VZANN_Create then yield the
   opaque handle that the process, configuration and release calls take. The assertions pin the
   sizes and offsets of the records, so a new field has to take its space from a reserved area. */
#define VZANN_OK 1
#define VZANN_MAX_INPUTS 8
#define VZANN_MAX_OUTPUTS 32
#define VZANN_MEM_ALIGNMENT 32u
#define VZANN_MEM_SPACE 20u
#define VZANN_MEM_PLAT 4u
#define VZANN_CONFIG_KEY 330u
#define VZANN_PROC_NORMAL 0u
#define VZANN_PROC_DSP_TEST 0x80000001u

/* Error codes. */
#define VZANN_ERR_BASE 0x86211000u
/* The cast turns each code into a negative int, because bit 31 is set, so an error can't be
   mistaken for VZANN_OK. VZANN_ERR_BASE itself has no cast and stays unsigned. */
#define VZANN_ERR_ALIGNMENT ((int)0x86211004)
#define VZANN_ERR_NO_MEMORY ((int)0x86211005)
#define VZANN_ERR_FORMAT ((int)0x86211008)
#define VZANN_ERR_CONFIG_KEY ((int)0x8621100c)
#define VZANN_ERR_PROC_SIZE ((int)0x8621100f)
#define VZANN_ERR_VALUE_TYPE ((int)0x86211012)
#define VZANN_ERR_NULL ((int)0x86211015)
#define VZANN_ERR_BLOB_LAYOUT ((int)0x86211059)
#define VZANN_ERR_MODEL_SIZE ((int)0x8621105f)
#define VZANN_ERR_NDIMS ((int)0x86211060)
#define VZANN_ERR_ROI ((int)0x86211061)
#define VZANN_ERR_ATTRS ((int)0x86211091)
#define VZANN_ERR_SPACE ((int)0x86211093)
#define VZANN_ERR_EXTENSION ((int)0x86211097)
#define VZANN_ERR_PLAT ((int)0x86211098)
#define VZANN_ERR_EXTENSION_KIND ((int)0x86211099)
#define VZANN_ERR_DATA_TYPE ((int)0x8621109b)
#define VZANN_ERR_LAYOUT ((int)0x8621109c)
#define VZANN_ERR_INPUT_COUNT ((int)0x8621109d)

typedef struct {
    uint32_t size;
    uint32_t alignment;
    uint32_t space;
    uint32_t attrs;
    void* base;
    uint32_t reserved;
    uint32_t plat;
} MEM_TAB;
/* Seven 4-byte members make 28 bytes, which needs 32-bit pointers: an 8-byte base would push plat
   from offset 24 to 28. */
VEZ_DEVICE_ASSERT(sizeof(MEM_TAB) == 28, "MEM_TAB is 28 bytes");
VEZ_DEVICE_ASSERT(offsetof(MEM_TAB, plat) == 24, "MEM_TAB plat at 24");

/* The top hex digit is the base-2 logarithm of the element's bytes, the low digit its kind: 1
   unsigned, 2 signed, 3 floating point. VZANN_DT_F32 is 0x20000003, so 1 << 2 gives 4 bytes. */
typedef enum {
    VZANN_DT_U8 = 1,
    VZANN_DT_S8 = 2,
    VZANN_DT_U16 = 0x10000001,
    VZANN_DT_S16 = 0x10000002,
    VZANN_DT_U32 = 0x20000001,
    VZANN_DT_S32 = 0x20000002,
    VZANN_DT_F32 = 0x20000003,
    VZANN_DT_U64 = 0x30000001,
    VZANN_DT_S64 = 0x30000002,
    VZANN_DT_F64 = 0x30000003,
} VZANN_DATA_TYPE;

typedef struct {
    uint32_t reserved0;
    uint32_t size; /* bytes of the blob, non-zero */
    void* blob;    /* NT_CNN_MODEL_BLOB */
    uint8_t reserved1[64];
} VZANN_MODEL_PARAM;
VEZ_DEVICE_ASSERT(sizeof(VZANN_MODEL_PARAM) == 76, "VZANN_MODEL_PARAM is 76 bytes");

typedef struct {
    void* blob; /* the engine's copy */
    /* Fills words 1 to 29, so that outputInfo lands at 4 + 29 * 4 = 120. */
    uint32_t reserved[29];
    void* outputInfo; /* 120: output-information buffer of the neural-engine path */
} VZANN_MODEL;
VEZ_DEVICE_ASSERT(sizeof(VZANN_MODEL) == 124, "VZANN_MODEL is 124 bytes");
VEZ_DEVICE_ASSERT(offsetof(VZANN_MODEL, outputInfo) == 120, "VZANN_MODEL output information at word 30");

/* Both dimension arrays have eight slots whatever ndims says, so shape starts at 4 + 8 * 4 = 36. */
typedef struct {
    uint32_t ndims;
    uint32_t strideDims[8];
    uint32_t shape[8]; /* n, c, h, w first */
    uint32_t layout;   /* 0, 1, 2, 3 or 5 */
    uint32_t dataType; /* VZANN_DATA_TYPE */
    uint32_t reserved76;
    void* data;  /* 80 */
    void* data2; /* 84 */
    uint32_t reserved88;
} VZANN_BLOB;
VEZ_DEVICE_ASSERT(sizeof(VZANN_BLOB) == 92, "VZANN_BLOB is 92 bytes");
/* No pointer comes before shape, so this offset doesn't depend on the pointer width, while the
   92-byte size of the record does. */
VEZ_STATIC_ASSERT(offsetof(VZANN_BLOB, shape) == 36, "VZANN_BLOB shape at 36");
VEZ_DEVICE_ASSERT(offsetof(VZANN_BLOB, data) == 80, "VZANN_BLOB data at 80");

typedef struct {
    VZANN_BLOB blob;
    uint32_t format;              /* 92: 0, 5 or 6 */
    uint32_t roiEnable;           /* 96 */
    float roiX, roiY, roiW, roiH; /* 100..112 */
    uint8_t reserved[32];
} VZANN_INPUT_BLOB;
VEZ_DEVICE_ASSERT(sizeof(VZANN_INPUT_BLOB) == 148, "VZANN_INPUT_BLOB is 148 bytes");

typedef struct {
    uint32_t kind; /* 0: the VZANN_MODEL; 1: hardware-queue instances */
    void* value;
} VZANN_EXTENSION;

typedef struct {
    uint32_t inputCount;
    /* Eight input blobs of 148 bytes end at 4 + 8 * 148 = 1188, where outputCount follows. */
    VZANN_INPUT_BLOB inputs[VZANN_MAX_INPUTS];
    uint32_t outputCount;                   /* 1188: an output list the engine does not read */
    /* 32 pairs of words take 256 bytes, which puts extCount at 1192 + 256 = 1448. */
    uint32_t outputs[VZANN_MAX_OUTPUTS][2]; /* 1192 */
    uint32_t extCount;                      /* 1448 */
    /* Eight 8-byte entries fill offsets 1452 to 1515; another entry count would move priority and
       createFlag. */
    VZANN_EXTENSION ext[8];                 /* 1452 */
    uint32_t* priority;                     /* 1516 */
    uint8_t createFlag;                     /* 1520 */
    uint8_t reserved1[15];
} VZANN_CREATE_PARAM;
VEZ_DEVICE_ASSERT(sizeof(VZANN_CREATE_PARAM) == 1536, "VZANN_CREATE_PARAM is 1,536 bytes");
VEZ_DEVICE_ASSERT(offsetof(VZANN_CREATE_PARAM, outputCount) == 1188, "output count at 1188");
VEZ_DEVICE_ASSERT(offsetof(VZANN_CREATE_PARAM, outputs) == 1192, "output list at 1192");
VEZ_DEVICE_ASSERT(offsetof(VZANN_CREATE_PARAM, extCount) == 1448, "extension count at 1448");
VEZ_DEVICE_ASSERT(offsetof(VZANN_CREATE_PARAM, ext) == 1452, "extensions at 1452");
VEZ_DEVICE_ASSERT(offsetof(VZANN_CREATE_PARAM, priority) == 1516, "priority at 1516");
VEZ_DEVICE_ASSERT(offsetof(VZANN_CREATE_PARAM, createFlag) == 1520, "create flag at 1520");

/* Starts with the same count and input array as VZANN_CREATE_PARAM, so inputs[k] sits at the same
   offset in both records. The 68-byte tail brings 1188 up to 1256. */
typedef struct {
    uint32_t inputCount;
    VZANN_INPUT_BLOB inputs[VZANN_MAX_INPUTS];
    uint8_t tail[68]; /* 1188 */
} VZANN_PROC_INPUT;
VEZ_DEVICE_ASSERT(sizeof(VZANN_PROC_INPUT) == 1256, "VZANN_PROC_INPUT is 1,256 bytes");

typedef struct {
    uint32_t outputCount;
    /* The count and 32 blobs of 92 bytes take 2948 bytes; the reserved area completes 3012. */
    VZANN_BLOB outputs[VZANN_MAX_OUTPUTS];
    uint8_t reserved[64];
} VZANN_PROC_OUTPUT;
VEZ_DEVICE_ASSERT(sizeof(VZANN_PROC_OUTPUT) == 3012, "VZANN_PROC_OUTPUT is 3,012 bytes");

typedef struct {
    uint32_t type;  /* 300..302, 350..353 */
    /* A single 32-bit word, so it can carry a pointer just where addresses fit in 32 bits. */
    uint32_t value; /* the value, or a pointer to it */
} VZANN_CONFIG_VALUE;

int32_t VZANN_GetModelMemSize(VZANN_MODEL_PARAM* param, MEM_TAB* tab);
int32_t VZANN_CreateModel(VZANN_MODEL_PARAM* param, MEM_TAB* tab, VZANN_MODEL** model);
int32_t VZANN_ReleaseModel(VZANN_MODEL* model);
int32_t VZANN_GetMemSize(VZANN_CREATE_PARAM* param, MEM_TAB* tab);
int32_t VZANN_Create(VZANN_CREATE_PARAM* param, MEM_TAB* tab, void** handle);
int32_t VZANN_Process(void* handle, uint32_t type, VZANN_PROC_INPUT* in, uint32_t inSize, VZANN_PROC_OUTPUT* out,
                      uint32_t outSize);
int32_t VZANN_TEST_Process(void* handle, uint32_t type, VZANN_PROC_INPUT* in, uint32_t inSize, VZANN_PROC_OUTPUT* out,
                           uint32_t outSize);
int32_t VZANN_Release(void* handle);
int32_t VZANN_SetConfig(void* handle, uint32_t key, VZANN_CONFIG_VALUE* value, uint32_t size);
int32_t VZANN_GetConfig(void* handle, uint32_t key, VZANN_CONFIG_VALUE* value, uint32_t size);
uint32_t VZANN_GetVersion(void);

/* An engine result as the interface reports it: 0 -> 1, 1 -> 0x86211000, -k (k 1..47) ->
 * 0x86211000 + k, anything else unchanged. */
int32_t VZANN_MapResult(int32_t result);

#ifdef __cplusplus
}
#endif

#endif
