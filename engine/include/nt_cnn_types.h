/* Records of the CNN engine shared by its interface, platform layer, parser and execution
 * paths. Offsets are binding: the DSP firmware and the vendor_ai library read several of
 * these records by address. */
#ifndef NT_CNN_TYPES_H
#define NT_CNN_TYPES_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NT_CNN_MAX_INPUTS 8

/* Data type codes. */
typedef enum {
    NT_CNN_DT_S8 = 0,
    NT_CNN_DT_U8 = 1,
    NT_CNN_DT_S16 = 2,
    NT_CNN_DT_U16 = 3,
    NT_CNN_DT_S32 = 4,
    NT_CNN_DT_U32 = 5,
    NT_CNN_DT_F32 = 6,
    NT_CNN_DT_64A = 7,
    NT_CNN_DT_64B = 8,
    NT_CNN_DT_64C = 9,
} NT_CNN_DATA_TYPE;

/* Tensor descriptor (64 bytes). */
typedef struct {
    uint32_t shape[4];      /* n, c, h, w */
    uint32_t strideDims[4]; /* allocated extents */
    uint32_t dataType;      /* NT_CNN_DATA_TYPE */
    uint32_t storeFormat;   /* layout code 0..4 */
    void* data;             /* at 40 */
    void* data2;            /* at 44 */
    uint32_t unused[4];
} NT_CNN_BLOB;
VEZ_DEVICE_ASSERT(sizeof(NT_CNN_BLOB) == 64, "NT_CNN_BLOB is 64 bytes");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_BLOB, dataType) == 32, "NT_CNN_BLOB data type at 32");
VEZ_DEVICE_ASSERT(offsetof(NT_CNN_BLOB, data) == 40, "NT_CNN_BLOB data at 40");

/* Five-dimensional tensor descriptor of the layer catalogue (96 bytes). */
typedef struct {
    uint32_t shape[5];
    uint32_t reserved0[3];
    uint32_t stride[5];
    uint32_t reserved1[3];
    uint32_t dataType; /* at 64 */
    uint32_t reserved2[7];
} NT_CNN_BLOB_3D;
VEZ_STATIC_ASSERT(sizeof(NT_CNN_BLOB_3D) == 96, "NT_CNN_BLOB_3D is 96 bytes");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_BLOB_3D, stride) == 32, "NT_CNN_BLOB_3D strides at 32");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_BLOB_3D, dataType) == 64, "NT_CNN_BLOB_3D data type at 64");

/* Blob record of the CPU layer cores. */
typedef struct {
    uint32_t shape[5]; /* n, c, h, w, fifth dimension */
    uint32_t stride[5];
    uint32_t dataType; /* word 10 */
    uint32_t layout;   /* word 11 */
    void* data;        /* word 12 */
} NT_ACNN_BLOB;
VEZ_STATIC_ASSERT(offsetof(NT_ACNN_BLOB, dataType) == 40, "NT_ACNN_BLOB data type is word 10");
VEZ_STATIC_ASSERT(offsetof(NT_ACNN_BLOB, data) == 48, "NT_ACNN_BLOB data is word 12");

/* Activation parameter record: kind, then four parameter words. */
typedef struct {
    uint32_t kind;
    uint32_t param[4];
} NT_ACNN_ACTIVE_PARAM;

/* Bump region over caller memory: blocks are handed out upwards from the cursor. */
typedef struct {
    uint8_t* start;
    uint8_t* end; /* one past the last byte */
    uint8_t* cursor;
    uint32_t alignment; /* a power of two */
} NT_MEMORY_BUF;
typedef NT_MEMORY_BUF NT_MEMORY_ARENA;
VEZ_DEVICE_ASSERT(sizeof(NT_MEMORY_BUF) == 16, "NT_MEMORY_BUF is 16 bytes");

/* Offset planner. */
#define NT_CNN_MM_MAX_BLOCKS 257
typedef struct {
    int32_t offset;
    int32_t size;
    int32_t flag; /* 1: made by a release; 0: the untouched top; -1 in an allocation result */
} NT_CNN_MM_BLOCK;
typedef struct {
    uint32_t base;
    uint32_t count;
    NT_CNN_MM_BLOCK blocks[NT_CNN_MM_MAX_BLOCKS];
} NT_CNN_MM;
VEZ_STATIC_ASSERT(sizeof(NT_CNN_MM) == 3092, "NT_CNN_MM is 3,092 bytes");

/* One of the two memory areas of a network instance. */
typedef struct {
    uint32_t size;
    uint32_t alignment;
    uint32_t attrs;
    void* base;
} NT_CNN_MEM_ENTRY;
/* Memory needs (and, at creation, the caller's areas): persistent area, then work area. */
typedef struct {
    NT_CNN_MEM_ENTRY entry[2];
} NT_CNN_MEM_TAB;
typedef NT_CNN_MEM_TAB NT_CNN_MEM_PARAM;
VEZ_DEVICE_ASSERT(sizeof(NT_CNN_MEM_TAB) == 32, "NT_CNN_MEM_TAB is 32 bytes");

/* Platform create record (256 bytes). */
typedef struct {
    void* blob;                                /* 0: NT_CNN_MODEL_BLOB */
    uint32_t batchCount;                       /* 4 */
    uint32_t inputCount;                       /* 8 */
    uint32_t inputShape[NT_CNN_MAX_INPUTS][4]; /* 12: n, c, h, w */
    void* hwqmPair;                            /* 140: pair of hardware queue instances */
    uint32_t priority;                         /* 144 */
    uint8_t createFlag;                        /* 148: raw-output flag */
    uint8_t pad0[3];
    uint32_t inputType[NT_CNN_MAX_INPUTS]; /* 152: NT_CNN_DATA_TYPE */
    uint32_t reserved0;                    /* 184 */
    uint32_t refreshFlag;                  /* 188 */
    uint32_t reserved1[15];                /* 192 */
    void* model;                           /* 252: VZANN_MODEL */
} NT_CNN_CREATE_PARAM;
VEZ_DEVICE_ASSERT(sizeof(NT_CNN_CREATE_PARAM) == 256, "NT_CNN_CREATE_PARAM is 256 bytes");
VEZ_DEVICE_ASSERT(offsetof(NT_CNN_CREATE_PARAM, hwqmPair) == 140, "create record queue pair at 140");
VEZ_DEVICE_ASSERT(offsetof(NT_CNN_CREATE_PARAM, inputType) == 152, "create record input types at 152");
VEZ_DEVICE_ASSERT(offsetof(NT_CNN_CREATE_PARAM, refreshFlag) == 188, "create record refresh flag at 188");
VEZ_DEVICE_ASSERT(offsetof(NT_CNN_CREATE_PARAM, model) == 252, "create record model at 252");

/* Process input of the platform layer (768 bytes). */
typedef struct {
    uint32_t inputCount;
    uint32_t format[NT_CNN_MAX_INPUTS];
    NT_CNN_BLOB inputs[NT_CNN_MAX_INPUTS]; /* 36 */
    int32_t roi[NT_CNN_MAX_INPUTS][4];     /* 548 */
    uint8_t unused[92];
} NT_CNN_PROC_PARAM;
VEZ_DEVICE_ASSERT(sizeof(NT_CNN_PROC_PARAM) == 768, "NT_CNN_PROC_PARAM is 768 bytes");

/* Process output of the platform layer (2,176 bytes). */
#define NT_CNN_MAX_PROC_OUTPUTS 33
typedef struct {
    uint32_t outputCount;
    NT_CNN_BLOB outputs[NT_CNN_MAX_PROC_OUTPUTS]; /* from 4 */
    uint8_t unused[60];
} NT_CNN_PROC_OUTPUT;
VEZ_DEVICE_ASSERT(sizeof(NT_CNN_PROC_OUTPUT) == 2176, "NT_CNN_PROC_OUTPUT is 2,176 bytes");

/* One memory triple handed to the vendor_ai library. */
typedef struct {
    uint32_t pa;
    uint32_t va;
    uint32_t size;
} NT_CNN_HW_MEM_TRIPLE;
/* The memory of a neural-engine network, in the order the library receives it. */
typedef struct {
    NT_CNN_HW_MEM_TRIPLE modelPart1;
    NT_CNN_HW_MEM_TRIPLE modelPart2;
    NT_CNN_HW_MEM_TRIPLE workBuffer;
    NT_CNN_HW_MEM_TRIPLE auxBuffer;
    NT_CNN_HW_MEM_TRIPLE layerWords;
} NT_CNN_HW_MEM;
VEZ_STATIC_ASSERT(sizeof(NT_CNN_HW_MEM) == 60, "NT_CNN_HW_MEM is 15 words");

/* Network instance (6,340 bytes); the address of the record is the handle. */
typedef struct {
    uint32_t netInfo[2];             /* 0: {pa, va} of the net information block (DSP path) */
    NT_CNN_CREATE_PARAM createParam; /* 8 */
    uint32_t states[2];              /* 264: {pa, va} of the per-batch states */
    uint32_t profile[4];             /* 272 */
    uint32_t profileCapacity;        /* 288 */
    uint8_t jobRecordArea[2972];     /* 292 */
    void* persistentBase;            /* 3264 */
    uint32_t persistentSize;         /* 3268 */
    void* workBase;                  /* 3272: neural engine: the working buffer */
    uint32_t workSize;               /* 3276 */
    void* hwqmInstance;              /* 3280 */
    uint32_t hwqmPriority;           /* 3284 */
    uint32_t flowHandle;             /* 3288 */
    NT_CNN_HW_MEM hwMem;             /* 3292 */
    void* hwBlob;                    /* 3352: non-zero marks a neural-engine instance */
    NT_CNN_PROC_OUTPUT* hwOutput;    /* 3356 */
    uint32_t hwOutputSize;           /* 3360 */
    int32_t hwSlot;                  /* 3364 */
    uint32_t hwReserved;             /* 3368 */
    int32_t hwProcessors;            /* 3372 */
    /* 3376: this instance's post-process buffers; the blob copy's configuration record gets
     * them back before every run, since another creation on the same blob rewrites it. */
    void* hwExtraBuffer;           /* 3376 */
    void* hwFloatInputBuffer;      /* 3380 */
    void* hwScratchBuffer;         /* 3384 */
    uint32_t hwSpare[2];           /* 3388 */
    NT_CNN_PROC_PARAM procParam;   /* 3396 */
    NT_CNN_PROC_OUTPUT procOutput; /* 4164 */
} NT_CNN_HANDLE;
VEZ_DEVICE_ASSERT(sizeof(NT_CNN_HANDLE) == 6340, "NT_CNN_HANDLE is 6,340 bytes");
VEZ_DEVICE_ASSERT(offsetof(NT_CNN_HANDLE, persistentBase) == 3264, "handle areas at 3264");
VEZ_DEVICE_ASSERT(offsetof(NT_CNN_HANDLE, hwMem) == 3292, "handle NT_CNN_HW_MEM at 3292");
VEZ_DEVICE_ASSERT(offsetof(NT_CNN_HANDLE, hwBlob) == 3352, "handle blob at 3352");
VEZ_DEVICE_ASSERT(offsetof(NT_CNN_HANDLE, hwSlot) == 3364, "handle slot at 3364");
VEZ_DEVICE_ASSERT(offsetof(NT_CNN_HANDLE, hwProcessors) == 3372, "handle processor count at 3372");
VEZ_DEVICE_ASSERT(offsetof(NT_CNN_HANDLE, hwExtraBuffer) == 3376, "handle own buffers at 3376");
VEZ_DEVICE_ASSERT(offsetof(NT_CNN_HANDLE, procParam) == 3396, "handle process input at 3396");
VEZ_DEVICE_ASSERT(offsetof(NT_CNN_HANDLE, procOutput) == 4164, "handle process output at 4164");

/* Model blob header as the engine reads it. */
#define NT_CNN_TAG_LEN 21
#define NT_CNN_HW_NET_START 768u
typedef struct {
    char tag[64];           /* 0 */
    char name[64];          /* 64 */
    uint32_t info1;         /* 128 */
    uint32_t info2;         /* 132 */
    uint32_t reserved0[14]; /* 136 */
    uint32_t checksum;      /* 192 */
    uint32_t dataOffset;    /* 196 */
    uint32_t unused200;     /* 200 */
    uint32_t netOffset;     /* 204 */
    uint32_t endOffset;     /* 208 */
    uint32_t runWord;       /* 212 */
    uint32_t netScrambled;  /* 216: 1 while the net section is scrambled */
    uint32_t dataPlain;     /* 220: 0 while the data region is scrambled */
    uint32_t reserved1[7];  /* 224 */
    uint32_t inputDepth;    /* 252 */
} NT_CNN_MODEL_BLOB;
VEZ_STATIC_ASSERT(sizeof(NT_CNN_MODEL_BLOB) == 256, "blob header is 256 bytes");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_MODEL_BLOB, checksum) == 192, "blob checksum at 192");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_MODEL_BLOB, netOffset) == 204, "blob net offset at 204");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_MODEL_BLOB, netScrambled) == 216, "blob net flag at 216");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_MODEL_BLOB, inputDepth) == 252, "blob depth word at 252");

/* Post-process configuration record at byte 256 of a hardware model blob (512 bytes). */
#define NT_CNN_POSTPROC_CFG_OFFSET 256u
typedef struct {
    uint16_t outputLayerCount; /* 0 */
    uint16_t inputHeight;      /* 2 */
    uint16_t inputWidth;       /* 4 */
    uint16_t inputFormat;      /* 6 */
    uint32_t outputTable;      /* 8: address of the output-layer table */
    uint16_t mode;             /* 12 */
    uint16_t classAgnostic;    /* 14 */
    uint16_t keepTopK;         /* 16 */
    uint16_t pad18;
    float iouThreshold;        /* 20 */
    uint32_t extraBuffer;      /* 24 */
    uint32_t extraBufferSize;  /* 28 */
    uint16_t maxOutputCount;   /* 32 */
    uint16_t diffModelFlag;    /* 34 */
    uint32_t diffModelSize;    /* 36 */
    uint32_t reserved40;       /* 40 */
    uint32_t floatInputBuffer; /* 44 */
    uint32_t scratchBuffer;    /* 48 */
    uint32_t flowHandle;       /* 52 */
    uint8_t rest[456];
} NT_CNN_POSTPROC_CFG;
VEZ_STATIC_ASSERT(sizeof(NT_CNN_POSTPROC_CFG) == 512, "NT_CNN_POSTPROC_CFG is 512 bytes");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_POSTPROC_CFG, extraBuffer) == 24, "post-process buffer at 24");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_POSTPROC_CFG, maxOutputCount) == 32, "maximum output count at 32");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_POSTPROC_CFG, floatInputBuffer) == 44, "float input buffer at 44");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_POSTPROC_CFG, flowHandle) == 52, "flow handle at 52");

#ifdef __cplusplus
}
#endif

#endif
