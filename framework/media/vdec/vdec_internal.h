// The decode-channel record and the module's shared pieces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plt_video.h"
#include "plt_vpss.h"
#include "vdec_wrap.h"

// Log lines carry this file name.
inline constexpr const char* kVdecSource = "ai_videoDecode.c";

// Channel 6 of the video-processing unit feeds the encoder's raw channel.
inline constexpr uint32_t kVpssChn = 6;
// Stream buffer of a JPEG channel.
inline constexpr uint32_t kJpegStreamBufferBytes = 0x100000;

struct DSP_VIDEO_DECODE_HANDLE {
    void* pDecHandle;
    uint32_t bCreateSuccess;
    uint32_t bBindMode;
    void* pVpssHandle;
    PLT_VPSS_MAP_INFO mapInfo;
    void* pEncHandle;
    uint32_t needDecRes;
    uint32_t outWidth;  // rounded up to 16
    uint32_t outHeight; // rounded up to 16
    PLT_VIDEO_BUF jpegOutBuf;
    uint32_t bIframe;
    uint32_t videoType;
    void* pFrameVir;
    void* pFramePhy;
    uint32_t frameSize;
    uint32_t reserved[3];
};
VEZ_DEVICE_ASSERT(sizeof(DSP_VIDEO_DECODE_HANDLE) == 108, "DSP_VIDEO_DECODE_HANDLE is 108 bytes");
VEZ_DEVICE_ASSERT(offsetof(DSP_VIDEO_DECODE_HANDLE, pEncHandle) == 36, "encoder handle after the map record");
VEZ_DEVICE_ASSERT(offsetof(DSP_VIDEO_DECODE_HANDLE, jpegOutBuf) == 52, "JPEG output record at 52");
VEZ_DEVICE_ASSERT(offsetof(DSP_VIDEO_DECODE_HANDLE, pFrameVir) == 84, "frame buffer at 84");

namespace vdec {

// Allocates a zero-filled channel record from system memory; null on failure (logged).
DSP_VIDEO_DECODE_HANDLE* allocateHandle();
void freeHandle(DSP_VIDEO_DECODE_HANDLE* handle);

// The resource lock (muOnCalcDecRes), held for a scope.
class ResourceLock {
public:
    ResourceLock();
    ~ResourceLock();
    ResourceLock(const ResourceLock&) = delete;
    ResourceLock& operator=(const ResourceLock&) = delete;
};

// The decode resource a stream of these parameters needs (may exceed 32 bits).
uint64_t resourceNeed(const vDecodeParam& param);
// Under the resource lock: books need when it fits (true), else logs the refusal.
bool bookResource(uint64_t need);
// Under the resource lock: gives a booked need back.
void returnResource(uint32_t need);

// Sends one JPEG picture to a JPEG channel; 0 or -1 (logged).
int32_t inputJpegData(DSP_VIDEO_DECODE_HANDLE* handle, const uint8_t* pStream, uint32_t streamLen, uint32_t timeStamp);

} // namespace vdec
