/* Test-only views into a scene-analysis instance; the service never calls them. */
#ifndef HMS_TESTING_H
#define HMS_TESTING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* State of the instance's background subtraction (1 initialise, 2 learn, 3 run), 0 without. */
uint32_t hms_testing_bgs_state(const void* handle);

#ifdef __cplusplus
}
#endif

#endif
