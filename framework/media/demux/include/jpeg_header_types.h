/* Records of the JPEG header writer for RTP/JPEG (library streamdemux): the header state
 * that the RTP unpacker keeps in its context. The functions are in jpeg_header.h; this
 * header holds the types alone, so that code which also uses libjpeg (whose jpeglib.h
 * declares functions of the same names) can see the unpacker's records. */
#ifndef JPEG_HEADER_TYPES_H
#define JPEG_HEADER_TYPES_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

/* Bytes jpg_write_file_hdr writes. */
#define JPEG_HDR_SIZE 618u
/* A DRI segment (marker, length, the restart interval): jpg_write_frame_hdr writes one more
 * when the header declares restart markers. */
#define JPEG_DRI_SIZE 6u
/* The most jpg_write_frame_hdr writes. */
#define JPEG_HDR_MAX_SIZE (JPEG_HDR_SIZE + JPEG_DRI_SIZE)

/* Sampling factors of the luma component (horizontal << 4 | vertical) in a header the writer
 * builds; the two chroma components are sampled once per MCU (1 x 1). */
#define JPEG_LUMA_420 0x22u /* MCUs of 16 x 16 pixels */
#define JPEG_LUMA_422 0x21u /* MCUs of 16 x 8 pixels */
/* The largest segment body jpeg_write_marker takes (the length field counts itself). */
#define JPEG_MAX_MARKER_DATA 65533u

#define JPEG_HUFF_DC_LUMA 0
#define JPEG_HUFF_DC_CHROMA 1
#define JPEG_HUFF_AC_LUMA 2
#define JPEG_HUFF_AC_CHROMA 3

/* One Huffman table: bits[1..16] count the codes of each length (bits[0] unused), then the
 * symbols in code order. */
typedef struct {
    uint8_t bits[32];
    uint8_t huffval[256];
} JPEG_HUFF_SLOT;

/* Code and code length of one symbol; zero for symbols the table does not hold. */
typedef struct {
    uint16_t code;
    uint16_t size;
} JPEG_HUFF_CODE;

typedef struct {
    JPEG_HUFF_SLOT huff[4];         /* JPEG_HUFF_* order */
    JPEG_HUFF_CODE derived[4][256]; /* DC luma, AC luma, DC chroma, AC chroma */
    uint16_t quantLuma[64];         /* natural (row-major) order */
    uint16_t quantChroma[64];
} JPEG_HDR_STATE;

VEZ_STATIC_ASSERT(sizeof(JPEG_HUFF_SLOT) == 288, "a Huffman slot is 288 bytes");
VEZ_STATIC_ASSERT(sizeof(JPEG_HDR_STATE) == 5504, "JPEG_HDR_STATE is 5,504 bytes");
VEZ_STATIC_ASSERT(offsetof(JPEG_HDR_STATE, derived) == 1152, "derived tables at 1,152");
VEZ_STATIC_ASSERT(offsetof(JPEG_HDR_STATE, quantLuma) == 5248, "luma table at 5,248");

#endif /* JPEG_HEADER_TYPES_H */
