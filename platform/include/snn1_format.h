/* SNN1: the compiled-network format of our vendor_ai stand-in (little-endian). Part 1 is the
 * 64-byte header, the input descriptors and the layer descriptors; part 2 holds the
 * constants that layers refer to by offset. The header's CRC word is the zlib CRC-32 of parts
 * 1 and 2 with that word taken as 0. New layer kinds come with a new version. */
#ifndef SNN1_FORMAT_H
#define SNN1_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SNN1_MAGIC 0x314E4E53u /* "SNN1" */
#define SNN1_VERSION 1u
#define SNN1_MAX_LAYERS 256u
#define SNN1_MAX_INPUTS 8u
#define SNN1_MAX_LINKS 4u
#define SNN1_TYPE_NAME_LEN 32u

typedef struct {
    uint32_t magic;       /* 0 */
    uint32_t version;     /* 1 */
    uint32_t layerCount;  /* 2: 1..256 */
    uint32_t layerWords;  /* 3: words of the layer word table */
    uint32_t inputCount;  /* 4: 1..8 */
    uint32_t a4;          /* 5: alignment byte count of the auxiliary copy */
    uint32_t s1;          /* 6: bytes of part 1 */
    uint32_t s2;          /* 7: bytes of part 2 */
    uint32_t s3;          /* 8: bytes of the working buffer */
    uint32_t outputCount; /* 9: network outputs */
    uint32_t inputTable;  /* 10: offset of the input descriptors in part 1 */
    uint32_t layerTable;  /* 11: offset of the layer descriptors in part 1 */
    uint32_t reserved[3];
    uint32_t crc; /* 15 */
} SNN1_HEADER;
VEZ_STATIC_ASSERT(sizeof(SNN1_HEADER) == 64, "SNN1 header is 64 bytes");

/* While a diff model is parsed: the INPUT layers (and the layers that read them) take the diff
 * size, or the network keeps its own size with the picture at the top left of its input and
 * the rest 0 (so every later layer, and the boxes it reports in input pixels, stay as built). */
typedef enum { SNN1_DIFF_RESIZE = 0, SNN1_DIFF_AT_CORNER = 1 } SNN1_DIFF_PLACEMENT;

/* Input formats of the kit. */
typedef enum { SNN1_FMT_YUV420 = 0, SNN1_FMT_PLANAR_U8 = 1, SNN1_FMT_PLANAR_F32 = 2 } SNN1_INPUT_FORMAT;

typedef struct {
    uint32_t format; /* SNN1_INPUT_FORMAT */
    uint32_t width;
    uint32_t height;
    uint32_t channels;
    int32_t fracBits;
    uint32_t fedLayer;      /* number of the first INPUT layer it feeds */
    uint32_t fedCount;      /* INPUT layers fed, numbered from fedLayer on (0 counts as 1) */
    uint32_t diffPlacement; /* SNN1_DIFF_PLACEMENT: how a diff model's smaller input is run */
} SNN1_INPUT;
VEZ_STATIC_ASSERT(sizeof(SNN1_INPUT) == 32, "SNN1 input descriptor is 32 bytes");

typedef enum {
    SNN1_KIND_INPUT = 1,
    SNN1_KIND_GRID_MEAN = 2, /* per-cell Y/U/V mean to s16 */
    SNN1_KIND_AFFINE = 3,    /* 1x1 s16 convolution with bias, shift and saturation */
    SNN1_KIND_CONST = 4,
    SNN1_KIND_CALL = 5, /* custom CPU layer through the hook; its part: u32 engine kind, then the
                           layer's parameter section as the layer context carries it */
} SNN1_KIND;

typedef enum { SNN1_DT_S8 = 0, SNN1_DT_S16 = 1, SNN1_DT_F32 = 2 } SNN1_DATA_TYPE;

typedef struct {
    uint16_t width, height, channels, number;
    uint32_t dataType; /* SNN1_DATA_TYPE */
    int32_t shift;     /* fraction bits */
    float scale;
    uint32_t workOffset; /* in the working buffer */
    uint32_t workSize;
} SNN1_OUTPUT;
VEZ_STATIC_ASSERT(sizeof(SNN1_OUTPUT) == 28, "SNN1 output is 28 bytes");

typedef struct {
    uint32_t layer;  /* producing layer's number */
    uint32_t output; /* which of its outputs */
} SNN1_LINK;

typedef struct {
    uint32_t kind; /* SNN1_KIND */
    uint32_t number;
    uint32_t inputCount;  /* 0..4 */
    uint32_t outputCount; /* 1..4 */
    SNN1_LINK inputs[SNN1_MAX_LINKS];
    SNN1_OUTPUT outputs[SNN1_MAX_LINKS];
    uint32_t outputFlags; /* bit k: output k is a network output */
    char typeName[SNN1_TYPE_NAME_LEN];
    uint32_t tempSize;   /* CPU temporary bytes (CALL) */
    uint32_t partOffset; /* the kind's own part, in part 2 */
    uint32_t partSize;
} SNN1_LAYER;
VEZ_STATIC_ASSERT(sizeof(SNN1_LAYER) == 208, "SNN1 layer descriptor is 208 bytes");

/* zlib's CRC-32 (reflected polynomial 0xEDB88320), continued from crc (0 to start). */
static inline uint32_t snn1_crc32(uint32_t crc, const void* data, size_t length)
{
    const uint8_t* p = (const uint8_t*)data;
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

/* The CRC of parts 1 and 2 with the header's CRC word as 0. */
static inline uint32_t snn1_net_crc(const uint8_t* part1, uint32_t s1, const uint8_t* part2, uint32_t s2)
{
    const uint32_t zero = 0;
    const size_t crcAt = offsetof(SNN1_HEADER, crc);
    uint32_t crc = snn1_crc32(0, part1, crcAt);
    crc = snn1_crc32(crc, &zero, sizeof zero);
    crc = snn1_crc32(crc, part1 + crcAt + 4, s1 - crcAt - 4);
    return snn1_crc32(crc, part2, s2);
}

#ifdef __cplusplus
}
#endif

#endif
