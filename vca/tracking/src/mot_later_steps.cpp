// Frame steps after prediction: association, visual tracking and the output. Tracklet creation
// (built, not yet a step), update and conflicts follow once the update step exists.
#include "mot_later_steps.h"

#include "mot_steps.h"
#include "mot_vot.h"

extern "C" int32_t MOT_run_later_steps(VCA_MOT_HANDLE* handle, VCA_MOT_OUTPUT* out)
{
    int32_t rc = MOT_local_asso(handle->solver, handle, &handle->dets, handle->tracklets);
    if (rc != VCA_MOT_OK)
        return rc;
    if ((rc = MOT_global_asso(handle->solver, handle, &handle->dets, handle->tracklets)) != VCA_MOT_OK)
        return rc;
    if ((rc = MOT_vot_tracking(handle->corrTracker, handle->pointTracker, handle, handle->order, handle->tracklets)) !=
        VCA_MOT_OK)
        return rc;
    if ((rc = MOT_vot_check(handle, handle->noTracker, handle->order, handle->tracklets)) != VCA_MOT_OK)
        return rc;
    if ((rc = MOT_rst_out(handle, handle->tracklets, out)) != VCA_MOT_OK)
        return rc;
    return MOT_log_out(handle);
}
