/* Records the tracker keeps inside its memory: the handle, the preset block, the frame images,
 * the per-frame detection working list, the tracklet table with its parts and trajectory, and
 * the detection history lists. The tracker's own modules (association, tracklet life cycle,
 * visual trackers) and the tests work on them; callers outside the tracker use vca_mot.h. */
#ifndef MOT_RECORDS_H
#define MOT_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "mot_asso.h"
#include "vez_track_lk.h"
#include "vca_mot.h"
#include "vca_shield.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MOT_WORK_BYTES 5242880u
#define MOT_HANDLE_BYTES 1664u
#define MOT_SCRATCH_BYTES 163840u /* entry 1 when a visual tracker is on */
#define MOT_LK_BYTES 2767616u     /* point tracker's own memory */
#define MOT_CCSK_BYTES 216960u    /* correlation-filter tracker's own memory */
#define MOT_MAX_OCCLUDERS 5
#define MOT_PYR_LEVELS 5
#define MOT_LABEL_LIMIT 10000u

/* A bump allocator over one block: start, last byte, cursor. */
typedef struct MOT_MEM_POOL {
    uint8_t* start;
    uint8_t* last;
    uint8_t* cursor;
} MOT_MEM_POOL;

typedef struct MOT_BOX {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} MOT_BOX;

typedef struct MOT_PARAM_THR {
    int32_t descriptorDepth;
    int32_t minSide;
    int32_t maxSide;
    float maxAspect;
    int32_t autoFrameCounter; /* autoStats: frame counter, five means, five counts */
    float autoMean[5];
    int32_t autoCount[5];
    int32_t historyLength;
    int32_t historyUsed;
    int32_t historyLists;
    int32_t historyLevel;
    int32_t autoFrames;
    float localAccept;
    float globalAccept;
    float linkAccept;
    float plainAffinity;
    float motionShapeAccept;
    float cameraFactor;
    float speedFactor;
    float speedLimit;
    float reservedA;
    float reservedB;
    float descriptorGate;
    float shapeGain;
    float mergeOverlap;
    int32_t holdMinAge;
    float birthOverlap;
    float votKeepScore;
    int32_t maxMissesShort;
    int32_t maxMissesLong;
    int32_t flowRunsMax;
    float flowAccept;
    int32_t holdFrames;
    uint8_t buildPyramid;
    uint8_t colourDescriptor;
    uint8_t useDescriptor;
    uint8_t descriptorGallery;
    uint8_t sceneShift;
    uint8_t detectionFlow;
    uint8_t useCorrelationTracker;
    uint8_t usePointTracker;
    uint8_t votOverlapDrop;
    uint8_t mergeSameClass;
    uint8_t holdRule;
    uint8_t duplicateVehicles;
    uint8_t needConfidence;
    uint8_t largeStaticRule;
    uint8_t flickerRule;
    uint8_t descriptorPerList;
    float reidAccept;
    float reidGate;
    uint8_t callerImages;
    uint8_t reserved[3];
} MOT_PARAM_THR;

typedef struct MOT_TIME_INFO {
    uint32_t stamp;
    uint32_t frameCounter;
    uint32_t rate;
    uint32_t frameCount;
    uint32_t prevFrameCount;
    uint32_t timeMs;
    uint32_t prevTimeMs;
    uint32_t intervalMs;
    float intervalRatio;
    uint8_t frameCopy;
    uint8_t reserved[3];
    uint32_t reservedWord;
} MOT_TIME_INFO;

/* One pyramid level: the image in use and the own buffer behind it, for this frame and the last. */
typedef struct MOT_PYR_LEVEL {
    const uint8_t* cur;
    uint8_t* curOwn;
    const uint8_t* prev;
    uint8_t* prevOwn;
    int32_t width;
    int32_t height;
} MOT_PYR_LEVEL;

typedef struct MOT_INNER_IMG {
    const uint8_t* luma; /* luma of the current frame (the frame's plane or lumaOwn) */
    uint8_t* lumaOwn;
    const uint8_t* chroma[2]; /* as the frame gives them: kind 1 interleaved UV; kind 2 U, V */
    int32_t kind;
    uint8_t* colour; /* current colour image, 3 bytes per pixel */
    const uint8_t* colourPrev;
    uint8_t* colourPrevOwn;
    const uint8_t* lumaPrev;
    uint8_t* lumaPrevOwn;
    int32_t width;
    int32_t height;
    MOT_PYR_LEVEL pyr[MOT_PYR_LEVELS];
} MOT_INNER_IMG;

/* Point-flow result of one working detection. */
typedef struct MOT_DET_FLOW {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    float dx;
    float dy;
    uint8_t valid;
    uint8_t reserved[3];
} MOT_DET_FLOW;

typedef struct MOT_INNER_DET_LIST {
    VCA_MOT_DET* det;
    MOT_DET_FLOW* flow;
    int32_t* detToTracklet;
    int32_t* origin;
    int32_t realCount;
    int32_t count;
} MOT_INNER_DET_LIST;

typedef struct MOT_PART_RELATION {
    int32_t code;
    float left;
    float right;
    float top;
    float bottom;
} MOT_PART_RELATION;

typedef struct MOT_TRAJ_POINT {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    float vx;
    float vy;
    float overlap;
    int32_t classCode;
    uint32_t timeMs;
    int32_t reserved[4];
} MOT_TRAJ_POINT;

typedef struct MOT_TRACKLET {
    /* The first 100 bytes are the reported VCA_MOT_TRACK. */
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t classCode;
    int32_t detId;
    int32_t state; /* 0 free, 1 tracked, 2 lost, 3 retired */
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
    /* Tracker's own fields. */
    int32_t classLocked;
    int32_t partRebuilt;
    MOT_BOX birthBox;
    MOT_PART_RELATION relations[VCA_MOT_MAX_PARTS];
    VCA_MOT_DET_PART* parts;
    int32_t partCount;
    float bestOcclusion;
    MOT_TRAJ_POINT* traj;
    int32_t trajCount;
    float velocityX;
    float velocityY;
    MOT_BOX predBox;
    int32_t flowState; /* 1 requested, 2 result valid, 3 tried */
    float flowScore;
    MOT_BOX flowModelBox;
    MOT_BOX flowResultBox;
    float flowDx;
    float flowDy;
    float flowScale;
    int32_t votState; /* 1 model requested, 2 result valid, 3 tried */
    float votScore;
    MOT_BOX votModelBox;
    MOT_BOX votResultBox;
    float votDx;
    float votDy;
    float votScale;
    MOT_BOX occluders[MOT_MAX_OCCLUDERS];
    int32_t occluderCount;
    float occlusion;
    float outOfView;
    float matchOverlap;
    float meanOverlap;
    int32_t holdCount;
    int32_t assocMark;
    int32_t largeStatic;
    int32_t matchedDet;
    float matchScore;
    int32_t keptDet;
    uint32_t lastMatchTimeMs;
    uint32_t lastMatchFrame;
    MOT_BOX lastDetBox;
    int32_t lastDetClass;
    int32_t endState;
    uint8_t movedKept;
    uint8_t reserved3[3];
    uint32_t birthFrame;
    int32_t startState;
    uint32_t lossTimes[2];
    uint8_t flicker;
    uint8_t erratic;
    uint8_t coastCount;
    uint8_t ringSlot;
    uint8_t galleryCount[2];
    uint8_t pruneParts;
    uint8_t reserved4;
    int32_t shieldFrames;
    int32_t reserved5[2];
} MOT_TRACKLET;

typedef struct MOT_HISTORY_DET {
    VCA_MOT_DET det;
    MOT_BOX predBox;
    float flowDx;
    float flowDy;
    int32_t link;
    int32_t detIndex;
    uint32_t timeMs;
    uint8_t chainStart;
    uint8_t copyFrame;
    uint8_t reserved[2];
} MOT_HISTORY_DET;

typedef struct MOT_DET_HISTORY {
    MOT_HISTORY_DET* entry; /* maxTargets entries */
    int32_t count;
    uint32_t intervalMs;
} MOT_DET_HISTORY;

/* Numbers of the best candidate of one tracklet-detection pair (association). */
typedef struct MOT_PAIR_INFO {
    float cost;
    float sizeSim;
    float motionSim;
    float appearance;
    uint8_t priorUsed;
    uint8_t flowVeto;
    uint8_t reserved0;
    uint8_t rejected;
    uint8_t reserved1[4];
} MOT_PAIR_INFO;

/* How the tracker reaches its point tracker: the point-tracker module sets these to its
 * ObjModel and ObjTrack when it creates the tracker it keeps in the handle. */
typedef struct MOT_POINT_TRACKER_OPS {
    int32_t (*objModel)(const LK_PYR_IMAGE* image, LK_OBJ_INF* obj, void* tracker);
    int32_t (*objTrack)(const LK_PYR_IMAGE* image, LK_OBJ_INF* obj, void* tracker);
} MOT_POINT_TRACKER_OPS;

struct VCA_MOT_HANDLE {
    VCA_MOT_PREBUILT_IMG prebuilt;
    VCA_MOT_CAMERA_MOTION camera;
    MOT_MEM_POOL work; /* the 5 MB per-step scratch */
    MOT_INNER_IMG img;
    const uint8_t* planes[3]; /* the frame's planes, for descriptors */
    int32_t width;
    int32_t height;
    int32_t mode;
    int32_t sceneType;
    MOT_PARAM_THR thr;
    int32_t frameNo;
    VCA_MOT_LABEL_CFG label;
    int32_t maxTargets;
    int32_t sensitivity;
    uint32_t keepFlag;
    int32_t class2CatchAll;
    uint32_t outputFlag;
    VCA_SHIELD_LIST_8 shields; /* in pixels */
    MOT_TIME_INFO time;
    uint32_t labelCounter;
    uint32_t signLabelCounter;
    int32_t referenceRow;
    int32_t shiftValid;
    int32_t shiftY;
    int32_t largeShiftFrames;
    int32_t flowRuns;
    uint8_t lightFlow;
    uint8_t pairRule;
    uint8_t pairKeep;
    uint8_t reserved0;
    MOT_INNER_DET_LIST dets;
    MOT_TRACKLET* tracklets;
    MOT_DET_HISTORY* history;
    int32_t* order;
    void* pointTracker;
    void* corrTracker;
    void* noTracker; /* always null */
    MOT_ASSO_HANDLE* solver;
    float* descSlots; /* appearance descriptor store, when created with descriptors */
    int32_t* descLength;
    int32_t* descType;
    int32_t descSlotCount;
    uint8_t* partDescriptors; /* 7 x 2048 bytes per tracklet, with the store */
    uint8_t* pointTrackerMem; /* memory set aside for the visual trackers */
    uint8_t* corrTrackerMem;
    uint8_t* scratch; /* entry 1 */
    uint32_t scratchSize;
    const MOT_POINT_TRACKER_OPS* pointOps;
    uint32_t framesProcessed; /* frames run since create (for SubFunction 6) */
};

#ifdef __cplusplus
}

static_assert(sizeof(MOT_PARAM_THR) == 192, "MOT_PARAM_THR");
static_assert(sizeof(MOT_TIME_INFO) == 44, "MOT_TIME_INFO");
static_assert(sizeof(MOT_TRAJ_POINT) == 52, "MOT_TRAJ_POINT");
static_assert(sizeof(MOT_DET_FLOW) == 28, "MOT_DET_FLOW");
static_assert(sizeof(MOT_PART_RELATION) == 20, "MOT_PART_RELATION");
static_assert(sizeof(MOT_PAIR_INFO) == 24, "MOT_PAIR_INFO");
static_assert(offsetof(MOT_TRACKLET, classLocked) == sizeof(VCA_MOT_TRACK), "tracklet head is the track");
static_assert(offsetof(MOT_TRACKLET, trackId) == offsetof(VCA_MOT_TRACK, trackId), "tracklet head");
static_assert(offsetof(MOT_TRACKLET, detUser) == offsetof(VCA_MOT_TRACK, detUser), "tracklet head");
#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(MOT_TRACKLET) == 608, "MOT_TRACKLET");
static_assert(offsetof(MOT_TRACKLET, parts) == 264 && offsetof(MOT_TRACKLET, velocityX) == 284, "MOT_TRACKLET");
static_assert(offsetof(MOT_TRACKLET, occluders) == 412 && offsetof(MOT_TRACKLET, matchOverlap) == 504, "MOT_TRACKLET");
static_assert(offsetof(MOT_TRACKLET, shieldFrames) == 596, "MOT_TRACKLET");
static_assert(sizeof(MOT_HISTORY_DET) == 112, "MOT_HISTORY_DET");
static_assert(sizeof(MOT_DET_HISTORY) == 12, "MOT_DET_HISTORY");
static_assert(sizeof(struct VCA_MOT_HANDLE) <= MOT_HANDLE_BYTES, "VCA_MOT_HANDLE fits its piece");
#endif
#endif

#endif
