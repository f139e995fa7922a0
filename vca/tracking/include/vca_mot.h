/* Multi-object tracker VCA_MOT: the records that cross its interface and its exported calls.
 * The tracker is pure computation in caller-supplied memory: GetMemSize reports a three-entry
 * table, the caller allocates it, Create builds the tracker inside, Process runs one frame.
 * Every call returns 1 for success or an error code of the 0x8102xxxx family. */
#ifndef VCA_MOT_H
#define VCA_MOT_H

#include <stddef.h>
#include <stdint.h>

#include "vca_shield.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results. */
#define VCA_MOT_OK 1
#define VCA_MOT_ERR_NULL 0x81020001       /* null handle, parameter, table, image, list, output */
#define VCA_MOT_ERR_ALIGN 0x81020002      /* entry 0 or 1 base not 128-aligned */
#define VCA_MOT_ERR_MEMORY 0x81020003     /* a piece does not fit */
#define VCA_MOT_ERR_SIZE 0x81020004       /* frame size */
#define VCA_MOT_ERR_IMAGE 0x81020005      /* image kind or planes */
#define VCA_MOT_ERR_RATE 0x81020006       /* rate above 100 */
#define VCA_MOT_ERR_PARAM 0x81020008      /* refused value, type or record size */
#define VCA_MOT_ERR_SCENE 0x81020009      /* scene type without preset */
#define VCA_MOT_ERR_DET_BOX 0x8102000a    /* listed-class detection outside the frame */
#define VCA_MOT_ERR_DET_SOURCE 0x8102000b /* two detections share a sourceRef */
#define MOT_ASSO_ERR_SIZE 0x81023001      /* empty or too large assignment problem */
#define MOT_ASSO_ERR_ARG 0x81023002       /* null argument or non-finite cost */

#define VCA_MOT_VERSION 0x08202625u
#define VCA_MOT_MAX_TARGETS 256
#define VCA_MOT_MAX_PARTS 7
#define VCA_MOT_DESCRIPTOR_FLOATS 512
#define VCA_MOT_MEM_ALIGN 128

typedef struct VCA_MOT_PARAM {
    int32_t sceneType;  /* 1, 8, 9, 10, 11, 12 */
    int32_t maxTargets; /* 1..256 */
    int32_t width;
    int32_t height;
    uint32_t rate; /* at most 100; not used otherwise */
    int32_t reserved0[2];
    int8_t pairRule; /* 0 or 1 */
    uint8_t reserved1[3];
    int32_t reserved2[5];
    int32_t mode; /* the caller's tracker mode, kept only */
} VCA_MOT_PARAM;

typedef struct VCA_MOT_MEM_ENTRY {
    uint32_t size;
    uint32_t alignment;
    void* base;
} VCA_MOT_MEM_ENTRY;

typedef struct VCA_MOT_MEM_TAB {
    VCA_MOT_MEM_ENTRY entry[3];
} VCA_MOT_MEM_TAB;

typedef struct VCA_MOT_IMAGE {
    int32_t width;
    int32_t height;
    const uint8_t* plane[3]; /* luma; kind 1: interleaved UV; kind 2: U, V */
    int32_t kind;            /* 1 two-plane 4:2:0, 2 three-plane 4:2:0 */
    int32_t rateHint;        /* used when 1..50 */
    uint32_t frameCount;
    uint32_t timeMs;
    int32_t frameNo;
    uint8_t frameCopy; /* 1: the frame repeats the previous detections */
    uint8_t reserved[3];
} VCA_MOT_IMAGE;

typedef struct VCA_MOT_DET_PART {
    int32_t classCode;
    float confidence;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t index;
    float* descriptor; /* caller-owned, room for 512 floats */
    int32_t descriptorLength;
    int32_t descriptorType;
    uint8_t frameMark; /* cleared by the tracker every frame */
    uint8_t reserved[3];
    int32_t user;
} VCA_MOT_DET_PART;

typedef struct VCA_MOT_DET {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t classCode;
    int32_t id;
    int32_t sourceRef;
    float confidence;        /* negative: weak detection */
    VCA_MOT_DET_PART* parts; /* up to seven */
    int32_t partCount;
    int32_t user[2];   /* kept by the tracklet */
    float* descriptor; /* caller-owned, room for 512 floats */
    int32_t descriptorLength;
    int32_t descriptorType; /* 1 colour histogram, 2 learned affinity, 3 cosine */
    int32_t matchCount;     /* tracker's copy: tracklets that took it this frame */
    int32_t passThrough[2];
} VCA_MOT_DET;

typedef struct VCA_MOT_DET_LIST {
    uint32_t stamp;
    VCA_MOT_DET* det;
    int32_t count;
    int32_t reserved[13];
} VCA_MOT_DET_LIST;

/* The first 100 bytes of a tracklet, as the output step reports it. */
typedef struct VCA_MOT_TRACK {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t classCode;
    int32_t detId;
    int32_t state; /* 1 tracked, 2 lost, 3 retired */
    float motionDx;
    float motionDy;
    float motionScale;
    float motionScore;
    int32_t motionSource;
    int32_t reserved0;
    uint32_t trackId;
    int32_t moved;
    int32_t reserved1;
    float confidence;
    int32_t detSourceRef;
    int32_t hits;
    int32_t misses;
    int32_t age;
    int32_t detUser[2];
    int32_t reserved2[2];
} VCA_MOT_TRACK;

typedef struct VCA_MOT_OUTPUT {
    VCA_MOT_TRACK* track; /* caller-owned, maxTargets records */
    int32_t count;
    int32_t reserved;
} VCA_MOT_OUTPUT;

typedef struct VCA_MOT_LABEL_CFG {
    int32_t classCode[32];
    int32_t classCount; /* at most 32 */
    uint8_t group[32];
    uint8_t groupCount;
    uint8_t groupsGiven;
    uint8_t reserved[90];
} VCA_MOT_LABEL_CFG;

typedef struct VCA_MOT_PREBUILT_PART {
    const uint8_t* image;
    int32_t valid;
} VCA_MOT_PREBUILT_PART;

/* Indexes into VCA_MOT_PREBUILT_IMG.part. */
enum {
    VCA_MOT_PREBUILT_PREV_COLOUR = 0,
    VCA_MOT_PREBUILT_CUR_LEVEL1 = 1, /* levels 1, 2, 3 of this frame: 1..3 */
    VCA_MOT_PREBUILT_PREV_LUMA = 4,
    VCA_MOT_PREBUILT_PREV_LEVEL1 = 5 /* levels 1, 2, 3 of the previous frame: 5..7 */
};

typedef struct VCA_MOT_PREBUILT_IMG {
    uint32_t imageId; /* compared with the frame's timeMs */
    VCA_MOT_PREBUILT_PART part[8];
} VCA_MOT_PREBUILT_IMG;

typedef struct VCA_MOT_CAMERA_MOTION {
    float length;
    float angle;    /* tenths of a degree */
    int16_t enable; /* 0x101: horizontal camera term on */
    int16_t reserved;
} VCA_MOT_CAMERA_MOTION;

typedef struct VCA_MOT_MOVE_DIS {
    uint32_t imageId;
    const uint8_t* prevLuma;
    float predDx;
    float predDy;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t classCode;
    float dx;
    float dy;
    float scale;
    float score;
    int32_t valid;
} VCA_MOT_MOVE_DIS;

/* SubFunction 4: a half-resolution mask; image (x, y) falls in cell row (y - top) / 2, column x / 2. */
typedef struct VCA_MOT_SEMANTIC_MASK {
    const uint8_t* cells;
    int32_t cellsPerRow;
    int32_t rows;
    int32_t top;
} VCA_MOT_SEMANTIC_MASK;

/* SubFunction 5: positions (1 = first) in the tracklet order for track ids. */
typedef struct VCA_MOT_RANKING {
    const int32_t* trackIds;
    const int32_t* positions;
    int32_t count;
    int32_t reserved;
} VCA_MOT_RANKING;

typedef struct VCA_MOT_HANDLE VCA_MOT_HANDLE;

/* SetConfig and SubFunction types. */
enum {
    VCA_MOT_CFG_SENSITIVITY = 1,
    VCA_MOT_CFG_LABELS = 2,
    VCA_MOT_CFG_FLOW_RUNS = 3,
    VCA_MOT_CFG_REFERENCE_ROW = 4,
    VCA_MOT_CFG_KEEP = 5,
    VCA_MOT_CFG_OUTPUT = 6,
    VCA_MOT_CFG_SHIELDS = 7,
    VCA_MOT_CFG_DESCRIPTORS = 8
};
enum {
    VCA_MOT_SUB_RESET = 2,
    VCA_MOT_SUB_DROP_ID = 3,
    VCA_MOT_SUB_SEMANTIC = 4,
    VCA_MOT_SUB_ORDER = 5,
    VCA_MOT_SUB_MOVE_DIS = 6,
    VCA_MOT_SUB_PREBUILT = 7,
    VCA_MOT_SUB_CAMERA = 8
};

uint32_t VCA_MOT_GetVersion(void);
int32_t VCA_MOT_GetModelSize(void* param, void* tab);
int32_t VCA_MOT_CreateModel(void* param, void* tab, void* model);
int32_t VCA_MOT_GetConfig(void* handle, int32_t type, void* value, int32_t size);
int32_t VCA_MOT_GetMemSize(const VCA_MOT_PARAM* param, VCA_MOT_MEM_TAB* tab);
int32_t VCA_MOT_Create(const VCA_MOT_PARAM* param, VCA_MOT_MEM_TAB* tab, VCA_MOT_HANDLE** handle);
int32_t VCA_MOT_Process(VCA_MOT_HANDLE* handle, const VCA_MOT_IMAGE* image, VCA_MOT_DET_LIST* dets, int32_t detsSize,
                        VCA_MOT_OUTPUT* out, int32_t outSize);
int32_t VCA_MOT_SetConfig(VCA_MOT_HANDLE* handle, int32_t type, void* value, int32_t size);
int32_t VCA_MOT_SubFunction(VCA_MOT_HANDLE* handle, int32_t type, void* in, int32_t inSize, void* out, int32_t outSize);

#ifdef __cplusplus
}

static_assert(sizeof(VCA_MOT_LABEL_CFG) == 256, "VCA_MOT_LABEL_CFG");
static_assert(sizeof(VCA_MOT_TRACK) == 100, "VCA_MOT_TRACK");
static_assert(sizeof(VCA_MOT_CAMERA_MOTION) == 12, "VCA_MOT_CAMERA_MOTION");
static_assert(sizeof(VCA_MOT_PARAM) == 56, "VCA_MOT_PARAM");
#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(VCA_MOT_DET) == 72, "VCA_MOT_DET");
static_assert(offsetof(VCA_MOT_DET, parts) == 32 && offsetof(VCA_MOT_DET, descriptor) == 48, "VCA_MOT_DET");
static_assert(offsetof(VCA_MOT_DET, matchCount) == 60, "VCA_MOT_DET");
static_assert(sizeof(VCA_MOT_DET_PART) == 48, "VCA_MOT_DET_PART");
static_assert(offsetof(VCA_MOT_DET_PART, frameMark) == 40, "VCA_MOT_DET_PART");
static_assert(sizeof(VCA_MOT_DET_LIST) == 64, "VCA_MOT_DET_LIST");
static_assert(sizeof(VCA_MOT_OUTPUT) == 12, "VCA_MOT_OUTPUT");
static_assert(sizeof(VCA_MOT_IMAGE) == 44, "VCA_MOT_IMAGE");
static_assert(sizeof(VCA_MOT_MEM_TAB) == 36, "VCA_MOT_MEM_TAB");
static_assert(sizeof(VCA_MOT_PREBUILT_IMG) == 68, "VCA_MOT_PREBUILT_IMG");
static_assert(sizeof(VCA_MOT_MOVE_DIS) == 56, "VCA_MOT_MOVE_DIS");
static_assert(offsetof(VCA_MOT_MOVE_DIS, dx) == 36, "VCA_MOT_MOVE_DIS");
static_assert(sizeof(VCA_MOT_SEMANTIC_MASK) == 16, "VCA_MOT_SEMANTIC_MASK");
static_assert(sizeof(VCA_MOT_RANKING) == 16, "VCA_MOT_RANKING");
#endif
#endif

#endif
