/* Geometry tests on rectangles, points and polygons, the normalised-rectangle converter and
 * drawing straight into YUV 4:2:0 frames with interleaved chroma (dsputil library). */
#ifndef DSPUTIL_GEOMETRY_H
#define DSPUTIL_GEOMETRY_H

#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DSP_VCA_MAX_POLYGON_POINTS 10

/* Integer point and polygon (pixels). */
typedef struct {
    int32_t x;
    int32_t y;
} DSP_VCA_POINT_S;
VEZ_STATIC_ASSERT(sizeof(DSP_VCA_POINT_S) == 8, "an integer point is two words");

typedef struct {
    uint32_t pointNum;
    DSP_VCA_POINT_S point[DSP_VCA_MAX_POLYGON_POINTS];
} DSP_VCA_POLYGON_S;
VEZ_STATIC_ASSERT(sizeof(DSP_VCA_POLYGON_S) == 84, "an integer polygon is a count and ten points");

/* Normalised point and polygon (fractions of the picture size), the shape of a rule. */
typedef struct {
    float x;
    float y;
} DSP_VCA_POINT_F;
VEZ_STATIC_ASSERT(sizeof(DSP_VCA_POINT_F) == 8, "a normalised point is two floats");

typedef struct {
    uint32_t pointNum;
    DSP_VCA_POINT_F point[DSP_VCA_MAX_POLYGON_POINTS];
} DSP_VCA_POLYGON_F;
VEZ_STATIC_ASSERT(sizeof(DSP_VCA_POLYGON_F) == 84, "a normalised polygon is a count and ten points");

/* ---- Geometry tests: 1 true, 0 false (also for a null argument) ---- */
int32_t DspVcaPointInRect(const DSP_VCA_POINT_S* pPoint, const DSP_VCA_RECT_U* pRect);
int32_t DspVcaRectInRect(const DSP_VCA_RECT_U* pOuter, const DSP_VCA_RECT_U* pInner);
int32_t DspVcaRectOverlapping(const DSP_VCA_RECT_U* pRectA, const DSP_VCA_RECT_U* pRectB);
/* Overlap in pixels of two normalised rectangles {x, y, w, h} on a W x H picture. */
uint32_t DspVcaRectIntersectArea(const float* pRectA, const float* pRectB, uint32_t W, uint32_t H);
int32_t DspVcaPointInPolygon(const DSP_VCA_POINT_S* pPoint, const DSP_VCA_POLYGON_S* pPolygon);
int32_t DspVcaRectInPolygon(const DSP_VCA_RECT_U* pRect, const DSP_VCA_POLYGON_F* pPolygon, uint32_t W, uint32_t H);

/* Re-expresses src (relative to w1 x h1) relative to w2 x h2 into dst; src x and y are clamped
 * into [0, 1] in place. 0, or -1 for a null pointer or a zero size (nothing written). */
int32_t ai_util_rectConvert(float* pSrcRect, uint32_t w2, uint32_t h2, float* pDstRect, uint32_t w1, uint32_t h1);

/* ---- Drawing into a 4:2:0 frame ----
 * pVideoFrame[0] is the Y plane, pVideoFrame[1] the interleaved chroma plane (same stride,
 * picture row r uses chroma row r / 2). Colour: bits 0-7 Y, bits 16-23 the first chroma
 * byte of a pair, bits 8-15 the second. Everything drawn is clipped to the W x H frame (and
 * to the stride); the box fillers, which get no frame size, clip to the stride only. */
void ai_util_drawRect(void** pVideoFrame, uint32_t W, uint32_t H, float* pRect, uint32_t lineWidth,
                      uint32_t colorIndex);
int32_t ai_util_drawRule(void** pVideoFrame, const DSP_VCA_POLYGON_F* pRule, uint32_t W, uint32_t H, uint32_t stride,
                         uint32_t color, uint32_t lineWidth);
void ai_util_drawColorRect420P(void** pVideoFrame, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t W,
                               uint32_t H, uint32_t stride, uint32_t color, uint32_t lineWidth);
void ai_util_drawHLine420P(void** pVideoFrame, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t stride,
                           uint32_t color);
void ai_util_drawVLine420P(void** pVideoFrame, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t stride,
                           uint32_t color);
void ai_util_drawDot420P(void** pVideoFrame, uint32_t x, uint32_t y, uint32_t stride, uint32_t W, uint32_t H,
                         uint32_t bVertical, uint32_t color, uint32_t lineWidth);
void ai_util_drawLine420P(void** pVideoFrame, uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2, uint32_t W,
                          uint32_t H, uint32_t stride, uint32_t color, uint32_t lineWidth);
void ai_util_drawPlane420P(void** pVideoFrame, const DSP_VCA_POLYGON_F* pPolygon, uint32_t W, uint32_t H,
                           uint32_t stride, uint32_t color, uint32_t lineWidth);

/* Kept for callers of the old interface: draw nothing, return 0. */
int32_t DspVcaDrawRect(void);
int32_t DspVcaDrawPolygon(void);

#ifdef __cplusplus
}
#endif

#endif
