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

/* From now on every decoded picture taken from the stand-in (plt_dec_getFrame of a picture
 * channel, plt_enc_getRaw of a raw channel) reaches its taker ms milliseconds later, as it
 * reaches a task that a busy machine gives its time late; the units go on meanwhile. 0 ends it. */
void pltdec_test_set_fetch_ms(uint32_t ms);

#ifdef __cplusplus
}
#endif

#endif
