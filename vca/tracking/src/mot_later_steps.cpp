// Frame steps after prediction. Association, visual tracking, tracklet creation, update and
// conflicts are not built yet; the output step reports the tracklet table as it stands.
#include "mot_later_steps.h"

#include "mot_steps.h"

extern "C" int32_t MOT_run_later_steps(VCA_MOT_HANDLE* handle, VCA_MOT_OUTPUT* out)
{
    const int32_t rc = MOT_rst_out(handle, handle->tracklets, out);
    if (rc != VCA_MOT_OK)
        return rc;
    return MOT_log_out(handle);
}
