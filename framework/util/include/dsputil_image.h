/* Image services of the dsputil library: scaling, cropping, copying and converting YUV
 * pictures in the platform's physical memory through six hardware conversion paths. */
#ifndef DSPUTIL_IMAGE_H
#define DSPUTIL_IMAGE_H

#include <stdint.h>

#include "ai_types.h"
#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Number of hardware conversion paths, and the mode-channel map they come from. */
#define AI_UTIL_CONVERT_PATHS 6
#define AI_UTIL_CONVERT_MODCHAN_KEY 3
/* Size of the intermediate picture buffer of two-pass conversions. */
#define AI_UTIL_CONVERT_MEM_SIZE 0x180000u

/* One side of a conversion (srcVpssParam / dstVpssParam). */
typedef struct {
    uint32_t id;      /* DDR id of the picture's memory */
    uint32_t phy;     /* physical address of the first plane */
    uint32_t px;      /* platform picture format code */
    uint32_t bcrop;   /* source: take only rect; destination: the buffer is rect.w x rect.h */
    uint32_t rect[4]; /* x, y, w, h */
    uint32_t w;       /* picture width (= line stride) */
    uint32_t h;       /* picture height */
} DSP_VCA_VPSS_PARAM;
VEZ_STATIC_ASSERT(sizeof(DSP_VCA_VPSS_PARAM) == 40, "DSP_VCA_VPSS_PARAM is ten words");

/* Sets up the conversion paths, the intermediate buffer and their locks (CPU 0, once).
 * 0, or -1 / the lock service's code on failure. */
int32_t ai_util_initConvert(void);

/* Frames (DSP_VCA_PROC_BUF) are read by the frame rule of dsp_vca_frame_layout.h: by the
 * layout their frameLayout word names, or, when it is 0, the direct meaning of their
 * pixelFormat code (NV12, NV21, NV16, NV61, planar 4:2:0 and 4:2:2), rows of `stride` bytes,
 * every plane where the record's addresses of either kind put it (no chroma address: the
 * chroma follows the luma). Only a record of neither (a code that names no frame layout, such
 * as an RGB picture's) is read by its pixelFormat as the caller's picture format code of
 * ai_util_scale, a contiguous picture (rows of `stride` bytes, the chroma right after the luma,
 * the other plane addresses not read). A frame in macroblocks, with a stride shorter than its
 * width or without a luma address is refused (-1, logged); planar 4:2:0 also needs its virtual
 * addresses. The unit keeps the chroma order it reads: a destination is written U first, or V
 * first from a V-first frame, and its frameLayout word says which. Destinations are contiguous
 * pictures of packed rows. */

/* Scales a whole picture into another. srcFormat and dstFormat are the caller's picture
 * format codes (AI_VCA_DATA_FORMAT); rows are stride bytes long (not shorter than the width)
 * and the chroma follows the luma plane; both formats must give the chroma in the same order.
 * A picture described by a frame record goes through ai_util_scaleFrame instead. The virtual
 * addresses are not used. 0 when converted, -1 when refused, a negative platform code when
 * the conversion failed (all logged). */
int32_t ai_util_scale(uint32_t phySrc, uint32_t srcW, uint32_t srcH, uint32_t srcStride, uint32_t srcFormat,
                      void* virSrc, uint32_t phyDst, uint32_t dstW, uint32_t dstH, uint32_t dstStride,
                      uint32_t dstFormat, void* virDst);
/* Cuts the rectangle {x, y, w, h} (fractions of the source size, clamped into the caller's
 * array) out of the frame and scales it into the destination; a destination of size 0 x 0
 * receives the crop's size. Results as ai_util_scale. */
int32_t ai_util_getSubPic(DSP_VCA_PROC_BUF* pSrcBuf, float pRect[4], DSP_VCA_PROC_BUF* pDstBuf);
/* The same with the rectangle in pixels. */
int32_t ai_util_getSubPic_U(DSP_VCA_PROC_BUF* pSrcBuf, uint32_t pRect[4], DSP_VCA_PROC_BUF* pDstBuf);
/* Scales a whole frame to the destination's width and height, at the top left of a buffer
 * whose size is the destination's video rectangle. Results as ai_util_scale. */
int32_t ai_util_videoFrameScale(DSP_VCA_PROC_BUF* pSrcBuf, DSP_VCA_PROC_BUF* pDstBuf);
/* Scales a whole frame to the destination's width and height, into a buffer of that size;
 * the destination's frameLayout word receives the layout written. Results as ai_util_scale. */
int32_t ai_util_scaleFrame(DSP_VCA_PROC_BUF* pSrcBuf, DSP_VCA_PROC_BUF* pDstBuf);
/* DMA copy of width x height bytes (x 3 / 2 with bYuv420); 0 or -1. */
int32_t ai_util_dataCopy(uint32_t phySrc, uint32_t width, uint32_t height, uint32_t srcStride, uint32_t srcDdrId,
                         uint32_t phyDst, uint32_t dstStride, uint32_t dstDdrId, uint32_t bYuv420);
/* YUV picture to an ARGB 8888 picture of the same size: a frame whose record names its
 * layout is read by it (V-first chroma refused), else as semi-planar 4:2:2 with the chroma at
 * the second plane address; 0 or -1. */
int32_t ai_util_yuvToRgb(DSP_VCA_PROC_BUF* pSrcBuf, DSP_VCA_PROC_BUF* pDstBuf);

/* The reading of a host's picture every plugin makes: the packed NV12 picture (U first) the
 * plugin asks for in pPicture, made of the region pRegion {x, y, w, h} in pixels (NULL: the
 * whole frame; a region is held inside the frame) of any frame the frame rule reads.
 *
 * pPicture names its width and height, its luma by pDataVir[0] and pDataPhy[0] and its DDR id;
 * its rows are its width and its chroma follows the luma at once. The region is copied as it
 * is when it has the picture's size, and scaled into the picture otherwise; either way every
 * layout of one frame gives the same pixels. On success the record's stride, chroma
 * addresses and frameLayout (NV12) are set and the frame's number, time stamp, date-time and
 * levels (bVideoRange) go with it; its pixelFormat is the caller's.
 *
 * Refusals, one for every plugin, each a code of its own (logged, and named by
 * ai_util_framePictureRefusal):
 *   AI_UTIL_PICTURE_BAD_CALL    a null record, a picture without size or addresses, a frame
 *                               or region of size 0;
 *   AI_UTIL_PICTURE_NO_LUMA     the frame names no luma (null physical luma address);
 *   AI_UTIL_PICTURE_UNREADABLE  a layout without a plane rule (macroblocks, unknown codes) or
 *                               planar half rows too short for the chroma;
 *   AI_UTIL_PICTURE_SHORT_ROWS  rows shorter than the frame's width;
 *   AI_UTIL_PICTURE_FAILED      the platform's copy or scaler failed.
 * A chroma plane is found by either kind of address, or follows the luma (the frame rule). */
#define AI_UTIL_PICTURE_BAD_CALL (-1)
#define AI_UTIL_PICTURE_NO_LUMA (-2)
#define AI_UTIL_PICTURE_UNREADABLE (-3)
#define AI_UTIL_PICTURE_SHORT_ROWS (-4)
#define AI_UTIL_PICTURE_FAILED (-5)
int32_t ai_util_framePicture(const DSP_VCA_PROC_BUF* pFrame, const uint32_t pRegion[4], DSP_VCA_PROC_BUF* pPicture);
/* The region of a w x h frame that ai_util_getSubPic cuts for the rectangle {x, y, w, h} in
 * fractions of the frame: clamped, on the 16-pixel grid and at least 64 pixels a side where the
 * frame allows; in pixels, for ai_util_framePicture. */
void ai_util_subPicRegion(uint32_t width, uint32_t height, const float pRect[4], uint32_t pRegion[4]);
/* The reason a code of ai_util_framePicture gives ("" for 0). */
const char* ai_util_framePictureRefusal(int32_t code);

/* A destination picture as the converter writes them (semi-planar, packed rows of its width, its
 * chroma at pDataVir[1], or right after the luma when that is null) whose frameLayout word says
 * it holds V first is turned U
 * first in place, its cache flushed, and the word says U first after; any other picture is left
 * as it is. The converter keeps the chroma order it reads: readers that take U first call this
 * on what it wrote. */
void ai_util_chromaUFirst(DSP_VCA_PROC_BUF* pPicture);

/* Swaps the two bytes of every 16-bit pair (U and V of interleaved chroma); src may be dst. */
void DspVcaUvSwap(const void* pSrc, void* pDst, int32_t len);

/* Kept for callers of the old interface; they do nothing. */
void DspVcaFrameScale(void);
void DspVcaYuvToRgb(void);
void DspVcaVideoFrameCopy(void);
int32_t DspVcaFill(void);

#ifdef __cplusplus
}
#endif

#endif
