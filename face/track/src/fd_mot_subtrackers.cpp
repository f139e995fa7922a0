// Sub-trackers of the core: the point tracker (bytes 119 or 121 of the set) and the correlation
// tracker (byte 120), carved from the core's persistent region and lent entry 1 as their
// scratch. The face set asks for neither.
#include "fd_mot_subtrackers.h"

#include "fd_track_ccsk.h"
#include "fd_track_lk.h"

#include <algorithm>

namespace {

const int32_t kOwner = 0; // read by neither tracker

// The point tracker is also needed when it only assists the correlation tracker.
bool wants_point(const FD_MOT_THRESHOLDS& thr)
{
    return thr.pointTracker != 0 || thr.pointForCorrelation != 0;
}

// Rounds up to a multiple of 128, so 300 becomes 384.
uint32_t round128(uint32_t v)
{
    return (v + 127u) & ~127u;
}

using MemSize = uint32_t (*)(const void*, VEZ_TRACK_MEM_TAB*);
using Create = uint32_t (*)(const void*, const VEZ_TRACK_MEM_TAB*, void**);

// Asks the tracker for its sizes, fills in both memory entries, then creates it in them. Any code
// other than 1 is passed back to the caller.
uint32_t create_one(MemSize mem, Create create, FD_MOT_FIELDS& f, FD_MOT_REGION& region, void** out)
{
    VEZ_TRACK_MEM_TAB tab{};
    if (const uint32_t rc = mem(&kOwner, &tab); rc != 1)
        return rc;
    tab.entry[0].base = MOT_alloc_buf(&region, tab.entry[0].size, 128, 0);
    if (tab.entry[0].base == nullptr)
        return FD_MOT_ERR_MEMORY;
    // Both trackers are lent this same block, so neither can count on its contents surviving the
    // other's use. It must be set in the fields before creation.
    tab.entry[1].base = f.scratchEntry;
    tab.entry[1].size = f.scratchEntrySize;
    return create(&kOwner, &tab, out);
}

} // namespace

// Persistent sizes add up, each rounded to 128 because creation carves its blocks at that
// alignment. Scratch is shared, so only the larger need counts.
extern "C" uint32_t FD_MOT_subtracker_mem(const FD_MOT_PARAM*, const FD_MOT_THRESHOLDS* thr, uint32_t* persistent,
                                          uint32_t* scratch)
{
    *persistent = 0;
    *scratch = 0;
    VEZ_TRACK_MEM_TAB tab{};
    if (wants_point(*thr)) {
        VEZ_TRACK_LK_GetMemSize(&kOwner, &tab);
        *persistent += round128(tab.entry[0].size);
        *scratch = std::max(*scratch, tab.entry[1].size);
    }
    if (thr->correlationTracker != 0) {
        VEZ_TRACK_CCSK_GetMemSize(&kOwner, &tab);
        *persistent += round128(tab.entry[0].size);
        *scratch = std::max(*scratch, tab.entry[1].size);
    }
    return 1;
}

extern "C" uint32_t FD_MOT_subtracker_create(FD_MOT_HANDLE* h, const FD_MOT_PARAM*, FD_MOT_REGION* region)
{
    FD_MOT_FIELDS& f = h->f;
    // Cleared first, so a tracker that is not wanted or not reached after a failure reads as null.
    f.pointTracker = nullptr;
    f.correlationTracker = nullptr;
    if (wants_point(f.thr))
        if (const uint32_t rc = create_one(VEZ_TRACK_LK_GetMemSize, VEZ_TRACK_LK_Create, f, *region, &f.pointTracker);
            rc != 1)
            return rc;
    if (f.thr.correlationTracker != 0)
        if (const uint32_t rc =
                create_one(VEZ_TRACK_CCSK_GetMemSize, VEZ_TRACK_CCSK_Create, f, *region, &f.correlationTracker);
            rc != 1)
            return rc;
    return 1;
}
