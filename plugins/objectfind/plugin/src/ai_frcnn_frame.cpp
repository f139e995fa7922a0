/* The detection channel's frame copy: every frame becomes an 800 x 480 NV12 picture in a frame
 * record, by the image services' one reading of a frame (copied where it can, scaled where it
 * must). */
#include "ai_types.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "frcnn_proc_buf.h"
#include "vezlog.h"

namespace {

const char kSource[] = "ai_frcnn.c";
constexpr uint32_t kScaleFormat = AI_VCA_YUV_PLANAR_420; /* the copy's code */

} // namespace

bool ai_frcnn_getVideoData(AI_FRCNN_PROC_BUF& rec, const DSP_VCA_PROC_BUF& frame)
{
    rec.timeStamp = frame.timeStamp;
    rec.dateTime = frame.dateTime;
    rec.ddrId = ai_util_getMemDdrId();
    rec.width = frame.width;
    rec.height = frame.height;
    rec.stride = frame.stride;
    DSP_VCA_PROC_BUF copy{};
    copy.pDataPhy[0] = rec.planesPhy[0];
    copy.pDataVir[0] = rec.planesVir[0];
    copy.width = AI_FRCNN_WIDTH;
    copy.height = AI_FRCNN_HEIGHT;
    copy.ddrId = rec.ddrId;
    if (const int32_t rc = ai_util_framePicture(&frame, nullptr, &copy); rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "frame w %u h %u stride %u code %u not copied %d: %s.", frame.width,
               frame.height, frame.stride, frame.pixelFormat, static_cast<int>(rc), ai_util_framePictureRefusal(rc));
        return false;
    }
    rec.width = AI_FRCNN_WIDTH;
    rec.height = AI_FRCNN_HEIGHT;
    rec.stride = AI_FRCNN_WIDTH;
    rec.formatCode = kScaleFormat; /* the frame's own record is never written */
    return true;
}
