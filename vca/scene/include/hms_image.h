/* Image utilities of the scene-analysis library on 8-bit YUV 4:2:0 planes: resizing (10-bit
 * bilinear, two-pass cubic), down-sampling and the integer BT.601 conversion to BGR. */
#ifndef HMS_IMAGE_H
#define HMS_IMAGE_H

#include <stdint.h>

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
void HMS_COM_down_sampling_2X2(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height);
void HMS_COM_down_sampling_2X2_pitch(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int32_t pitch);
void HMS_COM_down_sampling_4x4(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height);
void HMS_COM_down_sampling_4x4_pitch(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int32_t pitch);
/* One pixel: c = 298 (Y - 16), d = first-kind chroma - 128, e = second-kind chroma - 128. */
void HMS_COM_yuv_to_bgr_pixel(uint8_t y, uint8_t first, uint8_t second, uint8_t* bgr);
void HMS_COM_yv12_to_bgr(uint8_t* dst, const uint8_t* luma, const uint8_t* first, const uint8_t* second, int32_t width,
                         int32_t height);

#ifdef __cplusplus
}
#endif

#endif
