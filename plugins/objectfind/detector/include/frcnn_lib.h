/* The detector library (DEZUVIROZ_OZUZ_*): NV12 pictures in, per-class target lists out, over
 * the detector core (VEZFRCNN_*) that runs each package's network on the engine interface. */
#ifndef FRCNN_LIB_H
#define FRCNN_LIB_H

#include <stddef.h>
#include <stdint.h>

#include "frcnn_batch.h"
#include "frcnn_model_info.h"
#include "frcnn_obj.h"
#include "vca_records.h"
#include "vzann.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FRCNN_VERSION_WORD 0x086AC8F6u
/* Sizes the per-package arrays of the model and of the core handle. The parameter record has 16
   package slots, but a model has places for only 8. */
#define FRCNN_MAX_PACKAGES 8
#define FRCNN_MAX_OBJECTS 4096
#define FRCNN_MIN_OBJECTS 64
/* One entry plus eight for each package, the same eight that the core's model calls take as their
   table: two packages need 17 entries. */
#define FRCNN_MODEL_TABLE_ENTRIES(n) (1 + 8 * (n))
#define FRCNN_TABLE_ENTRIES 4
#define FRCNN_CORE_TABLE_ENTRIES 8
#define FRCNN_SPACE_NET 21
#define FRCNN_SPACE_WORK 16

/* With 4-byte pointers the four leading words take 16 bytes and the reserved tail 60, which gives
   the 76 checked below. */
typedef struct {
    uint32_t reserved0;
    uint32_t size;
    const void* package;
    uint32_t carried;
    uint8_t reserved1[60];
} FRCNN_PACKAGE_ENTRY;

typedef struct {
    uint32_t count;
    FRCNN_PACKAGE_ENTRY packages[16];
} FRCNN_MODEL_PARAM;

/* The two arrays are parallel: info[i] and engine[i] belong to the same package, and count says
   how many are in use. */
typedef struct {
    uint32_t count;
    FRCNN_MODEL_INFO info[FRCNN_MAX_PACKAGES];
    VZANN_MODEL* engine[FRCNN_MAX_PACKAGES];
} FRCNN_MODEL;
/* The 1,119,844 bytes of FRCNN_MODEL rounded up to a multiple of 128: 8,749 x 128 = 1,119,872. A
   change to the model's size has to be carried over here by hand. */
#define FRCNN_MODEL_ENTRY_BYTES 1119872u

typedef struct {
    uint32_t reserved0;
    VCA_IMAGE image;
    uint8_t reserved1[72];
} FRCNN_INPUT_INFO;

struct FRCNN_HANDLE_S;

/* The offsets in the member comments count from the start of the record and hold only with a
   4-byte model pointer: 12 + 4 puts the region at 16, and its 32 bytes put maxObjects at 48. */
typedef struct {
    uint32_t carried0;
    uint32_t batchType;
    uint32_t carried8;
    FRCNN_MODEL* model;
    FRCNN_ROI region;   /* 16 */
    int32_t maxObjects; /* 48 */
    uint32_t carried52;
    uint32_t noStitch;      /* 56 */
    int32_t framesPerInput; /* 60 */
    int32_t framesPerCall;  /* 64 */
    uint32_t reserved;
} FRCNN_CREATE_PARAM;

/* Holds no pointer, so its size is the same on host and device: 4 + 32 + 32 + 5 x 4 = 88. */
typedef struct {
    int32_t frameCount;
    uint32_t enables[8];
    uint32_t selectors[8];
    float offsetX;
    float offsetY;
    float scaleX;
    float scaleY;
    float procScale;
} FRCNN_PROC_PARAM;

typedef struct {
    uint8_t reserved0[20];
    uint32_t inputWidth, inputHeight, inputLumaPitch, inputChromaPitch;
    uint32_t reserved1;
    uint32_t zero;
    uint32_t reserved2;
    uint32_t carried52, carried56;
    uint8_t framesPerInput, framesPerCall;
    /* Fills up the two byte-sized counts before it, so that regionScale starts on a 4-byte
       boundary at offset 60 without hidden padding. */
    uint8_t reserved3[2];
    float regionScale;
    uint32_t batchType;
    float regionX, regionY, regionW, regionH;
    uint32_t reserved4;
    float procScale;
    uint32_t width, height, lumaPitch, chromaPitch;
    uint32_t totalTargets;
    uint32_t attrCount;
    uint32_t attrValues[8];
} FRCNN_PROC_INFO;

/* The total comes before the lists here and after them in FRCNN_FRAME_LISTS. Both take 452 bytes,
   so a raw copy from one to the other would compile and shift each list by 4 bytes. */
typedef struct {
    uint32_t total;
    VCA_TARGET_LIST lists[FRCNN_CLASSES];
} FRCNN_FRAME_OUT;

/* Twelve frames of 452 bytes put frameNum at 5,424. The info pointer after it refers to a record
   stored elsewhere, which must still exist when the caller reads it. */
typedef struct {
    FRCNN_FRAME_OUT frames[FRCNN_FRAMES];
    int32_t frameNum;
    FRCNN_PROC_INFO* info;
} FRCNN_OUT_INFO;

/* The core's records. */
typedef struct {
    uint32_t framesPerInput;
    uint32_t canvasHeight;
    uint32_t canvasWidth;
    float regionX, regionY, regionW, regionH;
    uint32_t carried8;
    FRCNN_MODEL* model;
    uint32_t maxObjects;
    uint32_t carried52;
    uint32_t noStitch;
    uint32_t reserved;
} FRCNN_CORE_PARAM;

typedef struct {
    VCA_TARGET_LIST lists[FRCNN_CLASSES];
    uint32_t total;
} FRCNN_FRAME_LISTS;

/* The groups are counted by FRCNN_CLASSES, not FRCNN_FRAMES: 16 groups of 452 bytes make the 7,232
   checked below. */
typedef struct {
    FRCNN_FRAME_LISTS groups[FRCNN_CLASSES];
} FRCNN_CORE_OUTPUT;

/* The 84 reserved bytes hold the place of the fields behind them: 84 + 3 x 4 + 2 x 32 = 160. The
   two eight-word arrays match those of FRCNN_PROC_PARAM in shape. */
typedef struct {
    uint8_t reserved[84];
    uint32_t width;
    uint32_t height;
    uint32_t pictures;
    uint32_t enables[8];
    uint32_t selectors[8];
} FRCNN_CORE_INPUT;

/* The networks, input buffer and merge scratch are reached through pointers, so the 620 bytes
   cover only the bookkeeping, not the working memory. */
typedef struct {
    uint32_t framesPerInput;
    uint32_t channels; /* 3 */
    uint32_t canvasHeight, canvasWidth;
    void* nets[FRCNN_MAX_PACKAGES];
    uint8_t* input;
    uint32_t reserved0;
    FRCNN_MERGE_SCRATCH* merge;
    uint32_t taskCount;
    /* Pointers to the package descriptions, not copies, so the descriptions must outlive this
       handle. */
    const FRCNN_MODEL_INFO* tasks[FRCNN_MAX_PACKAGES];
    /* One counter for each package and class: 8 x 16 words, 512 of the handle's 620 bytes. */
    uint32_t mergeCounters[FRCNN_MAX_PACKAGES][FRCNN_CLASSES];
    uint32_t carried52, noStitch;
    uint32_t reserved1;
} FRCNN_CORE_HANDLE;

/* One package's blob as the core's model calls take it. */
typedef struct {
    const void* blob;
    uint32_t size;
    uint32_t carried;
} FRCNN_MODEL_SOURCE;

/* Ties together the object handle, the core handle and the results of a call. The info record is
   embedded, so a pointer to it, such as the one FRCNN_OUT_INFO can carry, lives no longer than the
   handle. */
typedef struct FRCNN_HANDLE_S {
    uint32_t carried0;
    uint32_t framesPerCall;
    uint32_t framesPerInput;
    uint32_t passes;
    uint32_t batchType;
    uint32_t mode;
    FRCNN_ROI region;
    uint32_t reserved0[2];
    FRCNN_OBJ_HANDLE* obj;
    FRCNN_CORE_HANDLE* core;
    VCA_TARGET_LIST* classArrays[FRCNN_CLASSES]; /* 12 lists each */
    uint32_t frameWidth, frameHeight, frameWidth2, frameHeight2;
    uint32_t canvasWidth, canvasHeight;
    /* Same element type and count as the groups of FRCNN_CORE_OUTPUT, 7,232 bytes in both. Change
       the two together. */
    FRCNN_FRAME_LISTS coreOut[FRCNN_CLASSES];
    uint32_t maxObjects;
    uint32_t carried52, carried56;
    FRCNN_PROC_INFO info;
} FRCNN_HANDLE;

VEZ_STATIC_ASSERT(sizeof(FRCNN_PROC_PARAM) == 88, "FRCNN_PROC_PARAM is 88 bytes");
VEZ_STATIC_ASSERT(sizeof(FRCNN_PROC_INFO) == 148, "FRCNN_PROC_INFO is 148 bytes");
VEZ_STATIC_ASSERT(offsetof(FRCNN_PROC_INFO, totalTargets) == 108, "total targets at 108");
/* Records that contain pointers reach these sizes only with 4-byte pointers, so they go through
   the device check, while pointer-free ones such as FRCNN_PROC_PARAM use the static check. */
VEZ_DEVICE_ASSERT(sizeof(FRCNN_PACKAGE_ENTRY) == 76, "package entry is 76 bytes");
VEZ_DEVICE_ASSERT(sizeof(FRCNN_MODEL) == 1119844, "FRCNN_MODEL is 1,119,844 bytes");
VEZ_DEVICE_ASSERT(sizeof(FRCNN_INPUT_INFO) == 180, "FRCNN_INPUT_INFO is 180 bytes");
VEZ_DEVICE_ASSERT(sizeof(FRCNN_CREATE_PARAM) == 72, "FRCNN_CREATE_PARAM is 72 bytes");
VEZ_DEVICE_ASSERT(offsetof(FRCNN_CREATE_PARAM, maxObjects) == 48, "maximum objects at 48");
VEZ_DEVICE_ASSERT(sizeof(FRCNN_FRAME_OUT) == 452, "an output frame is 452 bytes");
VEZ_DEVICE_ASSERT(sizeof(FRCNN_OUT_INFO) == 5432, "FRCNN_OUT_INFO is 5,432 bytes");
VEZ_DEVICE_ASSERT(offsetof(FRCNN_OUT_INFO, frameNum) == 5424, "frame_num at 5424");
VEZ_DEVICE_ASSERT(sizeof(FRCNN_CORE_OUTPUT) == 7232, "FRCNN_CORE_OUTPUT is 7,232 bytes");
VEZ_STATIC_ASSERT(sizeof(FRCNN_CORE_INPUT) == 160, "FRCNN_CORE_INPUT is 160 bytes");
VEZ_DEVICE_ASSERT(sizeof(FRCNN_CORE_HANDLE) == 620, "FRCNN_CORE_HANDLE is 620 bytes");
VEZ_DEVICE_ASSERT(sizeof(FRCNN_HANDLE) == 7552, "FRCNN_HANDLE is 7,552 bytes");

/* Core. */
int VEZFRCNN_GetModelMemSize(const FRCNN_MODEL_SOURCE* source, MEM_TAB table[8]);
int VEZFRCNN_CreateModel(const FRCNN_MODEL_SOURCE* source, MEM_TAB table[8], VZANN_MODEL** model);
int VEZFRCNN_ReleaseModel(VZANN_MODEL* model);
int VEZFRCNN_GetMemSize(const FRCNN_CORE_PARAM* param, MEM_TAB table[8]);
/* Takes the same parameter record type and eight-entry table as the sizing call, and hands the new
   core back through the last argument. */
int VEZFRCNN_Create(const FRCNN_CORE_PARAM* param, MEM_TAB table[8], FRCNN_CORE_HANDLE** core);
int VEZFRCNN_Process(FRCNN_CORE_HANDLE* core, void* reserved, const FRCNN_CORE_INPUT* in, int inSize,
                     FRCNN_CORE_OUTPUT* out, int outSize);
int VEZFRCNN_Release(FRCNN_CORE_HANDLE* core);
int VEZFRCNN_ReCreate(FRCNN_CORE_HANDLE* core, int width, int height);
int VEZFRCNN_CopyData(FRCNN_CORE_HANDLE* core, uint8_t* const* data);
/* The result and its stages are const: callers read the model's description through it and must
   not change it. */
const FRCNN_STAGE_INFO* VEZFRCNN_get_cls_info_list(uint32_t selector, const FRCNN_MODEL_INFO* task, uint32_t* list);
const FRCNN_DET_INFO* VEZFRCNN_get_det_info(uint32_t label, const FRCNN_STAGE_INFO* stage);
VCA_TARGET_LIST* VEZFRCNN_get_obj_list(uint32_t slot, FRCNN_FRAME_LISTS* group);

/* Interface: what a plugin exports of the library (its archive is built hidden). */
#pragma GCC visibility push(default)
int DEZUVIROZ_OZUZ_GetModelMemSize(FRCNN_MODEL_PARAM* param, MEM_TAB* table);
int DEZUVIROZ_OZUZ_CreateModel(FRCNN_MODEL_PARAM* param, MEM_TAB* table, FRCNN_MODEL** model);
/* The bound in table[4] is not enforced by the language, as the parameter is a plain pointer. The
   caller has to supply at least FRCNN_TABLE_ENTRIES entries. */
int DEZUVIROZ_OZUZ_GetMemSize(FRCNN_INPUT_INFO* input, MEM_TAB table[4], FRCNN_CREATE_PARAM* param, int paramSize);
int DEZUVIROZ_OZUZ_Create(FRCNN_INPUT_INFO* input, MEM_TAB table[4], FRCNN_HANDLE** handle, FRCNN_CREATE_PARAM* param,
                          int paramSize);
/* The image array arrives as a pointer without a length; the number of frames travels separately,
   in the parameter record's frameCount. */
int DEZUVIROZ_OZUZ_Process(FRCNN_HANDLE* handle, VCA_IMAGE images[], FRCNN_PROC_PARAM* param, int paramSize,
                           FRCNN_OUT_INFO* out, int outSize);
int DEZUVIROZ_OZUZ_Release(FRCNN_HANDLE* handle);
int DEZUVIROZ_OZUZ_ReleaseModel(FRCNN_MODEL* model);
uint32_t DEZUVIROZ_OZUZ_GetVersion(void);
/* The result is untyped, so the caller has to pair the type with a matching record and pass that
   record's size. */
int DEZUVIROZ_OZUZ_GetConfig(FRCNN_HANDLE* handle, int type, void* out, int outSize);
#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
