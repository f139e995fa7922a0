/* Platform layer: encoder (stand-in over libjpeg). An encoder handle holds one channel at a
 * time: a raw channel, the end of a bound video path, which keeps the scaled pictures for
 * plt_enc_getRaw and thins them to its output frame rate; or a JPEG channel, which encodes
 * one 4:2:0 picture per plt_enc_sendFrame into a stream buffer of plt_enc_getBuf.
 * Every call returns 0 or a PLT_ERR_* code (plt_video.h). */
#ifndef PLT_ENC_H
#define PLT_ENC_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"
#include "plt_mem.h"
#include "plt_video.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Channel attributes (40 bytes), for raw and JPEG channels alike. */
typedef struct {
    uint32_t reserved0[2];
    uint32_t width;  /* word 2 */
    uint32_t height; /* word 3 */
    uint32_t reserved1[3];
    uint32_t frameRate; /* word 7: raw channel output rate, 0 keeps every picture */
    uint32_t reserved2[2];
} PLT_ENC_CHN_ATTR;
VEZ_STATIC_ASSERT(sizeof(PLT_ENC_CHN_ATTR) == 40, "PLT_ENC_CHN_ATTR is 40 bytes");
VEZ_STATIC_ASSERT(offsetof(PLT_ENC_CHN_ATTR, frameRate) == 28, "PLT_ENC_CHN_ATTR frame rate is word 7");

/* Where one raw picture goes and what comes back with it. */
typedef struct {
    uint32_t phyAddr;    /* in: physical destination, used when pVirAddr is NULL */
    void* pVirAddr;      /* in: virtual destination */
    uint32_t bFullRange; /* out: 1 for levels 0..255, 0 for video range (luma 16..235) */
    uint32_t reserved0;
    uint64_t timeStamp; /* out: the time stamp the picture's coded data was sent with */
    uint32_t width;     /* out */
    uint32_t height;    /* out */
    uint8_t reserved1[608];
} PLT_ENC_RAW_FRAME;
VEZ_DEVICE_ASSERT(sizeof(PLT_ENC_RAW_FRAME) == 640, "PLT_ENC_RAW_FRAME is 640 bytes");
VEZ_DEVICE_ASSERT(offsetof(PLT_ENC_RAW_FRAME, timeStamp) == 16, "PLT_ENC_RAW_FRAME time stamp at 16");

typedef struct {
    uint32_t reserved0;
    uint32_t size;             /* word 1: bytes the destination holds */
    PLT_ENC_RAW_FRAME* pFrame; /* word 2 */
    uint32_t reserved[25];
} PLT_ENC_RAW_REQ;
VEZ_DEVICE_ASSERT(sizeof(PLT_ENC_RAW_REQ) == 112, "PLT_ENC_RAW_REQ is 112 bytes");

/* JPEG parameters. */
typedef struct {
    uint32_t quality; /* 1..100 */
    uint32_t reserved[7];
} PLT_ENC_JPEG_PARAM;

/* One encoded picture. */
typedef struct {
    uint32_t phyAddr;
    void* pVirAddr;
    uint32_t len; /* bytes */
    uint32_t reserved[7];
} PLT_ENC_PACKET;
VEZ_DEVICE_ASSERT(sizeof(PLT_ENC_PACKET) == 40, "PLT_ENC_PACKET is 40 bytes");

typedef struct {
    uint32_t reserved0[2];
    PLT_ENC_PACKET* pPacket; /* word 2 */
    uint32_t reserved[25];
} PLT_ENC_STREAM_REQ;
VEZ_DEVICE_ASSERT(sizeof(PLT_ENC_STREAM_REQ) == 112, "PLT_ENC_STREAM_REQ is 112 bytes");

/* pCpuId may be NULL. */
int32_t plt_enc_createHandle(void** ppHandle, const uint32_t* pCpuId);
/* Destroys the handle with its channel (unbinding it) and clears *ppHandle. */
int32_t plt_enc_destoryHandle(void** ppHandle);
/* Bytes of the handle block an encoder handle needs. */
int32_t plt_enc_getHandleSize(void);

/* Raw channel. */
int32_t plt_enc_createRawChn(void* pHandle, const PLT_ENC_CHN_ATTR* pAttr);
int32_t plt_enc_setRawRcParam(void* pHandle, const PLT_ENC_CHN_ATTR* pAttr);
int32_t plt_enc_start(void* pHandle);
int32_t plt_enc_stop(void* pHandle);
/* Copies the oldest kept picture to the request's destination as semi-planar 4:2:0 with U
 * first (PLT_VIDEO_PXLFMT_YUV420_SP: Y, then U/V pairs), its levels as decoded (the frame
 * record says whether they are full range), and gives its
 * place back; PLT_ERR_NOT_READY when none is kept, PLT_ERR_END when none is kept and the
 * bound source's stream has been drained to its end, PLT_ERR_TOO_LARGE (picture kept) when
 * the destination is smaller than the picture. handle is the encoder handle or a handle
 * block holding it in its first word. */
int32_t plt_enc_getRaw(void* handle, PLT_ENC_RAW_REQ* request);

/* JPEG channel. */
int32_t plt_enc_createChn(void* pHandle, const PLT_ENC_CHN_ATTR* pAttr);
int32_t plt_enc_getJpegParam(void* pHandle, PLT_ENC_JPEG_PARAM* pParam);
int32_t plt_enc_setJpegParam(void* pHandle, const PLT_ENC_JPEG_PARAM* pParam);
/* A stream buffer of pBuf->size bytes in the shared memory; one at a time. */
int32_t plt_enc_getBuf(void* pHandle, PLT_VIDEO_BUF* pBuf);
/* Encodes the picture at pFrame->phyAddr[0] (width x height, 4:2:0 of width x height x 3 / 2
 * contiguous bytes: semi-planar for PLT_VIDEO_PXLFMT_YUV420_SP, planar for
 * PLT_VIDEO_PXLFMT_YUV420_PLANAR) into the stream buffer; PLT_ERR_TOO_LARGE when the JPEG
 * data do not fit it. */
int32_t plt_enc_sendFrame(void* pHandle, const PLT_VIDEO_FRAME* pFrame, const PLT_VIDEO_BUF* pBuf, int32_t timeoutMs);
/* The encoded picture of the last plt_enc_sendFrame (encoding happens in that call, so the
 * time-outs of both are accepted as given); PLT_ERR_NOT_READY when there is none. */
int32_t plt_enc_getStreamToBuf(void* pHandle, PLT_ENC_STREAM_REQ* pRequest, int32_t timeoutMs);
/* Gives the stream buffer back. */
int32_t plt_enc_releaseBuf(void* pHandle);

/* Both kinds. */
int32_t plt_enc_destroyChn(void* pHandle);

#ifdef __cplusplus
}
#endif

#endif
