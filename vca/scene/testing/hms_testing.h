/* Test-only views into a scene-analysis instance; the service never calls them. */
#ifndef HMS_TESTING_H
#define HMS_TESTING_H

#include <stdint.h>

#include "vca_mot.h"

#ifdef __cplusplus
extern "C" {
#endif

/* State of the instance's background subtraction (1 initialise, 2 learn, 3 run), 0 without. */
uint32_t hms_testing_bgs_state(const void* handle);
/* The detections a tracker wrapper gave its tracker in the last frame. */
const VCA_MOT_DET* hms_testing_mot_detections(const void* wrapper, int32_t* count);
/* The tracker wrapper of an instance, null without. */
void* hms_testing_tracker_wrapper(const void* handle);

#ifdef __cplusplus
}
#endif

#endif
