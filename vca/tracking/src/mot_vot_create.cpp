// The visual trackers of the scene types that switch them on. Their memory (entry 0 pieces and
// the entry-1 scratch) is set aside by Create; the trackers themselves are not built yet, so
// the handle has no point tracker and SubFunction 6 refuses.
#include "mot_steps.h"

extern "C" int32_t MOT_create_visual_trackers(VCA_MOT_HANDLE* handle) {
  handle->pointTracker = nullptr;
  handle->corrTracker = nullptr;
  handle->pointOps = nullptr;
  return VCA_MOT_OK;
}
