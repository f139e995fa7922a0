/* Face quality: the result, threshold and check records both quality builds exchange with the
 * plugins, and the layout of the "Bio07" section's private data (a file format, read
 * byte-wise; the offsets below are its only home). */
#ifndef DFR_QUALITY_H
#define DFR_QUALITY_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One face's scores; zeroed by the library before it is filled. Slots 14 and 18..27 hold what
 * the model's head descriptors aim at them. */
typedef struct {
    float landmarkScore; /* recognition build */
    float reserved4;
    float eyeDistance;       /* pixels between landmark points 0 and 1 */
    float colorConf;         /* share of coloured pixels of the face */
    uint32_t grayLevelCount; /* grey levels holding about 95 % of the face centre, minus one */
    float grayMean;          /* face centre */
    float grayStd;           /* face centre */
    float clarity;           /* slot 8, clamped to [0, 1] */
    float pitch;             /* slot 9 */
    float yaw;               /* slot 10 */
    float roll;              /* degrees, from landmark points 0 and 1 */
    float reserved44;
    float auxScore; /* written by neither build; checked */
    float slot14;   /* clamped to [0, 1] */
    float reserved56[32];
    float faceScore;      /* overall quality in [0, 1] */
    float faceConfidence; /* the face record's confidence */
    uint32_t slot18, slot19, slot20;
    float slot21; /* clamped to [0, 1] */
    float slot22, slot23;
    float slot24; /* -1 for a negative value, else min(2 x value, 1) */
    float slot25;
    float slot26; /* clamped to [0, 1] */
    float slot27;
} DFR_QUALITY_RESULT;
VEZ_STATIC_ASSERT(sizeof(DFR_QUALITY_RESULT) == 232, "DFR_QUALITY_RESULT is 232 bytes");
VEZ_STATIC_ASSERT(offsetof(DFR_QUALITY_RESULT, slot14) == 52, "slot 14 at 52");
VEZ_STATIC_ASSERT(offsetof(DFR_QUALITY_RESULT, faceScore) == 184, "face score at 184");
VEZ_STATIC_ASSERT(offsetof(DFR_QUALITY_RESULT, slot27) == 228, "slot 27 at 228");

/* Limits of the threshold check; a value equal to a limit passes. Callers zero the record
 * before asking for defaults; maxRoll and the reserved words keep what the caller put there. */
typedef struct {
    float minLandmarkScore;         /* 0x2 */
    float defaultWord4;             /* set by the defaults, not checked */
    float minEyeDistance;           /* 0x4 */
    float minColorConf;             /* 0x8 */
    uint32_t minGrayLevelCount;     /* 0x10 */
    float minGrayMean, maxGrayMean; /* 0x20 */
    float minGrayStd, maxGrayStd;   /* 0x40 */
    float minClarity;               /* 0x400 */
    float maxPitch;                 /* 0x80, absolute */
    float maxYaw;                   /* 0x100, absolute */
    float maxRoll;                  /* 0x200, absolute; no default */
    float defaultWord52;            /* set by the defaults, not checked */
    float minAuxScore;              /* 0x1000 */
    float minSlot14;                /* 0x800 */
    uint32_t reserved64[32];
    float minFaceScore; /* 0x2000 */
} DFR_QUALITY_THRESHOLD;
VEZ_STATIC_ASSERT(sizeof(DFR_QUALITY_THRESHOLD) == 196, "DFR_QUALITY_THRESHOLD is 196 bytes");
VEZ_STATIC_ASSERT(offsetof(DFR_QUALITY_THRESHOLD, minSlot14) == 60, "slot 14 limit at 60");
VEZ_STATIC_ASSERT(offsetof(DFR_QUALITY_THRESHOLD, minFaceScore) == 192, "face score limit at 192");

typedef struct {
    uint32_t failed;   /* 1 when failMask is non-zero */
    uint32_t failMask; /* OR of the failing checks' bits */
} DFR_QUALITY_CHECK;
VEZ_STATIC_ASSERT(sizeof(DFR_QUALITY_CHECK) == 8, "DFR_QUALITY_CHECK is 8 bytes");

#define DFR_QUALITY_SECTION_KEY "Bio07"
#define DFR_QUALITY_ALGORITHM "Bio07_00"

/* Private data: three mode headers (balance, accuracy, speed), then three parameter blocks in
 * the same order. The capture build's blocks end before the check switches. */
#define DFR_QUALITY_MODES 3u
#define DFR_QUALITY_MODE_HEADER_BYTES 436u
#define DFR_QUALITY_BLOCKS_AT 1308u
#define DFR_QUALITY_BLOCK_BYTES_FR 38540u
#define DFR_QUALITY_BLOCK_BYTES_FD 38272u
#define DFR_QUALITY_PRIVATE_BYTES_FR 116928u
#define DFR_QUALITY_PRIVATE_BYTES_FD 116124u
/* Header index of each work mode's data: balance 0, accuracy 1, speed 2. */
#define DFR_QUALITY_MODE_BALANCE 0u
#define DFR_QUALITY_MODE_ACCURACY 1u
#define DFR_QUALITY_MODE_SPEED 2u

/* Mode header (436 bytes). */
#define DFR_QH_NET_COUNT_AT 0u
#define DFR_QH_STEP_COUNT_AT 4u
#define DFR_QH_STEP_NET_AT 8u /* u32 [8] */
#define DFR_QH_PRESENT_AT 40u
#define DFR_QH_PREP_SIZE_AT 52u /* {u32 height, u32 width} [6] */
#define DFR_QH_PREP_AT 100u     /* DFR_QUALITY_PREP [6] */
#define DFR_QUALITY_MAX_STEPS 6u

/* DFR_QUALITY_PREP (56 bytes). */
#define DFR_QUALITY_PREP_BYTES 56u
#define DFR_QP_KIND_AT 0u     /* 1 alignment, 2 crop of the face rectangle, 3 alignment then crop */
#define DFR_QP_LANDMARK_AT 4u /* u32 [4] */
#define DFR_QP_POINT_COUNT_AT 20u
#define DFR_QP_REF_AT 24u /* float [6]: three x, y pairs */
#define DFR_QP_CROP_X_AT 48u
#define DFR_QP_CROP_Y_AT 52u
#define DFR_QUALITY_PREP_ALIGN 1u
#define DFR_QUALITY_PREP_CROP 2u
#define DFR_QUALITY_PREP_ALIGN_CROP 3u

/* Parameter block. */
#define DFR_QB_HEADS_AT 0u
#define DFR_QUALITY_MAX_HEADS 30u
#define DFR_QB_VISIBILITY_AT 10920u /* float [1653] */
#define DFR_QUALITY_VISIBILITY_FLOATS 1653u
#define DFR_QB_FACE_SCORE_AT 17532u /* float [29] */
#define DFR_QUALITY_FACE_SCORE_FLOATS 29u
#define DFR_QB_SLOTS_AT 17660u /* work area: float [27][96] */
#define DFR_QUALITY_SLOTS 27u
#define DFR_QUALITY_SLOT_FLOATS 96u
#define DFR_QB_HEAD_COUNT_AT 28028u
#define DFR_QB_ITEMS_AT 28032u /* work area: float [256][10] */
#define DFR_QUALITY_ITEM_FLOATS 10u
#define DFR_QUALITY_MAX_FACES 256u
#define DFR_QB_SWITCHES_AT 38288u /* u32 [13], recognition build */
#define DFR_QUALITY_CHECKS 13u
#define DFR_QB_DEFAULTS_AT 38348u /* {set 0, set 1} [18], recognition build */
#define DFR_QUALITY_DEFAULT_PAIRS 18u

/* DFR_QUALITY_HEAD (364 bytes). */
#define DFR_QUALITY_HEAD_BYTES 364u
#define DFR_QD_OUTPUT_COUNT_AT 0u
#define DFR_QD_STEP_AT 4u
#define DFR_QD_BLOB_AT 8u
#define DFR_QD_ROW_AT 12u
#define DFR_QD_COLUMN_AT 16u
#define DFR_QD_TABLE_AT 20u /* float [50] */
#define DFR_QUALITY_TABLE_FLOATS 50u
#define DFR_QD_INTERP_AT 220u
#define DFR_QD_SIGMOID_AT 224u
#define DFR_QD_PARAMS_AT 228u /* float [32] */
#define DFR_QUALITY_ITEM_PARAMS 32u
#define DFR_QD_SPLIT_AT 356u
#define DFR_QD_DECODER_AT 360u
#define DFR_QUALITY_MAX_DECODER 6u
#define DFR_QUALITY_MAX_ROW 26u
#define DFR_QUALITY_MAX_COLUMN 9u

/* Columns of a score slot. */
#define DFR_QS_DECODER 10u
#define DFR_QS_TABLE 11u
#define DFR_QS_INTERP 61u
#define DFR_QS_PARAMS 62u
#define DFR_QS_SPLIT 94u
#define DFR_QS_VALUE 95u

#ifdef __cplusplus
}
#endif

#endif
