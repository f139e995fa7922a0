/* Layout of a face model file: a header with a table of named sections; each section names
 * up to eight engine model blobs with their net configurations and a private block of its
 * library. All offsets count from the first byte of the file. The libraries read these
 * fields byte-wise through a bounded reader; the offsets below are their only home. */
#ifndef DFR_MODEL_BIN_H
#define DFR_MODEL_BIN_H

#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Header (96 bytes) and the section table behind it. */
#define DFR_BIN_MIN_SIZE 88u
#define DFR_BIN_SECTION_COUNT_AT 52u
#define DFR_BIN_HEADER_SIZE 96u
/* Section table entry (56 bytes): name[48] NUL-terminated, offset of the section at 48. */
#define DFR_BIN_ENTRY_SIZE 56u
#define DFR_BIN_ENTRY_NAME_SIZE 48u
#define DFR_BIN_ENTRY_OFFSET_AT 48u

/* Section head (112 bytes), then netCount net descriptors. */
#define DFR_SECTION_MODULE_AT 0u
#define DFR_SECTION_MODULE_SIZE 16u
#define DFR_SECTION_VERSION_AT 16u
#define DFR_SECTION_VERSION_SIZE 64u
#define DFR_SECTION_ALGORITHM_AT 80u
#define DFR_SECTION_ALGORITHM_SIZE 16u
#define DFR_SECTION_NET_COUNT_AT 96u
#define DFR_SECTION_PRIVATE_OFFSET_AT 100u
#define DFR_SECTION_PRIVATE_SIZE_AT 104u
#define DFR_SECTION_HEAD_SIZE 112u
#define DFR_MAX_NETS 8u

/* Net descriptor (104 bytes). */
#define DFR_NET_DESC_SIZE 104u
#define DFR_NET_DESC_BLOB_OFFSET_AT 80u
#define DFR_NET_DESC_BLOB_SIZE_AT 84u
#define DFR_NET_DESC_CONFIG_OFFSET_AT 88u
#define DFR_NET_DESC_MODEL_WORD0_AT 96u
#define DFR_NET_DESC_MODEL_WORD3_AT 100u

#define DFR_NET_MAX_INPUTS 8u
#define DFR_NET_MAX_OUTPUTS 32u
/* Height and width of a network's first input, and of any picture a library prepares on the
 * way to it, at most: the sides of the largest picture the face plugins take (4096 x 4096). A
 * model with a larger one is refused when its handle is built, before a process call would
 * stretch every face into it. */
#define DFR_NET_MAX_SIDE 4096u

/* How a library feeds one network and what it gives back (940 bytes, 235 words). */
typedef struct {
    uint32_t inputCount; /* 1..8 */
    uint32_t ndims[DFR_NET_MAX_INPUTS];
    uint32_t shape[DFR_NET_MAX_INPUTS][8]; /* n, c, h, w, ...; n becomes the batch number */
    uint32_t dims[DFR_NET_MAX_INPUTS][8];  /* element 0 becomes the batch number */
    uint32_t layout[DFR_NET_MAX_INPUTS];
    uint32_t dataType[DFR_NET_MAX_INPUTS];
    uint32_t format[DFR_NET_MAX_INPUTS];
    uint32_t aux[DFR_NET_MAX_INPUTS]; /* word 19 of the engine's blob descriptor */
    uint32_t outputCount;             /* 0..32 */
    uint32_t outA[DFR_NET_MAX_OUTPUTS];
    uint32_t outB[DFR_NET_MAX_OUTPUTS];
    uint32_t tail; /* the word at byte 1188 of every process input */
} DFR_NET_CONFIG;
VEZ_STATIC_ASSERT(sizeof(DFR_NET_CONFIG) == 940, "DFR_NET_CONFIG is 940 bytes");
VEZ_STATIC_ASSERT(sizeof(uint32_t) * 169 == __builtin_offsetof(DFR_NET_CONFIG, outputCount), "outputs at word 169");

#ifdef __cplusplus
}
#endif

#endif
