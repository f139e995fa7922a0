/* The detection channel's frame copy: every frame becomes an 800 x 480 semi-planar 4:2:0
 * picture, U first, in a frame record: copied by DMA when it has that size and layout, scaled
 * by the platform otherwise. Frames are read through the frame layout rule. */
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

/* A frame whose lines are longer than its width: the copy service takes only packed pictures,
 * so an 800 x 480 frame goes line by line, luma then the half-height interleaved chroma plane. */
int32_t copyRows(const DSP_VCA_PROC_BUF& frame, const AI_FRCNN_PROC_BUF& rec)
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
    for (const auto& p : planes)
        for (uint32_t row = 0; row < p.rows; ++row) {
            const int32_t rc =
                ai_util_dataCopy(static_cast<uint32_t>(p.src) + row * frame.stride, AI_FRCNN_WIDTH, 1, AI_FRCNN_WIDTH,
                                 frame.ddrId, word(p.dst) + row * AI_FRCNN_WIDTH, AI_FRCNN_WIDTH, rec.ddrId, 0);
            if (rc != 0)
                return rc;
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

/* Any other size with longer lines: the frame is taken as a picture as wide as its lines and
 * the frame's own width x height is cut out of it and scaled. */
void scaleFromStride(const DSP_VCA_PROC_BUF& frame, const AI_FRCNN_PROC_BUF& rec)
{
    DSP_VCA_PROC_BUF src = frame;
    src.frameLayout = dsp_vca_frameLayout(&frame);
    src.width = frame.stride;
    DSP_VCA_PROC_BUF dst = copyRecord(rec);
    uint32_t rect[4] = {0, 0, frame.width, frame.height};
    (void)ai_util_getSubPic_U(&src, rect, &dst); /* failures are logged; the result is no status */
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
    rec.width = AI_FRCNN_WIDTH;
    rec.height = AI_FRCNN_HEIGHT;
    rec.stride = AI_FRCNN_WIDTH;
    rec.formatCode = kScaleFormat; /* the frame's own record is never written */
    const uint32_t layout = dsp_vca_frameLayout(&frame);
    const bool semiPlanar420 = layout == DSP_VCA_LAYOUT_YUV420_SP_UV || layout == DSP_VCA_LAYOUT_YUV420_SP_VU;
    int32_t rc = 0;
    if (semiPlanar420 && frame.width == AI_FRCNN_WIDTH && frame.height == AI_FRCNN_HEIGHT) {
        rc = frame.stride != frame.width
                 ? copyRows(frame, rec)
                 : ai_util_dataCopy(word(frame.pDataPhy[0]), AI_FRCNN_WIDTH, AI_FRCNN_HEIGHT, frame.stride, frame.ddrId,
                                    word(rec.planesPhy[0]), frame.stride, rec.ddrId, 1);
    } else if (frame.stride != frame.width) {
        scaleFromStride(frame, rec);
    } else {
        /* The image service reads the frame by its record and writes the copy in the layout
         * of the copy's record (the chroma order of the frame kept). */
        DSP_VCA_PROC_BUF src = frame;
        src.ddrId = rec.ddrId;
        DSP_VCA_PROC_BUF dst = copyRecord(rec);
        rc = ai_util_videoFrameScale(&src, &dst);
    }
    /* The detector takes U first. */
    if (rc == 0 && dsp_vca_layoutIsVFirst(layout)) {
        uint8_t* chroma = static_cast<uint8_t*>(rec.planesVir[0]) + AI_FRCNN_WIDTH * AI_FRCNN_HEIGHT;
        DspVcaUvSwap(chroma, chroma, AI_FRCNN_WIDTH * AI_FRCNN_HEIGHT / 2);
    }
    return rc == 0;
}
