// Sub-trackers of the core: this build carries neither the point nor the correlation tracker,
// so a parameter set that asks for one (scene 10) is refused as an unknown scene. The face set
// asks for none.
#include "fd_mot_subtrackers.h"

extern "C" uint32_t FD_MOT_subtracker_mem(const FD_MOT_PARAM*, const FD_MOT_THRESHOLDS* thr, uint32_t* persistent,
                                          uint32_t* scratch)
{
    *persistent = 0;
    *scratch = 0;
    if (thr->pointTracker != 0 || thr->correlationTracker != 0 || thr->pointForCorrelation != 0)
        return FD_MOT_ERR_SCENE;
    return 1;
}

extern "C" uint32_t FD_MOT_subtracker_create(FD_MOT_HANDLE*, const FD_MOT_PARAM*, FD_MOT_REGION*)
{
    return 1;
}
