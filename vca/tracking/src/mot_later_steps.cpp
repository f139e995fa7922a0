// Frame steps after prediction. Association, tracklet creation, update and output are not
// built yet: the visual tracking step runs on the tracklets the update step armed, and a frame
// reports no tracks.
#include "mot_later_steps.h"

#include "mot_vot.h"

extern "C" int32_t MOT_run_later_steps(VCA_MOT_HANDLE* handle, VCA_MOT_OUTPUT* out) {
  int32_t rc = MOT_vot_tracking(handle->corrTracker, handle->pointTracker, handle, handle->order, handle->tracklets);
  if (rc != VCA_MOT_OK) return rc;
  if ((rc = MOT_vot_check(handle, handle->noTracker, handle->order, handle->tracklets)) != VCA_MOT_OK) return rc;
  out->count = 0;
  return VCA_MOT_OK;
}
