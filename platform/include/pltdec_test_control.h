/* Test controls of the platform decoder stand-in (decoder, video processing, encoder). Not
 * part of the platform. */
#ifndef PLTDEC_TEST_CONTROL_H
#define PLTDEC_TEST_CONTROL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* From now on every picture the video-processing unit scales takes ms milliseconds longer,
 * as on a machine too busy to give the stand-in's software scaler its time; 0 ends it. */
void pltdec_test_set_scale_ms(uint32_t ms);

#ifdef __cplusplus
}
#endif

#endif
