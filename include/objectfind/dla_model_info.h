/* The DLA library's description of one model package (a tree of nets, stages, outputs and
 * task records) and the model-file record of its model calls. */
#ifndef DLA_MODEL_INFO_H
#define DLA_MODEL_INFO_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DLA_MAX_CLASSES 128
/* Equals the room for dimensions in a package's tensor body: from byte 8 up to the count at 84,
   which is 76 bytes or 19 words. */
#define DLA_MAX_TENSOR_DIMS 19
#define DLA_MAX_TENSOR_ENTRIES 128
#define DLA_TASK_INFO_SIZE 8268

/* Model kinds of the group record. */
#define DLA_KIND_DETECTION 1u
#define DLA_KIND_CLASSIFICATION 2u
#define DLA_KIND_FEATURE 3u

/* One word more than the 20-byte entry of the package (E0 to E4). The slot sits in the middle, so
   a package entry cannot be copied over this record as one block. */
typedef struct {
    uint32_t e0;
    uint32_t e1;
    uint32_t classValue;
    uint32_t slot; /* detection tasks only */
    uint32_t e3;
    uint32_t e4; /* or the further value of version-0 class lists */
} DLA_CLASS_ENTRY;

/* Three words per entry, although entries in the package lie 17 words apart. */
typedef struct {
    uint32_t offset;
    uint32_t word1;
    uint32_t value;
} DLA_TENSOR_ENTRY;

/* The bodies of all task types lie side by side, not in a union, and hold no pointers. */
typedef struct {
    uint32_t taskValue;
    uint32_t taskType;
    uint32_t taskWord;
    uint32_t classCount;
    uint32_t bodyWord;
    DLA_CLASS_ENTRY classes[DLA_MAX_CLASSES];
    uint32_t blobId;
    uint32_t blobElements;
    uint32_t blobWord;
    uint32_t tensorId;
    uint32_t tensorDimCount;
    uint32_t tensorDims[DLA_MAX_TENSOR_DIMS];
    uint32_t tensorCount;
    DLA_TENSOR_ENTRY tensorEntries[DLA_MAX_TENSOR_ENTRIES];
    /* Fills the record up to its fixed size. The named fields take 4,728 bytes, which leaves 3,540
       here, and raising one of the limits shrinks this by the same amount. */
    uint8_t reserved[DLA_TASK_INFO_SIZE - 20 - DLA_MAX_CLASSES * sizeof(DLA_CLASS_ENTRY) - 12 - 8 -
                     4 * DLA_MAX_TENSOR_DIMS - 4 - DLA_MAX_TENSOR_ENTRIES * sizeof(DLA_TENSOR_ENTRY)];
} DLA_TASK_INFO;

/* Lowest level of the tree that is reached by pointer. Like the stage, net and model records, it
   keeps the element count next to the pointer, and that count is the only bound for a walk. */
typedef struct {
    uint32_t valueA;
    uint32_t valueB;
    uint32_t taskCount;
    DLA_TASK_INFO* tasks;
} DLA_OUTPUT_ENTRY;

typedef struct {
    uint32_t stageValue;
    uint32_t outputCount;
    DLA_OUTPUT_ENTRY* outputs;
} DLA_STAGE_ENTRY;

typedef struct {
    uint32_t position;
    uint32_t stageCount;
    DLA_STAGE_ENTRY* stages;
} DLA_NET_ENTRY;

/* Root of the tree. Six words, the label and the group value take 60 bytes, so the nets pointer
   ends the record at 64 with 4-byte pointers. */
typedef struct {
    uint32_t kind;
    uint32_t width;
    uint32_t height;
    uint32_t channels;
    uint32_t frameCount;
    uint32_t netCount;
    uint8_t label[32];
    uint8_t groupValue[4];
    DLA_NET_ENTRY* nets;
} DLA_MODEL_INFO;

typedef struct {
    uint32_t blobSize;
    const void* blob;
    uint32_t groupCount;
    uint32_t multiFrame;
} DLA_MODEL_FILE;

VEZ_STATIC_ASSERT(sizeof(DLA_CLASS_ENTRY) == 24, "DLA class entry is 6 words");
VEZ_STATIC_ASSERT(sizeof(DLA_TASK_INFO) == DLA_TASK_INFO_SIZE, "DLA_TASK_INFO is 8,268 bytes");
VEZ_STATIC_ASSERT(offsetof(DLA_TASK_INFO, classes) == 20, "class entries behind the five task words");
VEZ_DEVICE_ASSERT(sizeof(DLA_NET_ENTRY) == 12, "DLA net entry is 12 bytes");
VEZ_DEVICE_ASSERT(sizeof(DLA_STAGE_ENTRY) == 12, "DLA stage entry is 12 bytes");
VEZ_DEVICE_ASSERT(sizeof(DLA_OUTPUT_ENTRY) == 16, "DLA output entry is 16 bytes");
VEZ_DEVICE_ASSERT(sizeof(DLA_MODEL_INFO) == 64, "DLA_MODEL_INFO is 64 bytes");
VEZ_DEVICE_ASSERT(sizeof(DLA_MODEL_FILE) == 16, "DLA_MODEL_FILE is 16 bytes");

#ifdef __cplusplus
}
#endif

#endif
