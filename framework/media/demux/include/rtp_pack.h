/* RTP packer (library streamdemux): the sending twin of the RTP unpacker. One call turns one
 * coded unit (a video NAL unit or picture, an audio frame, a private-data frame) into RTP
 * packets written one after another into the caller's buffer.
 *
 * Output framing: every packet stands behind 0x03 0x00 and a 16-bit little-endian length
 * that counts these 4 bytes plus the packet (the ring framing the demultiplexer reads is
 * big-endian and counts the packet only).
 *
 * Payload formats: H.264 and SVAC (single NAL unit or FU-A), H.265 (single or FU), MPEG-2
 * video and MPEG audio (RFC 2250 headers), AAC (one AU per packet), RTP/JPEG (the caller's
 * main header), MPEG-4 and anything else plain. With infoEnabled the stream's private
 * descriptors go out in two information packets of payload type 112, and with the five
 * encryption-information bytes set every video and audio packet carries a 12-byte header
 * extension with them. */
#ifndef RTP_PACK_H
#define RTP_PACK_H

#include <stddef.h>
#include <stdint.h>

#include "demux_status.h"
#include "dsp_vca_types.h"
#include "ps_descriptors.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RTPPACK_FRAMING_LEN 4u
#define RTPPACK_RTP_HEADER_LEN 12u
#define RTPPACK_EXTENSION_LEN 12u
#define RTPPACK_PRIVATE_HEADER_LEN 12u
#define RTPPACK_PT_PRIVATE 112u
/* maxPacket after its adjustment must lie in this range: room for every payload header
 * and some payload, and a framed packet whose length fits the 16-bit framing field. */
#define RTPPACK_MIN_PACKET 64u
#define RTPPACK_MAX_PACKET 65520u
/* maxPacket values that are not a multiple of 4 and do not round into 1,020..8,188. */
#define RTPPACK_DEFAULT_PACKET 5120u
/* Bytes a single packet may take beyond maxPacket: framing, an MPEG-2 video or audio payload
 * header on top of the room, padding. A raw packet writer needs maxPacket plus this. */
#define RTPPACK_PACKET_OVERHEAD 11u

#define RTPPACK_FRAME_AUDIO 4u
#define RTPPACK_FRAME_PRIVATE 5u
#define RTPPACK_FRAME_VIDEO_I 3u /* an I picture for MPEG-2 video */

/* Not supported (RTPPACK_SetSecureInfo). */
#define RTPPACK_E_NOT_SUPPORTED ((uint32_t)0x80000004u)
/* The output buffer cannot take the next packet. */
#define RTPPACK_E_OUT_FULL ((uint32_t)0x80000001u)

typedef struct {
    uint32_t streamFlags;     /* 1 video, 2 audio */
    uint32_t streamWord;      /* kept, not used */
    uint32_t videoStreamType; /* 2, 16, 27, 36, 128, 177; others plain */
    uint32_t audioStreamType; /* 3 and 4 MPEG audio, 15 AAC, 154 and 155; others plain */
    uint32_t maxPacket;       /* the largest RTP packet, adjusted at reset */
    uint32_t videoSsrc;
    uint32_t audioSsrc;
    uint32_t privateSsrc;
    uint32_t videoPayloadType;
    uint32_t audioPayloadType;
    uint32_t infoEnabled; /* information packets and the extension bit on type 112 */
    uint32_t padToWord;   /* pad every packet to a multiple of 4 bytes */
    uint32_t reserved[4];
    uint8_t deviceId[VEZDSC_DEVICE_ID_LEN];
    PSDEMUX_VIDEO_DESC_INFO video; /* video and video-clip descriptors; clipPresent enables the clip */
    PSDEMUX_AUDIO_DESC_INFO audio; /* audio descriptor */
} RTPPACK_STREAM_PARAM;

typedef struct {
    uint32_t memSize; /* bytes at buffer; at least RTPPACK_GetMemSize's size */
    void* buffer;     /* becomes the handle */
    RTPPACK_STREAM_PARAM stream;
} RTPPACK_CREATE_PARAM;

typedef struct {
    uint32_t timestamp;                             /* 0 */
    uint32_t packed;                                /* 4 bytes of the current unit already packed */
    uint32_t streamFlags;                           /* 8 */
    uint32_t streamWord;                            /* 12 */
    uint32_t videoPayloadType;                      /* 16 */
    uint32_t audioPayloadType;                      /* 20 */
    uint32_t videoSsrc;                             /* 24 */
    uint32_t audioSsrc;                             /* 28 */
    uint32_t privateSsrc;                           /* 32 */
    uint32_t videoSeq;                              /* 36 16-bit counters */
    uint32_t audioSeq;                              /* 40 */
    uint32_t privateSeq;                            /* 44 */
    uint32_t maxPacket;                             /* 48 */
    uint32_t packets;                               /* 52 packets written for the current unit */
    uint32_t infoEnabled;                           /* 56 */
    uint32_t videoStreamType;                       /* 60 */
    uint32_t audioStreamType;                       /* 64 */
    uint32_t clipEnabled;                           /* 68 */
    uint32_t padToWord;                             /* 72 */
    uint32_t audioState;                            /* 76 1 after reset */
    uint32_t nalHeader0;                            /* 80 NAL header of the current unit */
    uint32_t nalHeader1;                            /* 84 */
    uint8_t deviceDesc[VEZDSC_DEVICE_SIZE];         /* 88 prepared descriptors */
    uint8_t videoDesc[VEZDSC_VIDEO_SIZE];           /* 108 */
    uint8_t audioDesc[VEZDSC_AUDIO_SIZE];           /* 124 */
    uint8_t clipDesc[VEZDSC_VIDEO_CLIP_SIZE];       /* 136 */
    uint8_t privHeader[RTPPACK_PRIVATE_HEADER_LEN]; /* 148 header of the current private frame */
    uint32_t privCount;                             /* 160 packets of the current private frame */
    uint32_t privIndex;                             /* 164 */
    uint8_t secure[5];                              /* 168 encryption-information bytes e1..e5 */
    uint8_t reserved[3];
} RTPPACK_HANDLE;

VEZ_STATIC_ASSERT(sizeof(RTPPACK_HANDLE) == 176, "RTPPACK_HANDLE is 176 bytes");
VEZ_STATIC_ASSERT(offsetof(RTPPACK_HANDLE, deviceDesc) == 88, "descriptors at 88");
VEZ_STATIC_ASSERT(offsetof(RTPPACK_HANDLE, privCount) == 160, "private count at 160");
VEZ_STATIC_ASSERT(offsetof(RTPPACK_HANDLE, secure) == 168, "encryption bytes at 168");
VEZ_STATIC_ASSERT(sizeof(RTPPACK_STREAM_PARAM) == 200, "RTPPACK_STREAM_PARAM is 200 bytes");

typedef struct {
    uint32_t frameType; /* 0..3 video (3: MPEG-2 I picture), 4 audio, 5 private data */
    uint32_t newFrame;
    uint32_t frameEnd;
    uint32_t temporalReference; /* MPEG-2 video */
    uint32_t unitStart;         /* the data begins the unit (else it continues an earlier call's) */
    uint32_t unitEnd;           /* the data ends the unit */
    uint32_t withInfo;          /* send the information packets first; MPEG-2: a sequence header is present */
    uint32_t timestamp;         /* written into every packet of the call */
    uint32_t streamWord;        /* for the stream descriptor */
    const uint8_t* data;        /* H.264, H.265, SVAC: begins with 00 00 00 01 when unitStart is set;
                                   private data: begins with its 12-byte private header */
    uint32_t dataLen;
    uint8_t* out;
    uint32_t packetCount; /* result */
    uint32_t outLen;      /* result */
    uint32_t outSize;
    uint32_t markWord;         /* basic descriptor: company mark */
    uint32_t trailingByte;     /* basic descriptor: byte 12 */
    uint32_t audioNibble;      /* high nibble of the one-byte audio payload header */
    PSDEMUX_DESC_DATE date;    /* basic descriptor */
    uint8_t jpegHeader[8];     /* RTP/JPEG main header; the packer fills the fragment offset */
    uint32_t stripJpegHeaders; /* MJPEG data is a whole JPEG file: send only the scan */
    uint8_t wrapNalHeader;     /* NAL header of the wrapped form; first MPEG-4 extension byte */
    uint8_t secure[5];         /* encryption-information bytes e1..e5 */
    uint8_t mpeg4Ext2;         /* second MPEG-4 extension byte */
} RTPPACK_FRAME_PARAM;

/* Writes the handle size; 1, or 0x80000000. */
uint32_t RTPPACK_GetMemSize(uint32_t* size);
/* 1; 0x80000000 for null arguments or too little memory; 0x80000004 for a maxPacket that
 * cannot be used (see RTPPACK_MIN_PACKET). */
uint32_t RTPPACK_Create(RTPPACK_CREATE_PARAM* param, void** handle);
uint32_t RTPPACK_ResetStreamInfo(void* handle, const RTPPACK_STREAM_PARAM* stream);
/* Packs one unit: 1; 0x80000000 null; 0x80000001 output full (the packets already written
 * stay, outLen is not set); 0x80000004 a unit too short for its NAL header or a bad
 * maxPacket; 0 for an MJPEG unit to be stripped without a usable start-of-scan segment. */
uint32_t RTPPACK_Process(void* handle, RTPPACK_FRAME_PARAM* frame);
uint32_t RTPPACK_SetSecureInfo(void* handle, void* info);

/* Raw packet writers (the caller provides maxPacket + RTPPACK_PACKET_OVERHEAD bytes at
 * packet). extraLen receives the padding bytes added. */
uint32_t RTPPACK_fill_rtp_header(uint8_t* packet, RTPPACK_HANDLE* handle, uint32_t payloadType, uint32_t marker,
                                 uint32_t* extraLen);
uint32_t RTPPACK_fill_rtp_expend(uint8_t* place, RTPPACK_HANDLE* handle);
uint32_t RTPPACK_fill_rtp_pack(uint8_t* packet, RTPPACK_HANDLE* handle, RTPPACK_FRAME_PARAM* frame, uint32_t* extraLen);
uint32_t RTPPACK_create_privt_info_rtp(uint8_t* packet, RTPPACK_HANDLE* handle, RTPPACK_FRAME_PARAM* frame,
                                       uint32_t* extraLen);
uint32_t RTPPACK_create_basic_stream_info_rtp(uint8_t* packet, RTPPACK_HANDLE* handle, RTPPACK_FRAME_PARAM* frame,
                                              uint32_t* extraLen);
uint32_t RTPPACK_create_codec_info_rtp(uint8_t* packet, RTPPACK_HANDLE* handle, uint32_t* extraLen);

/* Payload writers: the payload of the next H.264 or H.265 packet at place, at most room
 * bytes of it taken from the unit; they advance the packed count and return the payload
 * length. */
uint32_t RTPPACK_start_new_nalu_h264(uint8_t* place, uint32_t room, RTPPACK_HANDLE* handle, RTPPACK_FRAME_PARAM* frame);
uint32_t RTPPACK_start_new_nalu_h264_encrypt(uint8_t* place, uint32_t room, RTPPACK_HANDLE* handle,
                                             RTPPACK_FRAME_PARAM* frame);
uint32_t RTPPACK_continue_fragment_nalu_h264(uint8_t* place, uint32_t room, RTPPACK_HANDLE* handle,
                                             RTPPACK_FRAME_PARAM* frame);
uint32_t RTPPACK_start_new_nalu_h265(uint8_t* place, uint32_t room, RTPPACK_HANDLE* handle, RTPPACK_FRAME_PARAM* frame);
uint32_t RTPPACK_continue_fragment_nalu_h265(uint8_t* place, uint32_t room, RTPPACK_HANDLE* handle,
                                             RTPPACK_FRAME_PARAM* frame);

#ifdef __cplusplus
}
#endif

#endif /* RTP_PACK_H */
