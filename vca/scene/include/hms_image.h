/* Image utilities of the scene-analysis library on 8-bit YUV 4:2:0 planes: resizing (10-bit
 * bilinear, two-pass cubic), down-sampling and the integer BT.601 conversion to BGR. */
#ifndef HMS_IMAGE_H
#define HMS_IMAGE_H

#include <stdint.h>

#include "vca_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Entry k: the 10-bit bilinear weights (k, 1024 - k) of the fraction k / 1024. */
extern int32_t hms_linear_coeff_tab[1025][2];
/* Entry k: the cubic kernel (a = -0.75) at k / 1024 and 1 + k / 1024, times 1024, truncated. */
extern int32_t hms_cubic_coeff_tab[1025][2];

int32_t HMS_COM_img_resize(const uint8_t* src, uint8_t* dst, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH);
int32_t HMS_COM_img_resize_V2(const uint8_t* src, uint8_t* dst, uint8_t* scratch, int32_t srcW, int32_t srcH,
                              int32_t dstW, int32_t dstH);
/* The destination comes first here, while the resize functions above take the source first. Two
   writable buffers passed in the wrong order still compile. */
void HMS_COM_down_sampling_2X2(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height);
void HMS_COM_down_sampling_2X2_pitch(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int32_t pitch);
void HMS_COM_down_sampling_4x4(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height);
void HMS_COM_down_sampling_4x4_pitch(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int32_t pitch);
/* One pixel: c = 298 (Y - 16), d = first-kind chroma - 128, e = second-kind chroma - 128. */
void HMS_COM_yuv_to_bgr_pixel(uint8_t y, uint8_t first, uint8_t second, uint8_t* bgr);
/* Chroma 128 makes both d and e zero, so the pixel is grey. Exchanging first and second tints the
   picture wrongly instead of failing. BGR output takes 3 bytes per pixel, so a row of 352 pixels
   is 1056 bytes. */
void HMS_COM_yv12_to_bgr(uint8_t* dst, const uint8_t* luma, const uint8_t* first, const uint8_t* second, int32_t width,
                         int32_t height);

/* Copying this struct copies the plane pointers, not the pixels. In 4:2:0 a chroma plane has half
   the luma width and height: 704 x 576 luma goes with 352 x 288 chroma. The reserved bytes bring
   plane to offset 16, aligned for 8-byte pointers without hidden padding. */
typedef struct HMS_YUV_IMG {
    uint16_t width;
    uint16_t height;
    int32_t lumaPitch;
    int32_t chromaPitch;
    uint8_t reserved[4];
    uint8_t* plane[3];
} HMS_YUV_IMG;

/* Origin and size, unlike the inclusive edges of HMS_COM_RECT: x 10 with w 20 covers columns 10 to
   29, which the other type writes as left 10, right 29. */
typedef struct HMS_INT_RECT {
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
} HMS_INT_RECT;

int32_t PA_IMG_ResizeYUVC2(const uint8_t* src, int32_t srcW, int32_t srcH, int32_t channels, int32_t rx, int32_t ry,
                           int32_t rw, int32_t rh, uint8_t* dst, int32_t dstW, int32_t dstH);
/* Interleaved chroma is counted in pairs of two bytes: 176 pairs span 352 bytes, and pitch must be
   at least that large. */
void HMS_COM_down_sampling_2X2_NV12(uint8_t* first, uint8_t* second, const uint8_t* src, int32_t pairs, int32_t rows,
                                    int32_t pitch);
void HMS_COM_down_sampling_2X2_UV(uint8_t* dst, const uint8_t* src, int32_t pairs, int32_t rows, int32_t pitch);
void HMS_COM_down_sampling_1X1_NV12(uint8_t* first, uint8_t* second, const uint8_t* src, int32_t pairs, int32_t rows,
                                    int32_t pitch);
void HMS_COM_down_sampling_1X1_pitch(uint8_t* dst, const uint8_t* src, int32_t rowBytes, int32_t rows, int32_t pitch);
void HMS_COM_copy_img_pitch(uint8_t* dst, const uint8_t* src, int32_t rowBytes, int32_t rows, int32_t pitch);
void HMS_COM_copy_yuv420_pitch(HMS_YUV_IMG* dst, const HMS_YUV_IMG* src);
/* The cut-out starts y * pitch + x bytes into the plane: pitch 720 with x 16 and y 8 gives 5776.
   An x larger than the real row would silently read from the next row. */
void HMS_COM_abstract_roi_frame(const uint8_t* plane, uint8_t* dst, int32_t unused1, int32_t unused2, int32_t pitch,
                                const HMS_INT_RECT* rect);
/* Chroma has one sample pair for every 2 x 2 luma pixels, so an odd x or y in rect falls between
   pairs; even values keep luma and chroma aligned. */
void HMS_COM_abstract_roi_frame_nv12(const uint8_t* plane, uint8_t* first, uint8_t* second, int32_t unused1,
                                     int32_t unused2, int32_t pitch, const HMS_INT_RECT* rect);
/* Packed NV12 needs width * height * 3 / 2 bytes: 704 x 576 takes 608256. The size of dst is not
   passed, so the caller must guarantee the room. */
uint8_t* HMS_COM_YUV420_to_NV12(uint8_t* dst, const HMS_YUV_IMG* src);
void HMS_COM_NV12_to_YV12_pitch(const HMS_YUV_IMG* src, uint8_t* dst);
void HMS_UVU2UV(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);
void HMS_UV2UVU(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);
int32_t HMS_YUV2RGB(const uint8_t* yuv, uint8_t* dst, int32_t width, int32_t height);
int32_t HMS_YUVtoBGR(const HMS_YUV_IMG* img, uint8_t* dst, int32_t width, int32_t height);
void HMS_COM_copy_video_data(VCA_IMAGE* dst, const VCA_IMAGE* src);
void HMS_COM_copy_video_data_with_pitch(VCA_IMAGE* dst, const VCA_IMAGE* src);
void HMS_COM_yuv4202bgr_roi(const uint8_t* luma, const uint8_t* chroma, uint8_t* dst, int32_t pitch, int32_t width,
                            const HMS_INT_RECT* rect);
void HMS_COM_yuv4202bgr_pitch(const uint8_t* luma, const uint8_t* chroma, uint8_t* dst, int32_t dstPitch,
                              int32_t unused, int32_t srcPitch, const HMS_INT_RECT* rect);
/* Neither scratch buffer comes with a size, so the caller must provide enough for the largest rect
   and output it will use. */
int32_t HMS_COM_roi_resize_pitch_NV12(const VCA_IMAGE* src, VCA_IMAGE* dst, const HMS_INT_RECT* rect, uint8_t* scratch1,
                                      uint8_t* scratch2);
int32_t HMS_COM_roi_resize_pitch_NV12_float(const VCA_IMAGE* src, VCA_IMAGE* dst, const HMS_INT_RECT* rect,
                                            uint8_t* scratch1, uint8_t* scratch2);
int32_t HMS_COM_roi_resize_pitch_NV12_YV12(const VCA_IMAGE* src, VCA_IMAGE* dst, const HMS_INT_RECT* rect,
                                           uint8_t* scratch);
int32_t HMS_enlarge_hesh_rect_pr(const float* box, HMS_INT_RECT* out, int32_t width, int32_t height);
int32_t HMS_enlarge_ped_rect_pr(const float* box, HMS_INT_RECT* out, int32_t width, int32_t height, float cx, float cy,
                                int32_t flag);
int32_t HMS_enlarge_ped_rect_pr_V2(const float* box, HMS_INT_RECT* out, int32_t width, int32_t height);
/* The height is the last argument, after two unused ones. Passing width and height side by side
   compiles but puts the height into an unused slot. */
void HMS_PPY_rect_warp(const float* box, float* out, const float* region, int32_t width, int32_t unused1,
                       int32_t unused2, int32_t height);

#ifdef __cplusplus
}
#endif

#endif
