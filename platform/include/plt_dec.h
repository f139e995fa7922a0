/* Platform layer: video and picture decoder (stand-in over libavcodec and libjpeg).
 *
 * A decoder handle holds one channel. A video channel (H.264 or H.265) takes coded access
 * units into its stream buffer with plt_dec_sendStream and decodes them in order while the
 * unit it is bound to (plt_func_bindPath) has room; decoded pictures leave in display order,
 * each with the time stamp of the access unit it was coded in. An unbound video channel
 * keeps up to its pool count of pictures for plt_dec_getFrame. A picture channel (JPEG)
 * decodes one picture at a time from a stream buffer of plt_dec_getBuf into its output frame
 * buffer (plt_dec_getOutFrameBuf). Every call returns 0 or a PLT_ERR_* code. */
#ifndef PLT_DEC_H
#define PLT_DEC_H

#include <stdint.h>

#include "plt_video.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PLT_DEC_TYPE_JPEG 0u
#define PLT_DEC_TYPE_H264 1u
#define PLT_DEC_TYPE_H265 2u

/* Channel attributes (six words). */
typedef struct {
    uint32_t type;  /* PLT_DEC_TYPE_* */
    uint32_t width; /* largest picture */
    uint32_t height;
    uint32_t streamBufSize; /* bytes of coded data the channel holds */
    uint32_t refNum;        /* reference pictures */
    uint32_t frameRate;     /* source pictures per second, 0 unknown */
} PLT_DEC_CHN_ATTR;
VEZ_STATIC_ASSERT(sizeof(PLT_DEC_CHN_ATTR) == 24, "PLT_DEC_CHN_ATTR is six words");

/* Frame pool of a channel (five words). */
typedef struct {
    uint32_t ddrId;
    uint32_t frameCount; /* pictures the channel keeps for an unbound reader */
    uint32_t extraCount;
    uint32_t minCount;
    uint32_t reserved;
} PLT_DEC_POOL;
VEZ_STATIC_ASSERT(sizeof(PLT_DEC_POOL) == 20, "PLT_DEC_POOL is five words");

/* One coded access unit (32 bytes). */
typedef struct {
    const uint8_t* pAddr;
    uint32_t len;
    uint64_t timeStamp;
    uint32_t bEndOfFrame;
    uint32_t bEndOfStream; /* the stream ends here: pAddr and len are not read */
    uint32_t reserved[2];
} PLT_DEC_STREAM;
VEZ_DEVICE_ASSERT(sizeof(PLT_DEC_STREAM) == 32, "PLT_DEC_STREAM is 32 bytes");

/* pCpuId may be NULL. */
int32_t plt_dec_createHandle(void** ppHandle, const uint32_t* pCpuId);
/* Destroys the handle with its channel (unbinding it) and clears *ppHandle. */
int32_t plt_dec_destoryHandle(void** ppHandle);
/* PLT_ERR_NOT_SUPPORTED for a type other than PLT_DEC_TYPE_* (SVAC among them). */
int32_t plt_dec_createChn(void* pHandle, const PLT_DEC_CHN_ATTR* pAttr);
int32_t plt_dec_destoryChn(void* pHandle);
int32_t plt_dec_setPoolParam(void* pHandle, uint32_t count, const PLT_DEC_POOL* pPool, uint32_t flag);
int32_t plt_dec_start(void* pHandle);
int32_t plt_dec_stop(void* pHandle);

/* Video channels: takes count access units. While the stream buffer has no room it waits up
 * to timeoutMs (-1 without limit, 0 not at all) for the bound units to take pictures, then
 * returns PLT_ERR_TIMEOUT. A unit larger than the whole stream buffer gives
 * PLT_ERR_TOO_LARGE, data without any NAL unit or that the decoder rejects PLT_ERR_STREAM.
 * A unit with bEndOfStream drains the channel: the decoder gives out every picture it holds
 * back for reordering, and once they have all been taken at the end of the bound path
 * (plt_enc_getRaw) or here (plt_dec_getFrame) the taker gets PLT_ERR_END. The next coded
 * unit starts afresh. */
int32_t plt_dec_sendStream(void* pHandle, const PLT_DEC_STREAM* pStream, int32_t timeoutMs, uint32_t count);
/* Unbound video channels: the next decoded picture (planes in the shared memory, valid
 * until the next call); PLT_ERR_END once a drained stream has given out its last picture.
 * Picture channels: the picture decoded last, once. Decoding happens in the sending calls,
 * so PLT_ERR_NOT_READY comes at once when there is none; timeoutMs is accepted as given. */
int32_t plt_dec_getFrame(void* pHandle, PLT_VIDEO_FRAME* pFrame, int32_t timeoutMs);

/* Picture channels. The output frame buffer holds one semi-planar 4:2:2 picture of the
 * channel size (PLT_VIDEO_PXLFMT_YUV422_SP). */
int32_t plt_dec_getOutFrameBuf(void* pHandle, PLT_VIDEO_BUF* pBuf);
int32_t plt_dec_releaseOutFrameBuf(void* pHandle);
/* A stream buffer of pBuf->size bytes; PLT_ERR_TOO_LARGE when that exceeds the channel's
 * stream buffer size. One at a time. */
int32_t plt_dec_getBuf(void* pHandle, PLT_VIDEO_BUF* pBuf);
int32_t plt_dec_releaseBuf(void* pHandle, PLT_VIDEO_BUF* pBuf);
/* Decodes the JPEG picture in the stream buffer pStream (pStream->size bytes) into the
 * frame buffer whose physical address is pFrame->phyAddr[0]; the picture must fit the
 * channel size. Odd sizes are rounded up to even ones by repeating the last column or row;
 * pictures of every sampling come out as semi-planar 4:2:2 with U first, the frame record
 * naming the first U and V samples. */
int32_t plt_dec_sendStreamTobuf(void* pHandle, const PLT_VIDEO_BUF* pStream, PLT_VIDEO_FRAME* pFrame,
                                int32_t timeoutMs);

#ifdef __cplusplus
}
#endif

#endif
