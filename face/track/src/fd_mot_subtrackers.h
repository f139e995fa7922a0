// The point and correlation trackers of parameter sets that ask for them (bytes 119 to 121):
// their memory and their creation from the core's persistent region, with entry 1 as their
// scratch.
#pragma once

#include "fd_mot.h"

extern "C" {
/* Persistent and scratch bytes of the sub-trackers the set asks for; 1, or the code refusing
 * the set. */
uint32_t FD_MOT_subtracker_mem(const FD_MOT_PARAM* param, const FD_MOT_THRESHOLDS* thr, uint32_t* persistent,
                               uint32_t* scratch);
uint32_t FD_MOT_subtracker_create(FD_MOT_HANDLE* h, const FD_MOT_PARAM* param, FD_MOT_REGION* region);
}
