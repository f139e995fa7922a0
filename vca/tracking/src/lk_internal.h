// Point tracker internals shared by its modules: the handle layout and the operations the
// model, flow and filter steps call.
#pragma once

#include "track_engine_lk.h"
#include "vez_track_lk.h"

#include <cstddef>
#include <cstdint>

namespace vez::lk {

using Point = trk::pt::Point;
using Arena = trk::pt::Arena;
using ObjectState = trk::pt::State;
using trk::pt::kCornerPlaneStride;
using trk::pt::kHalfWindow;
using trk::pt::kWindow;
constexpr int kMaxPoints = VEZ_TRACK_LK_MAX_POINTS;
constexpr int kLevels = VEZ_TRACK_LK_LEVELS;

constexpr size_t kWorkBytes = VEZ_TRACK_LK_HANDLE_SIZE - sizeof(ObjectState) - 4;

struct Handle {
    ObjectState obj;
    uint8_t work[kWorkBytes];
    void* scratch;
};

static_assert(sizeof(ObjectState) == 1840);
#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(Handle) == VEZ_TRACK_LK_HANDLE_SIZE);
#endif
static_assert(sizeof(Handle) <= VEZ_TRACK_LK_HANDLE_ENTRY_SIZE);
static_assert(3 * kCornerPlaneStride + 1024 <= kWorkBytes);

// A present pyramid: the number of levels (1..5), or 0 when level 0 is missing.
int count_levels(const LK_PYR_IMAGE& image);
// The engine's view of the pyramid.
trk::pt::Pyramid pyramid_of(const LK_PYR_IMAGE& image);

void set_param_thr(int32_t preset, ObjectState& obj);
using trk::pt::alloc_buf;
using trk::pt::calc_ixiy;
using trk::pt::get_sub_pix;
using trk::pt::median;
using trk::pt::nth_element;

int calc_optical_flow(Handle& h, const LK_PYR_IMAGE& image, bool forward);
bool filter_pts(Handle& h);

} // namespace vez::lk
