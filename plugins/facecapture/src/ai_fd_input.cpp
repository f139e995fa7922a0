/* Face capture plugin: frame input (copy or reduce the frame, scale it to the VCA size) and
 * the scale buffers' pool. */
#include <algorithm>
#include <cstring>

#include "ai_fd_input.h"
#include "ai_fd_geom.h"
#include "kit_wait.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "dsputil_sem_lock.h"
#include "dsputil_sys.h"
#include "vezlog.h"

namespace {

/* Reads the frame into the record's buffer (the image services' one reading of a frame); 0, or
 * the service's refusal (logged with its reason). The copy is one NV12 picture of its own
 * (rounded) size, its chroma right after its luma, as the converters and the JPEG encoder read
 * it. One geometry for every layout: a frame copied whole gives its top left of the copy's size
 * as it is, a larger frame is reduced into the copy. */
int ai_fd_getVideoData(AI_FD_BUF_INFO& info, const DSP_VCA_PROC_BUF& frame)
{
    const AiFdSize size = ai_fd_copySize(frame.width, frame.height);
    info.width = size.w;
    info.height = size.h;
    info.stride = size.w;
    DSP_VCA_PROC_BUF copy{};
    copy.pDataVir[0] = info.pVir[0];
    copy.pDataPhy[0] = info.pPhy[0];
    copy.width = size.w;
    copy.height = size.h;
    copy.ddrId = info.ddrId;
    const bool whole = ai_fd_copyWhole(frame.width, frame.height);
    const uint32_t region[4] = {0, 0, whole ? size.w : frame.width, whole ? size.h : frame.height};
    const int rc = ai_util_framePicture(&frame, region, &copy);
    info.bVideoRange = rc == 0 ? copy.bVideoRange : 0;
    if (rc != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "frame %ux%u stride %u code %u refused %d: %s", frame.width,
               frame.height, frame.stride, frame.pixelFormat, rc, ai_util_framePictureRefusal(rc));
    return rc;
}

void fillRecord(AI_FD_BUF_INFO& info, const DSP_VCA_PROC_BUF& frame)
{
    info.format = AI_FD_FORMAT_SP420;
    /* A decoded frame is the picture on a canvas of whole macroblocks: its rectangle names the
     * picture when it lies at the top left. */
    const DSP_VCA_RECT_U& rect = frame.videoRect;
    const bool topLeft = rect.xPos == 0 && rect.yPos == 0;
    const AiFdSize picture = ai_fd_pictureInCopy(frame.width, frame.height, topLeft ? rect.width : 0,
                                                 topLeft ? rect.height : 0, AiFdSize{info.width, info.height});
    info.picWidth = picture.w;
    info.picHeight = picture.h;
    info.bReset = frame.bStreamEnd;
    info.arriveMs = frame.reserved8;
    info.dateTime = frame.dateTime;
    AI_INPUT_DATA_PACKET& p = info.srcPacket;
    std::memset(&p, 0, sizeof p);
    for (int i = 0; i < 3; ++i) {
        p.pDataPhy[i] = frame.pDataPhy[i];
        p.pDataVir[i] = frame.pDataVir[i];
    }
    p.width = frame.width;
    p.height = frame.height;
    p.stride = frame.stride;
    p.frameNum = frame.frameNum;
    p.timeStamp = frame.timeStamp;
    p.dateTime = frame.dateTime;
    p.dataType = AI_ANALYZE_VIDEO_PIC;
}

/* Clears the buffer to black (luma 0, chroma 128) over the VCA picture. */
void clearScaleBuf(const DSP_VCA_PROC_BUF& buf, uint32_t vcaW, uint32_t vcaH)
{
    const uint32_t luma = vcaW * vcaH;
    std::memset(buf.pDataVir[0], 0, luma);
    std::memset(buf.pDataVir[1], 128, luma / 2);
    DspVcaFlushCache(buf.pDataPhy[0], buf.pDataVir[0], luma);
    DspVcaFlushCache(buf.pDataPhy[1], buf.pDataVir[1], luma / 2);
}

} // namespace

int ai_fd_getScaleData(uint32_t chan, AI_FD_BUF_INFO* info)
{
    if (info == nullptr || !ai_fd_chanValid(chan)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "param error");
        return -1;
    }
    AI_FD_CTRL& ctrl = g_aiFd.pCtrl[chan];
    if (info->bReset != 0) {
        info->bScaled = 0;
        return 0;
    }
    AI_QUEUE_NODE* node =
        plugin_kit::waitFor(ctrl.waitBufTime.get(), [&] { return ai_queue_pop(&ctrl.scaleQue.freeQueue); });
    auto* buf = node == nullptr ? nullptr : static_cast<DSP_VCA_PROC_BUF*>(node->data);
    if (buf == nullptr) {
        if (node != nullptr) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "aiVcaFdChan %d bufQueue:%d", static_cast<int>(chan),
                   ai_queue_getNodeNum(&ctrl.scaleQue.vcaBufQueue));
            ai_queue_push(&ctrl.scaleQue.freeQueue, node);
        }
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "ai_fd_getScaleBuf fail ret:0x%x",
               AI_FD_ERR(AI_ERR_QUEUE_OPERATE_FAILED));
        return -1;
    }
    ai_queue_push(&ctrl.scaleQue.vcaBufQueue, node);
    info->pVcaBuf = buf;
    /* The VCA size never exceeds the size the scale buffers were made with. */
    const uint32_t vcaW = std::min<uint32_t>(ctrl.procParam.vcaWidth, ctrl.scaleWidth);
    const uint32_t vcaH = std::min<uint32_t>(ctrl.procParam.vcaHeight, ctrl.scaleHeight);
    info->vcaWidth = vcaW;
    info->vcaHeight = vcaH;
    const AiFdSize content = ai_fd_contentSize(info->srcPacket.width, info->srcPacket.height, buf->width, buf->height);
    if (content.w == 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "param error");
    DSP_VCA_RECT_U& rect = buf->videoRect;
    if (content.w != rect.width || content.h != rect.height || rect.xPos != 0 || rect.yPos != 0) {
        clearScaleBuf(*buf, vcaW, vcaH);
        rect = DSP_VCA_RECT_U{0, 0, content.w, content.h};
    }
    /* The copy's chroma follows its luma at the copy's own size (null chroma addresses say so);
     * the buffer's planes are where create put them. */
    DSP_VCA_PROC_BUF src{};
    DSP_VCA_PROC_BUF dst{};
    src.pDataVir[0] = info->pVir[0];
    src.pDataPhy[0] = info->pPhy[0];
    for (int i = 0; i < 3; ++i) {
        dst.pDataVir[i] = buf->pDataVir[i];
        dst.pDataPhy[i] = buf->pDataPhy[i];
    }
    src.width = info->width;
    src.height = info->height;
    src.stride = info->width;
    src.pixelFormat = AI_FD_FORMAT_SP420;
    src.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
    src.ddrId = info->ddrId;
    dst.width = content.w;
    dst.height = content.h;
    dst.stride = buf->width;
    dst.videoRect = DSP_VCA_RECT_U{0, 0, buf->width, buf->height};
    dst.pixelFormat = AI_FD_FORMAT_SCALE_DST;
    dst.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
    dst.ddrId = ai_util_getMemDdrId();
    if (const int rc = ai_util_videoFrameScale(&src, &dst); rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "ai_util_videoFrameScale error 0x%x", static_cast<unsigned>(rc));
        ai_fd_releaseScaleBuf(chan, info);
        info->pVcaBuf = nullptr;
        return -1;
    }
    info->bScaled = 1;
    return 0;
}

int ai_fd_releaseScaleBuf(uint32_t chan, AI_FD_BUF_INFO* info)
{
    if (!ai_fd_chanValid(chan) || info == nullptr || info->pVcaBuf == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "param error aiVcaFdChan %d pVcaBuf %p ", static_cast<int>(chan),
               info == nullptr ? nullptr : static_cast<void*>(info->pVcaBuf));
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "ai_fd_releaseScaleBuf error 0x%x", static_cast<unsigned>(-1));
        return -1;
    }
    AI_QUEUE_SET& set = g_aiFd.pCtrl[chan].scaleQue;
    /* At most every buffer once round the in-use queue. */
    for (uint32_t i = 0; i < AI_FD_QUE_RECORDS; ++i) {
        AI_QUEUE_NODE* node = ai_queue_pop(&set.vcaBufQueue);
        if (node == nullptr)
            break;
        if (node->data == info->pVcaBuf) {
            ai_queue_push(&set.freeQueue, node);
            return 0;
        }
        ai_queue_push(&set.vcaBufQueue, node);
    }
    AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "aiVcaFdChan %d pVcaBuf %p release error", static_cast<int>(chan),
           static_cast<void*>(info->pVcaBuf));
    return -1;
}

extern "C" int ai_fd_sendData(uint32_t chan, AI_VCA_INPUT_DATA_INFO* input)
{
    if (input == nullptr || !ai_fd_chanValid(chan)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "param error %d %p", static_cast<int>(chan), static_cast<void*>(input));
        return AI_FD_ERR(AI_ERR_INVALID_PARAM);
    }
    /* A frame record without a frame is refused, whatever its length says. */
    if (input->pInputData == nullptr) {
        if (input->inputDataLen == 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "pInputData error");
        else
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "param %p %p error", static_cast<void*>(input->pInputData),
                   static_cast<void*>(input->pParamData));
        return AI_FD_ERR(AI_ERR_INVALID_PARAM);
    }
    AI_FD_CTRL& ctrl = g_aiFd.pCtrl[chan];
    VcaSemLock lock(ctrl.inputLock);
    if (!ai_fd_isOpen(ctrl)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "aiVcaFdChan %d not open", static_cast<int>(chan));
        return AI_FD_ERR(AI_ERR_NOT_OPEN);
    }
    /* A channel told to wait (set-config 13) waits for a frame record as for a scale buffer:
     * the records come back from tracking, and a host that feeds a file loses no frame. */
    AI_QUEUE_NODE* node =
        plugin_kit::waitFor(ctrl.waitBufTime.get(), [&] { return ai_queue_pop(&ctrl.frameQue.freeQueue); });
    if (node == nullptr)
        return AI_FD_ERR(AI_ERR_QUEUE_OPERATE_FAILED);
    auto* info = static_cast<AI_FD_BUF_INFO*>(node->data);
    if (info == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "aiVcaFdChan %d pQueueNode->pData error", static_cast<int>(chan));
        ai_queue_push(&ctrl.frameQue.freeQueue, node);
        return AI_FD_ERR(AI_ERR_QUEUE_OPERATE_FAILED);
    }
    const DSP_VCA_PROC_BUF& frame = *input->pInputData;
    /* Nothing of a former frame stays linked to the record. */
    info->pVcaBuf = nullptr;
    info->bScaled = 0;
    info->ddrId = ai_util_getBneedDdr0Mem() != 0 ? 0 : ai_util_getMemDdrId();
    const uint32_t start = DspVcaGetMs();
    /* The decoder's end notice carries no picture: it is queued as it is. */
    if (frame.bStreamEnd == 0) {
        if (ai_fd_getVideoData(*info, frame) != 0) {
            ai_queue_push(&ctrl.frameQue.freeQueue, node);
            return AI_FD_ERR(AI_ERR_INVALID_PARAM);
        }
    } else {
        info->width = info->height = info->stride = 0;
        info->bVideoRange = 0;
    }
    fillRecord(*info, frame);
    if (input->pParamData != nullptr)
        info->param = *input->pParamData;
    else
        std::memset(&info->param, 0, sizeof info->param);
    if (ai_fd_debugOn(7))
        AI_LOG(VEZLOG_LEVEL_INFO, kAiFdSource, "ai_fd_getVideoData timeConsume %d",
               static_cast<int>(DspVcaGetMs() - start));
    if (ai_fd_debugOn(0) && frame.bStreamEnd == 0) {
        AI_LOG(VEZLOG_LEVEL_INFO, kAiFdSource, "pFdBufInfo->width %d,pFdBufInfo->height %d",
               static_cast<int>(info->width), static_cast<int>(info->height));
        auto* luma = static_cast<uint8_t*>(info->pVir[0]);
        ai_util_writeFile(luma, luma + info->width * info->height, info->width * info->height, 0);
    }
    if (const int rc = ai_fd_getScaleData(chan, info); rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "ai_fd_getScaleData failed ret 0x%x", static_cast<unsigned>(rc));
        ai_queue_push(&ctrl.frameQue.freeQueue, node);
        return AI_FD_ERR(AI_ERR_QUEUE_OPERATE_FAILED);
    }
    info->pQueue = &ctrl.frameQue.freeQueue;
    info->pNode = node;
    info->picQuality = ctrl.procParam.picQuality;
    /* The node carries the record to the detection task. */
    ai_queue_push(&ctrl.frameQue.vcaBufQueue, node);
    return 0;
}
