/* Quadrilateral overlap and NMS of the YoloQuadra layer: exact integer geometry on corners
 * scaled by 4096 (module vzann_yoloquadra). */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int32_t x;
    int32_t y;
} CUSTNN_POINT;

/* Bounding box of a polygon. */
typedef struct {
    int32_t maxX;
    int32_t minX;
    int32_t maxY;
    int32_t minY;
} CUSTNN_QUAD_BOX;

/* Bytes of the work area that covers the largest overlap computation (24 points). */
#define CUSTNN_QUAD_WORK_BYTES 452u

/* 1 when the point lies inside the closed polygon poly[0..n] (poly[n] = poly[0]) or on its
 * border, 0 outside. */
int32_t CUSTNN_point_in_quad(const CUSTNN_POINT* poly, CUSTNN_POINT point, int32_t n, const CUSTNN_QUAD_BOX* box);
/* 1 with the crossing point (truncated) when the segments cross strictly inside, else 0. */
int32_t CUSTNN_segment_intersect(const CUSTNN_POINT* segment1, const CUSTNN_POINT* segment2, CUSTNN_POINT* crossing);
/* Convex hull without collinear points; -21 for a missing pointer, -19 for count <= 0. The
 * work area holds a copy of the points (rounded up to 128 bytes) and a deque of 2 count + 1
 * indexes. */
int32_t CUSTNN_convex_hull(const CUSTNN_POINT* points, int32_t count, void* work, CUSTNN_POINT* hull,
                           int32_t* hullCount);
/* Overlap ratio of two quadrilaterals given as 8 integers (x0 y0 .. x3 y3). */
void CUSTNN_quad_iou(const int32_t* a, const int32_t* b, void* work, float* result);
/* Suppresses (class -1) every later quadrilateral whose overlap with a kept earlier one is
 * above the threshold, whatever its class, and moves the kept ones to the front. Corners in
 * 0..1, 8 floats per quadrilateral. */
void CUSTNN_YLQUADRA_nms(float* quads, float* scores, float* classes, int32_t* count, float threshold, void* work);

#ifdef __cplusplus
}
#endif
