// Test-only views into an instance (never called by the service): the state of its background
// subtraction.
#include "hms_handle.h"
#include "hms_mot_internal.h"
#include "hms_testing.h"
#include "hmsbgs_internal.h"

extern "C" uint32_t hms_testing_bgs_state(const void* handle)
{
    const auto* h = static_cast<const HMS_HANDLE*>(handle);
    return h != nullptr && h->bgs != nullptr ? h->bgs->state : 0;
}

extern "C" const VCA_MOT_DET* hms_testing_mot_detections(const void* wrapper, int32_t* count)
{
    const auto* h = static_cast<const HMS_MOT_HANDLE*>(wrapper);
    *count = h->detCount;
    return h->dets;
}

extern "C" void* hms_testing_tracker_wrapper(const void* handle)
{
    return static_cast<const HMS_HANDLE*>(handle)->tracker;
}
