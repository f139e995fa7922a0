/* Visual tracking step of the multi-object tracker: tracklets that no detection took are
 * followed from the previous frame by the point tracker or the correlation-filter tracker, and
 * the visually tracked ones that still overlap well count as tracked. */
#ifndef MOT_VOT_H
#define MOT_VOT_H

#include <stdint.h>

#include "mot_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1, or the first error code of a tracker call. order: maxTargets slot indices. */
int32_t MOT_vot_tracking(void* ccskHandle, void* lkHandle, VCA_MOT_HANDLE* handle, const int32_t* order,
                         MOT_TRACKLET* tracklets);
int32_t MOT_vot_tracking_lk(void* lkHandle, VCA_MOT_HANDLE* handle, const int32_t* order, MOT_TRACKLET* tracklets);
/* Always 1; walks the table in slot order. */
int32_t MOT_vot_check(VCA_MOT_HANDLE* handle, void* unused, const int32_t* order, MOT_TRACKLET* tracklets);

#ifdef __cplusplus
}
#endif

#endif
