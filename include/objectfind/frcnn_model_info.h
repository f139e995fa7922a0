/* The detector's description of one model package: per net and stage, which network label
 * maps to which class value, threshold and class slot, and which attribute blobs follow each
 * detection. Filled by the detector's package reader, read by the detector core. */
#ifndef FRCNN_MODEL_INFO_H
#define FRCNN_MODEL_INFO_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FRCNN_MAX_NETS 8
#define FRCNN_MAX_STAGES 8
#define FRCNN_MAX_DET_ENTRIES 16
#define FRCNN_MAX_BLOBS 8
#define FRCNN_MAX_CLASS_VALUE 15
/* Each description sits in a slot of this size inside the detector's model record. */
#define FRCNN_MODEL_INFO_SLOT 139976

typedef struct {
    uint32_t label;      /* E1: the label the network reports */
    uint32_t threshold;  /* E3: confidence threshold in thousandths */
    uint32_t classValue; /* E2: 0 to 15 */
    uint32_t spare;      /* left alone by the readers */
    uint32_t slot;       /* class slot: position of the value's first appearance */
} FRCNN_DET_INFO;

typedef struct {
    uint32_t blobId;
    uint32_t elementCount;
    uint32_t blobWord;
} FRCNN_CLS_INFO;

typedef struct {
    uint32_t stageValue;
    uint32_t outputValueB; /* of the stage's last output record */
    uint32_t taskCount;    /* of the stage's last output record */
    uint32_t typeMask;     /* OR of every task type of the stage */
    uint32_t detCount;
    uint32_t bodyWord;
    FRCNN_DET_INFO det[FRCNN_MAX_DET_ENTRIES];
    uint32_t classCount; /* distinct class values */
    uint32_t blobCount;
    FRCNN_CLS_INFO blobs[FRCNN_MAX_BLOBS];
} FRCNN_STAGE_INFO;

typedef struct {
    uint32_t position;
    uint32_t stageCount;
    FRCNN_STAGE_INFO stages[FRCNN_MAX_STAGES];
} FRCNN_NET_INFO;

typedef struct {
    uint32_t firstValue; /* model value A of the lists the package fills */
    uint32_t netCount;
    FRCNN_NET_INFO nets[FRCNN_MAX_NETS];
    uint32_t groupValue; /* model value B */
    uint8_t reserved[FRCNN_MODEL_INFO_SLOT - 8 - FRCNN_MAX_NETS * sizeof(FRCNN_NET_INFO) - 4];
} FRCNN_MODEL_INFO;

VEZ_STATIC_ASSERT(sizeof(FRCNN_DET_INFO) == 20, "FRCNN_DET_INFO is 20 bytes");
VEZ_STATIC_ASSERT(sizeof(FRCNN_CLS_INFO) == 12, "FRCNN_CLS_INFO is 12 bytes");
VEZ_STATIC_ASSERT(sizeof(FRCNN_STAGE_INFO) == 448, "FRCNN_STAGE_INFO is 448 bytes");
VEZ_STATIC_ASSERT(sizeof(FRCNN_MODEL_INFO) == FRCNN_MODEL_INFO_SLOT, "FRCNN_MODEL_INFO fills its slot");
VEZ_STATIC_ASSERT(offsetof(FRCNN_MODEL_INFO, groupValue) == 28744, "group value behind the net records");

#ifdef __cplusplus
}
#endif

#endif
