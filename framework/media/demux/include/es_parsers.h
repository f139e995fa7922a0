/* Elementary-stream header readers of the demultiplexer library (streamdemux).
 *
 * Just enough of H.264, H.265, MPEG-4 part 2, SVAC and JPEG headers is read to size a
 * decoder and classify frames. No function allocates or keeps state between calls; the
 * three H.265 functions remove emulation-prevention bytes from the caller's buffer in
 * place. Every bit read past the given length reads as zero. */
#ifndef ES_PARSERS_H
#define ES_PARSERS_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Picture description of an H.264 sequence parameter set or an MPEG-4 video object layer. */
typedef struct {
    uint16_t width;      /* picture width in pixels */
    uint16_t height;     /* picture height in pixels (doubled for field-coded H.264) */
    uint16_t cropRight;  /* H.264: right cropping in pixels */
    uint16_t cropBottom; /* H.264: bottom cropping in pixels */
    uint8_t cropFlag;    /* H.264: frame_cropping_flag */
    uint8_t interlaced;  /* 1 for interlaced coding */
    uint8_t refFrames;   /* H.264: num_ref_frames */
    uint8_t lowDelay;    /* H.264: 1; MPEG-4: low_delay (1 without control parameters) */
    float frameRate;     /* H.264: frame rate; MPEG-4: vop_time_increment_resolution */
} VIDEO_INFO;
VEZ_STATIC_ASSERT(sizeof(VIDEO_INFO) == 16, "VIDEO_INFO is 16 bytes");
VEZ_STATIC_ASSERT(offsetof(VIDEO_INFO, cropFlag) == 8, "VIDEO_INFO crop flag at 8");
VEZ_STATIC_ASSERT(offsetof(VIDEO_INFO, frameRate) == 12, "VIDEO_INFO frame rate at 12");

/* What an H.265 sequence (and picture) parameter set tells besides the picture size. */
typedef struct {
    uint32_t reserved;
    uint32_t entropySync;  /* entropy_coding_sync_enabled_flag of a picture parameter set */
    uint32_t refFrames;    /* max_dec_pic_buffering - 1 of the highest sub-layer, at least 1 */
    uint32_t highBitDepth; /* 1 when the luma bit depth exceeds 8 */
    uint32_t log2CtbSize;  /* log2 of the coding tree block size */
    uint32_t confWinLeft;  /* conformance window offsets in luma samples */
    uint32_t confWinRight;
    uint32_t confWinTop;
    uint32_t confWinBottom;
} HEVC_SPS_INFO;
VEZ_STATIC_ASSERT(sizeof(HEVC_SPS_INFO) == 36, "HEVC_SPS_INFO is 36 bytes");
VEZ_STATIC_ASSERT(offsetof(HEVC_SPS_INFO, entropySync) == 4, "HEVC_SPS_INFO entropy sync at 4");
VEZ_STATIC_ASSERT(offsetof(HEVC_SPS_INFO, confWinLeft) == 20, "HEVC_SPS_INFO offsets at 20");

typedef struct {
    uint32_t width;
    uint32_t height;
    HEVC_SPS_INFO* spsInfo;
} HEVC_PIC_SIZE;
VEZ_DEVICE_ASSERT(sizeof(HEVC_PIC_SIZE) == 12, "HEVC_PIC_SIZE is 12 bytes on the device");

/* Frame structure and rate of an SVAC sequence header. */
typedef struct {
    uint32_t interlaced;
    uint32_t frameRate;
} SVAC_SEQ_FORMAT;
VEZ_STATIC_ASSERT(sizeof(SVAC_SEQ_FORMAT) == 8, "SVAC_SEQ_FORMAT is 8 bytes");

typedef struct {
    uint32_t width;
    uint32_t height;
    SVAC_SEQ_FORMAT* format;
} SVAC_SEQ_INFO;
VEZ_DEVICE_ASSERT(sizeof(SVAC_SEQ_INFO) == 12, "SVAC_SEQ_INFO is 12 bytes on the device");

typedef struct {
    uint16_t width;
    uint16_t height;
} JPEG_SIZE;
VEZ_STATIC_ASSERT(sizeof(JPEG_SIZE) == 4, "JPEG_SIZE is 4 bytes");

/* H.264 bit reader: a left-aligned 32-bit cache refilled byte by byte. Emulation-prevention
 * bytes (0x03 after two zero bytes) are dropped as the cache is refilled, and bits past
 * the end read as zero. */
typedef struct {
    const uint8_t* start; /* first byte of the buffer */
    const uint8_t* end;   /* one past the last byte */
    const uint8_t* next;  /* next byte to load into the cache */
    uint32_t validBits;   /* number of valid bits in the cache */
    uint32_t cache;       /* the next bits, most significant first */
} AVC_Bitstream;
VEZ_DEVICE_ASSERT(sizeof(AVC_Bitstream) == 20, "AVC_Bitstream is 20 bytes on the device");

/* Results of the SVAC sequence-header reader besides 1 and 0. */
#define SVAC_HDR_ERR_NULL_PARAM ((int32_t)0x80000001u)
#define SVAC_HDR_ERR_NULL_BUFFER ((int32_t)0x80000002u)

/* ---- H.264 bit reader ---- */
void DSP_H264_init_bitstream_x(AVC_Bitstream* bs, const uint8_t* buf, int32_t length);
/* n bits (0..32); 0xFFFFFFFF and a message for a null reader. */
uint32_t DSP_H264_GetVLCN_x(AVC_Bitstream* bs, int32_t n);
/* One exp-Golomb code word: returns its length 2 * (zeros + 1) - 1, stores the info bits. */
int32_t DSP_H264_GetVLCSymbol_x(AVC_Bitstream* bs, uint32_t* info);
/* ue(v) from a code length and its info bits. */
uint32_t DSP_H264_read_linfo_x(int32_t length, uint32_t info);

/* ---- H.264 ---- */
/* buf: 4-byte start code, NAL header, sequence parameter set. 1 on success, 0 on failure (of
 * the high profiles, only 8-bit 4:2:0 sets without transform bypass are taken;
 * DSP_seek_sample_format_avc tells the sample format of one that is not). */
int32_t DSP_seek_video_info_avc(const uint8_t* buf, int32_t length, VIDEO_INFO* info);
int32_t video_info_H264_InterpretSPS_x_dsp(AVC_Bitstream* bs, VIDEO_INFO* info);
/* The sample format of an H.264 sequence parameter set: chroma_format_idc, the bit depths and
 * the lossless transform bypass of the high profiles (100, 110, 122, 244, 44), 8-bit 4:2:0 coded
 * through the transform for the others. */
typedef struct {
    uint8_t chromaFormat;    /* chroma_format_idc: 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4 */
    uint8_t lumaBits;        /* bit_depth_luma_minus8 + 8 */
    uint8_t chromaBits;      /* bit_depth_chroma_minus8 + 8 */
    uint8_t separatePlanes;  /* separate_colour_plane_flag of 4:4:4 */
    uint8_t transformBypass; /* qpprime_y_zero_transform_bypass_flag: lossless blocks at qp 0 */
} AVC_SAMPLE_FORMAT;
/* buf as for DSP_seek_video_info_avc; 1 when the set's start was read, 0 on failure. */
int32_t DSP_seek_sample_format_avc(const uint8_t* buf, int32_t length, AVC_SAMPLE_FORMAT* format);
/* Slice header bytes after the NAL header: 3 I, 0 B, 1 P. */
int32_t DSP_get_h264_slice_type_avc(const uint8_t* buf, int32_t length);
/* 0 without a leading 00 00 00 01; else 1 non-reference slice, 2 reference slice, 3 IDR,
 * 5 SPS, 6 access unit delimiter, 4 other. */
int32_t DSP_check_frame_head_avc(const uint8_t* buf, int32_t length);

/* ---- H.265 (each takes a NAL unit with its 2-byte header and rewrites it in place) ---- */
int32_t OPENHEVC_GetPicSizeFromSPS_dsp(uint8_t* nal, int32_t length, HEVC_PIC_SIZE* out);
int32_t OPENHEVC_GetPicSizeFromPPS_dsp(uint8_t* nal, int32_t length, HEVC_PIC_SIZE* out);
/* 0 B, 1 P, 2 I; -2 not a first slice segment; -1 bad arguments. */
int32_t OPENHEVC_GetFrameTypeFromSlice_dsp(uint8_t* nal, int32_t length);
int32_t OPENHEVC_GetNaluType_dsp(const uint8_t* nal, int32_t length);

/* ---- MPEG-4 part 2 ---- */
int32_t DSP_seek_video_info_m4v(const uint8_t* buf, int32_t length, VIDEO_INFO* info);
/* 0 without a leading 00 00 01; VOP: 3 I, 2 P, 1 B, 4 S; 5 visual object sequence; 4 other. */
int32_t DSP_check_frame_head_m4v(const uint8_t* buf, int32_t length);

/* ---- JPEG ---- */
/* 0 baseline or extended, 2 progressive, -1 failure. */
int32_t DSP_JPEGDEC_Get_Image_Size(const uint8_t* buf, int32_t length, JPEG_SIZE* size);
/* Offset of the first quantisation value of the first DQT segment, or -1. The 52 bytes
 * from that offset on lie inside the buffer. */
int32_t DSP_search_quant_header(const uint8_t* buf, int32_t length);
/* Estimated encoder quality 1..100, or 0. q points at the first quantisation value of a
 * table (buf + DSP_search_quant_header(buf, length)); the values at zigzag positions 5 and
 * 51 (q[5], q[51]) are read. */
int32_t DSP_JPEG_quality_calculate(const uint8_t* q);

/* ---- SVAC ---- */
/* 0 with the frame class stored (0 I, 1 P, 2 B), or -1. */
int32_t DSP_SVAC_GetFrameType(const uint8_t* buf, int32_t length, int32_t* frameType);
/* Sequence header after its NAL header. 1 success, 0 unsupported, or an SVAC_HDR_ERR_ code. */
int32_t DSP_SVAC_InterpretSequenceHdr(const uint8_t* buf, int32_t length, SVAC_SEQ_INFO* info);

#ifdef __cplusplus
}
#endif

#endif /* ES_PARSERS_H */
