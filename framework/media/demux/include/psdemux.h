/* MPEG-2 program-stream demultiplexer (library streamdemux).
 *
 * Walks a program stream held in one contiguous input block and calls a frame callback
 * once for every PES packet of the mapped video, audio or private stream. Nothing is
 * copied: the frame record points into the caller's input block. The context and frame
 * records cross into decode control, so their layouts are fixed on the device. */
#ifndef PSDEMUX_H
#define PSDEMUX_H

#include <stddef.h>
#include <stdint.h>

#include "demux_status.h"
#include "dsp_vca_types.h"
#include "ps_descriptors.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Frame types of PSDEMUX_FRAME_INFO. 2 is never produced. */
#define PSDEMUX_FRAME_B 0u
#define PSDEMUX_FRAME_P 1u
#define PSDEMUX_FRAME_I 3u
#define PSDEMUX_FRAME_AUDIO 4u
#define PSDEMUX_FRAME_PRIVATE 5u

/* Stream flags of the last program stream map. */
#define PSDEMUX_STREAM_VIDEO 1u
#define PSDEMUX_STREAM_AUDIO 2u
#define PSDEMUX_STREAM_PRIVATE 4u

#define PSDEMUX_MODE_PS 0u
#define PSDEMUX_MODE_RTP 1u /* every input begins with a 12-byte RTP header */
#define PSDEMUX_RTP_HEADER_LEN 12u

/* Largest PES packet, start code and length field included. */
#define PSDEMUX_MAX_PES_PACKET_LEN 65536u

typedef struct PSDEMUX_FRAME_INFO {
    uint32_t frameType;              /* 0x00 PSDEMUX_FRAME_*; held from packet to packet */
    uint32_t privType;               /* 0x04 private packets: payload bytes 0-1 */
    uint32_t privLen;                /* 0x08 private packets: payload bytes 4-5 */
    uint32_t privValue;              /* 0x0c private packets: payload bytes 7, 8, 10, 11 */
    uint32_t channel;                /* 0x10 */
    uint32_t scr;                    /* 0x14 SCR base of the last pack header >> 1 (45 kHz) */
    uint32_t scrambling;             /* 0x18 PES_scrambling_control */
    uint32_t userWord;               /* 0x1c */
    uint32_t dataLen;                /* 0x20 payload bytes; the callback sets 0 to refuse the packet */
    uint32_t pts;                    /* 0x24 PTS >> 1 (45 kHz), kept from the last packet with one */
    uint8_t* data;                   /* 0x28 first payload byte, valid during the callback only */
    uint32_t newFrame;               /* 0x2c 1 when this packet begins a new frame */
    uint32_t frameEnd;               /* 0x30 private-descriptor streams: packet ends a frame */
    uint32_t unitEnd;                /* 0x34 private-descriptor streams: packet ends a coded unit */
    uint32_t extFlag;                /* 0x38 private-descriptor streams: extension byte bit 7 */
    uint8_t* extPtr;                 /* 0x3c the byte after that extension byte */
    uint32_t streamFlagsSeen;        /* 0x40 stream flags after the previous delivery */
    PSDEMUX_STREAM_INFO* streamInfo; /* 0x44 the context's own stream information */
} PSDEMUX_FRAME_INFO;

/* The frame callback; its result is not used. */
typedef int32_t (*PSDEMUX_FRAME_CALLBACK)(PSDEMUX_FRAME_INFO* frame);

/* The input record of one process call. */
typedef struct {
    uint8_t* data;       /* first byte of the input */
    uint32_t length;     /* input length */
    uint32_t unconsumed; /* set by every call: bytes at the end to offer again */
} PSDEMUX_INPUT;

typedef struct {
    uint32_t mode;     /* PSDEMUX_MODE_PS or PSDEMUX_MODE_RTP */
    uint32_t channel;  /* handed back in every frame record */
    uint32_t userWord; /* handed back in every frame record */
    uint32_t maxFrame; /* largest PES payload accepted, in bytes */
    PSDEMUX_FRAME_CALLBACK callback;
    uint32_t reserved;
    uint32_t memSize; /* set by PSDEMUX_GetMemSize_dsp */
    void* buffer;     /* at least memSize bytes; becomes the context */
} PSDEMUX_CREATE_PARAM;

typedef struct PSDEMUX_CONTEXT {
    uint32_t mode;                   /* 0x000 */
    uint32_t streamFlags;            /* 0x004 PSDEMUX_STREAM_* of the last map */
    uint32_t maxFrame;               /* 0x008 */
    uint32_t psmCount;               /* 0x00c maps since the last reset; 0 = none yet */
    uint32_t lostSync;               /* 0x010 1 until a pack header is found again */
    uint16_t videoId;                /* 0x014 */
    uint16_t audioId;                /* 0x016 */
    uint32_t privateId;              /* 0x018 */
    PSDEMUX_FRAME_INFO frame;        /* 0x01c */
    PSDEMUX_STREAM_INFO streamInfo;  /* 0x064 */
    PSDEMUX_INPUT input;             /* 0x120 the ring driver's input record */
    uint32_t needSearch;             /* 0x12c RTP-over-PS driver */
    PSDEMUX_FRAME_CALLBACK callback; /* 0x130 */
    uint32_t lastPts;                /* 0x134 45 kHz */
    uint32_t skipP;                  /* 0x138 */
} PSDEMUX_CONTEXT;

VEZ_DEVICE_ASSERT(offsetof(PSDEMUX_CONTEXT, frame) == 0x1c, "frame record at 0x1c");
VEZ_DEVICE_ASSERT(offsetof(PSDEMUX_FRAME_INFO, data) == 0x28, "frame data at 0x28");
VEZ_DEVICE_ASSERT(sizeof(PSDEMUX_FRAME_INFO) == 72, "PSDEMUX_FRAME_INFO is 72 bytes");
VEZ_DEVICE_ASSERT(offsetof(PSDEMUX_FRAME_INFO, extPtr) == 0x3c, "extPtr at 0x3c");
VEZ_DEVICE_ASSERT(offsetof(PSDEMUX_FRAME_INFO, streamInfo) == 0x44, "streamInfo at 0x44");
VEZ_DEVICE_ASSERT(sizeof(PSDEMUX_INPUT) == 12, "PSDEMUX_INPUT is 12 bytes");
VEZ_DEVICE_ASSERT(sizeof(PSDEMUX_CREATE_PARAM) == 32, "PSDEMUX_CREATE_PARAM is 32 bytes");
VEZ_DEVICE_ASSERT(offsetof(PSDEMUX_CONTEXT, streamInfo) == 0x64, "stream info at 0x64");
VEZ_DEVICE_ASSERT(offsetof(PSDEMUX_CONTEXT, input) == 0x120, "input record at 0x120");
VEZ_DEVICE_ASSERT(offsetof(PSDEMUX_CONTEXT, callback) == 0x130, "callback at 0x130");
VEZ_DEVICE_ASSERT(offsetof(PSDEMUX_CONTEXT, skipP) == 0x138, "skip flag at 0x138");
VEZ_DEVICE_ASSERT(sizeof(PSDEMUX_CONTEXT) == 316, "PSDEMUX_CONTEXT is 316 bytes");

/* Sets memSize to the context size. 1, or 0x80000000 for a null record. */
uint32_t PSDEMUX_GetMemSize_dsp(PSDEMUX_CREATE_PARAM* param);
/* Initialises param->buffer as the context and stores it in *handle. */
uint32_t PSDEMUX_Create_dsp(PSDEMUX_CREATE_PARAM* param, void** handle);
/* Forgets the last PTS, the maps seen and the private descriptors. */
uint32_t PSDEMUX_Reset_dsp(void* handle);
/* Demultiplexes input->data[0 .. input->length). 1 (also when more data is needed),
 * 0x80000001 sync lost, 0x80000002 payload over the frame limit, 0x80000003 descriptor
 * parser failure, 0x80000000 null argument, 0 in RTP mode for an input of 12 bytes or
 * less. Except for the last two, input->unconsumed tells how many bytes at the end of the
 * input must be offered again. */
uint32_t PSDEMUX_Process_dsp(PSDEMUX_INPUT* input, void* handle);

#ifdef __cplusplus
}
#endif

#endif /* PSDEMUX_H */
