/* How the planes of a picture described by a DSP_VCA_PROC_BUF lie in memory: the one rule
 * every reader of a frame follows (image services, JPEG snapshots, the plugins' own copies,
 * test probes) and every writer of a frame record keeps.
 *
 * The pixelFormat codes and what they name:
 *
 *   code | written by                        | layout
 *   -----+-----------------------------------+-----------------------------------------------
 *     0  | host, directly fed picture        | planar 4:2:0: Y, U, V
 *     1  | host, directly fed picture        | planar 4:2:2: Y, U, V
 *     2  | host, directly fed picture        | semi-planar 4:2:0, U first (NV12)
 *     3  | host, directly fed picture        | semi-planar 4:2:0, V first (NV21)
 *     3  | decode control, bit-stream frame  | semi-planar 4:2:0, U first (NV12)
 *     4  | host, directly fed picture        | semi-planar 4:2:2, U first (NV16)
 *     5  | host, directly fed picture        | semi-planar 4:2:2, V first (NV61)
 *    11  | host, directly fed picture        | 4:2:0 in macroblocks (no plane rule: not readable)
 *    15  | decode control, JPEG picture      | semi-planar 4:2:2, U first, as the picture
 *        |                                   | decoder writes it
 *    15  | decode control, JPEG picture      | semi-planar 4:2:0, U first, once scaled to the
 *        | scaled to the channel's size      | size the channel asked for
 *
 * Codes 3 and 15 each name two layouts. The framework therefore writes the layout it laid
 * down into the record's frameLayout word (DSP_VCA_LAYOUT) of every frame it hands on; a
 * reader takes frameLayout when it is not zero and the direct-input meaning of the code
 * otherwise (dsp_vca_frameLayout). A plugin that tells a decoded frame from a host's picture
 * by anything else gets the colours of code 3 wrong.
 *
 * Planes and strides. Y starts at pDataVir[0] / pDataPhy[0], rows of `stride` bytes, `height`
 * rows. Planar layouts: U at pDataVir[1], V at pDataVir[2], rows of stride / 2 bytes. Semi-
 * planar layouts: one plane of interleaved chroma, rows of `stride` bytes (height / 2 rows for
 * 4:2:0, height rows for 4:2:2); the framework points pDataVir[1] at the first U sample and
 * pDataVir[2] at the first V sample (one apart). A host's record need only give the plane's
 * start in pDataVir[1]. A null chroma address means the chroma follows the luma plane at once
 * (stride x height bytes after Y).
 *
 * Levels: the record's bVideoRange word is 1 when the picture's levels are video range (luma
 * 16..235, chroma 16..240: stream frames whose stream codes them so, which most do) and 0 when
 * they are full range (0..255: JPEG pictures, streams that say so, and what hosts feed). A
 * reader that needs full range (a JPEG picture, RGB) spreads video-range samples with
 * dsp_vca_fullRangeLuma and dsp_vca_fullRangeChroma, as ffmpeg's decode to JPEG does.
 *
 * The JPEG snapshot service (ai_util_encodeJpg) takes a contiguous NV12 picture in full range:
 * a decoded stream frame's plane block as it is, other layouts and video-range pictures once
 * the image services or the caller have made such a copy. */
#ifndef DSP_VCA_FRAME_LAYOUT_H
#define DSP_VCA_FRAME_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

#include "ai_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    DSP_VCA_LAYOUT_NONE = 0,          /* not told: the code's direct-input meaning holds */
    DSP_VCA_LAYOUT_YUV420_PLANAR = 1, /* Y, U, V */
    DSP_VCA_LAYOUT_YUV422_PLANAR = 2,
    DSP_VCA_LAYOUT_YUV420_SP_UV = 3, /* NV12 */
    DSP_VCA_LAYOUT_YUV420_SP_VU = 4, /* NV21 */
    DSP_VCA_LAYOUT_YUV422_SP_UV = 5, /* NV16 */
    DSP_VCA_LAYOUT_YUV422_SP_VU = 6, /* NV61 */
    DSP_VCA_LAYOUT_YUV420_MB = 7     /* macroblock tiles: no plane rule */
} DSP_VCA_LAYOUT;

/* pixelFormat codes of the frames decode control delivers. */
#define DSP_VCA_PIXEL_FORMAT_STREAM 3u
#define DSP_VCA_PIXEL_FORMAT_PICTURE 15u

/* The layout a directly fed picture's code names; NONE for a code that names no picture. */
static inline uint32_t dsp_vca_directLayout(uint32_t pixelFormat)
{
    switch (pixelFormat) {
    case 0:
        return DSP_VCA_LAYOUT_YUV420_PLANAR;
    case 1:
        return DSP_VCA_LAYOUT_YUV422_PLANAR;
    case 2:
        return DSP_VCA_LAYOUT_YUV420_SP_UV;
    case 3:
        return DSP_VCA_LAYOUT_YUV420_SP_VU;
    case 4:
        return DSP_VCA_LAYOUT_YUV422_SP_UV;
    case 5:
        return DSP_VCA_LAYOUT_YUV422_SP_VU;
    case 11:
        return DSP_VCA_LAYOUT_YUV420_MB;
    default:
        return DSP_VCA_LAYOUT_NONE;
    }
}

/* The layout of a frame record's picture. */
static inline uint32_t dsp_vca_frameLayout(const DSP_VCA_PROC_BUF* frame)
{
    if (frame->frameLayout != DSP_VCA_LAYOUT_NONE)
        return frame->frameLayout;
    return dsp_vca_directLayout(frame->pixelFormat);
}

static inline int dsp_vca_layoutIsSemiPlanar(uint32_t layout)
{
    return layout >= DSP_VCA_LAYOUT_YUV420_SP_UV && layout <= DSP_VCA_LAYOUT_YUV422_SP_VU;
}

static inline int dsp_vca_layoutIsVFirst(uint32_t layout)
{
    return layout == DSP_VCA_LAYOUT_YUV420_SP_VU || layout == DSP_VCA_LAYOUT_YUV422_SP_VU;
}

static inline int dsp_vca_layoutIs422(uint32_t layout)
{
    return layout == DSP_VCA_LAYOUT_YUV422_PLANAR || layout == DSP_VCA_LAYOUT_YUV422_SP_UV ||
           layout == DSP_VCA_LAYOUT_YUV422_SP_VU;
}

static inline int dsp_vca_layoutReadable(uint32_t layout)
{
    return layout >= DSP_VCA_LAYOUT_YUV420_PLANAR && layout <= DSP_VCA_LAYOUT_YUV422_SP_VU;
}

/* Bytes of a contiguous picture of the layout (luma rows of stride bytes); 0 if unreadable. */
static inline uint64_t dsp_vca_layoutBytes(uint32_t layout, uint32_t stride, uint32_t height)
{
    const uint64_t luma = (uint64_t)stride * height;
    if (!dsp_vca_layoutReadable(layout))
        return 0;
    return dsp_vca_layoutIs422(layout) ? luma * 2 : luma + luma / 2;
}

/* Offsets of the first Y, U and V samples of a contiguous picture from its start. */
static inline void dsp_vca_layoutOffsets(uint32_t layout, uint32_t stride, uint32_t height, uint32_t offsets[3])
{
    const uint32_t luma = stride * height;
    const uint32_t chromaPlane = dsp_vca_layoutIs422(layout) ? luma / 2 : luma / 4;
    offsets[0] = 0;
    if (dsp_vca_layoutIsSemiPlanar(layout)) {
        const uint32_t vFirst = (uint32_t)dsp_vca_layoutIsVFirst(layout);
        offsets[1] = luma + vFirst;
        offsets[2] = luma + 1 - vFirst;
    } else {
        offsets[1] = luma;
        offsets[2] = luma + chromaPlane;
    }
}

/* Where the samples of a frame lie: the first sample of each component, the bytes per row
 * and the bytes from one chroma sample to the next of the same component. */
typedef struct {
    uint32_t layout;
    uintptr_t y, u, v;
    uint32_t lumaStride;
    uint32_t chromaStride;
    uint32_t chromaStep;   /* 1 planar, 2 semi-planar */
    uint32_t chromaShiftX; /* 1: half width */
    uint32_t chromaShiftY; /* 1: half height (4:2:0), 0: full height (4:2:2) */
} DSP_VCA_FRAME_VIEW;

/* The view of a frame's virtual (physical 0) or physical (physical 1) addresses: 0, or -1
 * when the layout has no plane rule or the record gives no luma address or stride. */
static inline int dsp_vca_frameView(const DSP_VCA_PROC_BUF* frame, int physical, DSP_VCA_FRAME_VIEW* view)
{
    void* const* planes = physical ? frame->pDataPhy : frame->pDataVir;
    const uint32_t layout = dsp_vca_frameLayout(frame);
    const uint32_t stride = frame->stride != 0 ? frame->stride : frame->width;
    uint32_t offsets[3];
    uintptr_t base;
    uintptr_t first;
    uintptr_t second;
    if (!dsp_vca_layoutReadable(layout) || planes[0] == NULL || stride == 0)
        return -1;
    base = (uintptr_t)planes[0];
    dsp_vca_layoutOffsets(layout, stride, frame->height, offsets);
    view->layout = layout;
    view->y = base;
    view->lumaStride = stride;
    view->chromaShiftX = 1;
    view->chromaShiftY = dsp_vca_layoutIs422(layout) ? 0u : 1u;
    if (dsp_vca_layoutIsSemiPlanar(layout)) {
        /* The interleaved plane starts at pDataVir[1], or one byte before it when the record
         * names the V-first plane sample by sample. */
        uintptr_t start = planes[1] != NULL ? (uintptr_t)planes[1] : base + offsets[0] + stride * frame->height;
        if (planes[1] != NULL && planes[2] != NULL && (uintptr_t)planes[2] + 1 == start)
            start = (uintptr_t)planes[2];
        first = start;
        second = start + 1;
        view->u = dsp_vca_layoutIsVFirst(layout) ? second : first;
        view->v = dsp_vca_layoutIsVFirst(layout) ? first : second;
        view->chromaStride = stride;
        view->chromaStep = 2;
    } else {
        view->u = planes[1] != NULL ? (uintptr_t)planes[1] : base + offsets[1];
        view->v = planes[2] != NULL ? (uintptr_t)planes[2] : base + offsets[2];
        view->chromaStride = stride / 2;
        view->chromaStep = 1;
    }
    return 0;
}

/* Video range to full range: luma 16..235 and chroma 16..240 spread over 0..255, rounded
 * half away from the middle (the values libswscale gives). */
static inline uint8_t dsp_vca_fullRangeLuma(uint8_t v)
{
    const uint32_t d = v > 16 ? v - 16u : 0u;
    const uint32_t full = (d * 2385u + 986u) >> 11;
    return (uint8_t)(full > 255u ? 255u : full);
}

static inline uint8_t dsp_vca_fullRangeChroma(uint8_t v)
{
    const uint32_t a = v >= 128 ? v - 128u : 128u - v;
    const uint32_t spread = a + ((a * 71u + 247u) >> 9);
    if (v >= 128)
        return (uint8_t)(128u + spread > 255u ? 255u : 128u + spread);
    return (uint8_t)(spread >= 128u ? 0u : 128u - spread);
}

/* The Y, U and V samples of the pixel (x, y) of a view of virtual addresses. */
static inline void dsp_vca_viewSample(const DSP_VCA_FRAME_VIEW* view, uint32_t x, uint32_t y, uint8_t yuv[3])
{
    const size_t chroma =
        (size_t)(y >> view->chromaShiftY) * view->chromaStride + (size_t)(x >> view->chromaShiftX) * view->chromaStep;
    yuv[0] = *(const uint8_t*)(view->y + (size_t)y * view->lumaStride + x);
    yuv[1] = *(const uint8_t*)(view->u + chroma);
    yuv[2] = *(const uint8_t*)(view->v + chroma);
}

#ifdef __cplusplus
}
#endif

#endif
