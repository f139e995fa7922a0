/* Platform layer: records and codes shared by the video units (decoder, video processing,
 * encoder) of the stand-in. Decoded pictures are planar 4:2:0: the Y plane, then U, then V,
 * each chroma plane a quarter of the luma size, in the emulated shared memory (plt_emu.h). */
#ifndef PLT_VIDEO_H
#define PLT_VIDEO_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"
#include "plt_mem.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Codes of the video units besides the PLT_ERR_* codes of plt_mem.h. */
#define PLT_ERR_TIMEOUT ((int32_t)-15)          /* a wait ran out: a full queue, or nothing came in time */
#define PLT_ERR_NOT_READY ((int32_t)0xA0010007) /* nothing to take yet */
#define PLT_ERR_STREAM ((int32_t)0xA0010008)    /* data the decoder cannot decode */
#define PLT_ERR_STATE ((int32_t)0xA0010009)     /* not allowed in the unit's present state */
#define PLT_ERR_TOO_LARGE ((int32_t)0xA001000A) /* data larger than the buffer meant for it */
#define PLT_ERR_END ((int32_t)0xA001000B)       /* a drained stream has given out its last picture */

/* Module ids of plt_func_bindPath. */
#define PLT_MODULE_VPSS 5u
#define PLT_MODULE_ENC 7u
#define PLT_MODULE_DEC 8u

/* Pool type of a buffer record: the common pool of the video units. */
#define PLT_POOL_COMMON 37u

/* Picture formats of a frame record. */
#define PLT_VIDEO_PXLFMT_YUV420_PLANAR 3u /* Y, U, V planes: what the video decoder's own channel gives */
#define PLT_VIDEO_PXLFMT_YUV422_SP                                                                                     \
    5u /* Y plane, then U and V interleaved (U first) at half width and full height: what the                          \
        * picture decoder gives (PLT_PXLFMT_YUV422) */
#define PLT_VIDEO_PXLFMT_YUV420_SP                                                                                     \
    6u /* Y plane, then U and V interleaved (U first): what the                                                        \
        * JPEG encoder is given (PLT_PXLFMT_YUV420_ENC) */

/* A buffer of the video units (six words). */
typedef struct {
    uint32_t ddrId;    /* in: memory controller */
    uint32_t phyAddr;  /* out: physical address */
    void* pVirAddr;    /* out: virtual address */
    uint32_t size;     /* bytes (in: wanted) */
    uint32_t blockId;  /* out: the platform's block word */
    uint32_t poolType; /* in: PLT_POOL_COMMON */
} PLT_VIDEO_BUF;
VEZ_DEVICE_ASSERT(sizeof(PLT_VIDEO_BUF) == 24, "PLT_VIDEO_BUF is six words");

/* One picture (160 bytes). Strides of 0 mean the plane's width. */
typedef struct {
    uint32_t width;  /* word 0 */
    uint32_t height; /* word 1 */
    uint32_t reserved0;
    uint32_t pxlFmt; /* word 3: PLT_VIDEO_PXLFMT_* */
    uint32_t reserved1[2];
    uint32_t phyAddr[3]; /* words 6..8: Y, U, V */
    void* pVirAddr[3];   /* words 9..11 */
    uint32_t stride[3];  /* words 12..14 */
    uint32_t reserved2[13];
    uint64_t timeStamp; /* words 28..29: as sent with the coded data */
    uint32_t reserved3[7];
    uint32_t ddrId; /* word 37 */
    uint32_t reserved4[2];
} PLT_VIDEO_FRAME;
VEZ_DEVICE_ASSERT(sizeof(PLT_VIDEO_FRAME) == 160, "PLT_VIDEO_FRAME is 160 bytes");
VEZ_DEVICE_ASSERT(offsetof(PLT_VIDEO_FRAME, phyAddr) == 24, "PLT_VIDEO_FRAME Y physical address is word 6");
VEZ_DEVICE_ASSERT(offsetof(PLT_VIDEO_FRAME, pVirAddr) == 36, "PLT_VIDEO_FRAME Y virtual address is word 9");
VEZ_DEVICE_ASSERT(offsetof(PLT_VIDEO_FRAME, timeStamp) == 112, "PLT_VIDEO_FRAME time stamp is word 28");
VEZ_DEVICE_ASSERT(offsetof(PLT_VIDEO_FRAME, ddrId) == 148, "PLT_VIDEO_FRAME DDR id is word 37");

#ifdef __cplusplus
}
#endif

#endif
