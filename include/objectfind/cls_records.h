/* Records of the classification library's process call, shared with the scene plugin:
 * pictures and regions in, target lists with ranked classes or feature blobs out. */
#ifndef CLS_RECORDS_H
#define CLS_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Both process records, input and output, come to this size. Each adds up as 44 bytes of fields
   and gaps plus a 1,008-byte tail, so a new field has to be taken out of a reserved array. */
#define CLS_PROC_RECORD_BYTES 1052u
#define CLS_MAX_PAIRS 16
#define CLS_MAX_TARGETS 64

/* Picture formats of CLS_IMAGE. */
#define CLS_FORMAT_SP_UV 0 /* semi-planar, U first */
#define CLS_FORMAT_PLANAR 2
#define CLS_FORMAT_SP_VU 5 /* semi-planar, V first */

/* Result block kinds. */
#define CLS_BLOCK_CLASSES 3u
#define CLS_BLOCK_BLOBS 6u

/* The offsets noted in this header count 4 bytes per pointer. Here 60 + 4 + 12 + 4 + 4 + 40 puts y
   at 124, and three pointers plus 228 bytes end at 364. */
typedef struct {
    uint8_t reserved0[60];
    uint32_t format; /* 60 */
    uint8_t reserved1[12];
    uint32_t width;  /* 76 */
    uint32_t height; /* 80 */
    uint8_t reserved2[40];
    uint8_t* y; /* 124 */
    uint8_t* u; /* 128 */
    uint8_t* v; /* 132 */
    uint8_t reserved3[228];
} CLS_IMAGE;

typedef struct {
    uint32_t classValue;
    int16_t bestId;
    int16_t bestScore;
    /* Whatever this signed count says, only indices 0 to 15 of pairs exist. */
    int16_t pairCount;
    struct {
        int16_t id;
        int16_t score;
    } pairs[CLS_MAX_PAIRS]; /* 10 */
    uint8_t reserved[10];
} CLS_CLASS_RESULT;

typedef struct {
    uint32_t ndims;
    uint32_t dims[8];
    uint32_t dataType; /* 0x20000003: 32-bit float */
    uint32_t layout;
    uint32_t value;
    float* data;
} CLS_BLOB;

/* Three words and 64 reserved bytes put the pointer at 76. */
typedef struct {
    uint32_t count;
    uint32_t kind; /* CLS_BLOCK_* */
    uint32_t word;
    uint8_t reserved[64];
    /* Untyped, so kind has to be read before the cast. The stride depends on it: 84 bytes for a
       class result, 52 for a blob. */
    void* records; /* 76: CLS_CLASS_RESULT, CLS_BLOB or feature floats */
} CLS_RESULT_BLOCK;

typedef struct {
    uint8_t reserved0[16];
    uint32_t id; /* 16 */
    uint8_t reserved1[36];
    float x; /* 56 */
    float y;
    float w;
    float h;
    uint8_t reserved2[84];
    uint32_t valid;           /* 156 */
    CLS_RESULT_BLOCK* result; /* 160 */
} CLS_TARGET;

/* The regions of the input and the result lists of the output both use this record. */
typedef struct {
    uint8_t reserved0[8];
    uint32_t count; /* 8 */
    uint8_t reserved1[8];
    /* 36 bytes match the 32-byte label plus the 4-byte groupValue of DLA_MODEL_INFO. */
    uint8_t label[36];   /* 20: package label and group value */
    CLS_TARGET* targets; /* 56 */
    uint8_t reserved2[12];
} CLS_TARGET_LIST;

typedef struct {
    uint8_t reserved0[28];
    uint32_t pictureCount; /* 28 */
    CLS_IMAGE* pictures;   /* 32 */
    uint8_t reserved1[4];
    CLS_TARGET_LIST* regions; /* 40 */
    uint8_t reserved2[1008];
} CLS_PROC_INPUT;

typedef struct {
    uint8_t reserved0[36];
    uint32_t listCount;     /* 36 */
    CLS_TARGET_LIST* lists; /* 40 */
    uint8_t reserved1[1008];
} CLS_PROC_OUTPUT;

/* CLS_CLASS_RESULT holds no pointer, so its size is the same for any pointer width: 10 + 16 * 4 +
   10 = 84. The records checked below contain pointers and reach their sizes only when these take 4
   bytes. */
VEZ_STATIC_ASSERT(sizeof(CLS_CLASS_RESULT) == 84, "CLS_CLASS_RESULT is 84 bytes");
VEZ_STATIC_ASSERT(offsetof(CLS_CLASS_RESULT, pairs) == 10, "ranked pairs behind the pair count");
VEZ_DEVICE_ASSERT(sizeof(CLS_IMAGE) == 364, "CLS_IMAGE is 364 bytes");
VEZ_DEVICE_ASSERT(offsetof(CLS_IMAGE, y) == 124, "CLS_IMAGE Y plane at 124");
VEZ_DEVICE_ASSERT(sizeof(CLS_BLOB) == 52, "CLS_BLOB is 52 bytes");
VEZ_DEVICE_ASSERT(sizeof(CLS_RESULT_BLOCK) == 80, "CLS_RESULT_BLOCK is 80 bytes");
VEZ_DEVICE_ASSERT(sizeof(CLS_TARGET) == 164, "CLS_TARGET is 164 bytes");
VEZ_DEVICE_ASSERT(offsetof(CLS_TARGET, valid) == 156, "CLS_TARGET valid flag at 156");
VEZ_DEVICE_ASSERT(sizeof(CLS_TARGET_LIST) == 72, "CLS_TARGET_LIST is 72 bytes");
VEZ_DEVICE_ASSERT(offsetof(CLS_TARGET_LIST, targets) == 56, "CLS_TARGET_LIST targets at 56");
VEZ_DEVICE_ASSERT(sizeof(CLS_PROC_INPUT) == CLS_PROC_RECORD_BYTES, "CLS_PROC_INPUT is 1,052 bytes");
VEZ_DEVICE_ASSERT(offsetof(CLS_PROC_INPUT, regions) == 40, "CLS_PROC_INPUT regions at 40");
VEZ_DEVICE_ASSERT(sizeof(CLS_PROC_OUTPUT) == CLS_PROC_RECORD_BYTES, "CLS_PROC_OUTPUT is 1,052 bytes");

#ifdef __cplusplus
}
#endif

#endif
