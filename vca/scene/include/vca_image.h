/* The picture record that carries one YUV frame into the analysis libraries (detector,
 * scene analysis, rule engine, classifier). The caller owns the record and its planes. */
#ifndef VCA_IMAGE_H
#define VCA_IMAGE_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VCA_IMAGE {
    uint32_t imageKind; /* callers write 12; the rule engine reads it as the frame rate */
    uint32_t frameNumber;
    uint32_t timeStamp; /* the frame id that records are matched by */
    DSP_VCA_DATE_TIME dateTime;
    uint32_t reserved[8];
    uint16_t width;
    uint16_t height;
    uint32_t pitchY;
    uint32_t pitchUV;
    uint32_t format; /* 5: NV12 */
    uint8_t* planeY;
    uint8_t* planeUV;
    uint8_t* planeV; /* callers set it to the chroma plane */
    uint32_t reserved2[4];
} VCA_IMAGE;

#define VCA_IMAGE_FORMAT_NV12 5u

#ifdef __cplusplus
}
#endif

VEZ_STATIC_ASSERT(offsetof(VCA_IMAGE, width) == 60, "VCA_IMAGE width at 60");
VEZ_DEVICE_ASSERT(offsetof(VCA_IMAGE, planeY) == 76, "VCA_IMAGE planes from 76");
VEZ_DEVICE_ASSERT(sizeof(VCA_IMAGE) == 104, "VCA_IMAGE is 104 bytes");

#endif
