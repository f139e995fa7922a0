/* Demultiplexer library interface (streamdemux): turns the bytes that decode control has
 * copied into a channel's input ring into elementary-stream units.
 *
 * PS mode: the ring holds an MPEG-2 program stream.
 * RTP mode: the ring holds framed RTP packets that the RTP unpacker turns into frames.
 * RTP-over-PS mode: the ring holds framed RTP packets carrying program-stream data.
 *
 * Framing of an RTP packet in the ring: 88 77 66 55 03 00 len_hi len_lo (long form) or
 * 03 00 len_hi len_lo (short form); the big-endian length counts the RTP packet only.
 * Zero bytes may pad the next header to a 4-byte boundary.
 *
 * A handle belongs to one task; the library takes no locks and keeps no global state.
 * Diagnostics go to standard output, error lines behind "<DEMUX_ERR>". */
#ifndef LIBDEMUX_H
#define LIBDEMUX_H

#include <stddef.h>
#include <stdint.h>

#include "demux_status.h"
#include "dsp_vca_types.h"
#include "psdemux.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes past ringLen that the ring's storage must provide: a packet that wraps is copied
 * there from the ring's start so that it can be read in one piece. */
#define LIBDEMUX_RING_SPARE 65536u
/* Decode control calls a process operation only when at least this many bytes wait. */
#define LIBDEMUX_MIN_WAITING 256u
/* Frame limit of the program-stream demultiplexer and size of the RTP frame buffer. */
#define LIBDEMUX_MAX_FRAME 0x10400u
/* Largest RTP packet the ring framing accepts. */
#define LIBDEMUX_MAX_RTP_PACKET 65536u

typedef struct {
    uint32_t writeIdx; /* one past the last byte the caller wrote */
    uint32_t readIdx;  /* first byte not yet consumed; advanced by the library */
    uint32_t ringLen;  /* ring length in bytes */
    uint8_t* buf;      /* ringLen + LIBDEMUX_RING_SPARE bytes */
    uint32_t reserved;
    void* userArg; /* RTP mode: second argument of the frame callback */
} LIBDEMUX_RING;
VEZ_DEVICE_ASSERT(offsetof(LIBDEMUX_RING, buf) == 12, "ring storage pointer at 12");
VEZ_DEVICE_ASSERT(offsetof(LIBDEMUX_RING, userArg) == 20, "ring user argument at 20");
VEZ_DEVICE_ASSERT(sizeof(LIBDEMUX_RING) == 24, "LIBDEMUX_RING is 24 bytes");

/* RTP mode frame callback: the unpacker's frame record and the ring's userArg. */
typedef int32_t (*LIBDEMUX_RTP_FRAME_CALLBACK)(void* frameInfo, void* userArg);

/* ---- PS mode ---- */
uint32_t LibDemux_InitPsDemux(void** handle, uint32_t chan, PSDEMUX_FRAME_CALLBACK callback);
uint32_t LibDemux_ResetPsDemux(void* handle);
/* 1, or -1 when the demultiplexer fails for a reason other than lost sync. */
int32_t LibDemux_PsProcess(void* handle, LIBDEMUX_RING* ring);
void LibDemux_PsSetSkipP(void* handle, uint32_t skip);
uint32_t LibDemux_DestroyPsDemuxLib(void* handle);

/* ---- RTP-over-PS mode ---- */
uint32_t LibDemux_InitRtpOverPsDemux(void** handle, uint32_t chan, PSDEMUX_FRAME_CALLBACK callback);
/* Must run before the first process call. */
uint32_t LibDemux_ResetRtpOverPsDemux(void* handle);
/* 1 when a packet was handed to the demultiplexer, 0 when no complete packet waits. */
int32_t LibDemux_RtpOverPsProcess(void* handle, LIBDEMUX_RING* ring);
uint32_t LibDemux_DestroyRtpOverPsDemuxLib(void* handle);

/* ---- RTP mode ---- */
uint32_t LibDemux_InitRtpDemux(void** handle, uint32_t chan, LIBDEMUX_RTP_FRAME_CALLBACK callback);
uint32_t LibDemux_ResetRtpUnpack(void* handle, const void* paramSets, uint32_t videoType, uint32_t videoPayloadType,
                                 uint32_t audioPayloadType, uint32_t thirdPayloadType);
uint32_t LibDemux_ResetRtpTime(void* handle);
int32_t LibDemux_RtpProcess(void* handle, LIBDEMUX_RING* ring);
/* The end of an RTP stream: the video packets the handle holds back, waiting for a missing
 * one before them, are unpacked in order (the frame callback gets userArg). 1, or 0x80000000
 * for a null handle. */
uint32_t LibDemux_RtpFlush(void* handle, void* userArg);
/* Frees an RTP handle and its frame buffer (decode control keeps its handles for good; a
 * host that closes a channel uses this). Always 1. */
uint32_t LibDemux_DestroyRtpDemuxLib(void* handle);

/* ---- Sync search over the ring framing ---- */
/* RTP mode (equal indexes: empty ring). Moves readIdx to the first byte of the RTP packet
 * found and returns its length, or -1. */
int32_t RTPUnPack_search_StartCode(LIBDEMUX_RING* ring);
/* The same for RTP-over-PS mode, where equal indexes count as a full ring. */
int32_t RtpOverPsUnPack_search_StartCode(LIBDEMUX_RING* ring);

#ifdef __cplusplus
}
#endif

#endif /* LIBDEMUX_H */
