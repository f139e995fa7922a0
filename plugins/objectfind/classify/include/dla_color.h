/* Integer colour conversions between limited-range BT.601 YUV, RGB and HSV for 8-bit
 * pictures, driven by the exported lookup tables: one pixel, or whole pictures in several
 * plane layouts. */
#ifndef DLA_COLOR_H
#define DLA_COLOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const int16_t DLA_R_Y[256];
extern const int16_t DLA_R_V[256];
extern const int16_t DLA_G_U[256];
extern const int16_t DLA_G_V[256];
extern const int16_t DLA_B_U[256];
extern const int16_t DLA_Y_R[256];
extern const int16_t DLA_Y_G[256];
extern const int16_t DLA_Y_B[256];
extern const int16_t DLA_U_R[256];
extern const int16_t DLA_U_G[256];
extern const int16_t DLA_U_B[256];
extern const int16_t DLA_V_R[256];
extern const int16_t DLA_V_G[256];
extern const int16_t DLA_V_B[256];
extern const int32_t DLA_div_table[256];
extern const int32_t DLA_hdiv_table180[256];

/* Pixel conversion types. */
#define DLA_CVT_RGB2YUV 0
#define DLA_CVT_YUV2RGB 1
#define DLA_CVT_YUV2HSV 2

/* Picture conversion types. */
#define DLA_CVT_IMG_YUV420P_RGB 16  /* Y, U, V planes of 4:2:0 */
#define DLA_CVT_IMG_YUV420SP_RGB 17 /* Y and interleaved U/V (U first) */
#define DLA_CVT_IMG_YUV444_RGB 18   /* Y, U, V planes of full size */
#define DLA_CVT_IMG_RGB_YUV444 19
#define DLA_CVT_IMG_YUV420P_HSV 32
#define DLA_CVT_IMG_YUV420SP_HSV 33
#define DLA_CVT_IMG_YUV444_HSV 34

int DLA_VCA_cvt_color_pix(int a, int b, int c, uint8_t* out1, uint8_t* out2, uint8_t* out3, int type);
int DLA_VCA_cvt_yuv2hsv(int y, int u, int v, uint8_t* h, uint8_t* s, uint8_t* value);

/* Picture converters. A 4:2:0 chroma plane has height / 2 rows (width / 2 bytes each for the
 * planar form, width bytes for the interleaved one); sizes below 2 x 2 are refused for the
 * 4:2:0 forms. Nothing outside the planes is read or written. */
int DLA_VCA_cvt_color_img(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* o0, uint8_t* o1,
                          uint8_t* o2, int width, int height, int type);
int DLA_VCA_cvt_YUV420MV2RGB_img(const uint8_t* y, const uint8_t* uv, uint8_t* r, uint8_t* g, uint8_t* b, int width,
                                 int height);
int DLA_VCA_cvt_YUV2RGB_img(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* r, uint8_t* g, uint8_t* b,
                            int width, int height);
int DLA_VCA_cvt_RGB2YUV_img(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* y, uint8_t* u, uint8_t* v,
                            int width, int height);
int DLA_VCA_cvt_YUV4202HSV_img(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* h, uint8_t* s,
                               uint8_t* value, int width, int height);
int DLA_VCA_cvt_YUV420MV2HSV_img(const uint8_t* y, const uint8_t* uv, uint8_t* h, uint8_t* s, uint8_t* value, int width,
                                 int height);
int DLA_VCA_cvt_YUV2HSV_img(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* h, uint8_t* s,
                            uint8_t* value, int width, int height);

#ifdef __cplusplus
}
#endif

#endif
