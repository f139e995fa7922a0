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
 * rows. Chroma rows: (height + 1) / 2 for 4:2:0 (an odd last luma row has chroma of its own),
 * height for 4:2:2. Planar layouts: U at pDataVir[1], V at pDataVir[2], rows of stride / 2
 * bytes rounded down (an odd stride of an even width: width / 2; a picture whose half rows
 * cannot hold its (width + 1) / 2 chroma samples has no plane rule). Semi-planar layouts: one
 * plane of interleaved chroma, rows of `stride` bytes; the framework points pDataVir[1] at the
 * first U sample and pDataVir[2] at the first V sample (one apart). A host's record need only
 * give the plane's start in pDataVir[1].
 *
 * Finding a chroma plane: by the address of the kind a reader reads (virtual or physical);
 * when that one is null, by the address of the other kind (a host may name a plane by one kind
 * only: the plane lies at the same distance from the luma in both address spaces, or where the
 * reader's address map puts it, dsp_vca_frameViewMapped); when both are null, the chroma
 * follows the previous plane at once (U stride x height bytes after Y, planar V right after a
 * whole U plane). A null luma address of the kind read has no picture.
 *
 * Levels: the record's bVideoRange word is 1 when the picture's levels are video range (luma
 * 16..235, chroma 16..240: stream frames whose stream codes them so, which most do) and 0 when
 * they are full range (0..255: JPEG pictures, streams that say so, and what hosts feed). A
 * reader that needs full range (a JPEG picture, RGB) spreads video-range samples with
 * dsp_vca_fullRangeLuma and dsp_vca_fullRangeChroma, as ffmpeg's decode to JPEG does.
 *
 * The JPEG snapshot service (ai_util_encodeJpg) takes a contiguous NV12 picture in full range:
 * a decoded stream frame's plane block as it is, other layouts once the image services have
 * made such a copy (ai_util_framePicture, which carries bVideoRange), video-range pictures
 * through ai_util_encodeJpgOfLevels, which spreads them. */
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

/* Chroma rows of a picture of the layout. */
static inline uint32_t dsp_vca_layoutChromaRows(uint32_t layout, uint32_t height)
{
    return dsp_vca_layoutIs422(layout) ? height : height / 2 + (height & 1u);
}

/* Bytes of one chroma row: the interleaved plane's row, or one planar plane's row. */
static inline uint32_t dsp_vca_layoutChromaStride(uint32_t layout, uint32_t stride)
{
    return dsp_vca_layoutIsSemiPlanar(layout) ? stride : stride / 2;
}

/* Bytes of a contiguous picture of the layout (luma rows of stride bytes); 0 if unreadable. */
static inline uint64_t dsp_vca_layoutBytes(uint32_t layout, uint32_t stride, uint32_t height)
{
    const uint64_t luma = (uint64_t)stride * height;
    const uint64_t chromaPlane =
        (uint64_t)dsp_vca_layoutChromaStride(layout, stride) * dsp_vca_layoutChromaRows(layout, height);
    if (!dsp_vca_layoutReadable(layout))
        return 0;
    return dsp_vca_layoutIsSemiPlanar(layout) ? luma + chromaPlane : luma + 2 * chromaPlane;
}

/* Offsets of the first Y, U and V samples of a contiguous picture from its start. */
static inline void dsp_vca_layoutOffsets(uint32_t layout, uint32_t stride, uint32_t height, uint32_t offsets[3])
{
    const uint32_t luma = stride * height;
    const uint32_t chromaPlane = dsp_vca_layoutChromaStride(layout, stride) * dsp_vca_layoutChromaRows(layout, height);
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

/* Turns an address of the other kind (physical when a view reads virtual addresses, virtual
 * when it reads physical ones) into one of the kind read; 0 when it does not know the address. */
typedef uintptr_t (*DSP_VCA_ADDRESS_MAP)(uintptr_t otherKind, int toPhysical);

/* Where a chroma plane of a record lies in the address space read: its own address, else the
 * other kind's (by the map, else at that address's distance from the luma), else 0 (the plane
 * follows the previous one). */
static inline uintptr_t dsp_vca_chromaAddress(const DSP_VCA_PROC_BUF* frame, int physical, int plane,
                                              DSP_VCA_ADDRESS_MAP map)
{
    void* const* own = physical ? frame->pDataPhy : frame->pDataVir;
    void* const* other = physical ? frame->pDataVir : frame->pDataPhy;
    uintptr_t mapped;
    if (own[plane] != NULL)
        return (uintptr_t)own[plane];
    if (other[plane] == NULL)
        return 0;
    if (map != NULL && (mapped = map((uintptr_t)other[plane], physical)) != 0)
        return mapped;
    if (other[0] == NULL)
        return 0;
    return (uintptr_t)own[0] + ((uintptr_t)other[plane] - (uintptr_t)other[0]);
}

/* The view of a frame's virtual (physical 0) or physical (physical 1) addresses, chroma planes
 * named by the other kind only found through map (NULL: at the same distance from the luma):
 * 0, or -1 when the layout has no plane rule, the record gives no luma address of the kind read
 * or no stride, or a planar picture's half rows are too short for its chroma. */
static inline int dsp_vca_frameViewMapped(const DSP_VCA_PROC_BUF* frame, int physical, DSP_VCA_ADDRESS_MAP map,
                                          DSP_VCA_FRAME_VIEW* view)
{
    void* const* planes = physical ? frame->pDataPhy : frame->pDataVir;
    const uint32_t layout = dsp_vca_frameLayout(frame);
    const uint32_t stride = frame->stride != 0 ? frame->stride : frame->width;
    const uint32_t chromaStride = dsp_vca_layoutChromaStride(layout, stride);
    uint32_t offsets[3];
    uintptr_t base;
    uintptr_t u;
    uintptr_t v;
    if (!dsp_vca_layoutReadable(layout) || planes[0] == NULL || stride == 0)
        return -1;
    if (!dsp_vca_layoutIsSemiPlanar(layout) && chromaStride < frame->width / 2 + (frame->width & 1u))
        return -1;
    base = (uintptr_t)planes[0];
    dsp_vca_layoutOffsets(layout, stride, frame->height, offsets);
    u = dsp_vca_chromaAddress(frame, physical, 1, map);
    v = dsp_vca_chromaAddress(frame, physical, 2, map);
    view->layout = layout;
    view->y = base;
    view->lumaStride = stride;
    view->chromaStride = chromaStride;
    view->chromaShiftX = 1;
    view->chromaShiftY = dsp_vca_layoutIs422(layout) ? 0u : 1u;
    if (dsp_vca_layoutIsSemiPlanar(layout)) {
        /* The interleaved plane starts at pDataVir[1], or one byte before it when the record
         * names the V-first plane sample by sample. */
        const int vFirst = dsp_vca_layoutIsVFirst(layout);
        uintptr_t start = u != 0 ? u : base + (uintptr_t)stride * frame->height;
        if (u != 0 && v != 0 && v + 1 == start)
            start = v;
        view->u = vFirst ? start + 1 : start;
        view->v = vFirst ? start : start + 1;
        view->chromaStep = 2;
    } else {
        view->u = u != 0 ? u : base + offsets[1];
        view->v = v != 0 ? v : view->u + (offsets[2] - offsets[1]);
        view->chromaStep = 1;
    }
    return 0;
}

/* The view by the same-distance rule for chroma planes named by the other kind only. */
static inline int dsp_vca_frameView(const DSP_VCA_PROC_BUF* frame, int physical, DSP_VCA_FRAME_VIEW* view)
{
    return dsp_vca_frameViewMapped(frame, physical, NULL, view);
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
