/* The detection channel's queued frame record. */
#ifndef FRCNN_PROC_BUF_H
#define FRCNN_PROC_BUF_H

#include <stdint.h>

#include "ai_frcnn_records.h"

/* What the record's picture is. */
enum FrcnnRecordState : uint32_t {
    FRCNN_RECORD_QUEUED = 0,    /* the 800 x 480 copy of this frame */
    FRCNN_RECORD_NO_PICTURE = 1 /* the frame could not be copied: reported as failed, never analysed */
};

/* One queued frame: the 800 x 480 copy and what the result needs of the frame.
 * Invariant: with state FRCNN_RECORD_QUEUED width, height and stride are the copy's (800, 480,
 * 800); with FRCNN_RECORD_NO_PICTURE they are the frame's own, so that the failed result names
 * the input it belongs to. */
typedef struct {
    uint32_t width, height, stride;
    uint32_t timeStamp;
    uint32_t formatCode;
    void* planesVir[3];
    void* planesPhy[3];
    uint32_t state; /* FrcnnRecordState */
    DSP_VCA_DATE_TIME dateTime;
    uint32_t hostWordA, ddrId, hostWordB, hostWordC;
    AI_INPUT_DATA_PARAM param;
} AI_FRCNN_PROC_BUF;

/* Offsets of the planes inside a frame buffer of AI_FRCNN_PICTURE_BYTES. */
#define AI_FRCNN_U_OFFSET (AI_FRCNN_WIDTH * AI_FRCNN_HEIGHT)
#define AI_FRCNN_V_OFFSET (AI_FRCNN_WIDTH * AI_FRCNN_HEIGHT * 5 / 4)

/* Fills a frame record's picture from a frame; false (the record's size then the frame's) when
 * there is no usable picture. */
bool ai_frcnn_getVideoData(AI_FRCNN_PROC_BUF& rec, const DSP_VCA_PROC_BUF& frame);

#endif
