// Frame steps after prediction: association and the output. Visual tracking, tracklet creation,
// update and conflicts are not built yet.
#include "mot_later_steps.h"

#include "mot_steps.h"

extern "C" int32_t MOT_run_later_steps(VCA_MOT_HANDLE* handle, VCA_MOT_OUTPUT* out)
{
    int32_t rc = MOT_local_asso(handle->solver, handle, &handle->dets, handle->tracklets);
    if (rc != VCA_MOT_OK)
        return rc;
    rc = MOT_global_asso(handle->solver, handle, &handle->dets, handle->tracklets);
    if (rc != VCA_MOT_OK)
        return rc;
    rc = MOT_rst_out(handle, handle->tracklets, out);
    if (rc != VCA_MOT_OK)
        return rc;
    return MOT_log_out(handle);
}
