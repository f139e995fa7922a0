/* The detection channel's frame copy: every frame becomes an 800 x 480 semi-planar 4:2:0
 * picture, U first, in a frame record: copied by DMA when it is semi-planar 4:2:0 of that
 * size, scaled by the image services otherwise. Frames are read through the frame layout rule:
 * their layout, stride and plane addresses. */
#include <algorithm>

#include "ai_types.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "frcnn_proc_buf.h"
#include "vezlog.h"

namespace {

const char kSource[] = "ai_frcnn.c";
constexpr uint32_t kScaleFormat = AI_VCA_YUV_PLANAR_420; /* with the layout the record names */

uint32_t word(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

/* An 800 x 480 semi-planar 4:2:0 frame: the luma plane and the half-height interleaved chroma
 * plane, each where the frame's record puts it, in one DMA copy when its rows are packed and
 * line by line when they are longer (the copy service takes packed pictures only). */
int32_t copyPlanes(const DSP_VCA_PROC_BUF& frame, const AI_FRCNN_PROC_BUF& rec)
{
    DSP_VCA_FRAME_VIEW view{};
    if (dsp_vca_frameView(&frame, 1, &view) != 0)
        return -1;
    const struct {
        uintptr_t src;
        void* dst;
        uint32_t rows;
    } planes[2] = {{view.y, rec.planesPhy[0], AI_FRCNN_HEIGHT},
                   {std::min(view.u, view.v), rec.planesPhy[1], AI_FRCNN_HEIGHT / 2}};
    for (const auto& p : planes) {
        if (view.lumaStride == AI_FRCNN_WIDTH) {
            const int32_t rc = ai_util_dataCopy(static_cast<uint32_t>(p.src), AI_FRCNN_WIDTH, p.rows, AI_FRCNN_WIDTH,
                                                frame.ddrId, word(p.dst), AI_FRCNN_WIDTH, rec.ddrId, 0);
            if (rc != 0)
                return rc;
            continue;
        }
        for (uint32_t row = 0; row < p.rows; ++row) {
            const int32_t rc = ai_util_dataCopy(static_cast<uint32_t>(p.src) + row * view.lumaStride, AI_FRCNN_WIDTH, 1,
                                                AI_FRCNN_WIDTH, frame.ddrId, word(p.dst) + row * AI_FRCNN_WIDTH,
                                                AI_FRCNN_WIDTH, rec.ddrId, 0);
            if (rc != 0)
                return rc;
        }
    }
    return 0;
}

/* The copy's own record: the frame record's picture, written by the image services. */
DSP_VCA_PROC_BUF copyRecord(const AI_FRCNN_PROC_BUF& rec)
{
    DSP_VCA_PROC_BUF dst{};
    dst.pDataPhy[0] = rec.planesPhy[0];
    dst.pDataVir[0] = rec.planesVir[0];
    dst.width = dst.stride = AI_FRCNN_WIDTH;
    dst.height = AI_FRCNN_HEIGHT;
    dst.videoRect = {0, 0, AI_FRCNN_WIDTH, AI_FRCNN_HEIGHT};
    dst.pixelFormat = kScaleFormat;
    dst.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
    dst.ddrId = rec.ddrId;
    return dst;
}

/* Copies or scales the frame into the record; 0 and the layout the copy was written in, or the
 * failure of the copy service or the scaler. */
int32_t copyFrame(const DSP_VCA_PROC_BUF& frame, uint32_t layout, const AI_FRCNN_PROC_BUF& rec, uint32_t& written)
{
    DSP_VCA_PROC_BUF src = frame;
    src.frameLayout = layout;
    const bool semiPlanar420 = layout == DSP_VCA_LAYOUT_YUV420_SP_UV || layout == DSP_VCA_LAYOUT_YUV420_SP_VU;
    if (semiPlanar420 && frame.width == AI_FRCNN_WIDTH && frame.height == AI_FRCNN_HEIGHT) {
        written = layout;
        return copyPlanes(src, rec);
    }
    /* The image service reads the frame by its record and writes the copy in the layout of the
     * copy's record (the chroma order of the frame kept). */
    src.ddrId = rec.ddrId;
    DSP_VCA_PROC_BUF dst = copyRecord(rec);
    const int32_t rc = ai_util_videoFrameScale(&src, &dst);
    written = dst.frameLayout;
    return rc;
}

} // namespace

bool ai_frcnn_getVideoData(AI_FRCNN_PROC_BUF& rec, const DSP_VCA_PROC_BUF& frame)
{
    rec.timeStamp = frame.timeStamp;
    rec.dateTime = frame.dateTime;
    rec.ddrId = ai_util_getMemDdrId();
    rec.width = frame.width;
    rec.height = frame.height;
    rec.stride = frame.stride;
    if (frame.pDataPhy[0] == nullptr || frame.pDataPhy[1] == nullptr || frame.pDataPhy[2] == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "y_phy %p u_phy %p v_phy %p error.", frame.pDataPhy[0], frame.pDataPhy[1],
               frame.pDataPhy[2]);
        return false;
    }
    if (frame.width == 0 || frame.height == 0 || frame.stride < frame.width) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "frame w %u h %u stride %u error.", frame.width, frame.height,
               frame.stride);
        return false;
    }
    const uint32_t layout = dsp_vca_frameLayout(&frame);
    if (!dsp_vca_layoutReadable(layout)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "frame layout %u pixel format %u not readable.", layout, frame.pixelFormat);
        return false;
    }
    uint32_t written = DSP_VCA_LAYOUT_NONE;
    const int32_t rc = copyFrame(frame, layout, rec, written);
    if (rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "frame w %u h %u stride %u not copied 0x%x.", frame.width, frame.height,
               frame.stride, static_cast<unsigned>(rc));
        return false;
    }
    rec.width = AI_FRCNN_WIDTH;
    rec.height = AI_FRCNN_HEIGHT;
    rec.stride = AI_FRCNN_WIDTH;
    rec.formatCode = kScaleFormat; /* the frame's own record is never written */
    DSP_VCA_PROC_BUF copy = copyRecord(rec);
    copy.frameLayout = written;
    ai_util_chromaUFirst(&copy); /* the detector takes U first */
    return true;
}
