/* Program-stream muxer (library streamdemux): writes one coded frame (video, audio or
 * private data) as MPEG-2 program-stream bytes, the writing twin of the demultiplexer:
 * an optional pack header (its stuffing carries the frame number), an optional system
 * header, an optional program stream map with the private descriptors, and PES packets
 * whose last stuffing byte carries the unit-end and frame-end marks. */
#ifndef PSMUX_H
#define PSMUX_H

#include <stddef.h>
#include <stdint.h>

#include "demux_status.h"
#include "dsp_vca_types.h"
#include "ps_descriptors.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stream flags. */
#define PSMUX_STREAM_VIDEO 1u
#define PSMUX_STREAM_AUDIO 2u
#define PSMUX_STREAM_PRIVATE 4u

/* Descriptor flags. */
#define PSMUX_DESC_BASIC 1u
#define PSMUX_DESC_DEVICE 2u
#define PSMUX_DESC_VIDEO 4u
#define PSMUX_DESC_AUDIO 8u
#define PSMUX_DESC_VIDEO_CLIP 16u
#define PSMUX_DESC_TIMING_HRD 32u
#define PSMUX_DESC_ENCRYPT 64u

/* Frame types: 0..3 video (non-zero types set PES_priority), 4 audio, 5 private. */
#define PSMUX_FRAME_AUDIO 4u
#define PSMUX_FRAME_PRIVATE 5u

#define PSMUX_MAX_PACKET 65496u
/* The smallest maxPacket that leaves room for payload behind the largest PES header and a
 * private header in every packet. */
#define PSMUX_MIN_PACKET 64u
#define PSMUX_PACK_HEADER_LEN 20u
#define PSMUX_SYSTEM_HEADER_LEN 24u
#define PSMUX_PRIVATE_HEADER_LEN 12u
#define PSMUX_HANDLE_SIZE 164u

/* The source of the video, video-clip and timing/HRD descriptors. The timing descriptor
 * takes its rate from the frame interval (90 kHz ticks): 90000 / frameInterval, 25 for 0. */
typedef struct {
    PSDEMUX_VIDEO_DESC_INFO desc;
    int32_t hrdValueA; /* the timing/HRD descriptor's two further values */
    int32_t hrdValueB;
    uint32_t clipAlways; /* non-zero: write the video-clip descriptor even without its flag */
} PSMUX_VIDEO_PARAM;

typedef struct {
    uint32_t streamFlags; /* PSMUX_STREAM_* */
    uint32_t muxRate;     /* bytes per second */
    uint32_t maxPacket;   /* largest PES packet; above 65,496 lowered in place */
    uint32_t videoStreamType;
    uint32_t audioStreamType;
    uint32_t privateStreamType;
    uint32_t descriptorFlags; /* PSMUX_DESC_* */
    uint32_t packEveryFrame;  /* pack headers also for audio, private and type-0 video */
    uint32_t privateMarks;    /* frame number in the pack stuffing, marks in the PES stuffing */
    uint32_t reserved0[2];
    uint32_t basicInfo; /* the basic descriptor's 3-bit field */
    uint32_t reserved1;
    uint8_t deviceId[VEZDSC_DEVICE_ID_LEN];
    PSMUX_VIDEO_PARAM video;
    PSDEMUX_AUDIO_DESC_INFO audio;
} PSMUX_STREAM_PARAM;

/* The packetiser state of the frame being written. */
typedef struct {
    uint32_t streamId;
    uint32_t ptsPending; /* the next PES header carries the PTS */
    uint32_t frameLen;
    uint32_t bytesLeft;
    uint32_t payloadLen; /* this packet's payload, decided with its header */
} PSMUX_PES_STATE;

typedef struct {
    uint32_t videoId;
    uint32_t audioId;
    uint32_t privateId;
    uint32_t mapVersion; /* maps written; the low 5 bits are the version_number */
    uint32_t streamFlags;
    uint32_t muxRate;
    uint32_t packetLimit; /* (maxPacket rounded down to 4) - 12 */
    uint32_t basicInfo;
    uint32_t clipAlways;
    uint32_t descriptorFlags;
    uint32_t packEveryFrame;
    uint32_t privateMarks;
    uint32_t videoStreamType;
    uint32_t audioStreamType;
    uint32_t privateStreamType;
    PSMUX_PES_STATE pes;
    uint8_t deviceDesc[VEZDSC_DEVICE_SIZE];
    uint8_t videoDesc[VEZDSC_VIDEO_SIZE];
    uint8_t audioDesc[VEZDSC_AUDIO_SIZE];
    uint8_t clipDesc[VEZDSC_VIDEO_CLIP_SIZE];
    uint8_t timingDesc[VEZDSC_TIMING_HRD_SIZE];
    uint8_t privateHeader[PSMUX_PRIVATE_HEADER_LEN];
} PSMUX_HANDLE;
VEZ_STATIC_ASSERT(sizeof(PSMUX_HANDLE) == PSMUX_HANDLE_SIZE, "PSMUX_HANDLE is 164 bytes");
VEZ_STATIC_ASSERT(offsetof(PSMUX_HANDLE, pes) == 60, "packetiser state at 60");
VEZ_STATIC_ASSERT(offsetof(PSMUX_HANDLE, deviceDesc) == 80, "prepared descriptors at 80");

typedef struct {
    uint32_t memSize; /* at least PSMUX_HANDLE_SIZE */
    void* buffer;     /* handle memory */
    PSMUX_STREAM_PARAM stream;
} PSMUX_CREATE_PARAM;

typedef struct {
    uint32_t frameType; /* 0..3 video, 4 audio, 5 private */
    uint32_t newFrame;
    uint32_t frameEnd;
    uint32_t withMap; /* write a program stream map before the frame */
    uint32_t unitStart;
    uint32_t markEnable; /* put the unit/frame end marks in the last packet */
    uint32_t scr;        /* system clock reference / 2 (45 kHz) */
    uint32_t pts;        /* PTS / 2 (45 kHz) */
    uint32_t frameNumber;
    uint8_t* data; /* the frame; a private frame begins with its 12-byte header */
    uint32_t dataLen;
    uint8_t* out;
    uint32_t outLen; /* result */
    uint32_t outSize;
    uint32_t packMode;      /* 1: pack header alone; else with a system header before a map */
    uint8_t encrypt[4];     /* encryption descriptor values; encrypt[0] & 3 scrambles */
    uint32_t basicMark;     /* the basic descriptor's mark word */
    uint32_t basicTrailer;  /* the basic descriptor's byte 12 */
    PSDEMUX_DESC_DATE date; /* the basic descriptor's date and time */
} PSMUX_FRAME_PARAM;

/* The MPEG-2 CRC table, each entry byte-reversed for a byte-wise loop over a byte-reversed
 * register, followed by one word of value 1. */
extern const uint32_t PSMUX_CTX[257];

uint32_t PSMUX_GetMemSize_dsp(uint32_t* size);
/* flagA non-zero with flagB zero selects the stream ids 0xE1/0xC1/0xBD, else 0xE0/0xC0/0xBD. */
uint32_t PSMUX_Create_dsp(PSMUX_CREATE_PARAM* param, void** handle, uint32_t flagA, uint32_t flagB);
uint32_t PSMUX_ResetStreamInfo_dsp(void* handle, PSMUX_STREAM_PARAM* stream);
/* 1; 0x80000000 null argument; 0x80000003 frame type above 5; 0x80000001 out too small;
 * 0x80000004 a private frame too short for its private header. */
uint32_t PSMUX_Process_dsp(void* handle, PSMUX_FRAME_PARAM* frame);

/* Header writers; each returns the bytes written. The buffer must hold them. */
uint32_t PSMUX_fill_PSH_dsp(uint8_t* buf, uint32_t muxRate, uint32_t scr, uint32_t frameNumber);
uint32_t PSMUX_fill_PSH_Global_systemhead(uint8_t* buf, const PSMUX_FRAME_PARAM* frame, const PSMUX_HANDLE* handle);
uint32_t PSMUX_fill_PSM_dsp(uint8_t* buf, PSMUX_HANDLE* handle, const PSMUX_FRAME_PARAM* frame);
uint32_t PSMUX_create_pes_header_dsp(uint8_t* buf, PSMUX_PES_STATE* state, const PSMUX_FRAME_PARAM* frame,
                                     const PSMUX_HANDLE* handle);
uint32_t PSMUX_PrivHead_Modify(PSMUX_HANDLE* handle, PSMUX_PES_STATE* state);
/* MPEG-2 CRC_32: initial value 0xFFFFFFFF, no final inversion. */
uint32_t PSMUX_mpeg2_crc_dsp(const uint8_t* bytes, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif /* PSMUX_H */
