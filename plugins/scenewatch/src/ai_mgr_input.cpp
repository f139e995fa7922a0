/* Frames into a manager channel: SendData, and the copy of a host frame into a frame node. */
#include <cstring>

#include "ai_mgr_modules.h"
#include "ai_mgr_state.h"
#include "ai_vca_mgr.h"
#include "ai_vca_util.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "dsputil_sem_lock.h"
#include "vezlog.h"

namespace {

constexpr uint32_t kAlign = 16;
constexpr uint32_t kNodeFormat = DSP_VCA_PIXEL_FORMAT_STREAM; /* the code the node's frames carry */

uint32_t down16(uint32_t v)
{
    return v & ~(kAlign - 1);
}

/* The node size of a source of w x h. */
void nodeSize(uint32_t w, uint32_t h, uint32_t& outW, uint32_t& outH)
{
    if (uint64_t{w} * h <= AI_VCA_MGR_FRAME_LUMA_BYTES) {
        outW = down16(w);
        outH = down16(h);
    } else if (w <= AI_VCA_MGR_FRAME_MAX_W) {
        outH = AI_VCA_MGR_FRAME_MAX_H;
        outW = down16(static_cast<uint32_t>(uint64_t{w} * AI_VCA_MGR_FRAME_MAX_H / h));
    } else if (h <= AI_VCA_MGR_FRAME_MAX_H) {
        outW = AI_VCA_MGR_FRAME_MAX_W;
        outH = down16(static_cast<uint32_t>(uint64_t{h} * AI_VCA_MGR_FRAME_MAX_W / w));
    } else {
        outW = AI_VCA_MGR_FRAME_MAX_W;
        outH = AI_VCA_MGR_FRAME_MAX_H;
    }
}

} // namespace

extern "C" int AiVcaMgrGetVideoData(DSP_VCA_PROC_BUF* pIn, DSP_VCA_PROC_BUF* pOut)
{
    if (pIn == nullptr || pOut == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "pInProcParam %p pOutProcParam %p error.", static_cast<void*>(pIn),
               static_cast<void*>(pOut));
        return static_cast<int>(AI_VCA_MGR_ERR_PARAM);
    }
    const DSP_VCA_PROC_BUF& in = *pIn;
    DSP_VCA_PROC_BUF& out = *pOut;
    out.pixelFormat = in.pixelFormat;
    out.timeStamp = in.timeStamp;
    out.frameNum = in.frameNum;
    out.dateTime = in.dateTime;
    /* The stream flags travel with the frame: the modules report them and end the stream on
     * the last one. */
    out.bStreamStart = in.bStreamStart;
    out.bStreamEnd = in.bStreamEnd;
    out.ddrId = ai_util_getMemDdrId();
    /* The decoder's end notice carries no picture: nothing to copy, nothing wrong. */
    if (in.bStreamEnd != 0 && in.pDataPhy[0] == nullptr)
        return static_cast<int>(AI_VCA_MGR_ERR_PARAM);
    nodeSize(in.width, in.height, out.width, out.height);
    out.videoRect = DSP_VCA_RECT_U{0, 0, out.width, out.height};
    if (out.width == 0 || out.height == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "srcW %d srcH %d too small", static_cast<int>(in.width),
               static_cast<int>(in.height));
        return static_cast<int>(AI_VCA_MGR_ERR_PARAM);
    }
    /* One geometry for every layout: a picture of at most the node's pixels gives its top left
     * of the node's size (sides cut down to 16) as it is, a larger one is scaled into the node. */
    const bool asItIs = uint64_t{in.width} * in.height <= AI_VCA_MGR_FRAME_LUMA_BYTES;
    const uint32_t region[4] = {0, 0, asItIs ? out.width : in.width, asItIs ? out.height : in.height};
    const int32_t rc = ai_util_framePicture(&in, region, &out);
    out.pixelFormat = kNodeFormat;
    if (rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "frame copy %dx%d s %d -> %dx%d refused %d: %s",
               static_cast<int>(in.width), static_cast<int>(in.height), static_cast<int>(in.stride),
               static_cast<int>(out.width), static_cast<int>(out.height), static_cast<int>(rc),
               ai_util_framePictureRefusal(rc));
        return static_cast<int>(AI_VCA_MGR_ERR_PARAM);
    }
    return 0;
}

namespace {

bool isVideo(uint32_t aiVcaType)
{
    return aiVcaType == AI_VCA_PED_CLS_VIDEO || aiVcaType == AI_VCA_PED_OFG_FSA_VIDEO;
}

/* Step 4 of SendData for the video types: the frame copied into a free node, staged busy. The
 * nodes come back when frames leave the tracking module's history: a channel told to wait
 * (set-config 13) waits for one by the same policy as its modules, so that a host that feeds a
 * file loses no frame to a busy chain; a channel that does not wait refuses the frame at once. */
int32_t stageFrame(uint32_t chan, AI_VCA_MGR_CTRL& m, DSP_VCA_PROC_BUF& frame, const AI_INPUT_DATA_PARAM& param)
{
    AI_QUEUE_NODE* node = AiVcaWaitNode(m.frameQueue.freeQueue, m.waitBufTime);
    if (node == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "aiVcaFrcnnChan %d freeQueue:%d", static_cast<int>(chan),
               static_cast<int>(ai_queue_getNodeNum(&m.frameQueue.freeQueue)));
        return AI_VCA_MGR_ERR_NO_FRAME;
    }
    auto* f = static_cast<AI_VCA_MGR_FRAME*>(node->data);
    if (f == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "aiVcaMgrChan:%d bufQueue:%d", static_cast<int>(chan),
               static_cast<int>(ai_queue_getNodeNum(&m.frameQueue.vcaBufQueue)));
        ai_queue_nodeFree(&m.frameQueue, node);
        return AI_VCA_MGR_ERR_QUEUE;
    }
    /* The decoder's end notice carries no picture: it is staged all the same (the modules pass
     * it on without reading a picture), so that the stream's end comes back to the host. */
    if (const int rc = AiVcaMgrGetVideoData(&frame, &f->frame); rc != 0 && frame.bStreamEnd == 0) {
        /* The node keeps no picture worth analysing: it goes back at once. */
        ai_queue_push(&m.frameQueue.freeQueue, node);
        return rc;
    }
    f->inputParam = param;
    ai_queue_push(&m.frameQueue.vcaBufQueue, node);
    return 0;
}

int32_t sendToDetector(uint32_t chan, AI_VCA_MGR_CTRL& m)
{
    AI_QUEUE_NODE* node = ai_queue_pop(&m.frameQueue.vcaBufQueue);
    if (node == nullptr)
        return 0;
    auto* f = static_cast<AI_VCA_MGR_FRAME*>(node->data);
    f->pRetQueue = &m.frameQueue.freeQueue;
    f->pRetNode = node;
    AI_VCA_FRCNN_SEND_PARAM send{&f->frame, &f->inputParam, f->pRetQueue, f->pRetNode};
    const AI_VCA_MODULE_FUNC* row = AiVcaMgrModule(AI_VCA_MODULE_FRCNN);
    const int rc = (row != nullptr && row->SendData != nullptr)
                       ? row->SendData(static_cast<uint32_t>(m.algorithmChan[0]), &send)
                       : static_cast<int>(AI_VCA_ERR_NO_MODULE);
    if (rc != 0) {
        f->pRetQueue = nullptr;
        f->pRetNode = nullptr;
        ai_queue_push(&m.frameQueue.freeQueue, node);
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "aiVcaMgrChan:%d send error 0x%x", static_cast<int>(chan),
               static_cast<unsigned>(rc));
    }
    return rc;
}

int32_t sendPicture(uint32_t chan, AI_VCA_MGR_CTRL& m, AI_VCA_BUF_DATA& bufData)
{
    uint32_t code = AI_VCA_MODULE_CLS_PIC;
    uint32_t moduleChan = static_cast<uint32_t>(m.algorithmChan[0]);
    const auto select =
        m.aiVcaType == AI_VCA_PED_CLS_OFG_FSA_PIC ? AiVcaMgrPictureSelect(bufData.inputParam) : std::nullopt;
    if (select && select->mode == AI_VCA_FSA_MODE_FEATURE_ONLY) {
        /* Features only: the picture classifier is skipped. */
        code = AI_VCA_MODULE_OFG;
        moduleChan = m.algorithmNum > 1 ? static_cast<uint32_t>(m.algorithmChan[1]) : 0u;
    }
    /* The feature model serves every channel: the request names the channel's opening. */
    AI_VCA_PIC_SEND_PARAM send{&bufData, AI_VCA_BUF_COPY_LEN, AiVcaOpeningTag(chan, m.opening), nullptr, 0, nullptr};
    const AI_VCA_MODULE_FUNC* row = AiVcaMgrModule(code);
    const int rc = (row != nullptr && row->SendData != nullptr) ? row->SendData(moduleChan, &send)
                                                                : static_cast<int>(AI_VCA_ERR_NO_MODULE);
    if (rc != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "aiVcaMgrChan:%d send error 0x%x", static_cast<int>(chan),
               static_cast<unsigned>(rc));
    return rc;
}

} // namespace

extern "C" int AiVcaMgrSendData(uint32_t chan, AI_VCA_INPUT_DATA_INFO* pInput)
{
    if (!aiVcaMgrReady(chan) || pInput == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "param error");
        return static_cast<int>(AI_VCA_MGR_ERR_PARAM);
    }
    if (pInput->pInputData == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "pInputData error");
        return static_cast<int>(AI_VCA_MGR_ERR_PARAM);
    }
    AI_VCA_BUF_DATA bufData{};
    bufData.pVcaProcBuf = pInput->pInputData;
    if (pInput->pParamData != nullptr && pInput->paramDataLen >= sizeof(AI_INPUT_DATA_PARAM))
        bufData.inputParam = *pInput->pParamData;

    AI_VCA_MGR_CTRL& m = g_aiVcaMgrCtrl[chan];
    VcaSemLock data(m.muData);
    /* A closed channel or one without a chain takes no frame node. */
    if (m.bOpen == 0)
        return static_cast<int>(AI_VCA_MGR_ERR_NOT_OPEN);
    if (m.algorithmNum == 0 || m.algorithmChan[0] == -1)
        return static_cast<int>(AI_VCA_MGR_ERR_TYPE);
    if (isVideo(m.aiVcaType)) {
        if (const int32_t rc = stageFrame(chan, m, *pInput->pInputData, bufData.inputParam); rc != 0)
            return static_cast<int>(rc);
    }
    switch (m.algorithmType[0]) {
    case AI_VCA_MODULE_FRCNN:
        return static_cast<int>(sendToDetector(chan, m));
    case AI_VCA_MODULE_HMS_PED:
    case AI_VCA_MODULE_CLS:
        return 0;
    case AI_VCA_MODULE_CLS_PIC:
        return static_cast<int>(sendPicture(chan, m, bufData));
    default:
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "aiVcaMgrChan:%d send error 0x%x", static_cast<int>(chan),
               static_cast<unsigned>(AI_VCA_MGR_ERR_TYPE));
        return static_cast<int>(AI_VCA_MGR_ERR_TYPE);
    }
}
