/* Novatek HDAL video records shared by the video-processing unit and the graphics engine
 * (stand-in over the emulated shared memory). */
#ifndef HD_VIDEO_H
#define HD_VIDEO_H

#include <stdint.h>

#include "dsp_vca_types.h"
#include "hd_common.h"
#include "hd_common_dma.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pixel formats. Planes follow one another in memory unless given separately; a line of
 * a plane holds its samples without padding unless a line offset says otherwise. */
#define HD_VIDEO_PXLFMT_YUV420 0x520C0420u        /* Y, then interleaved U/V at half width and height */
#define HD_VIDEO_PXLFMT_YUV422 0x51100422u        /* Y, then interleaved U/V at half width */
#define HD_VIDEO_PXLFMT_YUV422_PLANAR 0x53100422u /* Y, U, V; chroma at half width */
#define HD_VIDEO_PXLFMT_RGB888_PLANAR 0x23180888u /* R, G, B planes */
#define HD_VIDEO_PXLFMT_BGR888_PLANAR 0x24180888u /* B, G, R planes */
#define HD_VIDEO_PXLFMT_ARGB8888 0x21208888u      /* one plane of 32-bit 0xAARRGGBB words */

#define HD_VIDEO_MAX_PLANE 4

typedef struct {
    uint32_t w;
    uint32_t h;
} HD_DIM;

typedef struct {
    uint32_t x;
    uint32_t y;
    uint32_t w;
    uint32_t h;
} HD_URECT;

/* A picture in shared memory. */
typedef struct {
    uint32_t sign;
    uint32_t ddr_id;
    uint32_t pxlfmt;
    HD_DIM dim;
    uint32_t count;
    uint64_t timestamp;
    uint32_t loff[HD_VIDEO_MAX_PLANE];      /* line offsets in bytes; 0 = the plane's own width */
    uintptr_t phy_addr[HD_VIDEO_MAX_PLANE]; /* plane addresses; 0 after the first = right after the previous plane */
    uint32_t blk;
    uint32_t reserved[3];
} HD_VIDEO_FRAME;

#ifdef __cplusplus
}
#endif

#endif
