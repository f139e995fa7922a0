/* Decode control (library inputdecode): eight decode channels that turn the host's coded
 * pictures and bit streams into decoded frames for the analysis side. The public interface
 * takes a decode channel per processing channel that needs one, opens it with its decode
 * callback, feeds it, and closes it again. Codes are AI_ERR_MODULE_DECODE or'ed with an
 * AI_ERR_TYPE number or with a decode event number (0x81..0x8C). */
#ifndef AI_DECODE_H
#define AI_DECODE_H

#include <stddef.h>
#include <stdint.h>

#include "ai_plugin.h"
#include "ai_types.h"
#include "dsp_debug.h"
#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AI_DECODE_CHAN_COUNT 8

/* ---------------------------------------------------------------- codes */

#define AI_DECODE_ERR_PARAM (AI_ERR_MODULE_DECODE | AI_ERR_INVALID_PARAM)                 /* 0x5000000 */
#define AI_DECODE_ERR_DATA_FORMAT (AI_ERR_MODULE_DECODE | AI_ERR_INPUT_DATA_FORMAT_ERROR) /* 0x5000001 */
#define AI_DECODE_ERR_MEM (AI_ERR_MODULE_DECODE | AI_ERR_MEM_ALLOC_FAILED)                /* 0x5000002 */
#define AI_DECODE_ERR_SEM (AI_ERR_MODULE_DECODE | AI_ERR_SEM_CREATE_FAILED)               /* 0x5000003 */
#define AI_DECODE_ERR_THREAD (AI_ERR_MODULE_DECODE | AI_ERR_THREAD_CREATE_FAILED)         /* 0x5000004 */
#define AI_DECODE_ERR_OVERFLOW (AI_ERR_MODULE_DECODE | AI_ERR_MEM_OVERFLOW)               /* 0x5000010 */
/* A call from a host's result function that would wait on a delivery (DspAiDecodeTrySend...). */
#define AI_DECODE_ERR_BUSY (AI_ERR_MODULE_DECODE | AI_ERR_ELOG_TAG_SET_ERROR) /* 0x5000012 */
/* The input road asked for is not available in this build. */
#define AI_DECODE_ERR_NOT_SUPPORTED (AI_ERR_MODULE_DECODE | AI_ERR_NOT_SUPPORT_CONFIG_TYPE) /* 0x500000A */

/* Decode events: returned, and handed to the decode callback as the retValue of a frameless
 * record. */
#define AI_DECODE_ERR_CREATE_FAILED 0x5000081u    /* the video decoder could not be created */
#define AI_DECODE_ERR_OVER_MAX_SUPPORT 0x5000082u /* picture above the supported size */
#define AI_DECODE_ERR_TYPE_NOT_SUPPORT 0x5000083u /* video type refused */
#define AI_DECODE_ERR_VDEC_INIT 0x5000085u        /* decode-channel library not initialised */
#define AI_DECODE_ERR_DEMUX_INIT 0x5000086u       /* a demultiplexer could not be created */
#define AI_DECODE_ERR_NO_RESOURCE 0x5000087u      /* not enough decoder resource */
#define AI_DECODE_ERR_INTERLACE 0x5000088u        /* interlaced video is not decoded */
#define AI_DECODE_NOTIFY_RESET                                                                                         \
    0x500008Cu /* the decoder of a channel with user-released                                                          \
                  frames is about to be rebuilt */
/* Low 16 bits that mark the reset notice in a callback's retValue. */
#define AI_DECODE_NOTIFY_RESET_LOW 0x8Cu

/* magicNum of the AI_INPUT_DATA_PARAM that travels with a JPEG picture: it marks the
 * picture records in a picture channel's input ring. */
#define AI_DECODE_PICTURE_MAGIC 0x12345678u

/* ---------------------------------------------------------------- records */

/* Decode callback: called on a decode thread for every decoded frame and every notice, with
 * the record and the channel's analysis data type (3 pictures, 2 bit stream). The callback
 * writes its verdict into retValueBack (0 accepted, non-zero refused). */
typedef int32_t (*PFUNC_AI_DECODE_CALLBACK)(AI_RESULT_BACK_INFO* pResultBackInfo, uint32_t dataType);

/* Open parameters of a decode channel (36 bytes). */
typedef struct {
    uint32_t bufSize;  /* input ring size; 0 selects the default */
    uint32_t dataType; /* AI_ANALYZE_DATA_TYPE: 3 opens a picture channel, others a bit-stream channel */
    void* pUserData;   /* copied at open, handed back in every callback */
    uint32_t userDataLen;
    PFUNC_AI_DECODE_CALLBACK pFuncCallBack;
    uint32_t bNeedPriorityBuf;  /* picture channel: also a priority ring */
    uint32_t bUserReleaseFrame; /* decoded stream frames stay lent until DspAiDecodeReleaseFrame */
    uint32_t reserved[2];
} AI_DECODE_OPEN_PARAM;
VEZ_DEVICE_ASSERT(sizeof(AI_DECODE_OPEN_PARAM) == 36, "AI_DECODE_OPEN_PARAM is 36 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_DECODE_OPEN_PARAM, pFuncCallBack) == 16, "AI_DECODE_OPEN_PARAM pFuncCallBack at 16");
VEZ_DEVICE_ASSERT(offsetof(AI_DECODE_OPEN_PARAM, bUserReleaseFrame) == 24,
                  "AI_DECODE_OPEN_PARAM bUserReleaseFrame at 24");
VEZ_DEVICE_ASSERT(offsetof(AI_DECODE_OPEN_PARAM, reserved) == 28, "AI_DECODE_OPEN_PARAM reserved at 28");

/* Decode parameters (72 bytes, configuration type 3). A limit whose width or height is zero
 * counts as not set. */
typedef struct {
    uint32_t minWidth;
    uint32_t minHeight;
    uint32_t maxWidth;
    uint32_t maxHeight;
    uint32_t maxSupportWidth;
    uint32_t maxSupportHeight;
    uint32_t fps; /* destination frame rate */
    uint16_t bNoNeedBlackSide;
    uint16_t bNoNeedEqualRation;
    uint32_t bNeedAudioData;
    uint32_t bufNum;
    uint32_t reserved10;
    uint32_t word11;
    uint32_t reserved[6];
} AI_DECODE_PARAM;
VEZ_STATIC_ASSERT(sizeof(AI_DECODE_PARAM) == 72, "AI_DECODE_PARAM is 72 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_DECODE_PARAM, bNoNeedBlackSide) == 28, "AI_DECODE_PARAM bNoNeedBlackSide at 28");
VEZ_STATIC_ASSERT(offsetof(AI_DECODE_PARAM, bNeedAudioData) == 32, "AI_DECODE_PARAM bNeedAudioData at 32");
VEZ_STATIC_ASSERT(offsetof(AI_DECODE_PARAM, bufNum) == 36, "AI_DECODE_PARAM bufNum at 36");
VEZ_STATIC_ASSERT(offsetof(AI_DECODE_PARAM, word11) == 44, "AI_DECODE_PARAM word 11 at 44");

/* Wait policy of the decoder input (32 bytes, configuration type 4): 0 no retry, 0xFFFFFFFF
 * ten tries 100 ms apart, any other value retries every 10 ms for that many milliseconds. */
typedef struct {
    uint32_t inputWaitMs;
    uint32_t reserved[7];
} AI_DECODE_TIMEOUT_PARAM;
VEZ_STATIC_ASSERT(sizeof(AI_DECODE_TIMEOUT_PARAM) == 32, "AI_DECODE_TIMEOUT_PARAM is 32 bytes");

typedef enum {
    AI_DECODE_CONFIG_RESET = 1,
    AI_DECODE_CONFIG_MODE = 2,
    AI_DECODE_CONFIG_PARAM = 3,
    AI_DECODE_CONFIG_TIMEOUT = 4
} AI_DECODE_CONFIG_TYPE;

/* Media head of a bit stream (40 bytes), handed over with the data type AI_ANALYZE_DATA_HEADER. */
typedef struct _VEZ_MEDIAINFO_ {
    uint32_t media_fourcc;
    uint16_t media_version;
    uint16_t device_id;
    uint16_t system_format;
    uint16_t video_format;
    uint16_t audio_format;
    uint8_t audio_channels;
    uint8_t audio_bits_per_sample;
    uint32_t audio_samplesrate;
    uint32_t audio_bitrate;
    uint8_t flag;
    uint8_t reserved[15];
} VEZ_MEDIAINFO;
VEZ_STATIC_ASSERT(sizeof(VEZ_MEDIAINFO) == 40, "the media head is 40 bytes");
VEZ_STATIC_ASSERT(offsetof(VEZ_MEDIAINFO, audio_samplesrate) == 16, "audio_samplesrate at 16");

/* ---------------------------------------------------------------- calls */

/* Start-up, once, from AI_init. */
uint32_t DspAiDecodeInit(void);
/* Takes the lowest free channel: 0; 0xFFFFFFFF when all are taken; 0x5000000. */
uint32_t DspAiDecodeQueueChan(uint32_t* pDecodeChan);
/* Gives a channel back: 0; 0xFFFFFFFF when it was not taken; 0x5000000. */
uint32_t DspAiDecodeDeQueueChan(uint32_t decodeChan);
/* Opens a taken channel (an open one is closed first): 0, 0x5000000 or 0x5000002. */
uint32_t DspAiDecodeOpen(uint32_t decodeChan, AI_DECODE_OPEN_PARAM* pOpenParam);
void DspAiDecodeClose(uint32_t decodeChan);
/* Says that DspAiDecodeClose follows: from now on the channel takes nothing further from its
 * ring, decode buffer or decoder, so that a call waiting for its tasks (a media head or end)
 * returns soon, and nothing that nobody would take is decoded meanwhile. */
void DspAiDecodeBeginClose(uint32_t decodeChan);
/* AI_DECODE_CONFIG_TYPE with its buffer; 0, 0xFFFFFFFF or 0x5000000. */
uint32_t DspAiDecodeSetConfig(uint32_t decodeChan, uint32_t configType, void* pBuf, uint32_t bufSize);
/* Copies one input (and its 812-byte parameter record) into the channel: 0, 0x5000000,
 * 0x5000001 or 0x5000010. */
uint32_t DspAiSendDataToDecode(uint32_t decodeChan, AI_INPUT_DATA_PACKET* pDataInput, AI_INPUT_DATA_PARAM* pParam,
                               uint32_t paramSize);
/* Starts a new stream with its media head; marks its end. */
void DspAiDecodeSendMediaInfo(uint32_t decodeChan, VEZ_MEDIAINFO* pMediaHead);
void DspAiDecodeSendMediaEnd(uint32_t decodeChan);
/* The same with a result: 0; 0x5000000 for a bad channel; AI_DECODE_ERR_BUSY, and nothing done,
 * from a host's result function (DspVcaInHostCallback) while the channel's demultiplexing task
 * waits on a delivery and holds the channel's locks: the delivery may be that function itself
 * or wait for it. Elsewhere the locks are waited for. */
uint32_t DspAiDecodeTrySendMediaInfo(uint32_t decodeChan, VEZ_MEDIAINFO* pMediaHead);
uint32_t DspAiDecodeTrySendMediaEnd(uint32_t decodeChan);
/* Gives a lent frame back: word 0 of the record is the frame index (the frame record's
 * decFrameIdx), word 3 points at a u32 holding the decode channel number. */
void DspAiDecodeReleaseFrame(AI_RESULT_BACK_INFO* pInfo);
/* The status of the channel's stream since its media head: stream and video type, and of its
 * video frames those received (vRecvStreamFrames: those demultiplexed into frame groups),
 * those decoded (vDecodeStreamFrames: taken out of the decoder), those the channel
 * dropped on the way (vDecErrCnt: each one logged with its reason) and those a decoder made
 * for the lower frame rate an analysis asked for passed over (vPassedOverFrames, counted once
 * the stream's end has come out of the decoder). Frames still on their way are counted
 * received only. The other words are 0. 0 or 0x5000000. Any thread. */
uint32_t DspAiDecodeGetStreamStatus(uint32_t decodeChan, DSP_VCA_STREAM_STATUS* pStatus);

#ifdef __cplusplus
}
#endif

#endif
