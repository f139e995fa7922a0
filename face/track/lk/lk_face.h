// Point tracker internals: the handle carved from entry 0.
#pragma once

#include "fd_track_lk.h"
#include "track_engine_lk.h"

#include <cstdint>

namespace fd::lk {

namespace pt = vez::trk::pt;

constexpr uint32_t kAlign = 128;

// The handle: the point state of the one object first, then the flow patches, the corner
// generator's planes and the borrowed scratch (entry 1).
struct Handle {
    pt::State obj;
    pt::FlowPatches patches;
    uint8_t corner[3 * pt::kCornerPlaneStride];
    void* scratch;
};
static_assert(sizeof(Handle) <= VEZ_TRACK_LK_HANDLE_BYTES);

inline Handle& handle_of(void* h)
{
    return *static_cast<Handle*>(h);
}

// The engine's view of a pyramid: the levels up to the first of zero size or without planes.
pt::Pyramid pyramid_of(const LK_PYRAMID& p);

} // namespace fd::lk
