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

#ifdef __cplusplus
}
#endif

#endif
