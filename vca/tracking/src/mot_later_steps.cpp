// Frame steps after prediction. Association, tracklet creation, update and conflicts are not
// built yet: the visual tracking step runs on the tracklets the update step armed, and the
// output step reports the tracklet table as it stands.
#include "mot_later_steps.h"

#include "mot_steps.h"
#include "mot_vot.h"

extern "C" int32_t MOT_run_later_steps(VCA_MOT_HANDLE* handle, VCA_MOT_OUTPUT* out)
{
    int32_t rc = MOT_vot_tracking(handle->corrTracker, handle->pointTracker, handle, handle->order, handle->tracklets);
    if (rc != VCA_MOT_OK)
        return rc;
    if ((rc = MOT_vot_check(handle, handle->noTracker, handle->order, handle->tracklets)) != VCA_MOT_OK)
        return rc;
    if ((rc = MOT_rst_out(handle, handle->tracklets, out)) != VCA_MOT_OK)
        return rc;
    return MOT_log_out(handle);
}
