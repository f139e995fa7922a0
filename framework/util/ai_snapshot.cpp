// JPEG snapshots: one encoder channel per picture on the caller's encoder handle.
#include "dsputil_snapshot.h"

#include <cstdint>
#include <cstring>

#include "dsp_vca_frame_layout.h"
#include "dsputil_mem.h"
#include "plt_enc.h"
#include "vezlog.h"

namespace {

constexpr const char* kSource = "ai_util";
constexpr int32_t kTimeoutMs = 1000;
constexpr uint32_t kMinQuality = 1;
constexpr uint32_t kMaxQuality = 99;

// Leaves multiples of 4 unchanged: 1001 becomes 1004, and 1004 stays 1004.
constexpr uint32_t roundUp4(uint32_t v)
{
    return (v + 3u) & ~3u;
}

// An out-of-range quality is logged as an error but does not stop the encoding: 0 becomes 1, and
// 100 becomes 99.
uint32_t clampQuality(uint32_t quality)
{
    if (quality == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "jpgQuality is too small %d.", static_cast<int>(quality));
        return kMinQuality;
    }
    if (quality > kMaxQuality) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "jpgQuality is too large %d.", static_cast<int>(quality));
        return kMaxQuality;
    }
    return quality;
}

// Steps 3 to 10 of one picture on a freshly created channel; sets *frameSent once the
// picture went to the encoder.
int32_t encodeOnChannel(void* handle, void* const* planes, uint32_t width, uint32_t height, void* out, uint32_t outSize,
                        uint32_t* pLen, uint32_t quality, uint32_t ddrId, bool* frameSent)
{
    PLT_ENC_JPEG_PARAM param{};
    // The parameters are read first so that only the quality changes and the channel keeps its
    // other settings.
    int32_t ret = plt_enc_getJpegParam(handle, &param);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plt_enc_GetEncoderParam failed with 0x%x", static_cast<unsigned>(ret));
        return ret;
    }
    param.quality = clampQuality(quality);
    ret = plt_enc_setJpegParam(handle, &param);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plt_enc_setEncoderParam failed with 0x%x", static_cast<unsigned>(ret));
        return ret;
    }
    // 4:2:0 stores one and a half bytes per pixel, so 1920 x 1080 gives 3,110,400 bytes. The same
    // figure sizes the stream buffer request and the cache flush.
    const uint32_t pictureBytes = width * height * 3 / 2;
    PLT_VIDEO_BUF buffer{};
    buffer.size = pictureBytes;
    buffer.poolType = PLT_POOL_COMMON;
    ret = plt_enc_getBuf(handle, &buffer);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plt_enc_getBuf err:%#x", static_cast<unsigned>(ret));
        return ret;
    }
    // Entry 0 is the luma's virtual address and entry 3 its physical one. The other entries are
    // not read here, so the chroma is expected right behind the luma.
    void* yVirtual = planes[0];
    void* yPhysical = planes[3];
    // Must precede the send: the encoder is given a physical address, so pixels the CPU wrote have
    // to be out of its cache by then.
    DspVcaFlushCache(yPhysical, yVirtual, pictureBytes);

    PLT_VIDEO_FRAME frame{};
    frame.width = width;
    frame.height = height;
    frame.pxlFmt = PLT_VIDEO_PXLFMT_YUV420_SP;
    frame.phyAddr[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(yPhysical));
    frame.ddrId = ddrId;
    *frameSent = true;
    // The flag is already set at this point, so a send that fails or times out still makes the
    // caller release the buffer.
    ret = plt_enc_sendFrame(handle, &frame, &buffer, kTimeoutMs);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plt_enc_sendFrame err:%#x", static_cast<unsigned>(ret));
        return ret;
    }
    PLT_ENC_PACKET packet{};
    PLT_ENC_STREAM_REQ request{};
    request.pPacket = &packet;
    ret = plt_enc_getStreamToBuf(handle, &request, kTimeoutMs);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plt_enc_getStreamToBuf:%#x", static_cast<unsigned>(ret));
        return ret;
    }
    const auto* data = static_cast<const uint8_t*>(packet.pVirAddr);
    if (data == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "vir %p phy 0x%x size %d", packet.pVirAddr, packet.phyAddr,
               static_cast<int>(packet.len));
        return -1;
    }
    // The length is tested first, so the two marker bytes are read only when the packet holds
    // them.
    if (packet.len < 2 || data[0] != 0xFF || data[1] != 0xD8) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "jpg Wrong 0x%x 0x%x not 0xFFD8", packet.len > 0 ? data[0] : 0u,
               packet.len > 1 ? data[1] : 0u);
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "vir %p phy 0x%x size %d", packet.pVirAddr, packet.phyAddr,
               static_cast<int>(packet.len));
    }
    const uint32_t rounded = roundUp4(packet.len);
    // The capacity is held against the rounded length, because that is what *pLen reports: a
    // 1,001-byte picture needs room for 1,004. The copy itself writes only the packet's own bytes.
    if (outSize < rounded) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "get Pic Len %d Too large.", static_cast<int>(rounded));
        return -1;
    }
    // The copy has to happen here, before the caller releases the encoder's buffer and destroys
    // the channel.
    std::memcpy(out, data, packet.len);
    *pLen = rounded;
    return 0;
}

} // namespace

extern "C" {

// Returns -1 for a null argument and otherwise passes the platform's own error code through, so
// callers should test for non-zero.
int32_t ai_util_initJpgSnap(void** pHandle)
{
    if (pHandle == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pointer is NULL ");
        return -1;
    }
    const uint32_t cpuId = ai_util_getCpuId();
    const int32_t ret = plt_enc_createHandle(pHandle, &cpuId);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plt_enc_createHandle error 0x%x.", static_cast<unsigned>(ret));
        return ret;
    }
    return 0;
}

// There is no return value, so each failure shows only in the log.
void ai_util_deInitJpgSnap(void** pHandle)
{
    if (pHandle == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pointer is NULL ");
        return;
    }
    if (ai_util_getCpuId() == 1) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_util_deInitJpgSnap not support CPU1.");
        return;
    }
    const int32_t ret = plt_enc_destoryHandle(pHandle);
    if (ret != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plt_enc_destoryHandle error 0x%x.", static_cast<unsigned>(ret));
}

// Creates a channel for this one picture and destroys it on each path after the creation
// succeeded. The encoding result is what the caller gets; a failed release is only logged.
int32_t ai_util_encodeJpg(void* encHandle, void* const* pPlanes, uint32_t width, uint32_t height, void* pOut,
                          uint32_t outSize, uint32_t* pLen, uint32_t jpgQuality, uint32_t ddrId)
{
    if (ai_util_getCpuId() == 1) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_util_encodeJpg not support CPU1.");
        return -1;
    }
    if (encHandle == nullptr || pPlanes == nullptr || width == 0 || height == 0 || pOut == nullptr || outSize == 0 ||
        pLen == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error %p %p %d %d %p %d %p", encHandle,
               static_cast<const void*>(pPlanes), static_cast<int>(width), static_cast<int>(height), pOut,
               static_cast<int>(outSize), static_cast<void*>(pLen));
        return -1;
    }
    PLT_ENC_CHN_ATTR attr{};
    attr.width = width;
    attr.height = height;
    int32_t ret = plt_enc_createChn(encHandle, &attr);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plt_enc_createChn failed with 0x%x", static_cast<unsigned>(ret));
        return ret;
    }
    bool frameSent = false;
    ret = encodeOnChannel(encHandle, pPlanes, width, height, pOut, outSize, pLen, jpgQuality, ddrId, &frameSent);
    // Skipped when encodeOnChannel stopped before the send, for instance on a parameter error. The
    // release comes before the channel is destroyed.
    if (frameSent) {
        const int32_t released = plt_enc_releaseBuf(encHandle);
        if (released != 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plt_enc_releaseStreamToBuf:%#x", static_cast<unsigned>(released));
    }
    (void)plt_enc_destroyChn(encHandle);
    return ret;
}

// Spreads the levels into a temporary copy and encodes that, so the caller's picture is not
// modified.
int32_t ai_util_encodeJpgOfLevels(void* encHandle, void* const* pPlanes, uint32_t width, uint32_t height, void* pOut,
                                  uint32_t outSize, uint32_t* pLen, uint32_t jpgQuality, uint32_t ddrId,
                                  uint32_t bVideoRange)
{
    // Unusable arguments also take this path, which leaves most of the checking and its logging to
    // ai_util_encodeJpg.
    if (bVideoRange == 0 || pPlanes == nullptr || pPlanes[0] == nullptr || width == 0 || height == 0)
        return ai_util_encodeJpg(encHandle, pPlanes, width, height, pOut, outSize, pLen, jpgQuality, ddrId);
    const uint64_t luma = uint64_t{width} * height;
    // An odd height rounds its chroma rows up: 4 x 5 pixels give 20 luma bytes and 4 x 3 = 12
    // chroma bytes.
    const uint64_t bytes = luma + uint64_t{width} * ((height + 1) / 2);
    void* phy = nullptr;
    void* vir = nullptr;
    // The size test comes first, so the narrowing cast is evaluated only for a value that fits in
    // 32 bits.
    if (bytes > UINT32_MAX || DspVcaAllocMem(&phy, &vir, static_cast<uint32_t>(bytes), 32, 1, "jpgFullRange") != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "no memory to spread a %ux%u picture to full range", width, height);
        return -1;
    }
    // The picture's chroma follows its luma (pPlanes[1], or right after the luma).
    const auto* from = static_cast<const uint8_t*>(pPlanes[0]);
    const auto* fromChroma = pPlanes[1] != nullptr ? static_cast<const uint8_t*>(pPlanes[1]) : from + luma;
    auto* to = static_cast<uint8_t*>(vir);
    for (uint64_t i = 0; i < luma; ++i)
        to[i] = dsp_vca_fullRangeLuma(from[i]);
    for (uint64_t i = 0; i < bytes - luma; ++i)
        to[luma + i] = dsp_vca_fullRangeChroma(fromChroma[i]);
    // Writes the converted pixels back for the whole copy, through the end of the chroma, before
    // the encoder is involved.
    DspVcaFlushCache(phy, vir, static_cast<uint32_t>(bytes));
    auto* const v = static_cast<uint8_t*>(vir);
    auto* const p = static_cast<uint8_t*>(phy);
    // Virtual addresses fill the first three entries and physical ones the last three, the order
    // encodeOnChannel relies on. The two chroma components alternate byte by byte, hence the
    // offset of 1. The physical pointers serve for address arithmetic only and are not
    // dereferenced here.
    void* const planes[6] = {v, v + luma, v + luma + 1, p, p + luma, p + luma + 1};
    const int32_t ret = ai_util_encodeJpg(encHandle, planes, width, height, pOut, outSize, pLen, jpgQuality, ddrId);
    // The copy can go now: ai_util_encodeJpg has copied out the stream and given up its channel by
    // the time it returns.
    DspVcaFreeMem(phy, vir);
    return ret;
}

int32_t DspVcaJpegCompress(void)
{
    return 0;
}

} // extern "C"
