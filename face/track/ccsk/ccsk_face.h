// Correlation tracker internals: the handle carved from entry 0 and the steps its calls share.
#pragma once

#include "fd_track_ccsk.h"
#include "track_engine_ccsk.h"

#include <cstdint>

namespace fd::ccsk {

namespace cn = vez::trk::cn;

constexpr uint32_t kAlign = 128;
constexpr uint32_t kTrainNew = 1, kTrainUpdate = 2;

// The handle: the learned model of each area, the fixed tables, the object state, the two
// configuration words and the borrowed scratch (entry 1).
struct Handle {
    cn::AreaModel model[2];
    cn::Tables tables;
    CCSK_OBJ_STATE obj;
    uint32_t config[2];
    void* scratch;
};
static_assert(sizeof(Handle) <= VEZ_TRACK_CCSK_HANDLE_BYTES);
static_assert(sizeof(cn::Scratch) <= VEZ_TRACK_CCSK_SCRATCH_BYTES);

inline Handle& handle_of(void* h)
{
    return *static_cast<Handle*>(h);
}

inline cn::Picture picture_of(const CCSK_IMAGE& image)
{
    return {int32_t(image.kind), image.color, image.gray, int32_t(uint16_t(image.width)),
            int32_t(uint16_t(image.height))};
}

// The window of an area around its centre inside the frame; false when the area is lost there.
inline bool fit_window(const CCSK_AREA& a, int width, int height, int& left, int& top)
{
    return cn::fit_window(a.cx, a.cy, a.windowW, a.windowH, width, height, height, left, top);
}

// An area is learned when its self-response peak reaches 0.85.
bool self_peak_learned(float peak);

// The area's confidence from a peak value: peak x 1,000 / self-response peak.
int32_t confidence(float peak, float selfPeak);

} // namespace fd::ccsk
