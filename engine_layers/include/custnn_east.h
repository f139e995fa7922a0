/* EastOutput layer: quadrilaterals from an EAST geometry map and score map, with the exact
 * polygon overlap, locality and corner-voting merges, NMS and squaring they go through. */
#ifndef CUSTNN_EAST_H
#define CUSTNN_EAST_H

#include <stdint.h>

#include "nt_cnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CUSTNN_EAST_MAX_CLASSES 20
#define CUSTNN_EAST_SCALE 10000.0f

/* Per corner index: x, y and a weight (a slot below 0.5 is empty). */
typedef struct {
    float slot[4][3];
} CUSTNN_EAST_CORNER_ACC;
VEZ_STATIC_ASSERT(sizeof(CUSTNN_EAST_CORNER_ACC) == 48, "CUSTNN_EAST_CORNER_ACC is 48 bytes");

#define CUSTNN_ERR_EAST_NMS_THRESH ((int32_t)0x86100e00)
#define CUSTNN_ERR_EAST_SCORE_THRESH ((int32_t)0x86100e01)
#define CUSTNN_ERR_EAST_STRIDE ((int32_t)0x86100e02)
#define CUSTNN_ERR_EAST_METHOD ((int32_t)0x86100e03)
#define CUSTNN_ERR_EAST_IN_TYPE ((int32_t)0x86100e04)
#define CUSTNN_ERR_EAST_OUT_TYPE ((int32_t)0x86100e05)
#define CUSTNN_ERR_EAST_IN_BLOB ((int32_t)0x86100e06)
#define CUSTNN_ERR_EAST_OUT_BLOB ((int32_t)0x86100e07)
#define CUSTNN_ERR_EAST_NULL ((int32_t)0x86100e08)
#define CUSTNN_ERR_EAST_CLASSES ((int32_t)0x86100e0c)
#define CUSTNN_ERR_EAST_NO_SCRATCH (-21)

/* The layer's parameter block (256 bytes on the device). */
typedef struct {
    float nmsThreshold;   /* 0..1 */
    float scoreThreshold; /* 0..1 */
    uint32_t unused8;
    int32_t stride;    /* 0..9999 */
    int32_t nmsMethod; /* 0, 1 RBOX; 2, 3 QUAD; 1 and 3 corner voting */
    int32_t geoShift;
    int32_t scoreShift;
    int32_t geoType;
    int32_t scoreType;
    int32_t outType;
    float geoFactor;   /* set by the entry */
    float scoreFactor; /* set by the entry */
    NT_ACNN_BLOB geo;  /* batch, channels, height, width; data set by the entry */
    NT_ACNN_BLOB score;
    NT_ACNN_BLOB output;  /* batch (box count) and channels (9 or 10) written by the core */
    NT_ACNN_BLOB scratch; /* product of the shape words: scratch bytes */
} CUSTNN_EAST_OUT_PROTO_PARAM;
#if UINTPTR_MAX == 0xFFFFFFFF
VEZ_STATIC_ASSERT(sizeof(CUSTNN_EAST_OUT_PROTO_PARAM) == 256, "CUSTNN_EAST_OUT_PROTO_PARAM is 256 bytes");
VEZ_STATIC_ASSERT(offsetof(CUSTNN_EAST_OUT_PROTO_PARAM, geo) == 48, "EAST geometry blob at 48");
VEZ_STATIC_ASSERT(offsetof(CUSTNN_EAST_OUT_PROTO_PARAM, output) == 152, "EAST output blob at 152");
VEZ_STATIC_ASSERT(offsetof(CUSTNN_EAST_OUT_PROTO_PARAM, scratch) == 204, "EAST scratch blob at 204");
#endif

/* The real sizes (bytes) of the buffers behind the block's addresses. */
typedef struct {
    uint32_t geoBytes;
    uint32_t scoreBytes;
    uint32_t outputBytes;
    uint32_t scratchBytes;
} CUSTNN_EAST_BUFFERS;

/* The core: 0, a 0x86100e0x code, or -21 when the scratch runs out. */
int32_t CUSTNN_EAST_OUT_Process(CUSTNN_EAST_OUT_PROTO_PARAM* param, const CUSTNN_EAST_BUFFERS* buffers);

/* Quadrilaterals are 8 floats (x0, y0 .. x3, y3). */
float custnn_east_poly_iou(const float* a, const float* b);
float custnn_east_poly_iomin(const float* a, const float* b);
uint32_t custnn_east_merge(float* quads, float* scores, uint32_t n, float threshold);
uint32_t custnn_east_merge_corners(float* quads, float* scores, uint32_t n, const float* anchors, float threshold,
                                   CUSTNN_EAST_CORNER_ACC* corners);
uint32_t custnn_east_nms(float* quads, float* scores, uint32_t* classNumbers, uint32_t n, float threshold,
                         uint32_t classes);
uint32_t custnn_east_nms_corners(float* quads, float* scores, uint32_t* classNumbers, CUSTNN_EAST_CORNER_ACC* corners,
                                 float threshold, int32_t method, uint32_t n, uint32_t classes);
void custnn_east_square_quad(float* quad);

/* Kept beside the layer for hand-made experiments (the layer itself does not use them):
 * value x 2^shift truncated toward zero into 16 bits, wrapping rather than saturating (NaN and
 * values beyond 64 bits give 0); and a microsecond stopwatch that stores the wall-clock time in
 * microseconds into *word and returns the difference to the value *word held. */
void custnn_east_float_to_s16(const float* in, int16_t* out, uint32_t count, int32_t shift);
uint32_t custnn_east_time_us(uint32_t* word);

#ifdef __cplusplus
}
#endif

#endif
