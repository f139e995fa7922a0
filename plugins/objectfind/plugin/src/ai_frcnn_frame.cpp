/* The detection channel's frame copy: every frame becomes an 800 x 480 picture in a frame
 * record, copied by DMA when it has that size and scaled by the platform otherwise. */
#include "ai_types.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "frcnn_proc_buf.h"
#include "vezlog.h"

namespace {

const char kSource[] = "ai_frcnn.c";
constexpr uint32_t kScaleFormat = AI_VCA_YUV_PLANAR_420;

uint32_t word(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

/* A frame whose lines are longer than its width: the copy service takes only packed pictures,
 * so an 800 x 480 frame goes line by line, luma then the half-height chroma plane. */
int32_t copyRows(const DSP_VCA_PROC_BUF& frame, const AI_FRCNN_PROC_BUF& rec)
{
    const struct {
        const void* src;
        void* dst;
        uint32_t rows;
    } planes[2] = {{frame.pDataPhy[0], rec.planesPhy[0], AI_FRCNN_HEIGHT},
                   {frame.pDataPhy[1], rec.planesPhy[1], AI_FRCNN_HEIGHT / 2}};
    for (const auto& p : planes)
        for (uint32_t row = 0; row < p.rows; ++row) {
            const int32_t rc =
                ai_util_dataCopy(word(p.src) + row * frame.stride, AI_FRCNN_WIDTH, 1, AI_FRCNN_WIDTH, frame.ddrId,
                                 word(p.dst) + row * AI_FRCNN_WIDTH, AI_FRCNN_WIDTH, rec.ddrId, 0);
            if (rc != 0)
                return rc;
        }
    return 0;
}

/* Any other size with longer lines: the frame is taken as a picture as wide as its lines and
 * the frame's own width x height is cut out of it and scaled. */
void scaleFromStride(const DSP_VCA_PROC_BUF& frame, const AI_FRCNN_PROC_BUF& rec)
{
    DSP_VCA_PROC_BUF src{};
    src.pDataPhy[0] = frame.pDataPhy[0];
    src.width = frame.stride;
    src.height = frame.height;
    src.stride = frame.stride;
    src.pixelFormat = kScaleFormat;
    src.ddrId = frame.ddrId;
    DSP_VCA_PROC_BUF dst{};
    dst.pDataPhy[0] = rec.planesPhy[0];
    dst.width = dst.stride = AI_FRCNN_WIDTH;
    dst.height = AI_FRCNN_HEIGHT;
    dst.pixelFormat = kScaleFormat;
    dst.ddrId = rec.ddrId;
    uint32_t rect[4] = {0, 0, frame.width, frame.height};
    (void)ai_util_getSubPic_U(&src, rect, &dst); /* failures are logged; the result is no status */
}

} // namespace

bool ai_frcnn_fillRecord(AI_FRCNN_PROC_BUF& rec, const DSP_VCA_PROC_BUF& frame)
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
    const auto srcPhy = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(frame.pDataPhy[0]));
    const auto dstPhy = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rec.planesPhy[0]));
    if (frame.width == AI_FRCNN_WIDTH && frame.height == AI_FRCNN_HEIGHT) {
        if (frame.stride != frame.width)
            return copyRows(frame, rec) == 0;
        return ai_util_dataCopy(srcPhy, AI_FRCNN_WIDTH, AI_FRCNN_HEIGHT, frame.stride, frame.ddrId, dstPhy,
                                frame.stride, rec.ddrId, 1) == 0;
    }
    if (frame.stride != frame.width) {
        scaleFromStride(frame, rec);
        return true;
    }
    /* The scale service reports failures in the log only: its result carries no status. */
    (void)ai_util_scale(srcPhy, frame.width, frame.height, frame.stride, kScaleFormat, frame.pDataVir[0], dstPhy,
                        AI_FRCNN_WIDTH, AI_FRCNN_HEIGHT, AI_FRCNN_WIDTH, kScaleFormat, rec.planesVir[0]);
    return true;
}
