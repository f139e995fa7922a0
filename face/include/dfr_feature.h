/* A face feature: a header followed by one signed byte per value, one block of values per
 * patch. Written by the feature library, compared by the comparison library, stored by the
 * face feature library service. */
#ifndef DFR_FEATURE_H
#define DFR_FEATURE_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DFR_FEATURE_BYTES 2048u
#define DFR_FEATURE_HEADER_BYTES 16u

/* data: headerLen bytes of header (the first 16 a DFR_FEATURE_HEADER), then the values;
 * length = headerLen + the number of values. Bytes after length are not written. */
typedef struct {
    uint8_t data[DFR_FEATURE_BYTES];
    uint32_t length;
} DFR_FEATURE;
VEZ_STATIC_ASSERT(sizeof(DFR_FEATURE) == 2052, "DFR_FEATURE is 2,052 bytes");
VEZ_STATIC_ASSERT(offsetof(DFR_FEATURE, length) == 2048, "feature length at 2048");

/* The 16 header bytes in their binary form: magic compared as one word, platform character
 * '0'..'7' at 7, patch mask at 8 (bit i: patch i present). The text form reads the same bytes
 * as a prefix of L-1 characters, the patch style letter at L-1 ('S' mask 1, 'T' 3, 'F' 15) and
 * the platform character at 15, L coming from the compare model. */
typedef struct {
    uint32_t magic;
    uint8_t reserved4[3];
    uint8_t platform;
    uint8_t patchMask;
    uint8_t reserved9[7];
} DFR_FEATURE_HEADER;
VEZ_STATIC_ASSERT(sizeof(DFR_FEATURE_HEADER) == 16, "DFR_FEATURE_HEADER is 16 bytes");
VEZ_STATIC_ASSERT(offsetof(DFR_FEATURE_HEADER, platform) == 7, "platform character at 7");
VEZ_STATIC_ASSERT(offsetof(DFR_FEATURE_HEADER, patchMask) == 8, "patch mask at 8");

#define DFR_FEATURE_TEXT_PLATFORM_AT 15u

#ifdef __cplusplus
}
#endif

#endif
