/* Decode-channel library (vdecwrap): video and JPEG decode channels over the platform
 * decoder, video-processing and encoder units, and the chip's decode-resource account.
 * Decode control is the only caller; every call runs on the caller's thread. */
#ifndef VDEC_WRAP_H
#define VDEC_WRAP_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results besides 0 and -1. */
#define VDEC_ERR_TYPE_NOT_SUPPORTED 512
#define VDEC_ERR_SIZE_NOT_SUPPORTED 513
#define VDEC_ERR_RES_NOT_ENOUGH 514
/* DspVideoDecodeGetFrame after DspVideoDecodeInputEnd: every picture of the stream has been
 * taken. */
#define VDEC_STREAM_ENDED 515
/* DspVideoDecodeInputData and DspVideoDecodeInputEnd on a video channel: its stream buffer had
 * no room for the data within the call's wait, as long as the pictures before are not taken;
 * nothing was taken, and the same data may be offered again. */
#define VDEC_ERR_NO_ROOM 516

/* Video types of the decoder parameter record. */
#define VDEC_VIDEO_TYPE_JPEG 4u

/* Total decode resource by default: six 1920 x 1088 streams at 30 pictures per second. */
#define VDEC_DEFAULT_TOTAL_RES 564019200u

/* Decoder parameter record (144 bytes), filled by decode control. */
typedef struct {
    uint32_t videoType; /* 1..10; 4 is JPEG */
    uint32_t width;     /* coded picture size */
    uint32_t height;
    uint32_t dstWidth; /* output size wanted */
    uint32_t dstHeight;
    uint32_t outRectX; /* where the picture lies in the output */
    uint32_t outRectY;
    uint32_t outRectWidth;
    uint32_t outRectHeight;
    uint32_t srcFrmRate;
    uint32_t dstFrmRate;
    uint32_t refNum;
    uint32_t reserved0;
    uint32_t bSmartStream;
    uint32_t reserved1[17];
    uint32_t bufNum;
    uint32_t bUserReleaseFrame;
    uint32_t word33;
    uint32_t bDirect;
    uint32_t reserved2;
} vDecodeParam;
VEZ_STATIC_ASSERT(sizeof(vDecodeParam) == 144, "vDecodeParam is 36 words");
VEZ_STATIC_ASSERT(offsetof(vDecodeParam, srcFrmRate) == 36, "vDecodeParam srcFrmRate is word 9");
VEZ_STATIC_ASSERT(offsetof(vDecodeParam, refNum) == 44, "vDecodeParam refNum is word 11");
VEZ_STATIC_ASSERT(offsetof(vDecodeParam, bSmartStream) == 52, "vDecodeParam bSmartStream is word 13");
VEZ_STATIC_ASSERT(offsetof(vDecodeParam, bufNum) == 124, "vDecodeParam bufNum is word 31");
VEZ_STATIC_ASSERT(offsetof(vDecodeParam, bDirect) == 136, "vDecodeParam bDirect is word 34");

/* One decoded frame (156 bytes), zeroed by the caller. The library writes the plane
 * addresses, the layout (DSP_VCA_LAYOUT of dsp_vca_frame_layout.h), the size and the time
 * stamp and leaves the other words alone. Stream frames are semi-planar 4:2:0 with U first
 * (U and V addresses those of the first U and V samples, right after width x height luma
 * bytes) in the range their stream codes; JPEG pictures as the picture decoder wrote them
 * (semi-planar 4:2:2, U first), in full range. */
typedef struct {
    uint32_t reserved0;
    uint32_t phyAddr[3]; /* 4: Y, U, V */
    uint32_t reserved1;
    void* pVirAddr[3]; /* 20: Y, U, V */
    uint32_t reserved2;
    uint32_t width;       /* 36 */
    uint32_t height;      /* 40 */
    uint32_t stride;      /* 44 */
    uint32_t layout;      /* 48: DSP_VCA_LAYOUT */
    uint32_t bVideoRange; /* 52: 1 when the levels are video range (luma 16..235) */
    uint32_t reserved3[2];
    uint32_t timeStamp; /* 64: as sent with the coded data */
    uint32_t reserved4[2];
    int32_t frameIdx;   /* 76: handed back by a user release */
    uint32_t platWord0; /* 80 */
    uint32_t reserved5[18];
} DSP_VIDEO_DECODE_FRAME;
VEZ_DEVICE_ASSERT(sizeof(DSP_VIDEO_DECODE_FRAME) == 156, "DSP_VIDEO_DECODE_FRAME is 156 bytes");
VEZ_DEVICE_ASSERT(offsetof(DSP_VIDEO_DECODE_FRAME, pVirAddr) == 20, "DSP_VIDEO_DECODE_FRAME virtual Y at 20");
VEZ_DEVICE_ASSERT(offsetof(DSP_VIDEO_DECODE_FRAME, width) == 36, "DSP_VIDEO_DECODE_FRAME width at 36");
VEZ_DEVICE_ASSERT(offsetof(DSP_VIDEO_DECODE_FRAME, layout) == 48, "DSP_VIDEO_DECODE_FRAME layout at 48");
VEZ_DEVICE_ASSERT(offsetof(DSP_VIDEO_DECODE_FRAME, bVideoRange) == 52, "DSP_VIDEO_DECODE_FRAME range at 52");
VEZ_DEVICE_ASSERT(offsetof(DSP_VIDEO_DECODE_FRAME, timeStamp) == 64, "DSP_VIDEO_DECODE_FRAME time stamp at 64");
VEZ_DEVICE_ASSERT(offsetof(DSP_VIDEO_DECODE_FRAME, frameIdx) == 76, "DSP_VIDEO_DECODE_FRAME index at 76");

/* Pool-ability record (324 bytes); only these four fields are set. */
typedef struct {
    uint8_t reserved0[124];
    uint32_t vpssPoolValue; /* 124 */
    uint8_t reserved1[40];
    float decPoolCount;  /* 168 */
    float decPoolFrames; /* 172 */
    float decPoolExtra;  /* 176 */
    uint8_t reserved2[144];
} DSP_VDEC_POOL_ABILITY;
VEZ_STATIC_ASSERT(sizeof(DSP_VDEC_POOL_ABILITY) == 324, "DSP_VDEC_POOL_ABILITY is 324 bytes");
VEZ_STATIC_ASSERT(offsetof(DSP_VDEC_POOL_ABILITY, vpssPoolValue) == 124, "pool value at 124");
VEZ_STATIC_ASSERT(offsetof(DSP_VDEC_POOL_ABILITY, decPoolCount) == 168, "decoder pool count at 168");

/* A decode channel (opaque). */
typedef struct DSP_VIDEO_DECODE_HANDLE DSP_VIDEO_DECODE_HANDLE;

int32_t DspVideoDecodeInit(void);
int32_t DspVideoDecodeSetAbility(uint32_t ability);
/* The pool-ability record initAbility. */
DSP_VDEC_POOL_ABILITY* ai_decode_getpoolAbility(void);
/* *pVdecStatus = 1 when a stream of these parameters still fits the decode resource. */
int32_t DspVideoResEnough(const vDecodeParam* pVdecParam, uint32_t* pVdecStatus);

int32_t DspVideoDecodeCreate(const vDecodeParam* pVdecParam, DSP_VIDEO_DECODE_HANDLE** pVideoHandle);
void DspVideoDecodeDestroy(DSP_VIDEO_DECODE_HANDLE* pDecodeHandle);
int32_t DspVideoDecodeJpegCreate(const vDecodeParam* pVdecParam, DSP_VIDEO_DECODE_HANDLE** pVideoHandle);
void DspVideoDecodeJpegDestroy(DSP_VIDEO_DECODE_HANDLE* pDecodeHandle);

/* 0 or -1; a video channel also VDEC_ERR_NO_ROOM; a JPEG channel also
 * VDEC_ERR_TYPE_NOT_SUPPORTED for a picture of a colour layout it does not decode (CMYK) and
 * VDEC_ERR_SIZE_NOT_SUPPORTED for one larger than the channel. */
int32_t DspVideoDecodeInputData(DSP_VIDEO_DECODE_HANDLE* pDecodeHandle, const uint8_t* pStream, uint32_t streamLen,
                                uint32_t timeStamp, uint32_t keyFrameFlag);
/* The end of the stream on a video channel: the decoder gives out the pictures it holds back
 * for reordering, then DspVideoDecodeGetFrame says VDEC_STREAM_ENDED. Data sent after it
 * starts a new stream. 0, VDEC_ERR_NO_ROOM or -1. */
int32_t DspVideoDecodeInputEnd(DSP_VIDEO_DECODE_HANDLE* pDecodeHandle);
/* 0 with a frame, VDEC_STREAM_ENDED once a stream ended by DspVideoDecodeInputEnd has given
 * out its last frame, -1 when none is ready or on error. */
int32_t DspVideoDecodeGetFrame(DSP_VIDEO_DECODE_HANDLE* pDecodeHandle, DSP_VIDEO_DECODE_FRAME* pDecodeFrame);
int32_t DspVideoDecodeGetJpegFrame(DSP_VIDEO_DECODE_HANDLE* pDecodeHandle, DSP_VIDEO_DECODE_FRAME* pDecodeFrame);
int32_t DspVideoDecodeReleaseFrame(DSP_VIDEO_DECODE_HANDLE* pDecodeHandle, DSP_VIDEO_DECODE_FRAME* pDecodeFrame);
/* Accepted and ignored: the channel keeps the settings it was created with. */
int32_t DspVideoDecodeConfig(DSP_VIDEO_DECODE_HANDLE* pDecodeHandle, const vDecodeParam* pVdecParam);
void DspVideoDecodeReset(DSP_VIDEO_DECODE_HANDLE* pDecodeHandle);

/* Pool-ability record and the encoder map handed to the video-processing unit. */
extern DSP_VDEC_POOL_ABILITY initAbility;
extern uint32_t aiEncMap[2];

#ifdef __cplusplus
}
#endif

#endif
