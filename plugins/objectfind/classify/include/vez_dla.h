/* The DLA library (VEZDLA_*): runs a packaged classification or feature network over regions
 * of pictures, on the network runner (DLA_*) over the engine interface. Its records and those
 * of the classifier interface above it. */
#ifndef VEZ_DLA_H
#define VEZ_DLA_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "cls_arena.h"
#include "cls_records.h"
#include "dla_image.h"
#include "dla_model_info.h"
#include "model_head.h"
#include "vzann.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The shown sizing code fills entries 0 to 3 of such a table. The engine's own two entries sit at
   2 and 3, after the handle's entry and the network input. */
#define DLA_MEM_TAB_COUNT 8
#define DLA_MAX_NET_OUTPUTS 32

/* Space codes of network entry 1 and the input modes they select. */
#define DLA_SPACE_VU 15
#define DLA_SPACE_VU_ALT 16
#define DLA_SPACE_UV 18
/* DLA_GetMemSize writes this code into entry 1 before any other choice of input layout is made. */
#define DLA_SPACE_DEFAULT 20
#define DLA_SPACE_FLOAT 24
#define DLA_INPUT_MODE_UV 0
#define DLA_INPUT_MODE_VU 3
#define DLA_INPUT_MODE_DEFAULT 4
#define DLA_INPUT_MODE_FLOAT 6

/* Configuration. */
#define DLA_CONFIG_ROI 1
#define DLA_CONFIG_KEY 2
#define DLA_CONFIG_KEY_LIST 3
#define DLA_KEY_NOP 1
#define DLA_KEY_NET_INDEX 2
#define DLA_KEY_FEATURE_HEAD 3
/* This bounds the array in CLS_CONFIG_PARAM_LIST, whose size is asserted, so changing it changes
   the record callers pass in. */
#define DLA_MAX_KEY_PAIRS 200

typedef struct {
    uint32_t reserved0;
    uint32_t length;
    const void* package;
    uint32_t modelClass;
    uint8_t reserved1[60];
} CLS_MODEL_ENTRY;

typedef struct {
    uint32_t count;
    CLS_MODEL_ENTRY models[16];
} CLS_MODEL_PARAM;
/* With 4-byte pointers an entry takes 4 + 4 + 4 + 4 + 60 = 76 bytes, so the record is 4 + 16 x 76
   = 1,220. */
VEZ_DEVICE_ASSERT(sizeof(CLS_MODEL_PARAM) == 1220, "CLS_MODEL_PARAM is 1,220 bytes");

/* The create record, as a byte view: its fields sit at odd offsets. */
#define CLS_CREATE_MODEL_OFFSET 12
/* A 4-byte model pointer takes bytes 12 to 15 and ends exactly where this 16-bit field starts, so
   neither offset can move without the other. */
#define CLS_CREATE_MAX_TARGETS_OFFSET 16
#define CLS_CREATE_FEATURE_LENGTH_OFFSET 84
/* The picture count is a single byte: the engine code reads bytes[165] directly and derives the
   batch from it, so it cannot exceed 255. */
#define CLS_CREATE_PICTURES_OFFSET 165
#define CLS_CREATE_BATCH_OFFSET 166
#define CLS_CREATE_MAX_WIDTH_OFFSET 256
#define CLS_CREATE_MAX_HEIGHT_OFFSET 260
#define CLS_CREATE_FEATURE_SWITCH_OFFSET 2352
#define CLS_CREATE_PARAM_BYTES 2356

typedef struct {
    uint8_t bytes[CLS_CREATE_PARAM_BYTES];
} CLS_CREATE_PARAM;

/* Copies the bytes out because the record is a plain byte array: a cast to a wider pointer could
   be misaligned and would break the aliasing rules. The offset is not checked and must leave four
   bytes inside the record, so 2352 is the highest one allowed. */
static inline uint32_t cls_create_get_u32(const CLS_CREATE_PARAM* p, size_t at)
{
    uint32_t v;
    memcpy(&v, p->bytes + at, sizeof v);
    return v;
}
static inline void cls_create_set_u32(CLS_CREATE_PARAM* p, size_t at, uint32_t v)
{
    memcpy(p->bytes + at, &v, sizeof v);
}
/* Only two bytes are read here, unlike the 32-bit getter, so the maximum ranges from 0 to 65,535. */
static inline uint16_t cls_create_max_targets(const CLS_CREATE_PARAM* p)
{
    uint16_t v;
    memcpy(&v, p->bytes + CLS_CREATE_MAX_TARGETS_OFFSET, sizeof v);
    return v;
}
static inline void cls_create_set_max_targets(CLS_CREATE_PARAM* p, uint16_t v)
{
    memcpy(p->bytes + CLS_CREATE_MAX_TARGETS_OFFSET, &v, sizeof v);
}
/* Returns the stored pointer untyped and without a null test. The network runner casts it to
   VEZDLA_MODEL, so the pointer put in by cls_create_set_model must be of that type. */
static inline void* cls_create_model(const CLS_CREATE_PARAM* p)
{
    void* v;
    memcpy(&v, p->bytes + CLS_CREATE_MODEL_OFFSET, sizeof v);
    return v;
}
static inline void cls_create_set_model(CLS_CREATE_PARAM* p, void* v)
{
    memcpy(p->bytes + CLS_CREATE_MODEL_OFFSET, &v, sizeof v);
}
#if VEZ_DEVICE_ABI
VEZ_STATIC_ASSERT(CLS_CREATE_MODEL_OFFSET + sizeof(void*) <= CLS_CREATE_MAX_TARGETS_OFFSET,
                  "the model pointer fits before the target maximum");
#endif

/* The fields before the pointer add up to 4 + 4 + 4 + 16 = 28 bytes, which places data at offset
   28. */
typedef struct {
    uint32_t reserved0;
    uint32_t type;
    uint32_t length; /* of the data */
    uint8_t reserved1[16];
    void* data; /* 28 */
} CLS_CONFIG;
VEZ_DEVICE_ASSERT(sizeof(CLS_CONFIG) == 32, "CLS_CONFIG is 32 bytes");

typedef struct {
    uint32_t key;
    int32_t value;
} CLS_CONFIG_PARAM;

/* The size is 4 + 200 x 8 = 1,604 bytes on every ABI, as no field is a pointer; that is why this
   check is not limited to the device. */
typedef struct {
    uint32_t count;
    CLS_CONFIG_PARAM pairs[DLA_MAX_KEY_PAIRS];
} CLS_CONFIG_PARAM_LIST;
VEZ_STATIC_ASSERT(sizeof(CLS_CONFIG_PARAM_LIST) == 1604, "the key list is 1,604 bytes");

/* Ties the parsed package description to the engine's model. The create record carries a pointer
   to this struct: info supplies kind, shape and frame count, and engine is handed to the engine
   when an instance is created. */
typedef struct {
    DLA_MODEL_INFO* info;
    VZANN_MODEL* engine;
    uint8_t headTemplate[32];
} VEZDLA_MODEL;
VEZ_DEVICE_ASSERT(sizeof(VEZDLA_MODEL) == 40, "VEZDLA_MODEL is 40 bytes");

typedef struct {
    uint8_t label[32];
    uint8_t groupValue[4];
    uint32_t width;
    uint32_t height;
    uint32_t channels;
    uint32_t frameCount;
} DLA_PKG_INFO;

/* One network output: its shape words (n, c, h, w), 1, its data. */
typedef struct {
    /* Shape and data are borrowed, not copied: DLA_Process points them at the engine's outputs, so
       they describe the last successful run only. */
    const uint32_t* shape;
    uint32_t one;
    const float* data;
} DLA_OUTPUT_REF;

/* State of one instance, shared by the picture preparation, the engine run and the reading of
   results. Preparation fills input, DLA_Process runs engine over it, and refs then lead to the
   results. */
typedef struct {
    uint8_t* chromaU; /* de-interleaved chroma of the source, W x H / 4 each */
    uint8_t* chromaV;
    DLA_PLANES crop;    /* W x H, 4:2:0 */
    DLA_PLANES resized; /* w x h (even network size), 4:2:0 */
    /* DLA_Process passes this buffer to the engine as unsigned bytes, whatever the input mode
       says. */
    uint8_t* input;     /* network input buffer */
    uint32_t inputBytes;
    void* engine;
    VZANN_MODEL* engineModel;
    uint32_t netWidth;
    uint32_t netHeight;
    uint32_t workWidth;
    uint32_t workHeight;
    uint32_t frameCount;
    uint32_t channels;
    uint32_t netIndex;
    /* Used as the batch size of a run only for frame packages; with a frame count of 0 the run
       uses 1. */
    uint32_t batch;
    uint32_t listCount;
    uint32_t maxTargets;
    uint32_t inputMode;
    DLA_MODEL_INFO* info;
    CLS_TARGET_LIST* lists;
    DLA_OUTPUT_REF* refs;
    uint32_t refCount;    /* room: B of the first net */
    /* Can be larger than refCount, because DLA_Process stores the engine's count but fills no more
       refs than there is room for. A reader of refs must respect both. */
    uint32_t outputCount; /* outputs of the last run */
    uint32_t maxWidth;
    uint32_t maxHeight;
    uint32_t pictures;
    float scoreScratch[128];
    uint8_t indexScratch[128];
    uint32_t featureOutput;
    uint32_t featureHead;
    uint8_t headTemplate[32];
    uint32_t featureLength;
    /* Pads the record to its asserted 1,372 bytes on the device; a new field has to be taken out
       of this space. */
    uint8_t reserved[564];
} DLA_HANDLE;
VEZ_DEVICE_ASSERT(sizeof(DLA_HANDLE) == 1372, "DLA_HANDLE is 1,372 bytes");

/* Network runner over the engine. */
int DLA_GetModelMemSize(const CLS_MODEL_PARAM* param, const DLA_MODEL_FILE* file, MEM_TAB* table);
int DLA_CreateModel(const CLS_MODEL_PARAM* param, const DLA_MODEL_FILE* file, MEM_TAB* table, VZANN_MODEL** model);
/* Sizing and creation each build the engine's create record from param, so DLA_Create needs the
   same param that was used here and the table filled here. */
int DLA_GetMemSize(const CLS_CREATE_PARAM* param, MEM_TAB* table);
int DLA_Create(const CLS_CREATE_PARAM* param, MEM_TAB* table, void** engine);
int DLA_Process(DLA_HANDLE* handle, VZANN_PROC_OUTPUT* output);
int DLA_Release(DLA_HANDLE* handle);
int DLA_ReleaseModel(VEZDLA_MODEL* model);
int DLA_ReleaseModelEX(VEZDLA_MODEL* model, uint32_t a, uint32_t b, uint32_t c);

/* The DLA library. */
int VEZDLA_GetModelMemSize(const CLS_MODEL_PARAM* param, MEM_TAB* table);
int VEZDLA_CreateModel(const CLS_MODEL_PARAM* param, const MDL_HEAD_VERSION* version, char letter, MEM_TAB* table,
                       VEZDLA_MODEL** model);
int VEZDLA_GetMemSize(const CLS_CREATE_PARAM* param, MEM_TAB* table);
int VEZDLA_Create(const CLS_CREATE_PARAM* param, MEM_TAB* table, DLA_HANDLE** handle);
int VEZDLA_SetConfig(DLA_HANDLE* handle, int type, const CLS_CONFIG* config, int length);
int VEZDLA_GetPkgInfo(const VEZDLA_MODEL* model, DLA_PKG_INFO* info);
int VEZDLA_Process(DLA_HANDLE* handle, const CLS_PROC_INPUT* input, int inputLength, CLS_PROC_OUTPUT* output,
                   int outputLength);
int VEZDLA_imgprocess(DLA_HANDLE* handle, const CLS_PROC_INPUT* input, int index);
int VEZDLA_Release(DLA_HANDLE* handle);
int VEZDLA_ReleaseModel(VEZDLA_MODEL* model);
int VEZDLA_ReleaseModelEX(VEZDLA_MODEL* model, uint32_t a, uint32_t b, uint32_t c);

int DLA_CFG_set_param(DLA_HANDLE* handle, const CLS_CONFIG_PARAM* pair);
int DLA_CFG_set_param_list(DLA_HANDLE* handle, const CLS_CONFIG_PARAM_LIST* list);
int DLA_CFG_UpdateROIRegion(DLA_HANDLE* handle, const void* data);
int DLA_CFG_UpdateModelParam(DLA_HANDLE* handle, const void* data);

#ifdef __cplusplus
}
#endif

#endif
