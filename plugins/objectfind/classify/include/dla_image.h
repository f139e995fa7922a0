/* Image helpers of the DLA library: plane cropping, bilinear resizing with the shared 10-bit
 * coefficient table, region cut-outs of semi-planar pictures and the writers of planar colour
 * network input. Border pixels are replicated: no helper reads outside its plane. */
#ifndef DLA_IMAGE_H
#define DLA_IMAGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Entry f holds {f, 1024 - f}. */
extern const int32_t CLS_LINEAR_COEFF_TAB[1025][2];

/* Pointers to the Y, U and V planes of one 4:2:0 picture (chroma: half stride, half rows). */
typedef struct {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
} DLA_PLANES;

/* A region in pixels. */
typedef struct {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} DLA_REGION;

/* A semi-planar picture (luma, then interleaved U/V) as DLA_roi reads it. */
typedef struct {
    uint16_t width;
    uint16_t height;
    uint32_t lumaStride;
    uint32_t chromaStride;
    uint8_t* luma;
    uint8_t* chroma;
} DLA_SP_PICTURE;

/* A picture with separate planes as DLA_roi writes it (chroma stride width / 2). */
typedef struct {
    uint16_t width;
    uint16_t height;
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
} DLA_P_PICTURE;

/* Copies the region's rows one after another (row length = region width); 1, or 0 when the
 * region leaves the stride x height plane. */
int DLA_AS_frame_roi2(const uint8_t* src, uint8_t* dst, int srcStride, int srcHeight, const DLA_REGION* region);
/* Bilinear resize of one plane; 1, or 0 for null planes or empty sizes. */
int DLA_img_resize(const uint8_t* src, uint8_t* dst, int srcWidth, int srcHeight, int dstWidth, int dstHeight);
/* Bilinear resize of the window [x0, x1) x [y0, y1) of a plane of srcStride x srcHeight. */
int DLA_roi_img_resize(const uint8_t* src, int srcStride, int x0, int x1, int y0, int y1, uint8_t* dst, int unused,
                       int dstWidth, int dstHeight, int srcHeight);
/* One bilinear sample at the 10-bit fixed-point position (x, y) of a width x height plane. */
int CLS_interpolate_linear(int x, int y, const uint8_t* plane, int stride, int width, int height);
/* Cuts a region (fractions) of a semi-planar picture into separate planes; 1 or 0. */
int DLA_roi(const DLA_SP_PICTURE* src, DLA_P_PICTURE* dst, const float region[4], int* width, float scale, int* height,
            uint32_t dstCapacity);

/* Planar colour writers: B, G, R planes of (x1 - x0) x (y1 - y0) elements from the plane
 * record; the frame-interleaved forms put plane p of frame k at slot p x f + k. */
void DLA_yuv2rgb_sep(const DLA_PLANES* planes, int x0, int x1, int y0, int y1, int stride, float* out);
void DLA_yuv2rgb_sep_ex(const DLA_PLANES* planes, int x0, int x1, int y0, int y1, int stride, int k, int f, float* out);
void DLA_yuv2rgb_sep_float_mean_scale(const DLA_PLANES* planes, int x0, int x1, int y0, int y1, int stride, float* out);
void DLA_yuv2rgb_sep_char(const DLA_PLANES* planes, int x0, int x1, int y0, int y1, int stride, uint8_t* out);
void DLA_yuv2rgb_sep_char_ex(const DLA_PLANES* planes, int x0, int x1, int y0, int y1, int stride, int k, int f,
                             uint8_t* out);

#ifdef __cplusplus
}
#endif

#endif
