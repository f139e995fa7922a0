/* JPEG header writer for RTP/JPEG (library streamdemux).
 *
 * RTP/JPEG packets carry only the entropy-coded scan behind a small header that gives the
 * picture size and a quality factor Q. The writer rebuilds the baseline header that goes in
 * front of a frame's first fragment: SOI, a comment, the two quantisation tables derived
 * from Q (the same scaling and rounding as an RTP/JPEG sender), SOF0 with 4:2:0 sampling
 * (or 4:2:2, and a DRI segment for a scan with restart markers: jpg_write_frame_hdr), the four
 * standard Huffman tables and SOS. The state lives in the caller's memory (the RTP
 * unpacker's context); nothing is allocated and no global state is kept.
 *
 * The emit and write functions take a pointer to the output pointer and advance it; the
 * caller provides the room (JPEG_HDR_SIZE bytes for a whole header).
 *
 * Several names are also libjpeg's (jpeg_write_marker, jpeg_add_quant_table, ...): code that
 * uses libjpeg includes jpeg_header_types.h instead of this header. */
#ifndef JPEG_HEADER_H
#define JPEG_HEADER_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"
#include "jpeg_header_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Zigzag index -> natural index (64 entries), then 16 entries of 63 for overrun safety. */
extern const uint32_t dsp_jpgenc_natural_order[80];
/* Natural index -> zigzag index. */
extern const uint32_t jpeg_zigzag_order[64];

/* Fills the four Huffman slots with the standard tables; 1, or 0 when a table is invalid. */
int32_t jpg_std_huff_tables(JPEG_HDR_STATE* state);
/* Copies bits (32 bytes) and as many symbols as bits[1..16] add up to into the slot and
 * builds its derived table. 1, or 0 for more than 256 symbols or an invalid table. */
int32_t add_huff_table(JPEG_HUFF_SLOT* slot, const uint8_t* bits, const uint8_t* values, JPEG_HUFF_CODE* derived,
                       int32_t isDc);
/* Canonical code assignment; 1, or 0 (with a message) when the table is invalid. */
int32_t jpeg_make_c_derived_tbl(const JPEG_HUFF_SLOT* slot, JPEG_HUFF_CODE* derived, int32_t isDc);

/* Quantisation tables for quality 1..99; returns 1 (0 for a quality outside 1..100). */
int32_t jpg_set_quality(JPEG_HDR_STATE* state, int32_t quality);
/* 5000 / quality below 50, else 200 - 2 * quality. */
int32_t jpeg_quality_scaling(int32_t quality);
void jpeg_set_linear_quality(JPEG_HDR_STATE* state, int32_t scale);
/* entry = (base * scale + 50) / 100, clamped to 1..255. */
void jpeg_add_quant_table(uint16_t* table, const uint16_t* base, int32_t scale);
/* Copies 64 given values; a 0 becomes 1. */
void jpeg_add_quant_table_ex(uint16_t* table, const uint8_t* values);

/* Writes the whole header (JPEG_HDR_SIZE bytes) of a 4:2:0 picture without restart markers
 * and advances *out; returns 1. */
int32_t jpg_write_file_hdr(const JPEG_HDR_STATE* state, uint8_t** out, uint32_t width, uint32_t height);
/* The same with the luma sampling given (JPEG_LUMA_420 or JPEG_LUMA_422) and, when
 * restartInterval (MCUs between restart markers) is not 0, a DRI segment that declares it:
 * JPEG_HDR_SIZE bytes, JPEG_DRI_SIZE more with the segment. Returns 1; 0 and nothing written
 * for another sampling or an interval above 65,535. */
int32_t jpg_write_frame_hdr(const JPEG_HDR_STATE* state, uint8_t** out, uint32_t width, uint32_t height,
                            uint32_t lumaSampling, uint32_t restartInterval);
/* FF code, the length + 2 (big-endian), the data. 0 and nothing written for a length over
 * JPEG_MAX_MARKER_DATA, else 1. */
int32_t jpeg_write_marker(uint8_t** out, uint8_t code, const uint8_t* data, uint32_t length);
void emit_dqt(uint8_t** out, const uint16_t* table, uint8_t tableId);
void emit_dht(uint8_t** out, const JPEG_HUFF_SLOT* slot, uint8_t classAndId);
void emit_sof(uint8_t** out, uint8_t code, uint32_t width, uint32_t height);
void emit_sos(uint8_t** out);

#ifdef __cplusplus
}
#endif

#endif /* JPEG_HEADER_H */
