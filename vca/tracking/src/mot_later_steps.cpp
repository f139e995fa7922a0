// Frame steps after prediction. Association, tracklet creation, update and output are not
// built yet: a frame reports no tracks.
#include "mot_later_steps.h"

extern "C" int32_t MOT_run_later_steps(VCA_MOT_HANDLE* /*handle*/, VCA_MOT_OUTPUT* out) {
  out->count = 0;
  return VCA_MOT_OK;
}
