// Frame-group header of the decode buffer: the 172 bytes in front of the coded data of one
// key frame, of one to three non-key frames, of audio or of private data. The same header
// travels in the picture records of a picture channel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DEC_GROUP_HEAD_SIZE 172u
#define DEC_GROUP_MAX_NALU 16u

/* pic_mode */
#define DEC_PIC_MODE_KEY 0x1001u
#define DEC_PIC_MODE_NONKEY_1 0x1003u
#define DEC_PIC_MODE_NONKEY_2 0x1004u
#define DEC_PIC_MODE_NONKEY_3 0x1005u
#define DEC_PIC_MODE_NOT_DECODED 0x1006u
#define DEC_PIC_MODE_AUDIO 0x1007u
#define DEC_PIC_MODE_PRIVATE 0x1008u

/* group_state */
#define DEC_GROUP_STATE_OPEN 0x1000u
#define DEC_GROUP_STATE_COMPLETE 0x1001u
#define DEC_GROUP_STATE_DISCARDED 0x0FFFu

/* decode_flags of a video group: how the decoder takes it. */
/* The decoder begins afresh at this key group: it gives out the pictures it holds, then decodes
 * as if the stream began here, referring to nothing it decoded before. */
#define DEC_GROUP_DECODE_FRESH_START 0x1u
/* Decoded for the pictures after it, which refer to it, and not shown: the frame it gives is
 * taken and given back unseen (it was counted as dropped when the grouping decided it). */
#define DEC_GROUP_DECODE_WITHHELD 0x2u

/* Counters are stored with this bias (frame_count, frame_num, nalu_number). */
#define DEC_GROUP_COUNT_BIAS 0x1000u

typedef struct {
    uint16_t jpeg_q;
    uint16_t width;
    uint16_t height;
    uint16_t crop_flag;
    uint16_t crop_width;
    uint16_t crop_height;
    uint16_t interlace; /* 1 interlaced */
    uint16_t ref_idc;
    uint8_t ref_num; /* reference frames the decoder needs */
    uint8_t sps_found;
    uint8_t reserved8[2];
    /* The sample format an H.264 sequence parameter set names (0 where none told it, as for
     * other codecs): chroma_format_idc + 1, the larger of its luma and chroma bit depths, and 1
     * when its blocks at qp 0 bypass the transform (lossless coding). */
    uint8_t sample_chroma;
    uint8_t sample_bits;
    uint8_t sample_bypass;
    uint8_t reserved8b;
    uint32_t reserved[2];
} DEC_GROUP_VIDEO_INFO;

typedef struct {
    uint32_t bit_rate;
    uint32_t sample_rate;
    uint32_t adts_flag;
    uint32_t clock_rate;
    uint32_t reserved[4];
} DEC_GROUP_AUDIO_INFO;

typedef struct {
    uint32_t valid;    /* 1 */
    uint32_t writeIdx; /* ring position of this header */
    uint32_t pic_mode;
    uint32_t frame_count;    /* bias + frames */
    uint32_t frame_num;      /* bias + number of the first frame */
    uint32_t frame_interval; /* ms between frames, 0 unknown */
    uint32_t abs_time;       /* packed wall-clock time */
    uint32_t time_ms;        /* ms added to abs_time; low 16 bits, signed */
    uint32_t time_stamp;     /* ms; returned with the decoded frame */
    uint32_t group_state;
    uint32_t decode_flags; /* DEC_GROUP_DECODE_*; 0 but for RTP video */
    uint32_t video_type;   /* video: decoder type; audio: format code; private: type */
    union {
        DEC_GROUP_VIDEO_INFO video;
        DEC_GROUP_AUDIO_INFO audio;
    } info;
    uint32_t svac_flag;
    uint32_t ref_flag;
    uint32_t smart_flag;
    uint32_t privt_word;
    uint16_t stream_word;
    uint16_t reserved1;
    uint16_t scrambling;
    uint16_t nalu_number; /* bias + data units, 0..16 */
    uint32_t reserved2;
    uint32_t nalu_len[DEC_GROUP_MAX_NALU];
} DEC_GROUP_HEAD;

VEZ_STATIC_ASSERT(sizeof(DEC_GROUP_VIDEO_INFO) == 32, "video union part is 32 bytes");
VEZ_STATIC_ASSERT(sizeof(DEC_GROUP_HEAD) == DEC_GROUP_HEAD_SIZE, "DEC_GROUP_HEAD is 172 bytes");
VEZ_STATIC_ASSERT(offsetof(DEC_GROUP_HEAD, group_state) == 36, "group_state at 36");
VEZ_STATIC_ASSERT(offsetof(DEC_GROUP_HEAD, video_type) == 44, "video_type at 44");
VEZ_STATIC_ASSERT(offsetof(DEC_GROUP_HEAD, info) == 48, "union at 48");
VEZ_STATIC_ASSERT(offsetof(DEC_GROUP_HEAD, info.video.interlace) == 60, "interlace at 60");
VEZ_STATIC_ASSERT(offsetof(DEC_GROUP_HEAD, info.video.ref_num) == 64, "ref_num at 64");
VEZ_STATIC_ASSERT(offsetof(DEC_GROUP_HEAD, info.video.sample_chroma) == 68,
                  "the sample format in the first reserved word");
VEZ_STATIC_ASSERT(offsetof(DEC_GROUP_HEAD, svac_flag) == 80, "svac_flag at 80");
VEZ_STATIC_ASSERT(offsetof(DEC_GROUP_HEAD, smart_flag) == 88, "smart_flag at 88");
VEZ_STATIC_ASSERT(offsetof(DEC_GROUP_HEAD, scrambling) == 100, "scrambling at 100");
VEZ_STATIC_ASSERT(offsetof(DEC_GROUP_HEAD, nalu_number) == 102, "nalu_number at 102");
VEZ_STATIC_ASSERT(offsetof(DEC_GROUP_HEAD, nalu_len) == 108, "nalu_len at 108");

#ifdef __cplusplus
}
#endif
