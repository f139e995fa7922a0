/* Picture and target records shared by the detector, the classifier, the detection plugin and
 * the scene analysis: one picture in, objects of one class per list out. */
#ifndef VCA_RECORDS_H
#define VCA_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pixel format code of NV12 pictures: full luma plane, then half-height interleaved U/V. */
#define VCA_IMAGE_FORMAT_NV12 5u
/* Image kind every caller writes. */
#define VCA_IMAGE_KIND_YUV 12u
/* Merge mark of a target appended from a second list. */
#define VCA_TARGET_MERGED 0xFFu

typedef struct {
    uint32_t kind;
    uint32_t frameNum;
    uint32_t timeStamp;
    DSP_VCA_DATE_TIME dateTime;
    uint32_t reserved0[8];
    uint16_t width;
    uint16_t height;
    uint32_t lumaPitch;
    uint32_t chromaPitch;
    uint32_t format;
    uint8_t* luma;
    uint8_t* chroma;
    uint8_t* third;
    uint32_t reserved1[4];
} VCA_IMAGE;

typedef struct {
    uint32_t count;    /* n values */
    uint32_t channels; /* 1 */
    uint32_t height;   /* 1 */
    uint32_t width;    /* 1 */
    uint32_t word;     /* blob word of the model's entry */
    float* values;
    uint32_t reserved[4];
} VCA_TARGET_ATTR;

typedef struct {
    uint32_t count;
    VCA_TARGET_ATTR* attrs;
    uint32_t reserved[4];
} VCA_TARGET_ATTR_SET;

typedef struct {
    uint32_t valid;
    uint32_t id;
    uint32_t reserved0[2];
    uint32_t type;
    uint32_t subType;
    int32_t confidence; /* x 1000; negative on a copy spread to another frame */
    float x;
    float y;
    float w;
    float h;
    VCA_TARGET_ATTR_SET* attrSet;
    void* part;
    uint32_t reserved1;
    uint8_t reserved2;
    uint8_t mergeMark;
    uint8_t reserved3[2];
    uint32_t reserved4[2];
} VCA_TARGET;

typedef struct {
    uint32_t count;
    uint32_t reserved0;
    VCA_TARGET* targets;
    uint32_t modelValueA;
    uint32_t modelValueB;
    uint32_t reserved1[2];
} VCA_TARGET_LIST;

VEZ_STATIC_ASSERT(offsetof(VCA_IMAGE, width) == 60, "VCA_IMAGE width at 60");
VEZ_STATIC_ASSERT(offsetof(VCA_IMAGE, format) == 72, "VCA_IMAGE format at 72");
VEZ_DEVICE_ASSERT(offsetof(VCA_TARGET, mergeMark) == 57, "VCA_TARGET merge mark at 57");
VEZ_STATIC_ASSERT(offsetof(VCA_TARGET, x) == 28, "VCA_TARGET x at 28");
VEZ_DEVICE_ASSERT(sizeof(VCA_IMAGE) == 104, "VCA_IMAGE is 104 bytes");
VEZ_DEVICE_ASSERT(offsetof(VCA_IMAGE, luma) == 76, "VCA_IMAGE planes from 76");
VEZ_DEVICE_ASSERT(offsetof(VCA_IMAGE, third) == 84, "VCA_IMAGE third plane at 84");
VEZ_DEVICE_ASSERT(sizeof(VCA_TARGET) == 68, "VCA_TARGET is 68 bytes");
VEZ_DEVICE_ASSERT(offsetof(VCA_TARGET, attrSet) == 44, "VCA_TARGET attribute set at 44");
VEZ_DEVICE_ASSERT(sizeof(VCA_TARGET_LIST) == 28, "VCA_TARGET_LIST is 28 bytes");
VEZ_DEVICE_ASSERT(offsetof(VCA_TARGET_LIST, modelValueA) == 12, "VCA_TARGET_LIST model value A at 12");
VEZ_DEVICE_ASSERT(sizeof(VCA_TARGET_ATTR_SET) == 24, "VCA_TARGET_ATTR_SET is 24 bytes");
VEZ_DEVICE_ASSERT(sizeof(VCA_TARGET_ATTR) == 40, "VCA_TARGET_ATTR is 40 bytes");
VEZ_DEVICE_ASSERT(offsetof(VCA_TARGET_ATTR, values) == 20, "VCA_TARGET_ATTR values at 20");

#ifdef __cplusplus
}
#endif

#endif
