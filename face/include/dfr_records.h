/* Records every face library and both face plugins exchange: the model file in memory, the
 * processing parameters, the version record, pictures, faces, face lists, landmarks and the
 * detector's configuration. Little-endian, 4-byte aligned, 32-bit pointers on the device. */
#ifndef DFR_RECORDS_H
#define DFR_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DFR_OK 1u
#define DFR_MAX_FACES 64u
#define DFR_MAX_LANDMARK_POINTS 100u
#define DFR_MEM_TAB_COUNT 5u

/* The whole model file as the plugin read it. It stays in writable memory while a handle
 * built on it lives (the handle points into it; the engine rewrites each blob on sizing). */
typedef struct {
    uint32_t size;
    uint8_t* data;
} DFR_MODEL;
VEZ_DEVICE_ASSERT(sizeof(DFR_MODEL) == 8, "DFR_MODEL is 8 bytes");

/* Processing parameters, passed by value. */
typedef struct {
    uint32_t workMode;
    uint32_t batchNum; /* 1, 2, 4, ..., 256 */
    uint32_t pitch;
    uint32_t width;
    uint32_t height;
    uint32_t reserved5;
    uint32_t reserved6;
    uint32_t reserved7;
} DFR_PROC_PARAM;
VEZ_STATIC_ASSERT(sizeof(DFR_PROC_PARAM) == 32, "DFR_PROC_PARAM is 32 bytes");

typedef struct {
    char modelVersion[32];
    char algVersion[32];
    char cnnVersion[32];
    char dependency[32];
    uint32_t packedVersion; /* bits 26-30 major, 21-25 minor, 16-20 revision, 9-15 year - 2000,
                               5-8 month, 0-4 day */
} DFR_VERSION;
VEZ_STATIC_ASSERT(sizeof(DFR_VERSION) == 132, "DFR_VERSION is 132 bytes");
VEZ_STATIC_ASSERT(offsetof(DFR_VERSION, packedVersion) == 128, "packed version at 128");

#define DFR_IMAGE_FORMAT_PLANE 0u   /* one plane of pitch x height */
#define DFR_IMAGE_FORMAT_PLANES4 2u /* four planes of pitch x height each */

/* One picture. pitch equals width for every library; one-channel networks read plane[3],
 * three-channel networks plane[0..2]. */
typedef struct {
    uint32_t format;
    uint32_t width;
    uint32_t height;
    uint32_t pitch;
    uint32_t size;
    uint8_t* plane[4];
    uint32_t reserved[4];
} DFR_IMAGE;
VEZ_DEVICE_ASSERT(sizeof(DFR_IMAGE) == 52, "DFR_IMAGE is 52 bytes");
VEZ_DEVICE_ASSERT(offsetof(DFR_IMAGE, plane) == 20, "DFR_IMAGE planes at 20");

/* One face, normalised to the picture: x + w <= 1, y + h <= 1. id -1 marks an empty
 * single-face result. */
typedef struct {
    uint32_t state;
    int32_t id;
    float x;
    float y;
    float w;
    float h;
    float confidence;
    uint32_t reserved[6];
} DFR_FACE;
VEZ_STATIC_ASSERT(sizeof(DFR_FACE) == 52, "DFR_FACE is 52 bytes");

typedef struct {
    uint32_t count; /* 0..64 */
    uint32_t reserved[4];
    DFR_FACE face[DFR_MAX_FACES];
} DFR_FACE_LIST;
VEZ_STATIC_ASSERT(sizeof(DFR_FACE_LIST) == 3348, "DFR_FACE_LIST is 3,348 bytes");
VEZ_STATIC_ASSERT(offsetof(DFR_FACE_LIST, face) == 20, "faces at 20");

/* Landmarks of one face, normalised: point[0..4] are left eye, right eye, nose tip, left and
 * right mouth corner; contour points follow. */
typedef struct {
    uint32_t count;
    float point[DFR_MAX_LANDMARK_POINTS][2];
    float score;
    uint32_t reserved[4];
} DFR_LANDMARK;
VEZ_STATIC_ASSERT(sizeof(DFR_LANDMARK) == 824, "DFR_LANDMARK is 824 bytes");
VEZ_STATIC_ASSERT(offsetof(DFR_LANDMARK, score) == 804, "landmark score at 804");

/* The detector's configuration: the first 100 bytes of its private block, then changed only
 * through SetConfig. */
typedef struct {
    float minThreshold;
    int32_t buildTag;  /* 1 recognition build, 0 capture build */
    uint32_t sizeMode; /* 0 none, 1 eye distance in pixels, 2 as a fraction of the width */
    float minEyeDistance;
    float maxEyeDistance;
    float eyeRatio;
    float roi[4]; /* x, y, w, h */
    float scale;
    uint32_t fixedSize;
    uint32_t fixedWidth;
    uint32_t fixedHeight;
    uint32_t selectType; /* 0 most centred, 1 biggest, 2 most confident, 3 all */
    float minNetFace;
    float maxFace;
    float pyramidRatio;
    float nmsThreshold;
    uint32_t reserved19;
    float reserved20;
    uint32_t reserved21[4];
} DFR_DETECT_CONFIG;
VEZ_STATIC_ASSERT(sizeof(DFR_DETECT_CONFIG) == 100, "DFR_DETECT_CONFIG is 100 bytes");
VEZ_STATIC_ASSERT(offsetof(DFR_DETECT_CONFIG, selectType) == 56, "select type at word 14");
VEZ_STATIC_ASSERT(offsetof(DFR_DETECT_CONFIG, reserved20) == 80, "word 20 at 80");

/* Detector configuration keys. */
#define FR_SET_MIN_THRESHOLD 0u
#define FR_SET_SIZE_MODE 1u
#define FR_SET_MIN_EYE_DISTANCE 2u
#define FR_SET_MAX_EYE_DISTANCE 3u
#define FR_SET_ROI_RECT 4u
#define FR_SET_SCALE 5u
#define FR_SET_SELECT_TYPE 6u
#define FR_SET_RESERVED19 7u
#define FR_SET_RESERVED20 8u

#ifdef __cplusplus
}
#endif

#endif
