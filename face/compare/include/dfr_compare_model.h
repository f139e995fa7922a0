/* Layout of a compare model file (little-endian). The comparison library reads these fields
 * byte-wise through the bounded reader; the offsets below are their only home.
 *
 *   0    u32 header form: 1 binary, 0 text
 *   4, 8 u32 words carried into the handle
 *   12   16-byte header template (binary: magic 0..3, platform 7, supported patch mask 8;
 *        text: the prefix from 0, platform 15)
 *   28   16-byte model name
 *   44   8 x u32 value length in bytes of the first k patches, k = 1..8
 *   76   32 bytes carried into the handle
 *   108  3 x (u32 e, u32 f): sizes of the three score tables
 *   132  u32 text form: header length L (patch style letter at L-1)
 *   136  floats: table 0 A[e], B[e], C[f]; then table 1; then table 2
 *
 * C[0] is the start of the first segment, C[1] the width of every segment. */
#ifndef DFR_COMPARE_MODEL_H
#define DFR_COMPARE_MODEL_H

#define DFR_CMP_MODEL_FORM_AT 0u
#define DFR_CMP_MODEL_WORD4_AT 4u
#define DFR_CMP_MODEL_WORD8_AT 8u
#define DFR_CMP_MODEL_HEADER_AT 12u
#define DFR_CMP_MODEL_NAME_AT 28u
#define DFR_CMP_MODEL_NAME_SIZE 16u
#define DFR_CMP_MODEL_LENGTHS_AT 44u
#define DFR_CMP_MODEL_CARRIED_AT 76u
#define DFR_CMP_MODEL_CARRIED_SIZE 32u
#define DFR_CMP_MODEL_TABLE_SIZES_AT 108u
#define DFR_CMP_MODEL_TEXT_LEN_AT 132u
#define DFR_CMP_MODEL_FLOATS_AT 136u

#define DFR_CMP_FORM_TEXT 0u
#define DFR_CMP_FORM_BINARY 1u
#define DFR_CMP_MAX_PATCHES 8u
#define DFR_CMP_TABLES 3u

/* What the library accepts of a model: value lengths that are multiples of 8 (the kernels
 * take 8 values at a time) and leave room for the 16-byte header in a 2,048-byte feature;
 * a text header length of 5..16. */
#define DFR_CMP_LENGTH_STEP 8u
#define DFR_CMP_MAX_LENGTH 2032u
#define DFR_CMP_MIN_TEXT_LEN 5u
#define DFR_CMP_MAX_TEXT_LEN 16u

#endif
