/* The face build of the multi-object tracker core (VCA_MOT_*, MOT_*): records, control block
 * and calls. The scene plugin's tracker exports the same names over other records; this
 * library binds its own calls to its own build. All memory comes from the caller's table; one
 * control block per tracker, used by one thread at a time. */
#ifndef FD_MOT_H
#define FD_MOT_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"
#include "face_track.h"
#include "fd_mot_asso.h"
#include "vca_shield.h"
#include "vez_track_mem.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FD_MOT_VERSION 0x08202578u

/* Core codes. */
#define FD_MOT_ERR_NULL 0x81020001u
#define FD_MOT_ERR_ALIGN 0x81020002u
#define FD_MOT_ERR_MEMORY 0x81020003u
#define FD_MOT_ERR_FRAME 0x81020004u
#define FD_MOT_ERR_FIFTH 0x81020006u
#define FD_MOT_ERR_VALUE 0x81020008u
#define FD_MOT_ERR_SCENE 0x81020009u

#define FD_MOT_CONTROL_BYTES 26044u
#define FD_MOT_CONTROL_CARVED 26112u
#define FD_MOT_SCRATCH_BYTES 307200u
#define FD_MOT_FIXED_BYTES 333312u /* carved control block + scratch region */
#define FD_MOT_MAX_DETS 64
#define FD_MOT_MAX_OBJECTS 120
#define FD_MOT_HISTORY 10
#define FD_MOT_RING 5
#define FD_MOT_MAX_LABELS 32
#define FD_MOT_MAX_PARAMS 14
#define FD_MOT_CLASS_FACE 128
#define FD_MOT_CLASS_SPECIAL 144
#define FD_MOT_MAX_SHIELDS 4

/* Track states. */
#define FD_MOT_FREE 0
#define FD_MOT_LIVE 1
#define FD_MOT_LOST 2
#define FD_MOT_ENDED 3

/* Configuration types of FD_MOT_SetConfig / FD_MOT_GetConfig. */
#define FD_MOT_CFG_TRACK_SENSITIVITY 1u
#define FD_MOT_CFG_LABELS 2u
#define FD_MOT_CFG_TRACK_NUM 3u
#define FD_MOT_CFG_RULES 6u
#define FD_MOT_CFG_SHIELDS 7u
#define FD_MOT_CFG_DET_SENSITIVITY 8u
#define FD_MOT_CFG_FACE_DEFAULTS 9u
#define FD_MOT_SUB_CLEAR 1

/* Creation parameters. */
typedef struct FD_MOT_PARAM {
    int32_t sceneType;  /* 1, 8, 9 or 10; faces 9 */
    int32_t maxObjects; /* > 0 */
    int32_t width;
    int32_t height;
    int32_t fifth; /* <= 100 */
} FD_MOT_PARAM;
VEZ_STATIC_ASSERT(sizeof(FD_MOT_PARAM) == 20, "FD_MOT_PARAM is 20 bytes");

/* The parameter set of a scene type; offsets are fixed (steps name them). */
typedef struct FD_MOT_THRESHOLDS {
    int32_t word0;               /* 0 */
    int32_t minSide;             /* 4 */
    int32_t maxSide;             /* 8 */
    float maxAspect;             /* 12 */
    int32_t word16;              /* 16 */
    int32_t historyLength;       /* 20: L */
    int32_t ringSize;            /* 24: N5 */
    int32_t confirmCount;        /* 28: N */
    float localAccept;           /* 32 */
    float globalAccept;          /* 36 */
    float linkAccept;            /* 40 */
    float plainAffinity;         /* 44: A without appearance */
    float shapeAccept;           /* 48 */
    float word52;                /* 52 */
    float gateBase;              /* 56 */
    float gateScale;             /* 60: set at every frame start */
    float gateMax;               /* 64 */
    float gateMin;               /* 68 */
    float word72;                /* 72 */
    float shapeGain;             /* 76 */
    float duplicateOverlap;      /* 80 */
    int32_t reactivateMinAge;    /* 84 */
    float newTrackOverlap;       /* 88 */
    float lostConfDivisor;       /* 92 */
    int32_t lostLimitScored;     /* 96 */
    int32_t lostLimitPlain;      /* 100 */
    int32_t trackerBudget;       /* 104 */
    float pointAccept;           /* 108 */
    int32_t word112;             /* 112 */
    uint8_t pyramidImages;       /* 116 */
    uint8_t colourImages;        /* 117 */
    uint8_t appearance;          /* 118 */
    uint8_t pointTracker;        /* 119 */
    uint8_t correlationTracker;  /* 120 */
    uint8_t pointForCorrelation; /* 121 */
    uint8_t byte122;             /* 122 */
    uint8_t duplicateCheck;      /* 123 */
    uint8_t byte124;             /* 124: re-activation rule */
    uint8_t byte125;             /* 125 */
    uint8_t keepLowConfidence;   /* 126 */
    uint8_t byte127;
    int32_t word128;
    float detThreshold; /* 132 */
    uint8_t byte136;
    uint8_t byte137;
    uint8_t skipGrey; /* 138 */
    uint8_t byte139;
} FD_MOT_THRESHOLDS;
VEZ_STATIC_ASSERT(sizeof(FD_MOT_THRESHOLDS) == 140, "FD_MOT_THRESHOLDS is 140 bytes");
VEZ_STATIC_ASSERT(offsetof(FD_MOT_THRESHOLDS, lostLimitPlain) == 100, "lost limit at 100");
VEZ_STATIC_ASSERT(offsetof(FD_MOT_THRESHOLDS, pyramidImages) == 116, "flags at 116");
VEZ_STATIC_ASSERT(offsetof(FD_MOT_THRESHOLDS, keepLowConfidence) == 126, "low-confidence switch at 126");
VEZ_STATIC_ASSERT(offsetof(FD_MOT_THRESHOLDS, detThreshold) == 132, "detection threshold at 132");

/* Labels and their association groups. groupsSet 1: group[] is valid and groupCount <=
 * labelCount. */
typedef struct FD_MOT_LABEL_CFG {
    int32_t label[FD_MOT_MAX_LABELS];
    int32_t labelCount; /* <= 32 */
    uint8_t group[FD_MOT_MAX_LABELS];
    uint8_t groupCount;
    uint8_t groupsSet;
    uint8_t reserved[90];
} FD_MOT_LABEL_CFG;
VEZ_STATIC_ASSERT(sizeof(FD_MOT_LABEL_CFG) == 256, "label configuration is 256 bytes");

/* One detection in pixels. */
typedef struct FD_MOT_DET {
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
    int32_t cls;
    int32_t index; /* position in the caller's list */
    float confidence;
    int32_t word7;            /* 28: copied into the track */
    int32_t word8;            /* 32 */
    float* histogram;         /* 36: appearance only */
    int32_t histogramLength;  /* 40 */
    int32_t histogramRequest; /* 44 */
    int32_t reserved[4];
} FD_MOT_DET;
VEZ_DEVICE_ASSERT(sizeof(FD_MOT_DET) == 64, "FD_MOT_DET is 64 bytes");
VEZ_STATIC_ASSERT(offsetof(FD_MOT_DET, word7) == 28, "word 7 at 28");

typedef struct FD_MOT_DET_LIST {
    int32_t lead; /* stored in the frame clock */
    FD_MOT_DET* det;
    int32_t count;
    int32_t reserved[13];
} FD_MOT_DET_LIST;
VEZ_DEVICE_ASSERT(sizeof(FD_MOT_DET_LIST) == 64, "FD_MOT_DET_LIST is 64 bytes");

typedef struct FD_MOT_FRAME {
    int32_t width;
    int32_t height;
    const uint8_t* grey;   /* plane 3 */
    const uint8_t* colour; /* plane 0 */
    int32_t kind;          /* 2 */
    int32_t reserved[11];
} FD_MOT_FRAME;
VEZ_DEVICE_ASSERT(sizeof(FD_MOT_FRAME) == 64, "FD_MOT_FRAME is 64 bytes");

/* History of a track, newest last. */
typedef struct FD_MOT_HISTORY_REC {
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
    float vx; /* pixels per second */
    float vy;
    float score;
    int32_t cls;
    int32_t reserved[4];
} FD_MOT_HISTORY_REC;
VEZ_STATIC_ASSERT(sizeof(FD_MOT_HISTORY_REC) == 48, "history record is 48 bytes");

typedef struct FD_MOT_RECT {
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
} FD_MOT_RECT;

/* One track slot. Invariants: state 0 slots are all zero but for the history pointer;
 * historyCount <= L; assignedDet indexes the accepted list of this frame or is -1. */
typedef struct FD_MOT_TRACKLET {
    FD_MOT_RECT rect; /* 0 */
    int32_t cls;      /* 16 */
    int32_t state;    /* 20 */
    float vx, vy;     /* 24: pixels per frame, measured this frame */
    float ptFactor;   /* 32: 1.0 outside point tracking */
    float ptWord36;   /* 36 */
    int32_t ptWord40; /* 40 */
    int32_t word44;
    int32_t id;          /* 48 */
    float confidence;    /* 52 */
    int32_t sourceIndex; /* 56 */
    int32_t hits;        /* 60 */
    int32_t lost;        /* 64 */
    int32_t age;         /* 68 */
    int32_t word7;       /* 72 */
    int32_t word8;       /* 76 */
    int32_t reserved80[12];
    FD_MOT_HISTORY_REC* history; /* 128 */
    int32_t historyCount;        /* 132 */
    float mvx, mvy;              /* 136 */
    FD_MOT_RECT pred;            /* 144 */
    int32_t ptMode;              /* 160 */
    float ptScore;               /* 164 */
    FD_MOT_RECT ptSource;        /* 168 */
    FD_MOT_RECT ptResult;        /* 184 */
    float ptDx, ptDy;            /* 200 */
    float ptScale;               /* 208 */
    int32_t corrMode;            /* 212 */
    float corrScore;             /* 216 */
    FD_MOT_RECT corrSource;      /* 220 */
    FD_MOT_RECT corrResult;      /* 236 */
    float corrDx, corrDy;        /* 252 */
    float corrScale;             /* 260 */
    FD_MOT_RECT occluder[5];     /* 264 */
    int32_t occluderCount;       /* 344 */
    float occlusionSum;          /* 348 */
    float meanScore;             /* 352: also the cut value of the auxiliary steps */
    float overlap;               /* 356 */
    float word360;               /* 360 */
    int32_t reactivateCount;     /* 364 */
    int32_t ptWord368;           /* 368 */
    int32_t word372;             /* 372 */
    int32_t assignedDet;         /* 376 */
    float assoScore;             /* 380 */
    int32_t startState;          /* 384 */
    int32_t reserved388[2];
    uint8_t shortTrack;       /* 396 */
    uint8_t unreliableMotion; /* 397 */
    uint8_t byte398;
    uint8_t coastCount; /* 399 */
} FD_MOT_TRACKLET;
VEZ_DEVICE_ASSERT(sizeof(FD_MOT_TRACKLET) == 400, "FD_MOT_TRACKLET is 400 bytes");
VEZ_DEVICE_ASSERT(offsetof(FD_MOT_TRACKLET, history) == 128, "history pointer at 128");
VEZ_DEVICE_ASSERT(offsetof(FD_MOT_TRACKLET, pred) == 144, "prediction at 144");
VEZ_DEVICE_ASSERT(offsetof(FD_MOT_TRACKLET, corrMode) == 212, "correlation mode at 212");
VEZ_DEVICE_ASSERT(offsetof(FD_MOT_TRACKLET, occluderCount) == 344, "occluder count at 344");
VEZ_DEVICE_ASSERT(offsetof(FD_MOT_TRACKLET, meanScore) == 352, "mean score at 352");
VEZ_DEVICE_ASSERT(offsetof(FD_MOT_TRACKLET, assignedDet) == 376, "assigned detection at 376");
VEZ_DEVICE_ASSERT(offsetof(FD_MOT_TRACKLET, shortTrack) == 396, "flags at 396");
VEZ_STATIC_ASSERT(offsetof(FD_MOT_TRACKLET, id) == 48, "id at 48");

/* The first 128 bytes of a tracklet, as the output gives them. */
typedef struct FD_MOT_TRACK {
    FD_MOT_RECT rect;
    int32_t cls;
    int32_t state;
    float vx, vy;
    float ptFactor;
    float ptWord36;
    int32_t ptWord40;
    int32_t word44;
    int32_t id;
    float confidence;
    int32_t sourceIndex;
    int32_t hits;
    int32_t lost; /* 64: 1 on a short live track reported as state 2 */
    int32_t age;
    int32_t word7;
    int32_t word8;
    int32_t reserved80[12];
} FD_MOT_TRACK;
VEZ_STATIC_ASSERT(sizeof(FD_MOT_TRACK) == 128, "FD_MOT_TRACK is 128 bytes");

typedef struct FD_MOT_OUTPUT {
    FD_MOT_TRACK* track;
    int32_t count;
    int32_t reserved[14];
} FD_MOT_OUTPUT;
VEZ_DEVICE_ASSERT(sizeof(FD_MOT_OUTPUT) == 64, "FD_MOT_OUTPUT is 64 bytes");

/* A detection waiting to become a track: linked to a candidate of the previous ring slot. */
typedef struct FD_MOT_CANDIDATE {
    FD_MOT_DET det;
    FD_MOT_RECT pred;
    int32_t zero[2];
    int32_t link; /* index in the previous slot, -1 none */
    int32_t detIndex;
    uint8_t head; /* 1: not linked to an earlier candidate */
    uint8_t reserved[3];
} FD_MOT_CANDIDATE;
VEZ_DEVICE_ASSERT(sizeof(FD_MOT_CANDIDATE) == 100, "candidate is 100 bytes");

typedef struct FD_MOT_RING_SLOT {
    FD_MOT_CANDIDATE* cand; /* trackNum records */
    int32_t count;
    int32_t intervalMs;
} FD_MOT_RING_SLOT;
VEZ_DEVICE_ASSERT(sizeof(FD_MOT_RING_SLOT) == 12, "ring slot is 12 bytes");

/* Pixel polygon of the current frame size. */
typedef struct FD_POLYGON_N {
    int16_t pt[FD_RULE_MAX_POINTS][2];
    uint16_t count;
} FD_POLYGON_N;
VEZ_STATIC_ASSERT(sizeof(FD_POLYGON_N) == 42, "pixel polygon is 42 bytes");

typedef struct FD_MOT_CLOCK {
    int32_t lead;
    int32_t frameCounter;
    int32_t frameRate;
    int32_t tick;
    int32_t prevTick;
    int32_t timeMs;
    int32_t prevTimeMs;
    int32_t intervalMs;
    float intervalRatio;
} FD_MOT_CLOCK;
VEZ_STATIC_ASSERT(sizeof(FD_MOT_CLOCK) == 36, "frame clock is nine words");

/* Bump region: start <= cur <= end. */
typedef struct FD_MOT_REGION {
    uint8_t* start;
    uint8_t* end;
    uint8_t* cur;
} FD_MOT_REGION;

typedef struct FD_SHIELD_STATE {
    uint8_t id;
    uint8_t enable;
    uint8_t reserved[2];
    FD_POLYGON_N polygon;
} FD_SHIELD_STATE;

/* The control block. Masks are width x height of the created size; currentW/H <= createdW/H.
 * ruleList and shieldList are the last accepted lists, returned by configuration reads. */
typedef struct FD_MOT_FIELDS {
    FD_MOT_REGION scratch;
    int32_t currentW, currentH;
    int32_t createdW, createdH;
    int32_t sceneType;
    int32_t maxObjects;
    FD_MOT_THRESHOLDS thr;
    FD_MOT_LABEL_CFG labels;
    int32_t trackNum;
    int32_t trackSensitivity;
    int32_t detSensitivity;
    FD_MOT_CLOCK clock;
    int32_t idCounterSpecial;       /* class 144 */
    int32_t idCounter;              /* other classes */
    uint8_t* detMask;               /* 1 = detections allowed */
    uint8_t* shieldMask;            /* 0 = shielded */
    int32_t maskW, maskH;           /* frame size the masks were drawn for */
    int32_t minW, minH, maxW, maxH; /* size filter */
    int32_t paramCount;
    float modelParam[FD_MOT_MAX_PARAMS];
    uint8_t ruleActive;
    uint8_t reserved3[3];
    FD_POLYGON_N rulePolygon;
    /* the rule the detection mask was last drawn from, normalised (count 0: none), so that a
     * new frame size redraws the same region while no rule is active */
    float maskRulePoint[FD_RULE_MAX_POINTS][2];
    uint32_t maskRulePointCount;
    FD_SHIELD_STATE shield[FD_MOT_MAX_SHIELDS];
    FD_RULE_LIST ruleList;
    VCA_SHIELD_LIST_4 shieldList;
    /* inner lists */
    FD_MOT_RING_SLOT ring[FD_MOT_RING];
    int32_t* order;
    FD_MOT_TRACKLET* tracklet;
    FD_MOT_DET* accepted;
    int32_t acceptedCount;
    int32_t* detTrack;       /* detection -> track slot, -1 */
    int32_t* detLink;        /* detection link, -1 */
    float* appearanceBuf[4]; /* with the appearance flag: maxObjects x 512 floats each */
    /* inner images */
    uint8_t* greyCur;
    uint8_t* colourCur;
    uint8_t* colourPrev;
    uint8_t* greyPrev;
    uint8_t* pyramid[2][4];
    /* the frame of this call */
    FD_MOT_FRAME frame;
    /* scene motion and tracker budget (auxiliary steps) */
    int32_t sceneRefRow;
    int32_t sceneShift;
    int32_t sceneShiftValid;
    int32_t sceneShiftLong;
    int32_t trackerBudgetUsed;
    /* sub-handles */
    void* pointTracker;
    void* correlationTracker;
    MOT_ASSO_HANDLE* solver;
    uint8_t* scratchEntry; /* entry 1, lent to the sub-trackers */
    uint32_t scratchEntrySize;
    FD_MOT_DET det[FD_MOT_MAX_DETS];      /* filled by the face interface */
    FD_MOT_TRACK out[FD_MOT_MAX_OBJECTS]; /* output area */
} FD_MOT_FIELDS;

typedef union FD_MOT_HANDLE {
    FD_MOT_FIELDS f;
    uint8_t raw[FD_MOT_CONTROL_BYTES];
} FD_MOT_HANDLE;
VEZ_DEVICE_ASSERT(sizeof(FD_MOT_HANDLE) == FD_MOT_CONTROL_BYTES, "control block is 26,044 bytes");

/* Core calls. */
uint32_t VCA_MOT_GetVersion(void);
uint32_t VCA_MOT_GetModelSize(void);
uint32_t VCA_MOT_CreateModel(void);
uint32_t MOT_log_out(void);
uint32_t VCA_MOT_GetMemSize(const FD_MOT_PARAM* param, VEZ_TRACK_MEM_TAB* tab);
uint32_t VCA_MOT_Create(const FD_MOT_PARAM* param, VEZ_TRACK_MEM_TAB* tab, FD_MOT_HANDLE** handle);
uint32_t VCA_MOT_Process(FD_MOT_HANDLE* h, const FD_MOT_FRAME* frame, const FD_MOT_DET_LIST* dets, uint32_t detsSize,
                         FD_MOT_OUTPUT* out, uint32_t outSize);
uint32_t VCA_MOT_SubFunction(FD_MOT_HANDLE* h, int32_t type);
uint32_t FD_MOT_SetConfig(FD_MOT_HANDLE* h, uint32_t type, const void* value, uint32_t length);
uint32_t FD_MOT_GetConfig(FD_MOT_HANDLE* h, uint32_t type, void* value, uint32_t length);
uint32_t MOT_set_param_thr(FD_MOT_THRESHOLDS* thr, int32_t sceneType);
/* Confirmation count of a tracking sensitivity; detection threshold of a detection sensitivity
 * from the model parameters (values already divided by 1000). */
void MOT_set_trk_thr(FD_MOT_THRESHOLDS* thr, int32_t sensitivity);
void MOT_set_det_thr(FD_MOT_THRESHOLDS* thr, const float* modelParam, int32_t paramCount, int32_t sensitivity);
void* MOT_alloc_buf(FD_MOT_REGION* region, uint32_t length, uint32_t alignment, int32_t keep);
float MOT_cal_overlap(const FD_MOT_RECT* a, const FD_MOT_RECT* b, int32_t kind);
void MOT_cal_ovrect(const FD_MOT_RECT* a, const FD_MOT_RECT* b, FD_MOT_RECT* result);

/* Per-frame steps (run by VCA_MOT_Process in this order after the detection check). */
uint32_t MOT_update_time(FD_MOT_HANDLE* h, const FD_MOT_DET_LIST* dets);
uint32_t MOT_check_det(FD_MOT_HANDLE* h, const FD_MOT_DET_LIST* dets);
uint32_t MOT_initialize(FD_MOT_HANDLE* h);
uint32_t MOT_location_pred(FD_MOT_HANDLE* h);
uint32_t MOT_local_asso(FD_MOT_HANDLE* h);
uint32_t MOT_global_asso(FD_MOT_HANDLE* h);
uint32_t MOT_tracklet_new(FD_MOT_HANDLE* h);
uint32_t MOT_tracklet_update(FD_MOT_HANDLE* h);
uint32_t MOT_tracklet_conflict(FD_MOT_HANDLE* h);
uint32_t MOT_rst_out(FD_MOT_HANDLE* h, FD_MOT_OUTPUT* out);

#ifdef __cplusplus
}
#endif

#endif
