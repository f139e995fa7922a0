/* RTP unpacker (library streamdemux): turns one RTP packet at a time into elementary-stream
 * bytes for decode control.
 *
 * H.264, H.265 and SVAC payloads become NAL units behind 00 00 00 01 (fragments rejoined,
 * STAP-A units split), RTP/JPEG payloads get a rebuilt JPEG header in front of a frame's
 * first fragment, MPEG-2 video loses its RTP payload header, MPEG-4 and other video passes
 * through, audio is copied, and the recorder's private-information packets (payload type
 * 112) feed the private descriptor reader. After every packet it has handled (result 1) the
 * library's RTP driver hands the frame record to decode control's frame callback; the
 * callback, not the unpacker, decides where frames begin and end.
 *
 * The frame record and the context cross into decode control, so their layouts are fixed on
 * the device. Fields marked "callback" belong to decode control's frame callback: the
 * unpacker never touches them. */
#ifndef RTP_UNPACK_H
#define RTP_UNPACK_H

#include <stddef.h>
#include <stdint.h>

#include "demux_status.h"
#include "dsp_vca_types.h"
#include "jpeg_header_types.h"
#include "ps_descriptors.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RTP_UNPACK_HEADER_LEN 12u
#define RTP_UNPACK_MAX_PACKET 65536u
#define RTP_UNPACK_FRAME_BUF_SIZE 0x10400u
#define RTP_UNPACK_PT_PRIVATE 112u
#define RTP_UNPACK_PT_SVAC 99u
/* RTP/JPEG: Q 1 to 99 scale the standard quantisation tables, which the rebuilt header carries.
 * Types 0 (4:2:2) and 1 (4:2:0) are read, and 64 and 65, the same with restart markers. A packet
 * of another Q (128 to 255 carry their tables in the packet) or another type is refused
 * (RTP_PAYLOAD_REFUSED). */
#define RTP_UNPACK_JPEG_MAX_Q 99u

/* Stream types (frame record streamType). 0: unknown, detected from the first video packet. */
#define RTP_STREAM_UNKNOWN 0u
#define RTP_STREAM_MPEG2 2u
#define RTP_STREAM_MPEG4 16u
#define RTP_STREAM_H264 27u
#define RTP_STREAM_H265 36u
#define RTP_STREAM_SVAC 128u
#define RTP_STREAM_MJPEG 177u

/* Results of the payload processors besides VEZ_DEMUX_LIB_S_OK. */
#define RTP_UNPACK_E_NULL ((uint32_t)0x80000001u)     /* null argument or output */
#define RTP_UNPACK_E_MEM_OVER ((uint32_t)0x80000002u) /* output would pass the frame buffer */
#define RTP_UNPACK_E_PAYLOAD ((uint32_t)0x80000003u)  /* a payload the unpacker cannot use */
/* errCode of a video packet that follows packets lost inside a frame. */
#define RTP_UNPACK_E_LOST ((uint32_t)0x80000005u)

/* payloadState of a packet. */
#define RTP_PAYLOAD_READ 0u    /* unpacked (what came of it is the output) */
#define RTP_PAYLOAD_REFUSED 1u /* a video payload of a form not read (an H.265 PACI packet): nothing of it unpacked */
#define RTP_PAYLOAD_NONE 2u    /* no payload (padding only, a header extension only: a probe, a keep-alive) */

#define RTP_UNPACK_PARAM_SET_COUNT 4u
#define RTP_UNPACK_PARAM_SET_SIZE 1024u

/* Parameter sets handed to LibDemux_ResetRtpUnpack (4,132 bytes). */
typedef struct {
    uint32_t count;
    uint32_t type[RTP_UNPACK_PARAM_SET_COUNT];
    uint32_t len[RTP_UNPACK_PARAM_SET_COUNT];
    uint8_t data[RTP_UNPACK_PARAM_SET_COUNT][RTP_UNPACK_PARAM_SET_SIZE];
} RTP_UNPACK_PARAM_SETS;

/* The frame callback: the frame record and the ring's userArg; its result is not used. */
typedef int32_t (*RTP_UNPACK_FRAME_CALLBACK)(void* frameInfo, void* userArg);

typedef struct RTP_UNPACK_FRAME_INFO {
    uint8_t* pkt;                     /* 0x00 the current RTP packet (driver) */
    uint32_t pktLen;                  /* 0x04 its length */
    uint32_t streamType;              /* 0x08 RTP_STREAM_* */
    uint8_t* data;                    /* 0x0c this packet's output: the frame buffer, or the payload */
    uint8_t* frameBuf;                /* 0x10 the frame buffer (driver) */
    uint32_t dataLen;                 /* 0x14 output bytes of this packet */
    uint32_t bufSize;                 /* 0x18 size of the frame buffer */
    uint32_t timeStamp;               /* 0x1c RTP time stamp */
    uint32_t privtFlag;               /* 0x20 1 when private data was copied to the output */
    uint32_t privtValue;              /* 0x24 32-bit value of a private-information packet */
    uint32_t privtType;               /* 0x28 its type */
    uint32_t privtLen;                /* 0x2c its 16-bit length field */
    uint32_t ssrc;                    /* 0x30 the packet's synchronisation source */
    uint32_t videoSsrc;               /* 0x34 the source of the last video packet (seqKnown) */
    uint32_t otherTypeVideo;          /* 0x38 1: a packet of the video source whose payload type is
                                       * not videoPT (nothing of it is unpacked) */
    uint32_t videoSourcePT;           /* 0x3c the payload type of the video source's last packet */
    uint32_t payloadTypeChanged;      /* 0x40 1: this packet of the video source changed it */
    uint32_t numbering;               /* 0x44 the driver: the video numbering the packet belongs to,
                                       * counted on at every new one (0 before the first); videoSsrc
                                       * names its source */
    uint32_t payloadState;            /* 0x48 RTP_PAYLOAD_*: whether the packet's payload was read */
    uint32_t chan;                    /* 0x4c decode channel */
    uint32_t is_new_frame;            /* 0x50 callback */
    uint32_t nalEnd;                  /* 0x54 1 when this packet completed a NAL unit */
    uint32_t marker;                  /* 0x58 RTP marker bit */
    uint32_t payloadType;             /* 0x5c RTP payload type */
    uint32_t frameNo;                 /* 0x60 callback */
    uint32_t lastSeq;                 /* 0x64 last video sequence number */
    uint32_t errCode;                 /* 0x68 RTP_UNPACK_E_LOST or 0 */
    uint32_t seqKnown;                /* 0x6c 1 once lastSeq holds a video sequence number */
    uint32_t jpegQ;                   /* 0x70 Q of the last RTP/JPEG packet */
    uint32_t paramFlags;              /* 0x74 callback */
    uint32_t videoPT;                 /* 0x78 */
    uint32_t audioPT;                 /* 0x7c */
    uint32_t thirdPT;                 /* 0x80 stored, not used */
    uint32_t timeReset;               /* 0x84 callback */
    uint32_t lastTs;                  /* 0x88 callback (the SVAC path reads it) */
    uint32_t videoPeakMs;             /* 0x8c callback: the latest video time stamp given */
    uint32_t videoMs;                 /* 0x90 callback */
    uint32_t tsRemainder;             /* 0x94 callback */
    uint32_t intervalSum;             /* 0x98 callback */
    uint32_t intervalCount;           /* 0x9c callback */
    uint32_t audioReset;              /* 0xa0 callback */
    uint32_t audioLastTs;             /* 0xa4 callback */
    uint32_t audioMs;                 /* 0xa8 callback */
    uint32_t privtReset;              /* 0xac callback */
    uint32_t privtLastTs;             /* 0xb0 callback */
    uint32_t privtMs;                 /* 0xb4 callback */
    uint32_t privtRemainder;          /* 0xb8 callback */
    uint32_t infoValid;               /* 0xbc the stream information holds an accepted basic descriptor */
    uint32_t needSearch;              /* 0xc0 driver */
    PSDEMUX_STREAM_INFO* stream_info; /* 0xc4 the context's stream information, or null */
    RTP_UNPACK_PARAM_SETS paramSets;  /* 0xc8 */
} RTP_UNPACK_FRAME_INFO;

/* The RTP/JPEG picture in progress, as the unpacker follows its scan from the packet at
 * fragment offset 0 to the one with the marker: its restart markers must follow on from one
 * another and come as many as the restart interval of its first packet (the one its rebuilt
 * header declares) asks. */
typedef struct {
    uint16_t restartsLeft; /* restart markers still due */
    uint8_t nextRestart;   /* the number (0..7) the next one must carry */
    uint8_t state;         /* the unpacker's bits: a picture followed, the last scan byte 0xFF */
} RTP_UNPACK_JPEG_SCAN;

typedef struct {
    uint32_t accLen;                /* output bytes of the current packet so far */
    uint32_t singleNal;             /* set by the H.265 single-NAL path */
    uint32_t streamType;            /* copied from the frame record at each packet */
    PSDEMUX_STREAM_INFO streamInfo; /* filled by private-information packets */
    JPEG_HDR_STATE jpeg;
    RTP_UNPACK_FRAME_INFO frame;
    RTP_UNPACK_FRAME_CALLBACK callback;
    void* videoSource; /* the driver's video source and packet order (libdemux_rtp.cpp), or null */
    RTP_UNPACK_JPEG_SCAN jpegScan;
} RTP_UNPACK_CTX;

typedef struct {
    uint32_t chan;
    uint32_t memSize; /* set by RtpUnpack_GetMemSize; must equal it at create */
    uint32_t streamType;
    void* buffer; /* memSize bytes that become the context */
    RTP_UNPACK_FRAME_CALLBACK callback;
} RTP_UNPACK_CREATE_PARAM;

VEZ_STATIC_ASSERT(sizeof(RTP_UNPACK_PARAM_SETS) == 4132, "parameter-set record is 4,132 bytes");
VEZ_STATIC_ASSERT(sizeof(RTP_UNPACK_JPEG_SCAN) == 4, "RTP/JPEG scan record is 4 bytes");
VEZ_DEVICE_ASSERT(offsetof(RTP_UNPACK_FRAME_INFO, data) == 0x0c, "data at 0x0c");
VEZ_DEVICE_ASSERT(offsetof(RTP_UNPACK_FRAME_INFO, privtLen) == 0x2c, "privtLen at 0x2c");
VEZ_DEVICE_ASSERT(offsetof(RTP_UNPACK_FRAME_INFO, chan) == 0x4c, "chan at 0x4c");
VEZ_DEVICE_ASSERT(offsetof(RTP_UNPACK_FRAME_INFO, errCode) == 0x68, "errCode at 0x68");
VEZ_DEVICE_ASSERT(offsetof(RTP_UNPACK_FRAME_INFO, jpegQ) == 0x70, "jpegQ at 0x70");
VEZ_DEVICE_ASSERT(offsetof(RTP_UNPACK_FRAME_INFO, timeReset) == 0x84, "timeReset at 0x84");
VEZ_DEVICE_ASSERT(offsetof(RTP_UNPACK_FRAME_INFO, privtRemainder) == 0xb8, "privtRemainder at 0xb8");
VEZ_DEVICE_ASSERT(offsetof(RTP_UNPACK_FRAME_INFO, stream_info) == 0xc4, "stream_info at 0xc4");
VEZ_DEVICE_ASSERT(offsetof(RTP_UNPACK_FRAME_INFO, paramSets) == 0xc8, "paramSets at 0xc8");
VEZ_DEVICE_ASSERT(sizeof(RTP_UNPACK_FRAME_INFO) == 0xc8 + 4132, "RTP_UNPACK_FRAME_INFO size");
VEZ_DEVICE_ASSERT(offsetof(RTP_UNPACK_CTX, streamInfo) == 12, "stream information at 12");
VEZ_DEVICE_ASSERT(offsetof(RTP_UNPACK_CTX, jpeg) == 200, "JPEG state at 200");
VEZ_DEVICE_ASSERT(offsetof(RTP_UNPACK_CTX, frame) == 5704, "frame record at 5,704");
VEZ_DEVICE_ASSERT(sizeof(RTP_UNPACK_CTX) == 10048, "RTP_UNPACK_CTX is 10,048 bytes");
VEZ_DEVICE_ASSERT(sizeof(RTP_UNPACK_CREATE_PARAM) == 20, "RTP_UNPACK_CREATE_PARAM is 20 bytes");

/* An RTP packet's header as RFC 3550 lays it out: the 12 fixed bytes, the CSRC list (csrcCount
 * words), the header extension when the X bit is set (a profile word and its length in words,
 * then that many words), the payload, and with the P bit padding at the end whose last byte
 * counts it. */
typedef struct {
    uint32_t version;
    uint32_t padding;   /* P bit */
    uint32_t extension; /* X bit */
    uint32_t csrcCount;
    uint32_t marker;
    uint32_t payloadType;
    uint32_t sequence;
    uint32_t timeStamp;
    uint32_t ssrc;
    uint32_t extensionLen;  /* bytes of the extension, its own 4-byte head included; 0 when not read */
    uint32_t payloadOffset; /* where the payload begins: behind the CSRC list and the extension */
    int32_t payloadLen;     /* bytes from payloadOffset to the padding; 0 or less: no payload */
} RTP_PACKET_HEADER;

#define RTP_HEADER_OK 1u
/* The packet ends inside its fixed header, its CSRC list or its extension. */
#define RTP_HEADER_E_SHORT 0u
/* The P bit is set and the padding count (the last byte) is 0, which RFC 3550 forbids. */
#define RTP_HEADER_E_PADDING 2u

/* The one reader of an RTP packet's header (len bytes at pkt), for every reader of packets.
 * readExtension 0 takes the X bit as not set (the recorder's private-information packets).
 * RTP_HEADER_OK with every field set, or RTP_HEADER_E_SHORT or RTP_HEADER_E_PADDING (header
 * holds what could be read). */
uint32_t RtpUnpack_ReadHeader(const uint8_t* pkt, uint32_t len, uint32_t readExtension, RTP_PACKET_HEADER* header);

/* Whether an RTP payload (len bytes) can be a packet of video of the stream type: its payload
 * header is one that an H.264 (RFC 6184, non-interleaved), H.265 (RFC 7798) or RTP/JPEG
 * (RFC 2435) payloader writes; 0 for other stream types. 1 or 0. */
uint32_t RtpUnpack_PayloadFits(uint32_t streamType, const uint8_t* payload, uint32_t len);

/* Writes the context size into memSize; 1, or 0x80000000 for null. */
uint32_t RtpUnpack_GetMemSize(RTP_UNPACK_CREATE_PARAM* param);
/* Initialises param->buffer as the context (see the notes at RtpUnpack_Create in the
 * source); 1, or 0x80000000 for null arguments or a memSize other than the context size. */
uint32_t RtpUnpack_Create(RTP_UNPACK_CREATE_PARAM* param, void** handle);
/* Unpacks frame->pkt[0 .. pktLen). 1: handled, the frame record describes this packet's
 * output (dataLen may be 0); 0: packet skipped; 0x80000000..0x80000003: packet refused. */
uint32_t RtpUnpack_Process(RTP_UNPACK_FRAME_INFO* frame, RTP_UNPACK_CTX* ctx);
/* Closes the packet's output: dataLen, infoValid, stream_info. */
uint32_t RTP_UNPACK_output_frame(RTP_UNPACK_FRAME_INFO* frame, RTP_UNPACK_CTX* ctx);
uint32_t RTP_UNPACK_parse_privt_info(const uint8_t* payload, uint32_t length, RTP_UNPACK_CTX* ctx,
                                     RTP_UNPACK_FRAME_INFO* frame);
/* The stream type of an unknown stream from its first video payload (length bytes). */
uint32_t GetStreamType(const uint8_t* payload, uint32_t length, RTP_UNPACK_CTX* ctx, RTP_UNPACK_FRAME_INFO* frame);
/* Writes 00 00 00 01; returns 4. */
uint32_t add_avc_annexb_startcode(uint8_t* out);

/* Payload processors: 1, or RTP_UNPACK_E_*; the MJPEG processor refuses what it does not read
 * with 1 and RTP_PAYLOAD_REFUSED. */
uint32_t RTP_UNPACK_process_stream(const uint8_t* payload, uint32_t length, RTP_UNPACK_FRAME_INFO* frame,
                                   RTP_UNPACK_CTX* ctx);
uint32_t RTP_UNPACK_process_h264(const uint8_t* payload, uint32_t length, RTP_UNPACK_FRAME_INFO* frame,
                                 RTP_UNPACK_CTX* ctx);
uint32_t RTP_UNPACK_process_h265(const uint8_t* payload, uint32_t length, RTP_UNPACK_FRAME_INFO* frame,
                                 RTP_UNPACK_CTX* ctx);
uint32_t RTP_UNPACK_process_svac(const uint8_t* payload, uint32_t length, RTP_UNPACK_FRAME_INFO* frame,
                                 RTP_UNPACK_CTX* ctx);
uint32_t RTP_UNPACK_process_mjpg(const uint8_t* payload, uint32_t length, RTP_UNPACK_FRAME_INFO* frame,
                                 RTP_UNPACK_CTX* ctx);

#ifdef __cplusplus
}
#endif

#endif /* RTP_UNPACK_H */
