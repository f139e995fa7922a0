/* The detector's image and target records: one picture handed to an analysis library, one
 * detected object, and the objects of one class in one frame. The detector, the classifier and
 * the scene-analysis libraries exchange them unchanged. */
#ifndef VCA_RECORDS_H
#define VCA_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VCA_IMAGE {
    uint32_t kind;     /* word 0: callers write 12 (read as the frame rate by scene analysis) */
    uint32_t frameNum; /* the frame's number as the input side counted it */
    uint32_t frameId;  /* time stamp in milliseconds */
    DSP_VCA_DATE_TIME dateTime;
    uint32_t reserved0[8];
    uint16_t width;
    uint16_t height;
    uint32_t pitchY;
    uint32_t pitchUV;
    uint32_t format; /* 5: NV12 */
    uint8_t* planeY;
    uint8_t* planeUV;
    uint8_t* planeV; /* callers pass the UV plane again */
    uint32_t reserved1[4];
} VCA_IMAGE;

typedef struct VCA_TARGET {
    int32_t valid;
    int32_t id;
    uint32_t outputFlag;
    uint32_t word;
    int32_t type;
    uint32_t classWord;
    int32_t confidence; /* thousandths; negative values carry marks */
    float x;
    float y;
    float w;
    float h;
    void* subTarget;
    void* parts; /* HMS_TARGET_PARTS of scene analysis */
    uint32_t word2;
    uint8_t state;
    uint8_t mergeMark;
    uint8_t reserved[10];
} VCA_TARGET;

typedef struct VCA_TARGET_LIST {
    int32_t count;
    uint32_t reserved0;
    VCA_TARGET* targets;
    uint32_t modelValueA;
    uint32_t modelValueB;
    uint32_t reserved1[2];
} VCA_TARGET_LIST;

#ifdef __cplusplus
}
#endif

VEZ_DEVICE_ASSERT(sizeof(VCA_IMAGE) == 104, "VCA_IMAGE is 104 bytes");
VEZ_DEVICE_ASSERT(offsetof(VCA_IMAGE, width) == 60, "VCA_IMAGE width at 60");
VEZ_DEVICE_ASSERT(offsetof(VCA_IMAGE, planeY) == 76, "VCA_IMAGE planes from 76");
VEZ_DEVICE_ASSERT(sizeof(VCA_TARGET) == 68, "VCA_TARGET is 68 bytes");
VEZ_DEVICE_ASSERT(offsetof(VCA_TARGET, mergeMark) == 57, "VCA_TARGET merge mark at 57");
VEZ_DEVICE_ASSERT(sizeof(VCA_TARGET_LIST) == 28, "VCA_TARGET_LIST is 28 bytes");

#endif
