// The visual trackers of the scene types that switch them on, built in the entry-0 pieces that
// Create set aside for them, both lent the entry-1 scratch. The flow steps, SubFunction 6 and
// the visual tracking step reach the point tracker through the handle's operations.
#include "mot_steps.h"
#include "vez_track_ccsk.h"
#include "vez_track_lk.h"

namespace {

const MOT_POINT_TRACKER_OPS kPointOps = {VEZ_TRACK_LK_ObjModel, VEZ_TRACK_LK_ObjTrack};

VCA_MOT_MEM_TAB tracker_table(uint8_t* own, uint32_t ownSize, const VCA_MOT_HANDLE& h)
{
    VCA_MOT_MEM_TAB tab{};
    tab.entry[0] = {ownSize, VCA_MOT_MEM_ALIGN, own};
    tab.entry[1] = {h.scratchSize, VCA_MOT_MEM_ALIGN, h.scratch};
    return tab;
}

} // namespace

extern "C" int32_t MOT_create_visual_trackers(VCA_MOT_HANDLE* handle)
{
    VCA_MOT_HANDLE& h = *handle;
    h.pointTracker = nullptr;
    h.corrTracker = nullptr;
    h.pointOps = nullptr;
    const int32_t param = 0; // read by neither tracker
    if (h.pointTrackerMem != nullptr) {
        VCA_MOT_MEM_TAB tab = tracker_table(h.pointTrackerMem, MOT_LK_BYTES, h);
        const int32_t rc = VEZ_TRACK_LK_Create(&param, &tab, &h.pointTracker);
        if (rc != 1)
            return rc;
        h.pointOps = &kPointOps;
    }
    if (h.corrTrackerMem != nullptr) {
        VCA_MOT_MEM_TAB tab = tracker_table(h.corrTrackerMem, MOT_CCSK_BYTES, h);
        const int32_t rc = VEZ_TRACK_CCSK_Create(&param, &tab, &h.corrTracker);
        if (rc != 1)
            return rc;
    }
    return VCA_MOT_OK;
}
