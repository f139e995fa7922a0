/* The tracking side of 3D classification: crops of the chosen object from the kept frames,
 * the request to the classifier and the answers applied before the next rule run. */
#include "ai_ped_clip.h"

#include <cstring>

#include "ai_vca_util.h"
#include "dsp_os.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "kit_channels.h"
#include "vezlog.h"

namespace {

const char kSource[] = "ai_ped";

constexpr uint32_t kCrops = AI_PED_CLIP_CROPS;
constexpr uint32_t kSide = AI_PED_CLIP_SIDE;
constexpr uint32_t kLuma = kSide * kSide;
constexpr int32_t kResultEntries = 8;

void layCrops(AiPedClip& clip)
{
    for (uint32_t i = 0; i < kCrops; ++i) {
        DSP_VCA_PROC_BUF& f = clip.crops[i];
        std::memset(&f, 0, sizeof f);
        const uint32_t at = i * AI_PED_CLIP_CROP_BYTES;
        const uint32_t planes[3] = {0, kLuma, kLuma + kLuma / 4};
        for (uint32_t p = 0; p < 3; ++p) {
            f.pDataVir[p] = static_cast<uint8_t*>(clip.cropVir) + at + planes[p];
            f.pDataPhy[p] = static_cast<uint8_t*>(clip.cropPhy) + at + planes[p];
        }
        f.width = f.height = f.stride = kSide;
        f.videoRect = DSP_VCA_RECT_U{0, 0, kSide, kSide};
        f.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
        f.ddrId = ai_util_getMemDdrId();
    }
}

/* Cuts the box from one kept frame into a crop; a frame without picture leaves the crop's old
 * picture (logged). */
void cutCrop(uint32_t chan, const AI_VCA_BUF_DATA& kept, const PED_CLS_REQUEST& choice, AI_TARGET_CROP_INFO& request,
             DSP_VCA_PROC_BUF& crop)
{
    const PED_RECT_F& b = choice.box[0];
    float rect[4] = {b.x, b.y, b.width, b.height};
    DSP_VCA_PROC_BUF* frame = kept.pVcaProcBuf;
    crop.pixelFormat = DSP_VCA_PIXEL_FORMAT_STREAM;
    if (frame == nullptr || frame->pDataPhy[0] == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d pAiTargetCropInfo %p pRect:%p", static_cast<int>(chan),
               static_cast<void*>(&request), static_cast<void*>(rect));
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d AiVcaPedGetSubPic error id:%d,x:%f,y:%f,w:%f,h:%f, err0r",
               static_cast<int>(chan), static_cast<int>(choice.object_ID), static_cast<double>(b.x),
               static_cast<double>(b.y), static_cast<double>(b.width), static_cast<double>(b.height));
        return;
    }
    if (ai_util_getSubPic(frame, rect, &crop) < 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d AiVcaPedGetSubPic error id:%d,x:%f,y:%f,w:%f,h:%f, err0r",
               static_cast<int>(chan), static_cast<int>(choice.object_ID), static_cast<double>(b.x),
               static_cast<double>(b.y), static_cast<double>(b.width), static_cast<double>(b.height));
    crop.timeStamp = frame->timeStamp;
    crop.frameNum = frame->frameNum;
    crop.dateTime = frame->dateTime;
}

} // namespace

int32_t AiPedClipInit(AiPedClip& clip)
{
    if (clip.answerNodes == nullptr)
        clip.answerNodes = plugin_kit::allocRecordArray<PED_CLS_RESULT>(AI_PED_CLIP_ANSWERS, "pedClsResultMem");
    if (clip.answerNodes == nullptr)
        return -1;
    return clip.answers.init(clip.answerNodes, AI_PED_CLIP_ANSWERS) == 0 ? 0 : -1;
}

int32_t AiPedClipOpen(uint32_t chan, AiPedClip& clip)
{
    clip.opening = clip.opening % AI_VCA_OPENINGS + 1;
    if (clip.cropVir == nullptr &&
        DspVcaAllocMem(&clip.cropPhy, &clip.cropVir, AI_PED_CLIP_BUF_BYTES, 32, 1, "frcnnCropScaleBufMem") != 0) {
        clip.cropVir = clip.cropPhy = nullptr;
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DspVcaAllocMem frcnnBufMem failed");
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d AiVcaIedAllocCropMem error", static_cast<int>(chan));
        return -1;
    }
    layCrops(clip);
    clip.classifiedId = 0;
    return 0;
}

void AiPedClipClose(AiPedClip& clip)
{
    if (clip.cropVir != nullptr)
        DspVcaFreeMem(clip.cropPhy, clip.cropVir);
    clip.cropVir = clip.cropPhy = nullptr;
    std::memset(clip.crops, 0, sizeof clip.crops);
    clip.classifiedId = 0;
    if (clip.answerNodes != nullptr)
        clip.answers.drain();
}

bool AiPedClipOfOpening(const AiPedClip& clip, uint32_t tag)
{
    const uint32_t opening = AiVcaTagOpening(tag);
    return opening == 0 || opening == clip.opening;
}

int32_t AiPedClipQueueAnswer(uint32_t chan, AiPedClip& clip, const AI_PED_CLS_ANSWER& answer)
{
    if (answer.num > AI_PED_CLS_ANSWER_ENTRIES) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d cnt:%d", static_cast<int>(chan),
               static_cast<int>(answer.num));
        return static_cast<int32_t>(AI_PED_CLIP_ERR_PARAM);
    }
    if (clip.answerNodes == nullptr)
        return static_cast<int32_t>(AI_PED_CLIP_ERR_QUEUE);
    PED_CLS_RESULT* r = clip.answers.popFree();
    if (r == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d bufQueue:%d", static_cast<int>(chan),
               static_cast<int>(ai_queue_getNodeNum(&clip.answers.set.vcaBufQueue)));
        return static_cast<int32_t>(AI_PED_CLIP_ERR_QUEUE);
    }
    std::memset(r, 0, sizeof *r);
    r->count = 1;
    r->target_ID = answer.objectId;
    r->entries = kResultEntries;
    for (uint32_t i = 0; i < answer.num; ++i) {
        r->confidence[i] = answer.confidence[i];
        r->cls[i] = answer.cls[i];
    }
    clip.answers.pushWork(r);
    return 0;
}

uint32_t AiPedClipApplyAnswers(uint32_t chan, AiPedClip& clip, void* ped)
{
    if (clip.answerNodes == nullptr)
        return 0;
    /* Only the answers waiting now: one that comes meanwhile waits for the next frame. */
    const int32_t waiting = ai_queue_getNodeNum(&clip.answers.set.vcaBufQueue);
    uint32_t applied = 0;
    for (int32_t i = 0; i < waiting; ++i) {
        PED_CLS_RESULT* r = clip.answers.popWork();
        if (r == nullptr)
            break;
        const int rc = RAVURO_SubFunction(ped, PED_SUB_CLS_RESULT, r, 0, sizeof *r, 0);
        if (rc != PED_OK)
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d VEZIED_SubFunction failed:0x%x",
                   static_cast<int>(chan), static_cast<unsigned>(rc));
        ++applied;
        clip.answers.giveBack(r);
    }
    return applied;
}

void AiPedClipRequest(uint32_t chan, AiPedClip& clip, plugin_kit::RecordQueue<AI_VCA_BUF_DATA>& history,
                      const PED_CLS_REQUEST& choice, AI_VCA_CLS_REQUEST_FUNC callback, void* pUserData)
{
    if (choice.flag == 0 || clip.cropVir == nullptr ||
        ai_queue_getNodeNum(&history.set.vcaBufQueue) < static_cast<int32_t>(kCrops))
        return;
    clip.classifiedId = choice.object_ID;
    const PED_RECT_F& b = choice.box[0];
    AI_TARGET_CROP_INFO request{};
    request.targetId = choice.object_ID;
    request.pedChan = AiVcaOpeningTag(chan, clip.opening);
    for (uint32_t i = 0; i < kCrops; ++i) {
        AI_VCA_BUF_DATA* kept = history.popWork();
        if (kept == nullptr)
            break;
        history.pushWork(kept);
        if (i == 0)
            AI_LOG(VEZLOG_LEVEL_INFO, kSource, "chan %d W H [%d %d] id:%d,stamp %d x:%f,y:%f,w:%f,h:%f",
                   static_cast<int>(chan),
                   kept->pVcaProcBuf != nullptr ? static_cast<int>(kept->pVcaProcBuf->width) : 0,
                   kept->pVcaProcBuf != nullptr ? static_cast<int>(kept->pVcaProcBuf->height) : 0,
                   static_cast<int>(choice.object_ID),
                   kept->pVcaProcBuf != nullptr ? static_cast<int>(kept->pVcaProcBuf->timeStamp) : 0,
                   static_cast<double>(b.x), static_cast<double>(b.y), static_cast<double>(b.width),
                   static_cast<double>(b.height));
        DSP_VCA_PROC_BUF& crop = clip.crops[i];
        cutCrop(chan, *kept, choice, request, crop);
        request.pCrop[request.cropNum++] = &crop;
    }
    if (callback != nullptr)
        callback(2, 0, &request, pUserData);
}
