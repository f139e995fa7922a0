/* Novatek HDAL graphics engine (stand-in): scaling with format conversion, such as YUV to
 * ARGB 8888, between physical addresses of the emulated shared memory. */
#ifndef HD_GFX_H
#define HD_GFX_H

#include <stdint.h>

#include "hd_video.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HD_GFX_MAX_PLANE_NUM 3

typedef struct {
    HD_DIM dim;
    uint32_t format;                            /* HD_VIDEO_PXLFMT_* */
    uintptr_t p_phy_addr[HD_GFX_MAX_PLANE_NUM]; /* 0 after the first = right after the previous plane */
    uint32_t lineoffset[HD_GFX_MAX_PLANE_NUM];  /* 0 = the plane's own width */
    uint32_t ddr_id;
} HD_GFX_IMG_BUF;

typedef struct {
    int32_t x;
    int32_t y;
    uint32_t w;
    uint32_t h;
} HD_IRECT;

typedef struct {
    HD_GFX_IMG_BUF src_img;
    HD_GFX_IMG_BUF dst_img;
    HD_IRECT src_region;
    HD_IRECT dst_region;
    uint32_t quality;
} HD_GFX_SCALE;

/* Scales src_region of src_img into dst_region of dst_img; HD_OK or a negative code. */
HD_RESULT hd_gfx_scale(const HD_GFX_SCALE* p_param);

#ifdef __cplusplus
}
#endif

#endif
