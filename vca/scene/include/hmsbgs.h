/* VEZHMSBGS: background subtraction inside a scene-analysis instance. Per frame it updates its
 * background models from the luminance plane, cleans the foreground into one mask and returns
 * the mask and its blobs, largest first, as normalised boxes. */
#ifndef HMSBGS_H
#define HMSBGS_H

#include <stddef.h>
#include <stdint.h>

#include "hms_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the call interface and the fixed-layout records of the subtraction step. A creation
   record and a memory record go in, and creation hands back a handle. That handle is the first
   argument of the process and configuration calls, so creation has to come first. Each process
   call takes one picture and a result record supplied by the caller. */
#define HMSBGS_VERSION 0x040024C2u
#define HMSBGS_RESULT_CAPACITY 64
#define HMSBGS_BLOB_CAPACITY 100
#define HMSBGS_PARAM_WORDS 33
#define HMSBGS_CLASS_WORD 0x10000000u

typedef struct HMSBGS_CREATE_PARAM {
    int32_t kind; /* 2 for scene code 0x14030000, else 1 */
    int32_t width;
    int32_t height;
    int32_t format;
    int32_t rate;
    uint16_t maxBlobs;
} HMSBGS_CREATE_PARAM;

typedef struct HMSBGS_MEM {
    uint32_t size;
    uint32_t alignment;
    void* base;
} HMSBGS_MEM;

typedef struct HMSBGS_RESULT_ENTRY {
    uint8_t reserved[20];
    int32_t id;
    uint32_t classWord;
    uint32_t zero;
    float x;
    float y;
    float w;
    float h;
    int32_t confidence;
} HMSBGS_RESULT_ENTRY;

typedef struct HMSBGS_RESULT {
    uint32_t count;
    HMSBGS_RESULT_ENTRY entry[HMSBGS_RESULT_CAPACITY];
    uint8_t reserved[16];
    uint8_t* mask;
    uint16_t maskWidth;
    uint16_t maskHeight;
} HMSBGS_RESULT;

typedef struct HMSBGS_BLOB {
    uint32_t flag; /* 1 when the blob reached the minimum size */
    uint16_t cx;
    uint16_t cy;
    uint16_t rx;
    uint16_t ry;
    uint32_t sumA;
    uint32_t sumB;
    uint8_t reserved[16];
} HMSBGS_BLOB;

/* Holds up to 100 blobs while a result has 64 entries, so a full list cannot be copied over whole:
   36 blobs would not fit. */
typedef struct HMSBGS_BLOB_LIST {
    uint16_t count;
    uint8_t reserved[2];
    HMSBGS_BLOB blob[HMSBGS_BLOB_CAPACITY];
} HMSBGS_BLOB_LIST;

/* Incomplete type: code that sees just this header can hold a pointer to it but cannot take its
   size or reach its fields. */
typedef struct HMSBGS_HANDLE HMSBGS_HANDLE;

int32_t VEZHMSBGS_GetMemSize(const HMSBGS_CREATE_PARAM* param, HMSBGS_MEM* mem);
int32_t VEZHMSBGS_Create(const HMSBGS_CREATE_PARAM* param, HMSBGS_MEM* mem, HMSBGS_HANDLE** handle);
int32_t VEZHMSBGS_Process(HMSBGS_HANDLE* handle, const VCA_IMAGE* image, void* unused1, void* unused2,
                          HMSBGS_RESULT* result, int32_t resultSize);
int32_t VEZHMSBGS_SetConfig(HMSBGS_HANDLE* handle, int32_t type, void* buffer, int32_t size);
int32_t VEZHMSBGS_GetConfig(HMSBGS_HANDLE* handle, int32_t type, void* buffer, int32_t size);
int32_t VEZHMSBGS_SubFunction(void);
uint32_t HMSBGS_GetVersion(void);

#ifdef __cplusplus
}
#endif

VEZ_STATIC_ASSERT(sizeof(HMSBGS_RESULT_ENTRY) == 52, "HMSBGS result entry is 52 bytes");
/* With 4-byte pointers: 4 + 64 * 52 + 16 + 4 + 2 + 2 = 3356. The mask pointer makes the record
   larger where pointers take 8 bytes. */
VEZ_DEVICE_ASSERT(sizeof(HMSBGS_RESULT) == 3356, "HMSBGS_RESULT is 3356 bytes");
VEZ_STATIC_ASSERT(sizeof(HMSBGS_BLOB) == 36, "HMSBGS_BLOB is 36 bytes");
/* 2 + 2 + 100 * 36 = 3604; with no pointer inside, the size does not depend on pointer width. */
VEZ_STATIC_ASSERT(sizeof(HMSBGS_BLOB_LIST) == 3604, "HMSBGS_BLOB_LIST is 3604 bytes");

#endif
