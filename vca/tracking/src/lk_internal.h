// Point tracker internals shared by its modules: the handle layout and the operations the
// model, flow and filter steps call.
#pragma once

#include "vez_track_lk.h"

#include <cstddef>
#include <cstdint>

namespace vez::lk {

struct Point {
    float x, y;
};

// Memory arena over a block: {start, last byte, cursor}.
struct Arena {
    uint8_t* start;
    uint8_t* end;
    uint8_t* cursor;
};

constexpr int kMaxPoints = VEZ_TRACK_LK_MAX_POINTS;
constexpr int kLevels = VEZ_TRACK_LK_LEVELS;
constexpr int kWindow = 13;                     // search window side
constexpr int kHalfWindow = 6;                  // pixels either side of the centre pixel
constexpr uint32_t kCornerPlaneStride = 307216; // patch, Ix and Iy planes of the corner generator

// Object state: everything before the work area, cleared by every model.
struct ObjectState {
    float nccMin, fbMax, minRatio;
    int32_t preset, baseLevel, topLevel;
    int32_t cols, rows;
    float score, predDx, predDy;
    float centerX, centerY, regionW, regionH;
    int32_t validCount;
    Point initPts[kMaxPoints];
    Point fwdPts[kMaxPoints];
    Point bwdPts[kMaxPoints];
    int32_t ptState[kMaxPoints]; // 1 valid, 0 dropped, -1 rejected
    float ncc[kMaxPoints];
    float fbErr[kMaxPoints];
    float resScale, resDx, resDy;
};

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

void set_param_thr(int32_t preset, ObjectState& obj);
void* alloc_buf(Arena& arena, size_t size, size_t alignment);

// Bilinear sample of a pw x ph patch with its top-left at (x, y), 8-bit weights; rows and
// columns outside the level repeat its border.
void get_sub_pix(const uint8_t* src, int width, int height, float x, float y, int pw, int ph, uint8_t* dst);
// Scharr-like gradients of the inner (w - 2) x (h - 2) pixels of a bordered patch.
void calc_ixiy(const uint8_t* patch, int w, int h, int8_t* ix, int8_t* iy);
int calc_optical_flow(Handle& h, const LK_PYR_IMAGE& image, bool forward);
bool filter_pts(Handle& h);

// Selection: partitions [first, last) so that *nth is the element a sort would put there.
void nth_element(float* first, float* nth, float* last);
float median(float* values, int count);

} // namespace vez::lk
