// Video decode channels: platform decoder -> video processing (scaling) -> the encoder's raw
// channel, which hands each scaled picture back into the channel's frame buffer.
#include <algorithm>

#include "dsp_vca_frame_layout.h"
#include "dsputil_mem.h"
#include "plt_dec.h"
#include "plt_enc.h"
#include "plt_func.h"
#include "vdec_internal.h"
#include "dsputil_steps.h"
#include "vezlog.h"

namespace {

// Creation books decode capacity, makes the decoder, processing and encoder handles, configures
// and binds them, starts them and last allocates one frame buffer. From then on a unit given to
// the decoder travels the bound path by itself, and fetching a frame takes the scaled picture from
// the encoder end. Creation and teardown hold the resource lock; input and fetching do not. The
// shared calls go to the JPEG side when bBindMode is 0, while destroying goes by videoType. A
// creation that fails anywhere is cleaned up by the ordinary destroy call.
constexpr uint32_t kMinStreamBuffer = 0x25200; // 352 x 288 x 3 / 2
constexpr int32_t kSendTimeoutMs = 1000;
constexpr uint32_t kNoPlatformType = 0;

// Adds 15 and clears the low four bits: 1080 becomes 1095 and then 1088, while 1920 stays as it
// is.
constexpr uint32_t align16(uint32_t v)
{
    return (v + 15u) & ~15u;
}

// Platform decoder type of a video type; 0 when the type is not decoded here.
uint32_t platformDecoderType(uint32_t videoType)
{
    // Types 3 to 9 pass the range check in buildVideoChannel but have no decoder here; the default
    // branch is what gets them refused.
    switch (videoType) {
    case 1:
    case 2:
        return PLT_DEC_TYPE_H264;
    case 10:
        return PLT_DEC_TYPE_H265;
    default:
        return kNoPlatformType;
    }
}

// The output frame and where the picture goes in it: the output rectangle decode control
// chose (its aspect kept, the rest black), or the whole frame when the rectangle is unset or
// does not fit. A canvas rounded up beyond the picture never stretches it.
PLT_VPSS_OUT outputOf(const DSP_VIDEO_DECODE_HANDLE& h, const vDecodeParam& param)
{
    // Starts as the whole frame, so a rectangle that is refused needs no further handling.
    PLT_VPSS_OUT out{0, PLT_VPSS_PXLFMT_YUV420, h.outWidth, h.outHeight, 0, 0, h.outWidth, h.outHeight};
    // The sums are made in 64 bits, so a huge offset cannot wrap round and seem to fit. In a 1920
    // x 1088 frame, a rectangle 800 high at y 140 ends at 940 and is used; at y 300 it would end
    // at 1100, and the whole frame is taken instead.
    const bool rectFits = param.outRectWidth != 0 && param.outRectHeight != 0 &&
                          uint64_t{param.outRectX} + param.outRectWidth <= h.outWidth &&
                          uint64_t{param.outRectY} + param.outRectHeight <= h.outHeight;
    if (rectFits) {
        out.rectX = param.outRectX;
        out.rectY = param.outRectY;
        out.rectWidth = param.outRectWidth;
        out.rectHeight = param.outRectHeight;
    }
    return out;
}

// Step by step set-up of the configuration of video-processing channel 6; the first failing
// step ends it, and the channel goes on with whatever settings took.
void configureProcessing(const DSP_VIDEO_DECODE_HANDLE& h, uint32_t w16, uint32_t h16, const vDecodeParam& param)
{
    using dsputil::CodeShown;
    const DSP_VDEC_POOL_ABILITY* ability = nullptr;
    // A run of its own, apart from the one in buildVideoChannel: a failure here is logged but does
    // not stop the binding and starting that follow.
    dsputil::CheckedSteps steps(kVdecSource);
    steps
        .then("plt_vpss_setCropParam ERROR! s32Ret = ", CodeShown::Decimal,
              [&] {
                  const PLT_VPSS_CROP crop{0, {0, 0}, 0, 0, w16, h16};
                  return plt_vpss_setCropParam(h.pVpssHandle, kVpssChn, &crop);
              })
        .then("init pability null", CodeShown::None,
              [&] {
                  // The two pool steps below read this pointer; they rely on this step having run
                  // and found it non-null.
                  ability = ai_decode_getpoolAbility();
                  return ability == nullptr ? -1 : 0;
              })
        .then("plt_dec_setPoolParam err", CodeShown::None,
              [&] {
                  // The record holds these figures as floats; the casts cut them to whole numbers,
                  // 7, 4 and 0 with the start-up values.
                  const auto count = static_cast<uint32_t>(ability->decPoolCount);
                  const auto n = static_cast<uint32_t>(ability->decPoolFrames);
                  const auto m = static_cast<uint32_t>(ability->decPoolExtra);
                  // The fourth value is two less than the frame count but stays at 2 for small
                  // counts: 4 frames give 2, 5 give 3, 6 give 4.
                  const PLT_DEC_POOL pool{0, n, m, n > 4 ? n - 2 : 2, m};
                  return plt_dec_setPoolParam(h.pDecHandle, count, &pool, 0);
              })
        .then("plt_vpss_setPoolParam err ", CodeShown::Decimal,
              [&] {
                  const PLT_VPSS_POOL vpool{0, ability->vpssPoolValue, {0, 0, 0}};
                  return plt_vpss_setPoolParam(h.pVpssHandle, kVpssChn, &vpool);
              })
        .then(
            "plt_vpss_setInParam failed with ", CodeShown::Decimal,
            [&] {
                // Both sizes are passed: the rounded one the decoder channel was made with and the
                // picture's true one, such as 1920 x 1088 and 1920 x 1080.
                const PLT_VPSS_IN in{w16, h16, PLT_VPSS_PXLFMT_YUV420, {0, 0}, param.width, param.height};
                return plt_vpss_setInParam(h.pVpssHandle, kVpssChn, &in);
            },
            "!")
        .then(
            "plt_vpss_setOutParam failed with ", CodeShown::Decimal,
            [&] {
                // Reads outWidth and outHeight from the record, so the caller must have set them
                // by now.
                const PLT_VPSS_OUT out = outputOf(h, param);
                return plt_vpss_setOutParam(h.pVpssHandle, kVpssChn, &out);
            },
            "!");
}

// Creation from the booking on, under the resource lock. 0 or the code to fail with; what
// was made stays in the record for the teardown.
int32_t buildVideoChannel(const vDecodeParam& param, DSP_VIDEO_DECODE_HANDLE& h)
{
    using dsputil::CodeShown;
    // A zero side would come out as a need of nothing and pass the booking, so it is refused
    // first.
    if (param.width == 0 || param.height == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "DspVideoGetRes w:%d,h:%d", static_cast<int>(param.width),
               static_cast<int>(param.height));
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "DspVideoCalDecRes error");
        return -1;
    }
    const uint64_t need = vdec::resourceNeed(param);
    if (!vdec::bookResource(need))
        return VDEC_ERR_RES_NOT_ENOUGH;
    // Recorded straight after the booking, so each later failure returns exactly this amount. A
    // creation refused earlier leaves the field at zero, and teardown then gives nothing back.
    h.needDecRes = static_cast<uint32_t>(need);

    if (param.videoType < 1 || param.videoType > 10) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "decodeVideoType %d", 0);
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "error videoType:%d", static_cast<int>(param.videoType));
        return VDEC_ERR_TYPE_NOT_SUPPORTED;
    }
    const uint32_t decoderType = platformDecoderType(param.videoType);
    // Success lines of a healthy run are information, not errors.
    AI_LOG(VEZLOG_LEVEL_INFO, kVdecSource, "decodeVideoType %d", static_cast<int>(decoderType));
    if (decoderType == kNoPlatformType) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "error videoType:%d", static_cast<int>(param.videoType));
        return VDEC_ERR_TYPE_NOT_SUPPORTED;
    }

    uint32_t zeroWord = 0;
    const uint32_t w16 = align16(param.width);
    const uint32_t h16 = align16(param.height);
    const uint32_t dw16 = align16(param.dstWidth);
    const uint32_t dh16 = align16(param.dstHeight);
    // Used by two steps: the raw channel is created from the size alone, and the frame rate is
    // filled in afterwards for the rate-control call.
    PLT_ENC_CHN_ATTR raw{};
    raw.width = dw16;
    raw.height = dh16;

    dsputil::CheckedSteps steps(kVdecSource);
    steps
        .then("plt_dec_createHandle err:", CodeShown::Hex,
              [&] { return plt_dec_createHandle(&h.pDecHandle, &zeroWord); })
        .then("plt_dec_createChn err ", CodeShown::Decimal,
              [&] {
                  // A smart stream asking for fewer than two reference frames gets 3; one asking
                  // for 2 or more keeps its number, as does any ordinary stream, even with 0.
                  const uint32_t refNum = param.bSmartStream != 0 && param.refNum < 2 ? 3 : param.refNum;
                  // The stream buffer is as large as one raw 4:2:0 picture, but at least the CIF
                  // size: 1920 x 1088 gives 3,133,440 bytes, while 176 x 144 would give 38,016 and
                  // is raised to 152,064.
                  const PLT_DEC_CHN_ATTR attr{
                      decoderType, w16, h16, std::max(w16 * h16 * 3 / 2, kMinStreamBuffer), refNum, param.srcFrmRate};
                  AI_LOG(
                      VEZLOG_LEVEL_INFO, kVdecSource,
                      " stAttr.u32Width,stAttr.u32Height:%d %d srcFrmRate dstFrmRate %d %d refNum %d, bSmartStream %d",
                      static_cast<int>(w16), static_cast<int>(h16), static_cast<int>(param.srcFrmRate),
                      static_cast<int>(param.dstFrmRate), static_cast<int>(refNum),
                      static_cast<int>(param.bSmartStream));
                  return plt_dec_createChn(h.pDecHandle, &attr);
              })
        .then("plt_vpss_createMapHandle err ", CodeShown::Decimal,
              [&] {
                  // The map record sits in the channel record and points at the global aiEncMap,
                  // so both outlast this call.
                  h.mapInfo = PLT_VPSS_MAP_INFO{{0, 0}, aiEncMap, 1, 0};
                  return plt_vpss_createMapHandle(&h.pVpssHandle, &h.mapInfo, 1, aiEncMap);
              })
        .then("plt_enc_createHandle err ", CodeShown::Decimal,
              [&] { return plt_enc_createHandle(&h.pEncHandle, &zeroWord); })
        .then("plt_enc_createRawChn err ", CodeShown::Decimal, [&] { return plt_enc_createRawChn(h.pEncHandle, &raw); })
        .then("plt_enc_setRawRcParam err ", CodeShown::Decimal,
              [&] {
                  raw.frameRate = param.dstFrmRate;
                  return plt_enc_setRawRcParam(h.pEncHandle, &raw);
              })
        .then("plt_vpss_enable err", CodeShown::None, [&] { return plt_vpss_enable(h.pVpssHandle, kVpssChn); });
    if (!steps.ok())
        return steps.result();

    // These must be set before configureProcessing, whose output step reads them;
    // DspVideoDecodeGetFrame later sizes its request by them.
    h.outWidth = dw16;
    h.outHeight = dh16;
    configureProcessing(h, w16, h16, param);

    // Goes on with the same run of steps. Both links are made before anything is started, so the
    // first decoded picture already has a way through to the encoder.
    steps
        .then(
            "plt_func_bindPath 1 failed with ", CodeShown::Decimal,
            [&] { return plt_func_bindPath(h.pDecHandle, PLT_MODULE_DEC, h.pVpssHandle, PLT_MODULE_VPSS, kVpssChn); },
            "!")
        .then(
            "plt_func_bindPath 2 failed with ", CodeShown::Decimal,
            [&] { return plt_func_bindPath(h.pVpssHandle, PLT_MODULE_VPSS, h.pEncHandle, PLT_MODULE_ENC, kVpssChn); },
            "!")
        .then(
            "plt_dec_start failed with ", CodeShown::Decimal, [&] { return plt_dec_start(h.pDecHandle); }, "!")
        .then(
            "plt_vpss_start failed with ", CodeShown::Decimal, [&] { return plt_vpss_start(h.pVpssHandle, kVpssChn); },
            "!")
        .then(
            "plt_enc_start failed with ", CodeShown::Decimal, [&] { return plt_enc_start(h.pEncHandle); }, "!");
    if (!steps.ok())
        return steps.result();

    // One 4:2:0 picture of the rounded output size; 1920 x 1088 takes 3,133,440 bytes.
    // DspVideoDecodeGetFrame asks for a picture by the same formula, so the two must change
    // together.
    const uint32_t frameBytes = dw16 * dh16 * 3 / 2;
    if (DspVcaAllocMem(&h.pFramePhy, &h.pFrameVir, frameBytes, 128, 0, "decodeBuf") != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "DspVcaAllocMem error 0x%x.", frameBytes);
        // Clearing both addresses keeps teardown from freeing a buffer that was not obtained.
        h.pFramePhy = nullptr;
        h.pFrameVir = nullptr;
        return -1;
    }
    h.frameSize = frameBytes;
    h.videoType = param.videoType;
    h.bCreateSuccess = 1;
    // From here the shared input and fetch calls treat the record as a video channel; at 0 they
    // would take it for a JPEG one.
    h.bBindMode = 1;
    h.bIframe = 1;
    AI_LOG(VEZLOG_LEVEL_INFO, kVdecSource, "bCreateSuccess %d bBindMode %d", 1, 1);
    return 0;
}

// Only notes the failure: teardown must carry on, or the remaining handles and the booked need
// would be lost.
void logIfFailed(int32_t ret, const char* call)
{
    if (ret != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "%s failed with %#x!", call, static_cast<unsigned>(ret));
}

// Teardown of a video channel under the resource lock: whatever exists is stopped,
// unbound and destroyed, the frame buffer freed and the booked need given back.
void teardownVideoChannel(DSP_VIDEO_DECODE_HANDLE& h)
{
    // Stopping and unbinding need both ends of each link, so this part runs only with all three
    // handles present. It goes by the handles and not by how far creation came, so it also runs
    // for a channel that failed before being bound or started. The decoder stops first, which cuts
    // off the supply to the stages after it.
    if (h.pDecHandle != nullptr && h.pVpssHandle != nullptr && h.pEncHandle != nullptr) {
        logIfFailed(plt_dec_stop(h.pDecHandle), "plt_dec_stop");
        logIfFailed(plt_vpss_stop(h.pVpssHandle, kVpssChn), "plt_vpss_stop");
        logIfFailed(plt_enc_stop(h.pEncHandle), "plt_enc_stop");
        int32_t ret = plt_func_unbindPath(h.pDecHandle, PLT_MODULE_DEC, h.pVpssHandle, PLT_MODULE_VPSS, kVpssChn);
        if (ret != 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "plt_func_unbindPath 1 failed with %#x!",
                   static_cast<unsigned>(ret));
        ret = plt_func_unbindPath(h.pVpssHandle, PLT_MODULE_VPSS, h.pEncHandle, PLT_MODULE_ENC, kVpssChn);
        if (ret != 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "plt_func_unbindPath 2 failed with %#x!",
                   static_cast<unsigned>(ret));
        ret = plt_vpss_disable(h.pVpssHandle, kVpssChn);
        if (ret != 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "plt_vpss_disable failed with %#x!", static_cast<unsigned>(ret));
    }
    // Each handle is tested by itself because creation may have ended after any one of them. They
    // go in the reverse order of their making, the channel before its handle, and are set to null
    // so that later checks see them as gone.
    if (h.pEncHandle != nullptr) {
        logIfFailed(plt_enc_destroyChn(h.pEncHandle), "plt_enc_destroyChn");
        logIfFailed(plt_enc_destoryHandle(&h.pEncHandle), "plt_enc_destoryHandle");
        h.pEncHandle = nullptr;
    }
    if (h.pVpssHandle != nullptr) {
        logIfFailed(plt_vpss_destoryMapHandle(&h.pVpssHandle), "plt_vpss_destoryMapHandle");
        h.pVpssHandle = nullptr;
    }
    if (h.pDecHandle != nullptr) {
        logIfFailed(plt_dec_destoryChn(h.pDecHandle), "plt_dec_destoryChn");
        logIfFailed(plt_dec_destoryHandle(&h.pDecHandle), "plt_dec_destoryHandle");
        h.pDecHandle = nullptr;
    }
    // Freed after the encoder channel is gone, since that channel is what fills this buffer.
    if (h.pFrameVir != nullptr) {
        DspVcaFreeMem(h.pFramePhy, h.pFrameVir);
        h.pFramePhy = nullptr;
        h.pFrameVir = nullptr;
        h.frameSize = 0;
    }
    vdec::returnResource(h.needDecRes);
    // Zeroed so that the same need cannot be given back twice.
    h.needDecRes = 0;
}

// The result of handing the decoder a unit or the stream's end. A stream buffer that stayed
// full for the whole wait is no failure: the caller keeps the data and offers it again while
// the decoder's pictures are taken, so it is only noted.
int32_t sendResult(int32_t ret, const char* what)
{
    if (ret == 0)
        return 0;
    if (ret == PLT_ERR_TIMEOUT) {
        AI_LOG(VEZLOG_LEVEL_INFO, kVdecSource, "plt_dec_sendStream%s: no room within %d ms", what, kSendTimeoutMs);
        return VDEC_ERR_NO_ROOM;
    }
    // Failures other than a full buffer are logged with the platform's code and reach the caller
    // as -1.
    AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "plt_dec_sendStream%s err:%#x", what, static_cast<unsigned>(ret));
    return -1;
}

// Asks for all three handles even where only one is used next: a unit sent into an incomplete path
// could never come out as a frame.
bool videoHandlesPresent(const DSP_VIDEO_DECODE_HANDLE* h)
{
    if (h->pDecHandle != nullptr && h->pVpssHandle != nullptr && h->pEncHandle != nullptr)
        return true;
    AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "param error pDecHandle:%p pVpssHandle %p pEncHandle %p", h->pDecHandle,
           h->pVpssHandle, h->pEncHandle);
    return false;
}

} // namespace

extern "C" {

// The caller gets a handle only when everything worked. A refused video channel passes on the code
// that stopped it, be it -1, a VDEC_ERR code or a platform code, whereas JPEG failures are all
// reduced to -1.
int32_t DspVideoDecodeCreate(const vDecodeParam* pVdecParam, DSP_VIDEO_DECODE_HANDLE** pVideoHandle)
{
    if (pVdecParam == nullptr || pVideoHandle == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "param error pVdecParam:%p,pVideoHandle:%p",
               static_cast<const void*>(pVdecParam), static_cast<void*>(pVideoHandle));
        return -1;
    }
    if (pVdecParam->videoType == VDEC_VIDEO_TYPE_JPEG) {
        if (DspVideoDecodeJpegCreate(pVdecParam, pVideoHandle) != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "DspVideoDecodeJpegCreate error");
            return -1;
        }
        return 0;
    }
    DSP_VIDEO_DECODE_HANDLE* handle = vdec::allocateHandle();
    if (handle == nullptr) {
        *pVideoHandle = nullptr;
        return -1;
    }
    int32_t ret = 0;
    {
        // The inner scope gives the lock up before DspVideoDecodeDestroy is called below, which
        // takes it again; holding it across that call would block the thread on itself.
        vdec::ResourceLock lock;
        ret = buildVideoChannel(*pVdecParam, *handle);
    }
    if (ret != 0) {
        // Takes down whatever buildVideoChannel left in the record, returns the booking and frees
        // the record.
        DspVideoDecodeDestroy(handle);
        *pVideoHandle = nullptr;
        return ret;
    }
    *pVideoHandle = handle;
    return 0;
}

// Accepts complete and half-built channels alike. The caller's pointer is not cleared and must not
// be used again, and no other call may still be working on the channel, since input and fetching
// take no lock.
void DspVideoDecodeDestroy(DSP_VIDEO_DECODE_HANDLE* pDecodeHandle)
{
    if (pDecodeHandle == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "param error pDecodeHandle:%p", static_cast<void*>(pDecodeHandle));
        return;
    }
    // JPEG channels book nothing, so they leave here without touching the lock or the account.
    if (pDecodeHandle->videoType == VDEC_VIDEO_TYPE_JPEG) {
        DspVideoDecodeJpegDestroy(pDecodeHandle);
        return;
    }
    {
        vdec::ResourceLock lock;
        teardownVideoChannel(*pDecodeHandle);
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kVdecSource, "DspVideoDecodeDestroy success");
    vdec::freeHandle(pDecodeHandle);
}

int32_t DspVideoDecodeInputData(DSP_VIDEO_DECODE_HANDLE* pDecodeHandle, const uint8_t* pStream, uint32_t streamLen,
                                uint32_t timeStamp, uint32_t /*keyFrameFlag*/)
{
    if (pDecodeHandle == nullptr || pStream == nullptr || streamLen == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "param error pDecodeHandle:%p,pStream:%p, streamLen:%d",
               static_cast<void*>(pDecodeHandle), static_cast<const void*>(pStream), static_cast<int>(streamLen));
        return -1;
    }
    // The JPEG side has its own buffer handling and size limit, so the stream structure below is
    // for video only.
    if (pDecodeHandle->bBindMode == 0)
        return vdec::inputJpegData(pDecodeHandle, pStream, streamLen, timeStamp);
    if (!videoHandlesPresent(pDecodeHandle))
        return -1;
    PLT_DEC_STREAM stream{};
    stream.pAddr = pStream;
    stream.len = streamLen;
    stream.timeStamp = timeStamp;
    // Set on each call, so the caller must pass one whole access unit at a time; a unit split over
    // two calls would be marked as two frames.
    stream.bEndOfFrame = 1;
    return sendResult(plt_dec_sendStream(pDecodeHandle->pDecHandle, &stream, kSendTimeoutMs, 1), "");
}

// Tells the decoder that no more units follow. Pictures still under way are fetched as before,
// until DspVideoDecodeGetFrame answers VDEC_STREAM_ENDED. A JPEG channel has no such end and gets
// -1.
int32_t DspVideoDecodeInputEnd(DSP_VIDEO_DECODE_HANDLE* pDecodeHandle)
{
    if (pDecodeHandle == nullptr || pDecodeHandle->bBindMode == 0 || !videoHandlesPresent(pDecodeHandle))
        return -1;
    PLT_DEC_STREAM stream{};
    // Address and length stay zero: this entry carries the end mark and no data.
    stream.bEndOfStream = 1;
    return sendResult(plt_dec_sendStream(pDecodeHandle->pDecHandle, &stream, kSendTimeoutMs, 1), " end");
}

// Fills in a description of the picture, whose pixels stay in the channel's memory. Besides 0 and
// -1 it can answer VDEC_STREAM_ENDED, which a reading loop has to tell apart from a failure.
int32_t DspVideoDecodeGetFrame(DSP_VIDEO_DECODE_HANDLE* pDecodeHandle, DSP_VIDEO_DECODE_FRAME* pDecodeFrame)
{
    if (pDecodeHandle == nullptr || pDecodeFrame == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "param error pDecodeHandle:%p,pDecodeFrame:%p",
               static_cast<void*>(pDecodeHandle), static_cast<void*>(pDecodeFrame));
        return -1;
    }
    if (pDecodeHandle->bBindMode == 0) {
        const int32_t ret = DspVideoDecodeGetJpegFrame(pDecodeHandle, pDecodeFrame);
        if (ret != 0)
            AI_LOG(VEZLOG_LEVEL_INFO, kVdecSource, "DspVideoDecodeGetJpegFrame err:%#x", static_cast<unsigned>(ret));
        return ret;
    }
    if (!videoHandlesPresent(pDecodeHandle))
        return -1;
    DSP_VIDEO_DECODE_HANDLE& h = *pDecodeHandle;
    PLT_ENC_RAW_FRAME info{};
    // The encoder's raw channel writes into the channel's single frame buffer, so each fetch
    // overwrites the picture before it. A caller who needs a picture longer must copy it first.
    info.pVirAddr = h.pFrameVir;
    PLT_ENC_RAW_REQ request{};
    request.size = h.outWidth * h.outHeight * 3 / 2;
    request.pFrame = &info;
    const int32_t ret = plt_enc_getRaw(h.pEncHandle, &request);
    // Tested ahead of the general failure, so a normal end is neither logged nor turned into -1.
    if (ret == PLT_ERR_END)
        return VDEC_STREAM_ENDED;
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_INFO, kVdecSource, "plt_enc_getRaw err:%#x", static_cast<unsigned>(ret));
        return -1;
    }
    // The raw channel hands over NV12: the U and V addresses are those of their first samples.
    const auto phys = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h.pFramePhy));
    auto* virt = static_cast<uint8_t*>(h.pFrameVir);
    uint32_t offsets[3];
    // For 1920 x 1088 the luma plane takes 2,088,960 bytes, so U starts at that offset and V,
    // interleaved with it, one byte later. The same offsets serve physical and virtual addresses,
    // as both name one buffer.
    dsp_vca_layoutOffsets(DSP_VCA_LAYOUT_YUV420_SP_UV, h.outWidth, h.outHeight, offsets);
    for (int p = 0; p < 3; ++p) {
        pDecodeFrame->phyAddr[p] = phys + offsets[p];
        pDecodeFrame->pVirAddr[p] = virt + offsets[p];
    }
    pDecodeFrame->layout = DSP_VCA_LAYOUT_YUV420_SP_UV;
    // The two flags have opposite senses: a full-range picture gives 0, any other gives 1.
    pDecodeFrame->bVideoRange = info.bFullRange != 0 ? 0 : 1;
    pDecodeFrame->width = h.outWidth;
    pDecodeFrame->height = h.outHeight;
    // Rows are packed without padding, so the stride is simply the width, already a multiple of
    // 16.
    pDecodeFrame->stride = h.outWidth;
    pDecodeFrame->timeStamp = static_cast<uint32_t>(info.timeStamp);
    return 0;
}

// Checks its arguments and frees nothing: the pixels lie in memory that belongs to the channel and
// goes with it. Since only the decoder handle is required, it accepts frames of JPEG and video
// channels alike.
int32_t DspVideoDecodeReleaseFrame(DSP_VIDEO_DECODE_HANDLE* pDecodeHandle, DSP_VIDEO_DECODE_FRAME* pDecodeFrame)
{
    if (pDecodeHandle == nullptr || pDecodeFrame == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "param error pDecodeHandle:%p,pDecodeFrame:%p",
               static_cast<void*>(pDecodeHandle), static_cast<void*>(pDecodeFrame));
        return -1;
    }
    if (pDecodeHandle->pDecHandle == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "param error pDecHandle:%p", pDecodeHandle->pDecHandle);
        return -1;
    }
    return 0;
}

// Reads neither argument and reports success; a channel keeps the parameters it was created with.
int32_t DspVideoDecodeConfig(DSP_VIDEO_DECODE_HANDLE* /*pDecodeHandle*/, const vDecodeParam* /*pVdecParam*/)
{
    return 0;
}

void DspVideoDecodeReset(DSP_VIDEO_DECODE_HANDLE* /*pDecodeHandle*/) {}

} // extern "C"
