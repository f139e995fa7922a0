// Picture input: sendData fits the picture into 960x544 and queues it on its lane; the input
// task checks the parameters, crops the region of interest into a pool block and hands the
// processing record to its first stage.
#include <algorithm>
#include <cstring>

#include "ai_frc.h"
#include "dfr_ctrl.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "dsputil_sem_lock.h"
#include "kit_task.h"
#include "kit_wait.h"
#include "vezlog.h"

namespace dfr_plugin {

namespace {

constexpr uint32_t kFaceModuleData = 19; /* pixel format code of face-model data */
constexpr uint32_t kFormatNv12 = 2;
constexpr uint32_t kRetryUs = 10 * 1000;
constexpr uint32_t kForeverRetryUs = 100 * 1000;

uint32_t down16(uint32_t v)
{
    return v & ~15u;
}
uint32_t up16(uint32_t v)
{
    return (v + 15u) & ~15u;
}

/* A free input record under the wait policy, or nullptr. A finite policy is a time-out in
 * milliseconds counted from the start of the wait; a host's result function tries once (the
 * records come back from tasks that may wait for it). */
InputRecord* takeInput(Ctrl& c)
{
    const uint32_t policy = plugin_kit::waitOnThisThread(c.waitPolicy.load());
    const uint32_t start = DspVcaGetMs();
    for (;;) {
        if (InputRecord* r = c.input[kNormal].popFree())
            return r;
        if (policy == 0)
            return nullptr;
        AI_LOG(VEZLOG_LEVEL_DEBUG, kSource, "pop pQueueObj->freeQueue fail");
        if (policy != kWaitForever && DspVcaGetMs() - start > policy)
            return nullptr;
        DspVcaTaskSleep(policy == kWaitForever ? kForeverRetryUs : kRetryUs);
    }
}

/* The record's picture size for a picture of w x h: its own size rounded down to multiples of
 * 16 when it fits 960 x 544, else the largest of its aspect ratio that fits, the other side
 * rounded down to 16. */
void fitSize(uint32_t w, uint32_t h, uint32_t& dw, uint32_t& dh)
{
    if (w >= kPicWidth || h >= kPicHeight) {
        if (w >= kPicWidth * h / kPicHeight) {
            dw = kPicWidth;
            dh = down16(static_cast<uint32_t>(uint64_t{kPicWidth} * h / w));
        } else {
            dh = kPicHeight;
            dw = down16(static_cast<uint32_t>(uint64_t{kPicHeight} * w / h));
        }
    } else {
        dw = down16(w);
        dh = down16(h);
    }
}

/* Reads the picture into the record (the image services' one reading of a frame), one NV12
 * picture of fitSize, its chroma right after its luma; false when the service refuses it
 * (logged with the reason). */
bool fitPicture(InputRecord& r, const DSP_VCA_PROC_BUF& in)
{
    uint32_t dw = 0, dh = 0;
    fitSize(in.width, in.height, dw, dh);
    DSP_VCA_PROC_BUF fitted{};
    fitted.pDataVir[0] = r.vir[0];
    fitted.pDataPhy[0] = r.phy[0];
    fitted.width = dw;
    fitted.height = dh;
    fitted.ddrId = ai_util_getMemDdrId();
    if (const int32_t rc = ai_util_framePicture(&in, nullptr, &fitted); rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "picture %ux%u stride %u code %u refused %d: %s", in.width, in.height,
               in.stride, in.pixelFormat, static_cast<int>(rc), ai_util_framePictureRefusal(rc));
        return false;
    }
    r.width = r.stride = dw;
    r.height = dh;
    r.format = kFormatNv12;
    for (int i = 1; i < 3; ++i) {
        r.vir[i] = fitted.pDataVir[i];
        r.phy[i] = fitted.pDataPhy[i];
    }
    r.dateTime = in.dateTime;
    return true;
}

struct Roi {
    uint32_t x, y, w, h;
};

/* The region of interest in pixels; w or h 0 when there is none. */
Roi chooseRoi(const InputRecord& r)
{
    const uint32_t W = r.width, H = r.height;
    const AI_DFR_PROC_PARAM& p = r.procParam;
    if (p.inputMode != AI_DFR_MODE_ROI)
        return {0, 0, down16(W), down16(H)};
    const float x = p.faceRect[0], y = p.faceRect[1], w = p.faceRect[2], h = p.faceRect[3], e = p.roiExpand;
    const float cx = x + w / 2, cy = y + h / 2;
    float nw = e * w, nh = e * h;
    if (cx - nw / 2 < 0)
        nw = 2 * cx;
    if (cx + nw / 2 > 1)
        nw = 2 * (1 - cx);
    if (cy - nh / 2 < 0)
        nh = 2 * cy;
    if (cy + nh / 2 > 1)
        nh = 2 * (1 - cy);
    const float sw = W * nw, sh = H * nh;
    if (!(sw > 0) || !(sh > 0))
        return {};
    const uint32_t s = std::min(up16(static_cast<uint32_t>(sw)), up16(static_cast<uint32_t>(sh)));
    const auto corner = [s](float c, uint32_t size) -> uint32_t {
        const int32_t v = static_cast<int32_t>(c * size - static_cast<float>(s) / 2);
        return v < 0 ? 0 : up16(static_cast<uint32_t>(v));
    };
    const uint32_t x0 = corner(cx, W), y0 = corner(cy, H);
    if (x0 >= W || y0 >= H)
        return {};
    const uint32_t side = down16(std::min({s, W - x0, H - y0}));
    return {x0, y0, side, side};
}

bool typeServed(const Ctrl& c, const AI_INPUT_DATA_PARAM& p)
{
    const uint32_t n = std::min<uint32_t>(p.aiVcaTypeNum, AI_INPUT_PARAM_MAX_TYPES);
    for (uint32_t i = 0; i < n; ++i)
        if (p.aiVcaType[i] == c.aiVcaType)
            return true;
    return false;
}

/* Turns one input into a processing record on its first stage's queue; 0 or the code the
 * input is reported with. */
uint32_t processInput(uint32_t chan, Ctrl& c, InputRecord& in)
{
    if (!in.hasParam || !typeServed(c, in.inputParam)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaDfrChan %d aiVcaType error", static_cast<int>(chan));
        return AI_DFR_ERR_PARAM;
    }
    const Roi roi = chooseRoi(in);
    if (roi.w == 0 || roi.h == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaDfrChan %d pAiVcaDfrProcParam:%p error", static_cast<int>(chan),
               static_cast<const void*>(&in.procParam));
        return AI_DFR_ERR_PARAM;
    }
    const uint32_t procType = in.procParam.procType;
    const bool givenFace = in.procParam.inputMode == AI_DFR_MODE_GIVEN_FACE;
    if (givenFace ? (procType & AI_DFR_PROC_DETECT) != 0 : (procType & 0x35u) == 0) {
        AI_LOG(givenFace ? VEZLOG_LEVEL_INFO : VEZLOG_LEVEL_ERROR, kSource, "aiVcaDfrChan %d procType:0x%x error",
               static_cast<int>(chan), static_cast<unsigned>(procType));
        return AI_DFR_ERR_PARAM;
    }
    const uint32_t lane = in.inputParam.priority != 0 ? kPriority : kNormal;
    ProcRecord& r = *c.proc[lane].waitFree(kRetryUs);
    r.status = 0;
    r.faceNum = 0;
    std::memset(r.faces, 0, sizeof r.faces);
    r.inputParam = in.inputParam;
    r.privDataLen = std::min<uint32_t>(in.inputParam.privDataLen, AI_DFR_MAX_PRIV);
    std::memcpy(r.privData, in.inputParam.privData, r.privDataLen);
    r.procParam = in.procParam;
    r.lane = lane;
    /* The crop service writes at least 64 x 64 pixels (all of a smaller picture): size the
     * block and the frame for what it writes. */
    const uint32_t outW = std::max(roi.w, std::min(kMinCropSide, in.width));
    const uint32_t outH = std::max(roi.h, std::min(kMinCropSide, in.height));
    AI_MEM_BLOCK* block;
    while ((block = ai_util_memBlockAlloc(c.poolHandle, outW * outH * 3 / 2, 128)) == nullptr)
        DspVcaTaskSleep(kRetryUs);
    r.block = block;
    r.roiWidth = r.roiStride = outW;
    r.roiHeight = outH;
    r.roiVir = block->pAddr;
    r.roiPhy =
        static_cast<uint8_t*>(c.pool.phy) + (static_cast<uint8_t*>(block->pAddr) - static_cast<uint8_t*>(c.pool.vir));
    DSP_VCA_PROC_BUF src{};
    src.width = in.width;
    src.height = in.height;
    src.stride = in.stride;
    src.pixelFormat = in.format;
    src.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
    for (int i = 0; i < 3; ++i) {
        src.pDataVir[i] = in.vir[i];
        src.pDataPhy[i] = in.phy[i];
    }
    src.ddrId = ai_util_getMemDdrId();
    DSP_VCA_PROC_BUF dst{};
    dst.pDataPhy[0] = r.roiPhy;
    dst.pDataVir[0] = r.roiVir;
    dst.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
    dst.ddrId = src.ddrId;
    uint32_t rect[4] = {roi.x, roi.y, roi.w, roi.h};
    if (ai_util_getSubPic_U(&src, rect, &dst) != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "xPos:%d,yPos:%d,width:%d,height:%d", static_cast<int>(roi.x),
               static_cast<int>(roi.y), static_cast<int>(roi.w), static_cast<int>(roi.h));
        r.status = AI_DFR_ERR_PARAM;
        finishRecord(chan, c, r);
        return 0;
    }
    if (dst.width != 0 && dst.height != 0 && dst.width * dst.height <= outW * outH) {
        r.roiWidth = r.roiStride = dst.width;
        r.roiHeight = dst.height;
    }
    const float W = static_cast<float>(in.width), H = static_cast<float>(in.height);
    r.roiRect[0] = static_cast<float>(roi.x) / W;
    r.roiRect[1] = static_cast<float>(roi.y) / H;
    r.roiRect[2] = static_cast<float>(r.roiWidth) / W;
    r.roiRect[3] = static_cast<float>(r.roiHeight) / H;
    if (debugOn(kDebugRoi)) {
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "rgbW %d rgbH %d", static_cast<int>(r.roiWidth),
               static_cast<int>(r.roiHeight));
        ai_dfr_debugWrite(r.roiVir, r.roiWidth * r.roiHeight * 3 / 2, kDumpRoi, r.roiWidth, r.roiHeight);
    }
    c.stage[givenFace ? kStageFeature : kStageDetect][lane].push(&r);
    return 0;
}

} // namespace

int ai_dfr_sendData(uint32_t chan, AI_VCA_INPUT_DATA_INFO* in)
{
    if (in == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pPluginDataParam:%p error", static_cast<void*>(in));
        return AI_DFR_ERR_PARAM;
    }
    if (in->pInputData == nullptr || in->inputDataLen == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pInputData:%p dataLen:%d", static_cast<void*>(in->pInputData),
               static_cast<int>(in->inputDataLen));
        return AI_DFR_ERR_PARAM;
    }
    if (in->pParamData != nullptr && in->paramDataLen < sizeof(AI_INPUT_DATA_PARAM))
        return AI_DFR_ERR_PARAM;
    if (in->pInputData->pixelFormat == kFaceModuleData) {
        const int rc = AiVcaFrcSendData(chan, in);
        if (rc != 0)
            AI_LOG(VEZLOG_LEVEL_WARN, kSource, "AiVcaFrcSendData error 0x%x", static_cast<unsigned>(rc));
        return rc;
    }
    if (chan >= channelCount()) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaDfrChan %d error", static_cast<int>(chan));
        return AI_DFR_ERR_PARAM;
    }
    Ctrl& c = state().ctrl[chan];
    VcaSemLock lock(c.sendLock);
    if (c.bOpen.load() == 0)
        return AI_DFR_ERR_NOT_OPEN;
    const uint32_t lane = in->pParamData != nullptr && in->pParamData->priority != 0 ? kPriority : kNormal;
    InputRecord* r = takeInput(c);
    if (r == nullptr || r->vir[0] == nullptr)
        return AI_DFR_ERR_QUEUE;
    if (!fitPicture(*r, *in->pInputData)) {
        c.input[kNormal].giveBack(r);
        return AI_DFR_ERR_PARAM;
    }
    if (debugOn(kDebugInput)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pDfrBufInfo->width %d,pDfrBufInfo->height %d", static_cast<int>(r->width),
               static_cast<int>(r->height));
        ai_dfr_debugWrite(r->vir[0], r->width * r->height * 3 / 2, kDumpPicture, r->width, r->height);
    }
    /* An input is judged by its own parameters only: one without a complete parameter record
     * is reported as unusable. */
    r->hasParam = false;
    std::memset(&r->inputParam, 0, sizeof r->inputParam);
    std::memset(&r->procParam, 0, sizeof r->procParam);
    if (in->pParamData != nullptr) {
        r->inputParam = *in->pParamData;
        const AI_VCA_CONFIG_PARAM& cfg = in->pParamData->aiVcaParam[0];
        if (cfg.pConfigParam != nullptr && cfg.configParamLen >= sizeof(AI_DFR_PROC_PARAM)) {
            std::memcpy(&r->procParam, cfg.pConfigParam, sizeof(AI_DFR_PROC_PARAM));
            r->hasParam = true;
        }
    }
    c.input[lane].pushWork(r);
    return 0;
}

void* inputTask(void* arg)
{
    const uint32_t chan = plugin_kit::taskChannel(arg);
    plugin_kit::nameTask("aiDfrTskGetData%d\n", chan);
    if (chan >= channelCount())
        return nullptr;
    Ctrl& c = state().ctrl[chan];
    TaskRate rate{"get data", VEZLOG_LEVEL_INFO};
    for (;;) {
        DspVcaSemPend(&c.inputLock, -1);
        InputRecord* in = c.input[kPriority].popWork();
        if (in == nullptr)
            in = c.input[kNormal].popWork();
        if (in == nullptr) {
            const bool open = c.bOpen.load() != 0;
            DspVcaSemPost(&c.inputLock);
            DspVcaTaskSleep(open ? 1000 : 100 * 1000);
            continue;
        }
        const uint32_t start = DspVcaGetMs();
        const uint32_t rc = processInput(chan, c, *in);
        rate.add(chan, DspVcaGetMs() - start);
        if (rc != 0) {
            auto* err = static_cast<ProcRecord*>(c.errorRecord.vir);
            if (err != nullptr) {
                err->status = rc;
                err->faceNum = 0;
                err->privDataLen = std::min<uint32_t>(in->inputParam.privDataLen, AI_DFR_MAX_PRIV);
                std::memcpy(err->privData, in->inputParam.privData, err->privDataLen);
                ai_dfr_outputResult(chan, rc, &in->inputParam, err);
            }
        }
        c.input[kNormal].giveBack(in);
        DspVcaSemPost(&c.inputLock);
        DspVcaTaskSleep(1000);
    }
}

} // namespace dfr_plugin
