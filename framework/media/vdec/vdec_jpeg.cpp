// JPEG decode channels: the platform decoder alone, one picture at a time into the
// channel's output frame buffer. No decode resource is booked for them.
#include <cstring>

#include "dsp_vca_frame_layout.h"
#include "plt_dec.h"
#include "vdec_internal.h"
#include "dsputil_steps.h"
#include "vezlog.h"

namespace {

// Creation makes the decoder handle, its channel and the output frame buffer in that order and
// leaves bBindMode at 0, the value by which the shared input and fetch calls of the video side
// hand a channel over to this code. A picture is copied into a buffer borrowed from the decoder,
// sent together with the address of jpegOutBuf as its destination, and later collected and
// described to the caller. Failed creation and normal closing share one teardown. The wait below
// bounds both sending and fetching.
constexpr int32_t kTimeoutMs = 1000;

// The frame layout of a picture format of the platform's frame record.
uint32_t layoutOf(uint32_t pxlFmt)
{
    // The format comes from the decoded picture, not from the channel's parameters, so one channel
    // can yield 4:2:2 and 4:2:0 frames. DSP_VCA_LAYOUT_NONE makes DspVideoDecodeGetJpegFrame
    // refuse the picture.
    switch (pxlFmt) {
    case PLT_VIDEO_PXLFMT_YUV422_SP:
        return DSP_VCA_LAYOUT_YUV422_SP_UV;
    case PLT_VIDEO_PXLFMT_YUV420_SP:
        return DSP_VCA_LAYOUT_YUV420_SP_UV;
    case PLT_VIDEO_PXLFMT_YUV420_PLANAR:
        return DSP_VCA_LAYOUT_YUV420_PLANAR;
    default:
        return DSP_VCA_LAYOUT_NONE;
    }
}

// Sends the picture; 0 or the failing call's code (logged).
int32_t sendPicture(DSP_VIDEO_DECODE_HANDLE& h, const uint8_t* pStream, uint32_t streamLen, uint32_t timeStamp)
{
    // The channel's stream buffer is all the platform holds for one picture: a larger one
    // would run past it.
    if (streamLen > kJpegStreamBufferBytes) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "jpeg len %u larger than stream buffer %u", streamLen,
               kJpegStreamBufferBytes);
        // Exactly 1,048,576 bytes still pass; one byte more ends here, before a buffer is
        // borrowed. inputJpegData turns this code into VDEC_ERR_SIZE_NOT_SUPPORTED.
        return PLT_ERR_TOO_LARGE;
    }
    // The size field works both ways: it carries the wanted length in, and is read back below as
    // the length granted.
    PLT_VIDEO_BUF request{};
    request.size = streamLen;
    request.poolType = PLT_POOL_COMMON;
    int32_t ret = plt_dec_getBuf(h.pDecHandle, &request);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "plt_dec_getBuf failed err:0x%x pDecOrg->backstreamlen %d",
               static_cast<unsigned>(ret), static_cast<int>(streamLen));
        return ret;
    }
    // The grant itself succeeded, so the buffer has to go back on this path too, or the channel
    // would be one short.
    if (request.pVirAddr == nullptr || request.size < streamLen) {
        (void)plt_dec_releaseBuf(h.pDecHandle, &request);
        return PLT_ERR_TOO_LARGE;
    }
    std::memcpy(request.pVirAddr, pStream, streamLen);
    // Whatever length was granted, the decoder is told the picture's own, so it reads no bytes
    // left behind it.
    request.size = streamLen;

    // Only the destination and the time stamp are filled in; the decoder reports size and format
    // later, through plt_dec_getFrame.
    PLT_VIDEO_FRAME info{};
    info.phyAddr[0] = h.jpegOutBuf.phyAddr;
    info.ddrId = h.jpegOutBuf.ddrId;
    info.timeStamp = timeStamp;
    ret = plt_dec_sendStreamTobuf(h.pDecHandle, &request, &info, kTimeoutMs);
    if (ret != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "plt_dec_sendStreamTobuf failed err:0x%x", static_cast<unsigned>(ret));
    // The borrowed buffer goes back whether or not the send worked. A send error wins over a
    // release error, but a failed release alone also makes the picture count as failed.
    const int32_t released = plt_dec_releaseBuf(h.pDecHandle, &request);
    return ret != 0 ? ret : released;
}

} // namespace

namespace vdec {

// Folds the platform's codes into this module's, so a caller sees 0, -1 or one of two VDEC_ERR
// codes. The handle and the stream pointer must have been checked before; DspVideoDecodeInputData
// does so.
int32_t inputJpegData(DSP_VIDEO_DECODE_HANDLE* handle, const uint8_t* pStream, uint32_t streamLen, uint32_t timeStamp)
{
    if (handle->pDecHandle == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "param error pDecHandle:%p error", handle->pDecHandle);
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "DspVideoDecodeInputJpegData err:%#x", static_cast<unsigned>(-1));
        return -1;
    }
    const int32_t ret = sendPicture(*handle, pStream, streamLen, timeStamp);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "DspVideoDecodeInputJpegData err:%#x", static_cast<unsigned>(ret));
        // A picture of a kind or size the decoder does not take says so; broken data is -1.
        if (ret == PLT_ERR_NOT_SUPPORTED)
            return VDEC_ERR_TYPE_NOT_SUPPORTED;
        if (ret == PLT_ERR_TOO_LARGE)
            return VDEC_ERR_SIZE_NOT_SUPPORTED;
        return -1;
    }
    return 0;
}

} // namespace vdec

extern "C" {

// Returns the failing platform call's own code, which DspVideoDecodeCreate reduces to -1. Once
// both arguments have passed the check, a failure leaves *pVideoHandle null.
int32_t DspVideoDecodeJpegCreate(const vDecodeParam* pVdecParam, DSP_VIDEO_DECODE_HANDLE** pVideoHandle)
{
    if (pVdecParam == nullptr || pVideoHandle == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "param error pVdecParam:%p,pVideoHandle:%p",
               static_cast<const void*>(pVdecParam), static_cast<void*>(pVideoHandle));
        return -1;
    }
    DSP_VIDEO_DECODE_HANDLE* handle = vdec::allocateHandle();
    if (handle == nullptr) {
        *pVideoHandle = nullptr;
        return -1;
    }
    // DspVideoDecodeDestroy picks the JPEG teardown by this field.
    handle->videoType = pVdecParam->videoType;
    const auto fail = [&](int32_t code) {
        DspVideoDecodeJpegDestroy(handle);
        *pVideoHandle = nullptr;
        return code;
    };
    using dsputil::CodeShown;
    uint32_t zeroWord = 0;
    dsputil::CheckedSteps steps(kVdecSource);
    steps
        .then("plt_dec_createHandle err:", CodeShown::Hex,
              [&] { return plt_dec_createHandle(&handle->pDecHandle, &zeroWord); })
        .then("plt_dec_createChn failed err:", CodeShown::Hex,
              [&] {
                  // The stream buffer has the very size sendPicture tests against; both must go on
                  // using the same constant. Width and height go in as given, without the rounding
                  // to 16 of a video channel.
                  const PLT_DEC_CHN_ATTR attr{
                      PLT_DEC_TYPE_JPEG, pVdecParam->width, pVdecParam->height, kJpegStreamBufferBytes, 0, 0};
                  return plt_dec_createChn(handle->pDecHandle, &attr);
              })
        .then("plt_dec_getOutFrameBuf failed err:", CodeShown::Hex, [&] {
            // The record is request and answer in one: the address and DDR id filled in here are
            // what sendPicture names as the destination of each picture.
            handle->jpegOutBuf = PLT_VIDEO_BUF{};
            handle->jpegOutBuf.poolType = PLT_POOL_COMMON;
            return plt_dec_getOutFrameBuf(handle->pDecHandle, &handle->jpegOutBuf);
        });
    if (!steps.ok())
        return fail(steps.result());
    handle->bBindMode = 0;
    handle->bCreateSuccess = 1;
    *pVideoHandle = handle;
    AI_LOG(VEZLOG_LEVEL_INFO, kVdecSource, "DspVideoDecodeJpegCreate successful *ppDecodeHandle %p",
           static_cast<void*>(handle));
    return 0;
}

// Undoes creation backwards: frame buffer, channel, handle, then the record. A failing call is
// logged and the rest still runs, so the record is freed in either case. The caller's pointer is
// dead afterwards.
void DspVideoDecodeJpegDestroy(DSP_VIDEO_DECODE_HANDLE* pDecodeHandle)
{
    if (pDecodeHandle == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "param error pDecodeHandle:%p", static_cast<void*>(pDecodeHandle));
        return;
    }
    if (pDecodeHandle->pDecHandle != nullptr) {
        int32_t ret = plt_dec_releaseOutFrameBuf(pDecodeHandle->pDecHandle);
        if (ret != 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "plt_dec_releaseBuf err:%#x", static_cast<unsigned>(ret));
        ret = plt_dec_destoryChn(pDecodeHandle->pDecHandle);
        if (ret != 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "plt_dec_destoryChn err:%#x", static_cast<unsigned>(ret));
        ret = plt_dec_destoryHandle(&pDecodeHandle->pDecHandle);
        if (ret != 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "plt_dec_destoryHandle s32Ret = %#x", static_cast<unsigned>(ret));
    }
    vdec::freeHandle(pDecodeHandle);
}

int32_t DspVideoDecodeGetJpegFrame(DSP_VIDEO_DECODE_HANDLE* pDecodeHandle, DSP_VIDEO_DECODE_FRAME* pDecodeFrame)
{
    if (pDecodeHandle == nullptr || pDecodeFrame == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "param error pDecodeHandle:%p,pDecodeFrame:%p",
               static_cast<void*>(pDecodeHandle), static_cast<void*>(pDecodeFrame));
        return -1;
    }
    if (pDecodeHandle->pDecHandle == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "param error pDecHandle:%p error", pDecodeHandle->pDecHandle);
        return -1;
    }
    PLT_VIDEO_FRAME info{};
    // No picture within the wait gives -1 without an error line; DspVideoDecodeGetFrame notes it
    // as information.
    if (plt_dec_getFrame(pDecodeHandle->pDecHandle, &info, kTimeoutMs) != 0)
        return -1;
    // The planes as the picture decoder describes them.
    const uint32_t layout = layoutOf(info.pxlFmt);
    if (layout == DSP_VCA_LAYOUT_NONE) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "picture format %d not known", static_cast<int>(info.pxlFmt));
        return -1;
    }
    // Only addresses are copied, no pixels. The frame points into decoder memory, and each picture
    // sent names the same output buffer, so the caller must be done with this one before sending
    // the next or destroying the channel.
    for (int p = 0; p < 3; ++p) {
        pDecodeFrame->phyAddr[p] = info.phyAddr[p];
        pDecodeFrame->pVirAddr[p] = info.pVirAddr[p];
    }
    pDecodeFrame->layout = layout;
    pDecodeFrame->width = info.width;
    pDecodeFrame->height = info.height;
    pDecodeFrame->stride = info.width;
    // The stamp went in as 32 bits, so narrowing it loses nothing.
    pDecodeFrame->timeStamp = static_cast<uint32_t>(info.timeStamp);
    return 0;
}

} // extern "C"
